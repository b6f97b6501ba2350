#pragma once
// The document helpers of the line and template files live in common (the
// configurator reads the same files); the driver's code names them as its
// own.

#include "common/xml_doc.h"

namespace driver {

using common::attrBool;
using common::attrDouble;
using common::attrInt;
using common::attrText;
using common::fileAndLine;
using common::findAttr;
using common::formatDecimal4;
using common::kMaxDocumentSize;
using common::lineAtOffset;
using common::lineOf;
using common::loadXmlFile;
using common::parseBoolText;
using common::parseDoubleText;
using common::parseIntText;
using common::parseXmlBytes;
using common::rootElement;
using common::serializeXml;
using common::setAttr;
using common::XmlDocument;
using common::XmlProblem;

}  // namespace driver
