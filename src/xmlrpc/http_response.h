#pragma once
// The head of an HTTP response as the XML-RPC client reads it: a plain
// parser over byte ranges that knows no socket.
//
// Feed the bytes as they arrive to consume(); it takes header lines ending in
// LF (a CR before the LF is dropped) until an empty line that follows at
// least one line other than a "100 Continue" line, so an interim
// "HTTP/1.1 100 Continue" answer and its empty line are skipped. Lines are
// compared without regard to case:
//   - a line containing "Content-Length:" gives the body length (the text
//     after it, trimmed, as a decimal number; -1 when it is no number);
//   - a line containing "Content-MD5:" gives the expected digest, trimmed
//     (kept as sent, so a checksum error shows it as the server wrote it;
//     digests are compared without regard to case);
//   - an HTTP/1.0 status line, or "Connection: close", means the server
//     closes the connection after this response; "Connection: keep-alive"
//     keeps an HTTP/1.0 one open.
// The status code itself is not looked at: a fault travels with 200 and any
// other answer fails in the document reader.
//
// A line longer than MaxLineLength characters (without its line end), or a
// head longer than MaxHeadBytes, is refused (Bad) before anything more is
// kept; nothing is allocated from a length the peer sent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xmlrpc {

struct THttpResponseLimits {
    std::size_t MaxLineLength = 80;
    std::size_t MaxHeadBytes = 64u * 1024u;
    // Bodies outside 1..MaxBodyBytes are not read (the answer is empty).
    std::int64_t MaxBodyBytes = 64 * 1024 * 1024;
};

// The body lengths any client accepts at most; a configured limit above it
// is lowered to it.
inline constexpr std::int64_t MaxResponseBodyBytes = 1'000'000'000;

struct THttpResponseHead {
    std::string StatusLine;        // the first line that is not "100 Continue"
    std::int64_t ContentLength = -1;  // -1: absent or not a number
    std::string ContentMD5;        // as sent; empty when absent
    bool KeepAlive = true;         // false: the server closes after this answer
};

class THttpResponseReader {
public:
    enum class TStatus {
        NeedMore,  // every byte given was taken; the head is not complete
        Done,      // the head ended; bytes after `used` belong to the body
        Bad,       // refused; error() says why
    };
    struct TResult {
        TStatus Status;
        std::size_t Used;  // bytes of the input taken into the head
    };

    explicit THttpResponseReader(THttpResponseLimits limits = {});

    // Takes bytes of the head. After Done or Bad it takes nothing more.
    TResult consume(std::string_view bytes);

    const THttpResponseHead& head() const noexcept { return head_; }
    const std::string& error() const noexcept { return error_; }

    // True when a head with this length may have its body read.
    bool bodyLengthAcceptable() const noexcept;

    void reset();

private:
    TStatus takeLine(std::string_view line);

    THttpResponseLimits limits_;
    THttpResponseHead head_;
    std::string line_;
    std::size_t headBytes_ = 0;
    bool sawLine_ = false;
    bool statusSeen_ = false;
    bool explicitKeepAlive_ = false;
    bool explicitClose_ = false;
    bool http10_ = false;
    TStatus state_ = TStatus::NeedMore;
    std::string error_;
};

}  // namespace xmlrpc
