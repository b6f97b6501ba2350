/*
 * Reads one HTTP request at a time from whatever bytes the connection hands in. parse() gathers
 * header bytes into line_ while checking the header-size, NUL and line-length limits, and passes
 * each finished non-empty line to takeLine(), which records the length, digest and URL markers and
 * stores the line. On the empty line, parse() either completes the request or switches to the body
 * state, where bytes are appended until ContentLength is reached. finishAtClose() accepts a
 * partial header when the peer closes, and reset() prepares the same reader for the next request.
 * The free functions build the fixed HTTP answers the server sends.
 */
#include "xmlrpc/http_request.h"

#include "xmlrpc/rpc_crypto.h"
#include "xmlrpc/rpc_server_wire.h"
#include "xmlrpc/rpc_text.h"
#include "platform/ascii_text.h"

#include <algorithm>
#include <cstring>

namespace xmlrpc {
namespace {

// True when `token` stands at `pos` of `line`, without regard to ASCII case.
bool matchesAt(std::string_view line, std::size_t pos, std::string_view token) noexcept {
    return platform::istartsWith(line.substr(pos), token);
}

// Where the markers of a header line are, found in one pass over it.
struct Markers {
    bool length = false;  // contains "Content-Length:"
    bool md5 = false;     // contains "Content-MD5:"
    std::size_t get = std::string_view::npos;  // the first "GET "
};

// A marker is found anywhere in the line, not only at its start, so "X-Content-Length:" also sets
// `length`. Only the first "GET " position is kept.
Markers findMarkers(std::string_view line) noexcept {
    Markers m;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = platform::asciiUpper(line[i]);
        if (c == 'C') {
            if (!m.length && matchesAt(line, i, "CONTENT-LENGTH:")) m.length = true;
            if (!m.md5 && matchesAt(line, i, "CONTENT-MD5:")) m.md5 = true;
        } else if (c == 'G' && m.get == std::string_view::npos && matchesAt(line, i, "GET ")) {
            m.get = i;
        }
    }
    return m;
}

// An integer as the old framing reads it: blanks around it are allowed,
// anything else makes it unreadable (-1). A number too large for any body is
// kept large so the limit check refuses it.
std::int64_t readLength(std::string_view text) noexcept {
    // The value only stops growing once it reaches Huge, so it never overflows: below 1e17,
    // value*10+9 still fits in int64. A leading '-' gives a negative length, which HasBody()
    // treats as no body. For example, "+42" reads as 42, while "4x" or a bare "-" reads as -1.
    text = platform::trimControls(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return -1;
    constexpr std::int64_t Huge = 100'000'000'000'000'000;  // far above any body limit
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        if (value < Huge) value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// Returns empty when the line is no longer than `count`, so a short marker line reads as an empty
// value (length -1).
std::string_view cut(std::string_view line, std::size_t count) noexcept {
    return line.size() > count ? line.substr(count) : std::string_view();
}

}  // namespace

// Moving to done makes any later parse() call return bad at once, because error_ is then
// non-empty.
THttpRequestReader::Result THttpRequestReader::fail(std::string message) {
    error_ = std::move(message);
    state_ = State::done;
    return Result::bad;
}

bool THttpRequestReader::takeLine(std::string_view line) {
    // The line count is checked before the line is stored, so Lines never holds more than
    // MaxHeaderLines entries.
    if (request_.Lines.size() >= limits_.MaxHeaderLines) {
        fail("Too many header lines (limit " + std::to_string(limits_.MaxHeaderLines) + ")");
        return false;
    }
    const Markers markers = findMarkers(line);
    if (markers.length) {
        // The first 15 characters of the line are cut, not the text after the marker; for
        // "Content-Length: 42" that leaves " 42", which reads as 42.
        request_.ContentLength = readLength(cut(line, 15));
    }
    if (markers.md5) {
        request_.HasContentMd5 = true;
        // Cutting 13 characters drops "Content-MD5:" and the blank after it when the name starts
        // the line.
        request_.ContentMd5 = platform::toUpperAscii(platform::trimControls(cut(line, 13)));
    }
    if (const std::size_t get = markers.get; get != std::string_view::npos) {
        std::string_view url = line.substr(get + 4);
        url = url.substr(0, url.find(' '));
        request_.HasUrl = true;
        request_.Url = std::string(url);
    }
    request_.Lines.emplace_back(line);
    return true;
}

THttpRequestReader::Result THttpRequestReader::parse(const char* data, std::size_t size,
                                                     std::size_t& consumed) {
    consumed = 0;
    // A finished reader consumes nothing and repeats its result until reset().
    if (state_ == State::done) return error_.empty() ? Result::good : Result::bad;
    while (consumed < size) {
        if (state_ == State::body) {
            // This cast is valid because the body state is entered only with 0 < ContentLength <=
            // MaxBodyBytes.
            const std::size_t want =
                static_cast<std::size_t>(request_.ContentLength) - request_.Body.size();
            const std::size_t take = std::min(want, size - consumed);
            request_.Body.append(data + consumed, take);
            consumed += take;
            // Returns as soon as the body is full, so `consumed` stops there and any pipelined
            // bytes after it are left for the next request.
            if (request_.Body.size() == static_cast<std::size_t>(request_.ContentLength)) {
                state_ = State::done;
                return Result::good;
            }
            continue;
        }
        // The header: the bytes up to the next line end are taken in one
        // piece. The first byte that breaches a limit or is a NUL refuses
        // the request, with the checks in this order for each byte: header
        // size, NUL, line length.
        const char* from = data + consumed;
        const std::size_t left = size - consumed;
        const char* lineEnd = static_cast<const char*>(std::memchr(from, '\n', left));
        const std::size_t count = lineEnd ? static_cast<std::size_t>(lineEnd - from) : left;
        // These subtractions cannot wrap, because headerBytes_ never exceeds MaxHeaderBytes and
        // line_ never exceeds MaxHeaderLine without the request being refused. Example: with 8190
        // bytes already in line_ and a limit of 8192, lineRoom is 2, so the third byte of the
        // chunk is the offending one and is consumed.
        const std::size_t headerRoom = limits_.MaxHeaderBytes - headerBytes_;
        const char* nul = static_cast<const char*>(std::memchr(from, '\0', count));
        const std::size_t firstNul = nul ? static_cast<std::size_t>(nul - from) : count;
        const std::size_t lineRoom = limits_.MaxHeaderLine - line_.size();
        const std::size_t firstBad = std::min({headerRoom, firstNul, lineRoom});
        if (firstBad < count) {
            consumed += firstBad + 1;
            headerBytes_ += firstBad + 1;
            if (firstBad == headerRoom)
                return fail("Request header over the limit of " +
                            std::to_string(limits_.MaxHeaderBytes) + " bytes");
            if (firstBad == firstNul) return fail("Request header contains a NUL character");
            return fail("Request header line over the limit of " +
                        std::to_string(limits_.MaxHeaderLine) + " bytes");
        }
        line_.append(from, count);
        consumed += count;
        headerBytes_ += count;
        // No line end is in the chunk, so the partial line stays in line_ and the loop ends with
        // every byte consumed.
        if (!lineEnd) break;
        ++consumed;  // the line end
        // The line end itself counts toward the header size.
        if (++headerBytes_ > limits_.MaxHeaderBytes)
            return fail("Request header over the limit of " +
                        std::to_string(limits_.MaxHeaderBytes) + " bytes");
        // A bare LF ends a line too; the CR was already counted against the line length.
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        // An empty line arriving before any request line also ends the header, which gives a
        // request with no lines.
        if (!line_.empty()) {
            const bool taken = takeLine(line_);
            line_.clear();
            if (!taken) return Result::bad;
            continue;
        }
        // The empty line: the header is complete.
        if (!request_.HasBody()) {
            state_ = State::done;
            return Result::good;
        }
        // The length limit is checked before any body byte is stored.
        if (static_cast<std::uint64_t>(request_.ContentLength) > limits_.MaxBodyBytes)
            return fail("Request body of " + std::to_string(request_.ContentLength) +
                        " bytes over the limit of " + std::to_string(limits_.MaxBodyBytes));
        // The loop goes on with the same chunk, so body bytes that follow the header are read in
        // this call.
        state_ = State::body;
    }
    return Result::indeterminate;
}

bool THttpRequestReader::finishAtClose() {
    // Returns false once the header is complete, even when the body is still missing.
    if (state_ != State::header) return false;
    if (!line_.empty()) {
        std::string last;
        last.swap(line_);
        if (!last.empty() && last.back() == '\r') last.pop_back();
        // The leftover line still counts against the line-count limit.
        if (!takeLine(last)) return false;
    }
    if (request_.HasBody()) return false;
    state_ = State::done;
    return true;
}

void THttpRequestReader::reset() {
    state_ = State::header;
    line_.clear();
    headerBytes_ = 0;
    // Field by field, so that the next request reuses the storage of this
    // one (the line table, a usual body) instead of allocating it again.
    request_.Lines.clear();
    request_.ContentLength = 0;
    request_.HasContentMd5 = false;
    request_.ContentMd5.clear();
    request_.HasUrl = false;
    request_.Url.clear();
    // A large body's storage is not kept for the life of the connection.
    if (request_.Body.capacity() > 64u * 1024u) std::string().swap(request_.Body);
    else request_.Body.clear();
    error_.clear();
}

std::string PlainTextPage(const THttpRequest& request) {
    std::string page =
        "Pexam XML RPC Server received the following request without a XML RPC command:\r\n\r\n";
    // The lines are joined with CR LF, and Url is empty when no GET line was seen.
    for (std::size_t i = 0; i < request.Lines.size(); ++i) {
        if (i > 0) page += "\r\n";
        page += request.Lines[i];
    }
    page += "\r\n\r\nCurrent URL is: ";
    page += request.Url;
    page += "\r\n\r\nFor information about web-service use XML RPC calls system.listMethods\r\n"
            "  system.methodSignature and system.methodHelp\r\n"
            "In web browser use /wsdl in URL";
    return page;
}

std::string PlainTextAnswer(std::string_view page) {
    std::string out = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: ";
    // The Content-Length given is the page's byte count.
    out += std::to_string(page.size());
    out += "\r\nContent-Type: text/plain\r\n"
           "Server: PexamXMLRPC/1.10 (Windows NT) TERAL-PEXAM v1.10\r\n\r\n";
    out += page;
    return out;
}

std::string BusyAnswer(std::string_view reason) {
    std::string out = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 1\r\n"
                      "Content-Length: ";
    out += std::to_string(reason.size());
    out += "\r\nContent-Type: text/plain\r\n"
           "Server: PexamXMLRPC/1.10 (Windows NT) TERAL-PEXAM v1.10\r\n\r\n";
    out += reason;
    return out;
}

// The digest is computed by WireContentMd5 over the body bytes exactly as they are sent.
std::string XmlAnswerHead(std::string_view body) { return XmlAnswerHead(body.size(), WireContentMd5(body)); }

std::string XmlAnswerHead(std::size_t length, std::string_view digest) {
    std::string out = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: ";
    out += std::to_string(length);
    out += "\r\nContent-Type: text/xml\r\nContent-MD5: ";
    out += digest;
    out += "\r\nServer:  PexamXMLRPC/1.10 (Windows NT) TERAL-PEXAM v1.10\r\n\r\n";
    return out;
}

std::string XmlAnswer(std::string_view body) {
    std::string out = XmlAnswerHead(body);
    // Reserving space first means the body is appended with at most one allocation.
    out.reserve(out.size() + body.size());
    out += body;
    return out;
}

}  // namespace xmlrpc
