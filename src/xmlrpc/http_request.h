#pragma once
// The HTTP/1.1 request reader of the XML-RPC server. It knows no socket: the
// connection feeds it the bytes it received, and it says whether a whole
// request is there (good), more bytes are needed (indeterminate) or the
// request must be refused and the connection closed (bad).
//
// The framing is the one our peers have always used, kept as loose as they
// are: header lines end in CR LF (a bare LF is taken too) up to an empty
// line, and every line is looked at without regard to case:
//   a line containing "Content-Length:"  gives the body length: its first 15
//                                        characters are cut, the rest read as
//                                        an integer (-1 when unreadable);
//   a line containing "Content-MD5:"     gives the expected digest: its first
//                                        13 characters are cut, the rest kept
//                                        upper-cased;
//   a line containing "GET "             gives the URL (up to the next blank).
// A request with a positive length carries exactly that many body bytes;
// anything else is a request without a body.
//
// Nothing is allocated from a length the peer sent: the header block, each
// header line, the number of header lines and the body are capped, and the
// body grows only by the bytes that really arrived.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xmlrpc {

struct THttpLimits {
    std::size_t MaxHeaderBytes = 64u * 1024u;
    std::size_t MaxHeaderLine = 8u * 1024u;
    std::size_t MaxHeaderLines = 256;
    std::size_t MaxBodyBytes = 64u * 1024u * 1024u;
};

struct THttpRequest {
    // Header lines as received, without their line ends (the request line is
    // the first of them).
    std::vector<std::string> Lines;
    // -1 when a length line was unreadable, 0 when none was given.
    std::int64_t ContentLength = 0;
    bool HasContentMd5 = false;
    std::string ContentMd5;  // upper-cased
    bool HasUrl = false;
    std::string Url;
    std::string Body;  // wire bytes, exactly ContentLength of them

    bool HasBody() const noexcept { return ContentLength > 0; }
};

class THttpRequestReader {
public:
    enum class Result { good, bad, indeterminate };

    explicit THttpRequestReader(THttpLimits limits = {}) : limits_(limits) {}

    // Consumes bytes from [data, data + size). Returns good when a request is
    // complete (`consumed` then tells where the next request starts), bad
    // when it must be refused (error() says why), indeterminate when every
    // byte was taken and more are needed. After good or bad, call reset()
    // before feeding the next request.
    Result parse(const char* data, std::size_t size, std::size_t& consumed);

    // The peer closed the connection while the header was being read: what
    // was read so far is the whole header. True when that gives a request
    // without a body (a GET page may still be answered); false when a body
    // was announced and is now missing.
    bool finishAtClose();

    // True once the empty line has been read (the body may still be due).
    bool headerDone() const noexcept { return state_ != State::header; }
    // True when nothing of a request has arrived yet.
    bool idle() const noexcept { return state_ == State::header && line_.empty() && request_.Lines.empty(); }

    const THttpRequest& request() const noexcept { return request_; }
    THttpRequest& request() noexcept { return request_; }
    const std::string& error() const noexcept { return error_; }
    const THttpLimits& limits() const noexcept { return limits_; }

    void reset();

private:
    enum class State { header, body, done };

    Result fail(std::string message);
    // One complete header line (without its end); false when refused.
    bool takeLine(std::string_view line);

    THttpLimits limits_;
    State state_ = State::header;
    std::string line_;  // the header line being read
    std::size_t headerBytes_ = 0;
    THttpRequest request_;
    std::string error_;
};

// The plain-text page that answers a request without a body that named a
// URL: the header lines as received and where to find the XML-RPC calls.
std::string PlainTextPage(const THttpRequest& request);

// The whole HTTP answer (head and the text) for the plain-text page.
std::string PlainTextAnswer(std::string_view page);

// The whole HTTP answer refusing a request the server has no room for now
// (503, "Connection: close"), with `reason` as its plain text. Not an
// XML-RPC fault: the request was never read, and a client library reports
// the status as a transport error it may retry.
std::string BusyAnswer(std::string_view reason);

// The whole HTTP answer for an XML-RPC answer body (wire bytes, already
// encrypted when the AES layer is on), with its digest.
std::string XmlAnswer(std::string_view body);
// Its head alone (up to and with the empty line): the server writes head
// and body in one gathered write, the body not copied behind the head.
std::string XmlAnswerHead(std::string_view body);
// The head for a body of `length` bytes whose digest is already known.
std::string XmlAnswerHead(std::size_t length, std::string_view digest);

}  // namespace xmlrpc
