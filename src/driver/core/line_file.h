#pragma once
// Line documents: reading one into a TzLine (with tag GUID completion), and
// writing one from the device tree a configurator sends.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/tz_line.h"
#include "driver/core/tz_template.h"
#include "driver/core/xml_doc.h"
#include "xmlrpc/rpc_values.h"

namespace driver {

class DriverLog;

// Device addresses each protocol can reach on a line.
inline constexpr int kMaxTeralAddress = 127;
inline constexpr int kMaxModbusAddress = 247;

struct LineContentResult {
    bool ok = true;              // false: the document is not a usable line (Modbus without mode)
    bool contentLoaded = false;  // Teral/Modbus: at least one device; transparent: always
    bool guidsGenerated = false; // the document was completed and must be saved
    int devicesTried = 0;        // device elements with their required attributes
};

// The line type named by the root `line` element, or nothing when the root
// is not `line` or has no integer `type`.
std::optional<int> lineDocumentType(const XmlDocument& doc);

// True when the bytes parse as a line document (root `line` with an integer
// `type`).
bool isLineDocument(std::string_view bytes);

// Reads devices, tags and serial settings of `doc` into `line`, whose type,
// Enabled and LineFile are already set. Tags without a GUID get one written
// into the document. A device element that cannot be loaded (a required
// attribute missing, an address outside the protocol's range or taken by an
// earlier element, no template) is refused with a log line naming the file,
// the line and the reason; the others load. `runtime` may be null.
LineContentResult readLineContent(XmlDocument& doc, TzLine& line,
                                  const std::vector<std::unique_ptr<TzTemplate>>& templates,
                                  ILineRuntime* runtime, const DriverLog& log);

// The line document of a device tree: root `line` enabled="1" type=lineType,
// a `device` element per device struct (slaves nested), a tag element per
// tag struct, named by its Direction. Devices and tags lacking a required
// member, and tags whose Direction is not input, output or tag, are left
// out. UTF-8 with a version 1.0 declaration.
std::string buildLineDocument(int lineType, const xmlrpc::TRpcArray& devices);

}  // namespace driver
