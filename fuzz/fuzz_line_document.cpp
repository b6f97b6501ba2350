// Line and template documents over arbitrary bytes: whatever a file holds,
// reading it never crashes, and a line document that was read (and had its
// tag GUIDs completed) writes out bytes that read again as a line document.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/driver_log.h"
#include "driver/core/line_file.h"
#include "driver/core/tz_line.h"
#include "driver/core/tz_template.h"
#include "driver/core/xml_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::vector<std::unique_ptr<driver::TzTemplate>> templates;
    if (auto t = driver::TzTemplate::parse(bytes)) templates.push_back(std::move(t));

    driver::XmlDocument doc;
    if (!driver::parseXmlBytes(bytes, doc)) return 0;
    const auto type = driver::lineDocumentType(doc);
    if (!type) return 0;
    driver::TzLine line;
    line.SetLineTypeQuiet(*type);
    const driver::DriverLog log;
    driver::readLineContent(doc, line, templates, nullptr, log);
    const std::string out = driver::serializeXml(doc);
    if (!driver::isLineDocument(out)) std::abort();
    return 0;
}
