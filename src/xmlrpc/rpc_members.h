#pragma once
// Typed member reads of API structs: a member counts only when it exists
// and has exactly the expected kind; anything else reads as missing. Base64
// members carry 8-bit (Windows-1251) text: memberBase64Text() gives it as
// UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xmlrpc/rpc_values.h"

namespace xmlrpc {

std::optional<std::int32_t> memberInt(const TRpcStruct& s, std::string_view key);
std::optional<double> memberDouble(const TRpcStruct& s, std::string_view key);
std::optional<bool> memberBool(const TRpcStruct& s, std::string_view key);
std::optional<std::string> memberString(const TRpcStruct& s, std::string_view key);
// The decoded bytes; missing when not Base64 or not decodable.
std::optional<std::string> memberBase64(const TRpcStruct& s, std::string_view key);
// The decoded bytes read as Windows-1251, as UTF-8.
std::optional<std::string> memberBase64Text(const TRpcStruct& s, std::string_view key);
IRpcArray memberArray(const TRpcStruct& s, std::string_view key);
IRpcStruct memberStruct(const TRpcStruct& s, std::string_view key);

// Adds UTF-8 text as a Base64 member of Windows-1251 bytes.
void addBase64Text(TRpcStruct& s, std::string_view key, std::string_view utf8);

}  // namespace xmlrpc
