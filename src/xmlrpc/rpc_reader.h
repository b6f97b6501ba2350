#pragma once
// The document reader: XML-RPC text back into values.
//
// The same reader serves the server (requests), the client (responses) and
// TRpcFunction::SetRequestXML. What it does beyond plain XML-RPC:
//   - element names are compared without regard to case (INT, int, Int);
//   - int, i4 and int4 are integers; nil is the empty string;
//   - a double may use "." or "," as its decimal separator;
//   - every <string> and every <value> without a type element is exactly one
//     string value with its whitespace kept; <string></string>, a lone blank
//     and [NULL] are the empty string (FixEmptyStrings also turns the
//     </nil> and </null> forms old peers send into the empty string);
//     whitespace around a type element is not a value;
//   - a response whose value is a struct with a faultCode member is a fault;
//   - a C0 control character other than TAB, LF and CR, written or as a
//     character reference, refuses the document (XML 1.0 has no place for
//     it, so no answer could carry it back); a reference to NUL is removed
//     from the text, as storing a string removes NUL.
//
// Outside input is bounded before anything is allocated for it: body size,
// element nesting and element count are checked on the raw text first, so a
// hostile document is refused with EXmlRpcError, never a crash. Every
// failure (malformed XML, a bad number or date, a limit) is an EXmlRpcError
// whose text says what was wrong; the server answers it with fault 1001.

#include "xmlrpc/rpc_values.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace xmlrpc {

struct TRpcReaderOptions {
    // The empty-string fix-up; always on for requests, on by default for
    // responses.
    bool FixEmptyStrings = true;
    std::size_t MaxBodyBytes = 64u * 1024u * 1024u;
    // Element nesting; every container level costs about three elements.
    std::size_t MaxDepth = 256;
    std::size_t MaxElements = 1'000'000;
};

struct TRpcRequest {
    std::string MethodName;
    // One value per <param>, in document order. A struct stays a struct
    // here, whatever its members.
    std::vector<TRpcResult> Params;
};

// Wire bytes -> UTF-8 text, by the encoding the prolog declares:
// Windows-1251 (also cp1251), UTF-8, US-ASCII, ISO-8859-1. Without a
// declaration the bytes are UTF-8 when they form valid UTF-8 (a byte order
// mark included), Windows-1251 otherwise. Throws EXmlRpcError for an
// unknown encoding, invalid UTF-8 declared as UTF-8, or a body over the
// limit. The prolog itself is left as it stands.
std::string DecodeXmlBody(std::string_view bytes, const TRpcReaderOptions& options = {});

// A methodCall document (UTF-8 text; the declared encoding is not looked at
// again). The method name is trimmed.
TRpcRequest ReadRequest(std::string_view text, const TRpcReaderOptions& options = {});

// A methodResponse document: the value of its first param (dtNone when it
// has none), or a fault (IsError, ErrorCode, ErrorMsg).
TRpcResult ReadResponse(std::string_view text, const TRpcReaderOptions& options = {});

}  // namespace xmlrpc
