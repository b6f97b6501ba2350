/*
 * Reads a response head byte by byte. consume() counts each byte against MaxHeadBytes and builds
 * line_ within MaxLineLength; at each LF it drops a trailing CR and passes the line to takeLine().
 * takeLine() skips "100 Continue" lines, keeps the first other line as the status line, and picks
 * Content-Length, Content-MD5 and Connection from later lines. An empty line that follows such a
 * line ends the head and settles KeepAlive. The constructor caps the body limit, and reset()
 * rebuilds the reader with the same limits.
 */
#include "xmlrpc/http_response.h"

#include "xmlrpc/rpc_text.h"
#include "platform/ascii_text.h"

#include <algorithm>
#include <charconv>

namespace xmlrpc {

namespace {

// The trimmed text after `name` when the line contains it.
bool valueAfter(std::string_view line, std::string_view name, std::string_view& value) {
    const std::size_t at = platform::ifind(line, name);
    if (at == std::string_view::npos) return false;
    value = platform::trimControls(line.substr(at + name.size()));
    return true;
}

std::int64_t parseLength(std::string_view text) {
    // Eighteen digits always fit in int64. from_chars refuses a leading '+', so "+5" gives -1, and
    // so does "12abc".
    if (text.empty() || text.size() > 18) return -1;
    std::int64_t value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return -1;
    return value;
}

}  // namespace

THttpResponseReader::THttpResponseReader(THttpResponseLimits limits) : limits_(limits) {
    limits_.MaxBodyBytes = std::min(limits_.MaxBodyBytes, MaxResponseBodyBytes);
}

// limits_ are already capped, so rebuilding the reader keeps them as they are.
void THttpResponseReader::reset() {
    *this = THttpResponseReader(limits_);
}

bool THttpResponseReader::bodyLengthAcceptable() const noexcept {
    // Both -1 (absent) and 0 are refused, so such a body is not read.
    return head_.ContentLength >= 1 && head_.ContentLength <= limits_.MaxBodyBytes;
}

THttpResponseReader::TResult THttpResponseReader::consume(std::string_view bytes) {
    std::size_t used = 0;
    // The loop stops at the LF that ends the head, so Used excludes the body bytes that follow in
    // the same chunk.
    while (state_ == TStatus::NeedMore && used < bytes.size()) {
        const char c = bytes[used++];
        if (++headBytes_ > limits_.MaxHeadBytes) {
            state_ = TStatus::Bad;
            error_ = "Response header longer than " + std::to_string(limits_.MaxHeadBytes) +
                     " bytes";
            break;
        }
        if (c != '\n') {
            // A CR is kept until the line ends so that a lone CR inside a line
            // still counts toward its length.
            if (line_.size() > limits_.MaxLineLength) {
                state_ = TStatus::Bad;
                error_ = "Response header line longer than " +
                         std::to_string(limits_.MaxLineLength) + " characters";
                break;
            }
            line_.push_back(c);
            continue;
        }
        std::string_view line = line_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > limits_.MaxLineLength) {
            state_ = TStatus::Bad;
            error_ = "Response header line longer than " + std::to_string(limits_.MaxLineLength) +
                     " characters";
            break;
        }
        state_ = takeLine(line);
        line_.clear();
    }
    return {state_, used};
}

THttpResponseReader::TStatus THttpResponseReader::takeLine(std::string_view line) {
    if (line.empty()) {
        // This is the blank line after "HTTP/1.1 100 Continue", or a blank line arriving before
        // any line; reading goes on.
        if (!sawLine_) return TStatus::NeedMore;
        // close wins; HTTP/1.0 stays open only with keep-alive; otherwise the connection is kept.
        head_.KeepAlive = explicitClose_ ? false : (http10_ ? explicitKeepAlive_ : true);
        return TStatus::Done;
    }
    // Any line that contains "100 continue" anywhere is skipped, not only a status line.
    if (platform::icontains(line, "100 continue")) return TStatus::NeedMore;
    sawLine_ = true;
    if (!statusSeen_) {
        statusSeen_ = true;
        head_.StatusLine = std::string(line);
        http10_ = platform::istartsWith(line, "http/1.0");
        return TStatus::NeedMore;
    }
    std::string_view value;
    // A later header overwrites an earlier one. Connection counts only when its whole value is
    // "close" or "keep-alive", so a list of values sets neither.
    if (valueAfter(line, "content-length:", value)) {
        head_.ContentLength = parseLength(value);
    } else if (valueAfter(line, "content-md5:", value)) {
        head_.ContentMD5.assign(value);
    } else if (valueAfter(line, "connection:", value)) {
        if (platform::iequals(value, "close")) explicitClose_ = true;
        if (platform::iequals(value, "keep-alive")) explicitKeepAlive_ = true;
    }
    return TStatus::NeedMore;
}

}  // namespace xmlrpc
