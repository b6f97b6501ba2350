/*
 * Reads typed members out of an XML-RPC struct and writes one text member back. Every reader goes
 * through find, which answers null both for a missing key and for a member of another type, so
 * each reader yields an empty optional or a null handle in either case. The base64 text pair
 * converts between UTF-8 and cp1251: memberBase64Text decodes the raw bytes memberBase64 returns,
 * and addBase64Text encodes before storing.
 */
#include "driver/core/rpc_members.h"

#include "platform/cp1251.h"

namespace driver {
namespace {

const xmlrpc::TRpcStructItem* find(const xmlrpc::TRpcStruct& s, std::string_view key,
                                   xmlrpc::TDataType kind) {
    // A negative index means the key is absent.
    const int i = s.IndexOf(key);
    if (i < 0) return nullptr;
    const xmlrpc::TRpcStructItem& item = s.Items(i);
    // The type must match exactly: an integer sent as the string "5" is not found by memberInt.
    return item.DataType() == kind ? &item : nullptr;
}

}  // namespace

std::optional<std::int32_t> memberInt(const xmlrpc::TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, xmlrpc::TDataType::dtInteger);
    if (i == nullptr) return std::nullopt;
    return i->AsInteger();
}

std::optional<double> memberDouble(const xmlrpc::TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, xmlrpc::TDataType::dtFloat);
    if (i == nullptr) return std::nullopt;
    return i->AsFloat();
}

std::optional<bool> memberBool(const xmlrpc::TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, xmlrpc::TDataType::dtBoolean);
    if (i == nullptr) return std::nullopt;
    return i->AsBoolean();
}

std::optional<std::string> memberString(const xmlrpc::TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, xmlrpc::TDataType::dtString);
    if (i == nullptr) return std::nullopt;
    return i->AsString();
}

std::optional<std::string> memberBase64(const xmlrpc::TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, xmlrpc::TDataType::dtBase64);
    if (i == nullptr) return std::nullopt;
    // A base64 payload whose decoding throws is reported as absent, like a missing member.
    try {
        return i->AsBase64Str();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> memberBase64Text(const xmlrpc::TRpcStruct& s, std::string_view key) {
    auto bytes = memberBase64(s, key);
    if (!bytes) return std::nullopt;
    // The bytes are taken as cp1251 text and returned as UTF-8.
    return platform::cp1251::decode(*bytes);
}

xmlrpc::IRpcArray memberArray(const xmlrpc::TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, xmlrpc::TDataType::dtArray);
    // A null handle when the member is missing or not an array; callers must test it before use.
    if (i == nullptr) return nullptr;
    return i->AsArray();
}

xmlrpc::IRpcStruct memberStruct(const xmlrpc::TRpcStruct& s, std::string_view key) {
    const auto* i = find(s, key, xmlrpc::TDataType::dtStruct);
    if (i == nullptr) return nullptr;
    return i->AsStruct();
}

void addBase64Text(xmlrpc::TRpcStruct& s, std::string_view key, std::string_view utf8) {
    // The text is stored as cp1251 bytes inside a base64 member, the reverse of memberBase64Text.
    s.AddItemBase64Str(key, platform::cp1251::encode(utf8));
}

}  // namespace driver
