// The configurator's documents over arbitrary bytes. The same bytes are
// read as each of them:
// - a line document of "GetLines" (as a Teral line, against a Teral
//   template loaded once at start, and as a Modbus line);
// - a template file (either protocol, by its `proto`);
// - the list file ViziRiduz.xml.
// Whatever the bytes, reading never crashes. What was read must also go
// back out and read again the same: a Modbus line's document (the devices
// and the tag GUIDs), a Modbus template's file (as many tags), and the
// list file's two sections after both were saved.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "common/xml_doc.h"
#include "linecraft/driver_list_file.h"
#include "linecraft/tz_line.h"
#include "linecraft/tz_template.h"
#include "xmlrpc/rpc_values.h"

namespace {

// The Teral template the line documents of the corpus name, so that their
// devices and tags are read and not refused at the template look-up.
constexpr std::string_view kFuzzTeralTemplate =
    "<template proto=\"1\" type=\"5\" name=\"Модуль шлейфов\" ver=\"2\">"
    "<input type=\"discret\" id=\"1\" name=\"Шлейф 1\" indx=\"1\" datasize=\"1\" datatype=\"17\"/>"
    "<input type=\"analog\" id=\"5\" name=\"Напряжение\" indx=\"1\" datasize=\"4\" datatype=\"4\"/>"
    "<output type=\"analog\" id=\"3\" name=\"Уставка\" indx=\"1\" datasize=\"4\" datatype=\"4\" canwrite=\"true\"/>"
    "<tag type=\"cmd\" id=\"8\" name=\"Параметр 12\" indx=\"12\" datasize=\"2\" datatype=\"18\" mem=\"1\"/>"
    "</template>";

// A folder of the process's own for the files the readers take by path,
// removed at exit.
class FuzzFolder {
public:
    FuzzFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
        pattern += "/teral-fuzz-conf-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~FuzzFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void writeBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

struct FuzzState {
    FuzzFolder folder;
    linecraft::TemplateList fixed;
    FuzzState() {
        const auto file = folder.path() / "fixed.xml";
        writeBytes(file, kFuzzTeralTemplate);
        if (!fixed.loadFile(file)) std::abort();
    }
};

FuzzState& fuzzState() {
    static FuzzState state;
    return state;
}

std::vector<std::string> tagGuids(const linecraft::TzLine& line) {
    std::vector<std::string> out;
    for (const auto& d : line.Devices)
        for (const auto& t : d->Tags) out.push_back(t->GUID);
    return out;
}

void readAsLines(std::string_view bytes, const linecraft::TemplateList& templates) {
    common::XmlDocument doc;
    if (!common::parseXmlBytes(bytes, doc)) return;
    const pugi::xml_node root = common::rootElement(doc.doc);

    linecraft::TzLineTeral teral;
    if (teral.LoadFrom(root, templates)) {
        xmlrpc::TRpcArray wire;
        teral.SaveTo(wire);
        if (wire.Count() != 1) std::abort();
    }

    linecraft::TzLineModbus modbus;
    if (!modbus.LoadFrom(root, templates)) return;
    const std::string out = modbus.lineDocument();
    if (out.size() > common::kMaxDocumentSize) return;
    common::XmlDocument back;
    if (!common::parseXmlBytes(out, back)) std::abort();
    linecraft::TzLineModbus again;
    if (!again.LoadFrom(common::rootElement(back.doc), templates)) std::abort();
    if (again.Devices.size() != modbus.Devices.size()) std::abort();
    if (tagGuids(again) != tagGuids(modbus)) std::abort();
}

void readAsTemplate(std::string_view bytes, const FuzzState& state, linecraft::TemplateList& into) {
    const auto file = state.folder.path() / "template.xml";
    writeBytes(file, bytes);
    const auto t = into.loadFile(file);
    auto* modbus = dynamic_cast<linecraft::TzTemplateModbus*>(t.get());
    if (modbus == nullptr) return;
    const auto written = state.folder.path() / "written.xml";
    if (!modbus->SaveToFile(written)) std::abort();
    std::error_code ec;
    if (std::filesystem::file_size(written, ec) > common::kMaxDocumentSize) return;
    linecraft::TemplateList again;
    const auto back = again.loadFile(written);
    if (!back || back->Tags.size() != modbus->Tags.size()) std::abort();
}

void readAsDriverList(std::string_view bytes, const FuzzState& state) {
    const auto file = state.folder.path() / linecraft::kDriverListFileName;
    std::error_code ec;
    std::filesystem::remove(state.folder.path() / "ViziRiduz.xml.bak", ec);
    writeBytes(file, bytes);
    linecraft::DriverListFile list(file);
    const linecraft::DriverListContent read = list.load();
    if (!read.exists || read.movedAside) return;
    if (!list.saveDrivers(read.drivers, ec) || !list.saveTemplates(read.templates, ec)) std::abort();
    if (std::filesystem::file_size(file, ec) > common::kMaxDocumentSize) return;
    const linecraft::DriverListContent again = list.load();
    if (again.movedAside || again.drivers != read.drivers || again.templates != read.templates) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    FuzzState& state = fuzzState();

    // The input's own template first, in a list of its own (it may have
    // the fixed template's name and version); the lines see both.
    linecraft::TemplateList own;
    readAsTemplate(bytes, state, own);
    linecraft::TemplateList templates;
    for (const auto& t : state.fixed.items()) templates.add(t);
    for (const auto& t : own.items()) templates.add(t);
    readAsLines(bytes, templates);
    readAsDriverList(bytes, state);
    return 0;
}
