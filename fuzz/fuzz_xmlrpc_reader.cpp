// The XML-RPC reader over arbitrary bytes, as the server and the client see
// them: decoded by the prolog's encoding, then read as a request and as a
// response. Any failure must be an EXmlRpcError; a value that was read must
// write out as a document the reader accepts again.

#include "xmlrpc/rpc_reader.h"
#include "xmlrpc/rpc_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

xmlrpc::TRpcReaderOptions limits() {
    xmlrpc::TRpcReaderOptions options;
    options.MaxBodyBytes = 1u << 20;
    return options;
}

// Written documents may be larger and deeper than what was read (escaping,
// a <data> the input left out), so they are read back with wider limits.
xmlrpc::TRpcReaderOptions widened(const xmlrpc::TRpcReaderOptions& options) {
    xmlrpc::TRpcReaderOptions wide = options;
    wide.MaxBodyBytes = options.MaxBodyBytes * 8;
    wide.MaxDepth = options.MaxDepth * 4;
    wide.MaxElements = options.MaxElements * 4;
    return wide;
}

void rereadRequest(const xmlrpc::TRpcRequest& request, const xmlrpc::TRpcReaderOptions& options) {
    xmlrpc::TRpcFunction f;
    f.SetObjectMethod(request.MethodName);
    for (const auto& p : request.Params) f.Add(p);
    try {
        const xmlrpc::TRpcRequest again = xmlrpc::ReadRequest(f.RequestXML(), widened(options));
        if (again.Params.size() != request.Params.size()) std::abort();
    } catch (const xmlrpc::EXmlRpcError&) {
        std::abort();  // the writer produced a document its own reader refuses
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const xmlrpc::TRpcReaderOptions options = limits();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string text;
    try {
        text = xmlrpc::DecodeXmlBody(bytes, options);
    } catch (const xmlrpc::EXmlRpcError&) {
        return 0;
    }
    try {
        const xmlrpc::TRpcRequest request = xmlrpc::ReadRequest(text, options);
        rereadRequest(request, options);
    } catch (const xmlrpc::EXmlRpcError&) {
    }
    for (const bool fix : {true, false}) {
        xmlrpc::TRpcReaderOptions responseOptions = options;
        responseOptions.FixEmptyStrings = fix;
        try {
            const xmlrpc::TRpcResult result = xmlrpc::ReadResponse(text, responseOptions);
            if (result.IsError()) {
                (void)xmlrpc::WriteFault(result.ErrorCode(), result.ErrorMsg());
            } else {
                xmlrpc::TRpcFunction f;
                if (result.DataType() != xmlrpc::TDataType::dtNone) f.Add(result);
                try {
                    (void)xmlrpc::ReadResponse(f.ResponseXML(), widened(responseOptions));
                } catch (const xmlrpc::EXmlRpcError&) {
                    std::abort();
                }
            }
        } catch (const xmlrpc::EXmlRpcError&) {
        }
    }
    return 0;
}
