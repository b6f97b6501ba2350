#pragma once
// The document writer: a call, a response or a fault as XML-RPC text.
//
// Every document is lines joined with CR LF, ends with CR LF (the encrypted
// transport cuts and re-adds that last pair) and starts with the Windows-1251
// prolog. The text itself is UTF-8 like every text inside the system;
// EncodeXmlForWire() turns it into the Windows-1251 bytes that travel.
//
// Strings are written in their stored (escaped) form; struct keys and method
// names are escaped on writing, so a plain identifier comes out unchanged and
// any other key still yields a well-formed document.

#include "xmlrpc/rpc_values.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace xmlrpc {

inline constexpr std::string_view XmlProlog = "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>";

// Containers nested deeper than this (a struct holding itself, say) are
// refused with EXmlRpcError instead of overflowing the stack.
inline constexpr int MaxWriteDepth = 1000;

// <methodCall> with the method name and one <param> per item.
std::string WriteRequest(std::string_view methodName, const TRpcCustomArray& params);
// <methodResponse> with one <param> per item (no fault check: see
// TRpcFunction::ResponseXML).
std::string WriteResponse(const TRpcCustomArray& values);
// <methodResponse><fault> with faultCode and faultString.
std::string WriteFault(std::int32_t code, std::string_view message);

// The value element of one item (lines joined with CR LF, no final CR LF).
// An empty item (dtNone) is written as an empty string, a fault result as a
// struct with faultCode and faultString (which reads back as that fault).
std::string WriteValue(const TRpcCustomItem& item);
std::string WriteArrayValue(const TRpcCustomArray& array);
std::string WriteStructValue(const TRpcStruct& value);

// UTF-8 document -> Windows-1251 bytes. A character the code page lacks is
// written as a character reference (&#8364; stays a euro sign for any XML
// reader); bytes of malformed UTF-8 become '?'.
std::string EncodeXmlForWire(std::string_view utf8Document);

}  // namespace xmlrpc
