/*
 * Reads typed members out of a TRpcStruct. Each reader looks the key up through find, which
 * returns the item only when its kind matches exactly, and then converts the item with its own
 * accessor. Missing or mismatched members read as std::nullopt, or as a null handle for arrays and
 * structs. Base64 members are also converted here between Windows-1251 bytes and UTF-8 text.
 */
#include "xmlrpc/rpc_members.h"

#include "platform/cp1251.h"

namespace xmlrpc {
namespace {

// A negative index from IndexOf and an item of another kind both give nullptr, so an integer
// member never reads as a string.
const TRpcStructItem* find(const TRpcStruct& s, std::string_view key,
                                   TDataType kind) {
    const int i = s.IndexOf(key);
    if (i < 0) return nullptr;
    const TRpcStructItem& item = s.Items(i);
    return item.DataType() == kind ? &item : nullptr;
}

}  // namespace

// Kinds are not converted: an integer member asked for as a double reads as missing.
std::optional<std::int32_t> memberInt(const TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, TDataType::dtInteger);
    if (i == nullptr) return std::nullopt;
    return i->AsInteger();
}

std::optional<double> memberDouble(const TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, TDataType::dtFloat);
    if (i == nullptr) return std::nullopt;
    return i->AsFloat();
}

std::optional<bool> memberBool(const TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, TDataType::dtBoolean);
    if (i == nullptr) return std::nullopt;
    return i->AsBoolean();
}

std::optional<std::string> memberString(const TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, TDataType::dtString);
    if (i == nullptr) return std::nullopt;
    return i->AsString();
}

std::optional<std::string> memberBase64(const TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, TDataType::dtBase64);
    if (i == nullptr) return std::nullopt;
    // Any std::exception from AsBase64Str becomes a missing member rather than an error for the
    // caller.
    try {
        return i->AsBase64Str();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> memberBase64Text(const TRpcStruct& s, std::string_view key) {
    auto bytes = memberBase64(s, key);
    if (!bytes) return std::nullopt;
    // The decoded bytes are taken as Windows-1251 and converted to UTF-8.
    return platform::cp1251::decode(*bytes);
}

IRpcArray memberArray(const TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, TDataType::dtArray);
    if (i == nullptr) return nullptr;
    return i->AsArray();
}

IRpcStruct memberStruct(const TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, TDataType::dtStruct);
    if (i == nullptr) return nullptr;
    return i->AsStruct();
}

void addBase64Text(TRpcStruct& s, std::string_view key, std::string_view utf8) {
    // The inverse of memberBase64Text: UTF-8 is encoded to Windows-1251 bytes, which are stored as
    // a Base64 member.
    s.AddItemBase64Str(key, platform::cp1251::encode(utf8));
}

}  // namespace xmlrpc
