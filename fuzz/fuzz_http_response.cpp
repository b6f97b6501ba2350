// The client's reader of response heads over arbitrary bytes, fed in two
// pieces split where the first byte says: both feedings must agree, the
// reader never takes more than it was given, and a finished head holds only
// what the limits allow.

#include "xmlrpc/http_response.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

struct Outcome {
    xmlrpc::THttpResponseReader::TStatus status;
    std::size_t used;
};

Outcome feed(xmlrpc::THttpResponseReader& reader, std::string_view a, std::string_view b) {
    auto r = reader.consume(a);
    if (r.Used > a.size()) std::abort();
    std::size_t used = r.Used;
    if (r.Status == xmlrpc::THttpResponseReader::TStatus::NeedMore) {
        if (r.Used != a.size()) std::abort();
        r = reader.consume(b);
        if (r.Used > b.size()) std::abort();
        used += r.Used;
    }
    return {r.Status, used};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = data[0] % (bytes.size() + 1);

    xmlrpc::THttpResponseLimits limits;
    limits.MaxHeadBytes = 4096;
    limits.MaxBodyBytes = 1 << 20;
    xmlrpc::THttpResponseReader whole(limits);
    xmlrpc::THttpResponseReader pieces(limits);
    const Outcome w = feed(whole, bytes, {});
    const Outcome p = feed(pieces, bytes.substr(0, split), bytes.substr(split));
    if (w.status != p.status) std::abort();
    if (w.status == xmlrpc::THttpResponseReader::TStatus::Done) {
        if (w.used != p.used) std::abort();
        const auto& a = whole.head();
        const auto& b = pieces.head();
        if (a.ContentLength != b.ContentLength || a.ContentMD5 != b.ContentMD5 ||
            a.KeepAlive != b.KeepAlive || a.StatusLine != b.StatusLine)
            std::abort();
        if (a.ContentLength < -1) std::abort();
        if (a.StatusLine.size() > limits.MaxLineLength) std::abort();
        if (whole.bodyLengthAcceptable() &&
            (a.ContentLength < 1 || a.ContentLength > limits.MaxBodyBytes))
            std::abort();
    }
    return 0;
}
