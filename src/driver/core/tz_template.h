#pragma once
// TzTemplate: a device template, read from a template file. For a device
// type (and version, or "*" for any) it says which values exist and how
// they are read; applying it builds a device's tags.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/tz_tag.h"
#include "driver/core/xml_doc.h"

namespace driver {

class TzDevice;

class TzTemplate {
public:
    std::filesystem::path Filename;
    int aProtokol = 0;  // the line type it is for
    int aType = 0;      // Teral device type code
    std::string aName;
    std::string aVersion;  // a number or "*"
    std::string aXML;      // the document as read, for clients
    std::vector<std::unique_ptr<TzTag>> Tags;
    int AICount = 0;
    int AOCount = 0;
    int DICount = 0;
    int DOCount = 0;

    // Reads a template file. Null (and `problem` set: line and reason) when
    // the file cannot be read or parsed, or the root lacks a required
    // attribute; elements lacking a required attribute are skipped.
    static std::unique_ptr<TzTemplate> load(const std::filesystem::path& file,
                                            XmlProblem* problem = nullptr);
    // The same from document bytes.
    static std::unique_ptr<TzTemplate> parse(std::string_view bytes, XmlProblem* problem = nullptr);

    // The number formed by all decimal digits of aVersion ("1.05" -> 105);
    // nothing when it has no digits or too many.
    std::optional<long long> versionNumber() const;

    // Builds the device's tags from this template; the device becomes Ready.
    void AssignTo(TzDevice& device) const;
};

// The template for a Teral device: the first with the protocol and type
// whose version number equals `version`, else the first whose aVersion is
// exactly "*". Null when none.
const TzTemplate* findTemplate(const std::vector<std::unique_ptr<TzTemplate>>& templates,
                               int lineType, int devType, int version);

}  // namespace driver
