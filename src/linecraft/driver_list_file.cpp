#include "linecraft/driver_list_file.h"

#include <sstream>

#include "common/xml_doc.h"
#include "linecraft/conf_utils.h"
#include "platform/ascii_text.h"
#include "platform/atomic_file.h"

namespace linecraft {
namespace {

pugi::xml_node child(pugi::xml_node parent, std::string_view name) {
    // Only element nodes count; text and comments are skipped. The first match by
    // ASCII-insensitive name wins, and a null node is returned when none matches.
    for (pugi::xml_node e = parent.first_child(); e; e = e.next_sibling())
        if (e.type() == pugi::node_element && platform::iequals(e.name(), name)) return e;
    return {};
}

// The document to save into: the file as it is, or a new one.
void openForSave(const std::filesystem::path& file, pugi::xml_document& doc) {
    common::XmlDocument existing;
    std::error_code ec;
    // The existing document is reused only when it loads and its root is "options". A missing,
    // unreadable or foreign file is replaced by a fresh document with a UTF-8 declaration.
    if (std::filesystem::exists(file, ec) && common::loadXmlFile(file, existing) &&
        platform::iequals(common::rootElement(existing.doc).name(), "options")) {
        doc.reset(existing.doc);
        return;
    }
    doc.reset();
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    doc.append_child("options");
}

// The section emptied (made when missing).
pugi::xml_node section(pugi::xml_document& doc, const char* name) {
    pugi::xml_node root = doc.document_element();
    pugi::xml_node s = child(root, name);
    // An existing section keeps its place in the document and its attributes; only its children
    // are removed before refilling.
    if (!s) return root.append_child(name);
    while (s.first_child()) s.remove_child(s.first_child());
    return s;
}

bool write(const std::filesystem::path& file, pugi::xml_document& doc, std::error_code& ec) {
    // Whatever encoding the file had, it is written as UTF-8 now.
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_declaration) {
            // Only the declaration's existing encoding attribute is rewritten. A declaration
            // without one is left as it is, and the bytes are UTF-8 either way.
            if (pugi::xml_attribute enc = common::findAttr(n, "encoding")) enc.set_value("UTF-8");
        }
    std::ostringstream os;
    doc.save(os, "  ", pugi::format_default, pugi::encoding_utf8);
    // The text is built in memory first so that writeFileAtomically gets the whole file at once.
    return platform::writeFileAtomically(file, os.str(), ec);
}

}  // namespace

bool isBareFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\") == std::string::npos;
}

DriverListContent DriverListFile::load() {
    DriverListContent out;
    std::error_code ec;
    // A missing file gives exists=false with empty lists, and nothing is renamed.
    if (!std::filesystem::exists(file_, ec)) return out;
    out.exists = true;
    common::XmlDocument doc;
    common::XmlProblem problem;
    bool readable = common::loadXmlFile(file_, doc, &problem);
    pugi::xml_node root;
    if (readable) {
        root = common::rootElement(doc.doc);
        // Lowered before comparing, so "Options" or "OPTIONS" is a valid root.
        if (platform::toLowerAscii(root.name()) != "options") {
            readable = false;
            problem.reason = "корневой элемент не options";
        }
    }
    if (!readable) {
        out.problem = problem.text();
        std::filesystem::path bak = file_;
        bak += ".bak";
        // The same error code is reused. movedAside is true only when the rename succeeded, and
        // the lists stay empty either way.
        std::filesystem::rename(file_, bak, ec);
        out.movedAside = !ec;
        return out;
    }
    if (pugi::xml_node drivers = child(root, "drivers")) {
        for (pugi::xml_node e = drivers.first_child(); e; e = e.next_sibling()) {
            if (e.type() != pugi::node_element || !platform::iequals(e.name(), "driver")) continue;
            DriverEntry d;
            std::int32_t port = 0;
            // An entry is dropped whole when any of host, port, title or login cannot be read; the
            // remaining entries are still read.
            if (!ReadAttrStr(e, "host", d.host) || !ReadAttrInt(e, "port", port) ||
                !ReadAttrStr(e, "title", d.title) || !ReadAttrStr(e, "login", d.login))
                continue;
            d.port = port;
            out.drivers.push_back(std::move(d));
        }
    }
    if (pugi::xml_node templates = child(root, "templates")) {
        for (pugi::xml_node e = templates.first_child(); e; e = e.next_sibling()) {
            if (e.type() != pugi::node_element) continue;
            std::string name;
            // Unlike drivers, the first element without a filename ends the list: later templates
            // are not read.
            if (!ReadAttrStr(e, "filename", name)) break;
            out.templates.push_back(std::move(name));
        }
    }
    return out;
}

bool DriverListFile::saveDrivers(const std::vector<DriverEntry>& drivers, std::error_code& ec) {
    pugi::xml_document doc;
    openForSave(file_, doc);
    pugi::xml_node s = section(doc, "drivers");
    for (const DriverEntry& d : drivers) {
        pugi::xml_node e = s.append_child("driver");
        e.append_attribute("host").set_value(d.host.c_str());
        // The port is written as decimal text. Only these four fields are written, never a
        // password.
        e.append_attribute("port").set_value(std::to_string(d.port).c_str());
        e.append_attribute("title").set_value(d.title.c_str());
        e.append_attribute("login").set_value(d.login.c_str());
    }
    return write(file_, doc, ec);
}

bool DriverListFile::saveTemplates(const std::vector<std::string>& fileNames, std::error_code& ec) {
    pugi::xml_document doc;
    openForSave(file_, doc);
    pugi::xml_node s = section(doc, "templates");
    for (const std::string& name : fileNames)
        s.append_child("template").append_attribute("filename").set_value(name.c_str());
    return write(file_, doc, ec);
}

}  // namespace linecraft
