/*
 * Turns the model's line, device and tag visitors into XML-RPC value trees. TreeOut writes members
 * into one TRpcStruct, and TreeItems appends one new struct per list element. The two recurse
 * through list and element as the visitors nest. tree() makes the root struct that each of the
 * three public builders returns.
 */
#include "driver/core/model_structs.h"

#include "xmlrpc/rpc_members.h"

namespace driver {
namespace {

// Declared ahead because TreeOut::list needs it; list is defined only after TreeItems is complete.
class TreeItems;

// Writes the members into a struct of the value tree.
class TreeOut {
public:
    explicit TreeOut(xmlrpc::TRpcStruct& s) : s_(s) {}
    void integer(std::string_view name, std::int32_t v) { s_.AddItem(name, v); }
    void boolean(std::string_view name, bool v) { s_.AddItem(name, v); }
    void number(std::string_view name, double v) { s_.AddItem(name, v); }
    void text(std::string_view name, std::string_view v) { s_.AddItem(name, v); }
    void base64Text(std::string_view name, std::string_view utf8) { addBase64Text(s_, name, utf8); }
    void bytes(std::string_view name, const std::vector<std::uint8_t>& data) {
        auto arr = std::make_shared<xmlrpc::TRpcArray>();
        arr->Reserve(static_cast<int>(data.size()));
        // Each byte becomes an int32 array item, so 0xFF is sent as 255.
        for (const std::uint8_t b : data) arr->AddItem(static_cast<std::int32_t>(b));
        s_.AddItem(name, arr);
    }
    template <class Fill>
    void list(std::string_view name, Fill&& fill);

private:
    xmlrpc::TRpcStruct& s_;
};

class TreeItems {
public:
    explicit TreeItems(xmlrpc::TRpcArray& a) : a_(a) {}
    template <class Fill>
    void element(Fill&& fill) {
        auto s = std::make_shared<xmlrpc::TRpcStruct>();
        TreeOut out(*s);
        // The element's struct is filled before it is appended, so items keep the order in which
        // the visitor calls element.
        fill(out);
        a_.AddItem(s);
    }

private:
    xmlrpc::TRpcArray& a_;
};

template <class Fill>
void TreeOut::list(std::string_view name, Fill&& fill) {
    auto arr = std::make_shared<xmlrpc::TRpcArray>();
    TreeItems items(*arr);
    // The array is attached to the struct only after fill has added all its elements.
    fill(items);
    s_.AddItem(name, arr);
}

template <class Visit>
xmlrpc::IRpcStruct tree(Visit&& visit) {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    TreeOut out(*s);
    visit(out);
    return s;
}

}  // namespace

xmlrpc::IRpcStruct tagStruct(TzTag& tag) {
    return tree([&tag](TreeOut& out) { visitTag(tag, out); });
}

xmlrpc::IRpcStruct deviceStruct(TzDevice& device) {
    return tree([&device](TreeOut& out) { visitDevice(device, out); });
}

xmlrpc::IRpcStruct lineStruct(TzLine& line) {
    return tree([&line](TreeOut& out) { visitLine(line, out); });
}

}  // namespace driver
