// The HTTP request reader and the server's body steps over arbitrary bytes,
// fed in slices as a socket would deliver them. The first input byte sets
// the slice size. A request that is read must keep its promises: a body of
// exactly its length within the limit, a header within the limits; the body
// steps (digest, AES layer, decoding) must never fail other than by a fault.

#include "xmlrpc/http_request.h"
#include "xmlrpc/rpc_crypto.h"
#include "xmlrpc/rpc_server_wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void takeBody(const xmlrpc::THttpRequest& request) {
    static const xmlrpc::TAesKey key = xmlrpc::DefaultMasterKey;
    for (const xmlrpc::TAesKey* k : {static_cast<const xmlrpc::TAesKey*>(nullptr), &key}) {
        const xmlrpc::TRpcIncoming in = xmlrpc::TakeRequestBody(request, k);
        if (in.kind == xmlrpc::TRpcIncoming::Kind::Answer) check(!in.Text.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t slice = std::size_t{data[0]} + 1;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    std::size_t left = size - 1;

    xmlrpc::THttpLimits limits;
    limits.MaxHeaderBytes = 4096;
    limits.MaxHeaderLine = 512;
    limits.MaxHeaderLines = 32;
    limits.MaxBodyBytes = 1u << 16;
    xmlrpc::THttpRequestReader reader(limits);

    std::string pending;
    bool refused = false;
    while (left > 0 && !refused) {
        const std::size_t n = left < slice ? left : slice;
        pending.append(bytes, n);
        bytes += n;
        left -= n;
        // Keep reading requests out of what has arrived (keep-alive).
        while (!pending.empty()) {
            std::size_t consumed = 0;
            const auto result = reader.parse(pending.data(), pending.size(), consumed);
            check(consumed <= pending.size());
            if (result == xmlrpc::THttpRequestReader::Result::indeterminate) {
                check(consumed == pending.size());
                pending.clear();
                break;
            }
            if (result == xmlrpc::THttpRequestReader::Result::bad) {
                check(!reader.error().empty());
                refused = true;
                break;
            }
            const xmlrpc::THttpRequest& request = reader.request();
            check(request.Lines.size() <= limits.MaxHeaderLines);
            if (request.HasBody()) {
                check(request.Body.size() == static_cast<std::size_t>(request.ContentLength));
                check(request.Body.size() <= limits.MaxBodyBytes);
                takeBody(request);
            } else {
                check(request.Body.empty());
                if (request.HasUrl) check(!xmlrpc::PlainTextAnswer(xmlrpc::PlainTextPage(request)).empty());
            }
            pending.erase(0, consumed);
            reader.reset();
        }
    }
    if (!refused && reader.finishAtClose() && reader.request().HasUrl)
        check(!xmlrpc::PlainTextPage(reader.request()).empty());
    return 0;
}
