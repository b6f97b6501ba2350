#pragma once
// The configurator's shared helpers: reading attributes of line and template
// documents, reading members of the driver's answers, the offset encoding of
// values on the wire, the limit columns of the tag lists, and access masks
// as the driver writes them.
//
// Each attribute reader returns false and leaves the target unchanged when
// the attribute is absent or does not convert. Numbers are read as 64-bit
// doubles, so a limit read from a document goes back to the driver as it
// came.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "xmlrpc/rpc_values.h"

namespace linecraft {

bool ReadAttrInt(pugi::xml_node node, std::string_view name, std::int32_t& out);
bool ReadAttrStr(pugi::xml_node node, std::string_view name, std::string& out);
// "True"/"False" in any case, or a number (non-zero is true).
bool ReadAttrBool(pugi::xml_node node, std::string_view name, bool& out);
// "." as the decimal separator.
bool ReadAttrFloat(pugi::xml_node node, std::string_view name, double& out);

// A struct member of the given kind: false when the struct is absent, the
// key is absent or the member has another kind. Base64 members are read as
// bytes (Windows-1251 text) and given as UTF-8.
bool GetRpcMember(const xmlrpc::IRpcStruct& aStruct, std::string_view aKey, xmlrpc::TDataType aKind,
                  std::int32_t& out);
bool GetRpcMember(const xmlrpc::IRpcStruct& aStruct, std::string_view aKey, xmlrpc::TDataType aKind,
                  double& out);
bool GetRpcMember(const xmlrpc::IRpcStruct& aStruct, std::string_view aKey, xmlrpc::TDataType aKind,
                  bool& out);
bool GetRpcMember(const xmlrpc::IRpcStruct& aStruct, std::string_view aKey, xmlrpc::TDataType aKind,
                  std::string& out);

// The offset of values on the wire: Value, Min, Max and Radius travel as the
// value + 2147483647.
inline constexpr double kWireOffset = 2147483647.0;

// (x - 2147483647) rounded half away from zero to 4 decimal places.
double DecodeOffsetValue(double x);

// A limit column of the tag list: empty when the value is (within the
// usual tolerance) one of the "not set" numbers or the column's own empty
// value, else "0.0#" with "." as the separator.
std::string FormatLimit(double value, double columnEmpty);

// A rights mask as the driver writes it: upper-case hexadecimal without
// leading zeros ("FFFFFFFF", "200"); and read back (nothing when the text
// is not hexadecimal or does not fit 32 bits).
std::string formatAccessMask(std::uint32_t mask);
std::optional<std::uint32_t> parseAccessMask(std::string_view text);

// The parts joined into one text (messages built of fixed words and values).
std::string joinText(std::initializer_list<std::string_view> parts);

// One line of text for a log entry: CR, LF and the other control
// characters but TAB become spaces.
std::string oneLine(std::string_view text);

}  // namespace linecraft
