// The client's reader of response heads, fed whole and byte by byte.

#include "xmlrpc/http_response.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using xmlrpc::THttpResponseLimits;
using xmlrpc::THttpResponseReader;
using Status = THttpResponseReader::TStatus;

// What one feed reports: the reader's last status and the bytes it took over all calls.
struct Fed {
    Status status;
    std::size_t used;  // bytes taken in total
};

Fed feedWhole(THttpResponseReader& r, const std::string& bytes) {
    // One call with everything; Used tells where the head ended.
    const auto res = r.consume(bytes);
    return {res.Status, res.Used};
}

// One byte per call, stopping at the first status other than NeedMore, so bytes past the head are
// offered only until the head is done.
Fed feedByteByByte(THttpResponseReader& r, const std::string& bytes) {
    std::size_t used = 0;
    Status status = Status::NeedMore;
    for (char c : bytes) {
        const auto res = r.consume(std::string_view(&c, 1));
        used += res.Used;
        status = res.Status;
        if (status != Status::NeedMore) break;
    }
    return {status, used};
}

struct HeadCase {
    const char* name;
    std::string bytes;
    Status status;
    std::int64_t length;
    const char* md5;
    bool keepAlive;
};

class ResponseHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ResponseHead, ReadsTheSameWholeAndByteByByte) {
    const HeadCase& c = GetParam();
    const std::string body = "BODY";
    // Every case runs under both feeders and must give the same status and fields.
    for (auto feed : {feedWhole, feedByteByByte}) {
        THttpResponseReader r;
        // Four body bytes follow the head, so a reader that took even one byte too many would be
        // caught by the used count.
        const Fed f = feed(r, c.bytes + body);
        ASSERT_EQ(f.status, c.status) << r.error();
        // Refused and unfinished heads are checked only for their status.
        if (c.status != Status::Done) continue;
        EXPECT_EQ(f.used, c.bytes.size()) << "the body is not taken into the head";
        EXPECT_EQ(r.head().ContentLength, c.length);
        EXPECT_EQ(r.head().ContentMD5, c.md5);
        EXPECT_EQ(r.head().KeepAlive, c.keepAlive);
    }
}

// Line80 is 7 + 73 = 80 characters, the longest header line accepted; Line81 is one longer and is
// refused, whether the line ends in CRLF or a bare LF.
const std::string Line80 = "X-Pad: " + std::string(73, 'a');
const std::string Line81 = "X-Pad: " + std::string(74, 'a');

// ContentLength is -1 when the header is missing, unreadable, negative or overflowing. KeepAlive
// is on for HTTP/1.1 and off for HTTP/1.0 unless a Connection header says otherwise. A 100
// Continue head and leading empty lines are skipped before the real status line. In "unended" the
// appended BODY is only an unfinished header line, so the reader still needs more.
INSTANTIATE_TEST_SUITE_P(
    Table, ResponseHead,
    ::testing::Values(
        HeadCase{"ours",
                 "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 120\r\n"
                 "Content-Type: text/xml\r\nContent-MD5: q1w2E3r4t5y6u7i8o9p0aa==\r\n"
                 "Server:  PexamXMLRPC/1.10 (Windows NT) TERAL-PEXAM v1.10\r\n\r\n",
                 Status::Done, 120, "q1w2E3r4t5y6u7i8o9p0aa==", true},
        HeadCase{"python_http10",
                 "HTTP/1.0 200 OK\r\nServer: BaseHTTP/0.6 Python/3.11\r\n"
                 "Content-type: text/xml\r\nContent-length: 7\r\n\r\n",
                 Status::Done, 7, "", false},
        HeadCase{"http10_keep_alive",
                 "HTTP/1.0 200 OK\r\nconnection: keep-alive\r\nCONTENT-LENGTH:9\r\n\r\n",
                 Status::Done, 9, "", true},
        HeadCase{"http11_close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\n",
                 Status::Done, 3, "", false},
        HeadCase{"continue_first",
                 "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
                 Status::Done, 5, "", true},
        HeadCase{"leading_empty_lines", "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
                 Status::Done, 5, "", true},
        HeadCase{"bare_lf", "HTTP/1.1 200 OK\nContent-Length: 5\n\n", Status::Done, 5, "", true},
        HeadCase{"no_length", "HTTP/1.1 200 OK\r\n\r\n", Status::Done, -1, "", true},
        HeadCase{"length_not_a_number", "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n",
                 Status::Done, -1, "", true},
        HeadCase{"length_negative", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", Status::Done,
                 -1, "", true},
        HeadCase{"length_overflows",
                 "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
                 Status::Done, -1, "", true},
        HeadCase{"line_of_80", "HTTP/1.1 200 OK\r\n" + Line80 + "\r\nContent-Length: 1\r\n\r\n",
                 Status::Done, 1, "", true},
        HeadCase{"line_of_81", "HTTP/1.1 200 OK\r\n" + Line81 + "\r\nContent-Length: 1\r\n\r\n",
                 Status::Bad, 0, "", true},
        HeadCase{"line_of_81_without_cr", "HTTP/1.1 200 OK\n" + Line81 + "\nContent-Length: 1\n\n",
                 Status::Bad, 0, "", true},
        HeadCase{"unended", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n", Status::NeedMore, 0, "",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseHeadLimits, AHeadOverItsLimitIsRefused) {
    THttpResponseLimits limits;
    // The status line is 17 bytes and the ten 8-byte lines add 80, giving 97 bytes, over the
    // 64-byte limit.
    limits.MaxHeadBytes = 64;
    THttpResponseReader r(limits);
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 10; ++i) head += "X-A: 1\r\n";
    EXPECT_EQ(r.consume(head).Status, Status::Bad);
    // A refusal leaves an error text.
    EXPECT_FALSE(r.error().empty());
    // Refused for good: nothing later completes it.
    EXPECT_EQ(r.consume("\r\n").Status, Status::Bad);
}

TEST(ResponseHeadLimits, BodyLengthsOutsideOneToTheLimitAreNotRead) {
    THttpResponseLimits limits;
    limits.MaxBodyBytes = 1000;
    const struct {
        const char* length;
        bool ok;
    } cases[] = {{"0", false}, {"1", true}, {"1000", true}, {"1001", false}, {"x", false}};
    for (const auto& c : cases) {
        THttpResponseReader r(limits);
        ASSERT_EQ(r.consume(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + c.length +
                           "\r\n\r\n")
                      .Status,
                  Status::Done);
        // The head itself is always Done; only the length check differs.
        EXPECT_EQ(r.bodyLengthAcceptable(), c.ok) << c.length;
    }
    // No configured limit lets a body above 1000000000 bytes through.
    limits.MaxBodyBytes = std::int64_t{1} << 40;
    for (const auto& [length, ok] : {std::pair{"1000000000", true}, {"1000000001", false}}) {
        THttpResponseReader r(limits);
        r.consume(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + length + "\r\n\r\n");
        EXPECT_EQ(r.bodyLengthAcceptable(), ok) << length;
    }
}

}  // namespace
