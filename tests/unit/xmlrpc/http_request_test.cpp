/*
 * Tests THttpRequestReader, which reads HTTP requests incrementally, and the helpers that build
 * the plain-text and XML answers. Each parse call reports how many bytes it took. It also reports
 * whether the request is complete (good), still needs input (indeterminate) or was refused (bad).
 * Most header cases run twice, once in one piece and once a byte at a time, so framing cannot
 * depend on where the input is split. After good, any bytes past consumed belong to the next
 * request, which the tests parse only after reset.
 */
#include "xmlrpc/http_request.h"

#include "xmlrpc/rpc_crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace xmlrpc;
using Result = THttpRequestReader::Result;

// Passes the whole buffer in one call; consumed tells how much of it parse took.
Result parseAll(THttpRequestReader& reader, const std::string& bytes, std::size_t& consumed) {
    return reader.parse(bytes.data(), bytes.size(), consumed);
}

// Feeds one byte at a time: a request split anywhere reads the same.
Result parseBytewise(THttpRequestReader& reader, const std::string& bytes, std::size_t& used) {
    // used sums the per-call counts, so after good it equals the bytes the request took, the same
    // figure parseAll would report.
    used = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::size_t consumed = 0;
        const Result r = reader.parse(bytes.data() + i, 1, consumed);
        used += consumed;
        // Returns at the first byte that settles the result, so bytes after a finished request are
        // never fed.
        if (r != Result::indeterminate) return r;
    }
    return Result::indeterminate;
}

TEST(HttpRequestReader, HeaderFieldsAsTheOldFramingReadsThem) {
    struct Case {
        const char* name;
        std::string header;
        std::int64_t length;
        bool hasMd5;
        std::string md5;
        bool hasUrl;
        std::string url;
    };
    // A length of -1 marks a Content-Length that does not parse and 0 means none was sent. The
    // digest is expected upper-cased, the last Content-Length line counts, and only a GET line, in
    // any case, fills the URL.
    const Case cases[] = {
        {"plain POST", "POST /RPC2 HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 5, false, "", false, ""},
        {"any case, bare LF", "post / HTTP/1.1\ncontent-length:  12\n\n", 12, false, "", false, ""},
        {"digest upper-cased", "POST / HTTP/1.1\r\nContent-MD5: abcD==\r\nContent-Length: 1\r\n\r\n",
         1, true, "ABCD==", false, ""},
        {"unreadable length", "POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", -1, false, "", false,
         ""},
        {"no length", "POST / HTTP/1.1\r\nHost: a\r\n\r\n", 0, false, "", false, ""},
        {"last length wins", "X\r\nContent-Length: 3\r\nContent-Length: 2\r\n\r\n", 2, false, "",
         false, ""},
        {"GET with URL", "GET /wsdl?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", 0, false, "", true, "/wsdl?x=1"},
        {"get in any case", "get /a\r\n\r\n", 0, false, "", true, "/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool bytewise : {false, true}) {
            THttpRequestReader reader;
            std::size_t consumed = 0;
            const Result r = bytewise ? parseBytewise(reader, c.header, consumed)
                                      : parseAll(reader, c.header, consumed);
            // With a positive length the header ends but the result cannot be good until that many
            // body bytes arrive. With 0 or -1 there is no body, so the header's end finishes the
            // request and every byte is consumed.
            if (c.length > 0) {
                EXPECT_EQ(r, Result::indeterminate);  // the body is still due
                EXPECT_TRUE(reader.headerDone());
            } else {
                EXPECT_EQ(r, Result::good);
                EXPECT_EQ(consumed, c.header.size());
            }
            const THttpRequest& req = reader.request();
            EXPECT_EQ(req.ContentLength, c.length);
            EXPECT_EQ(req.HasContentMd5, c.hasMd5);
            EXPECT_EQ(req.ContentMd5, c.md5);
            EXPECT_EQ(req.HasUrl, c.hasUrl);
            EXPECT_EQ(req.Url, c.url);
        }
    }
}

TEST(HttpRequestReader, BodyOfExactLengthAndTheNextRequestLeftOver) {
    // The body is taken by its length, NUL bytes and all.
    const std::string body("<a>\0b</", 7);
    const std::string next = "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nz";
    const std::string bytes = "POST / HTTP/1.1\r\nContent-Length: 7\r\n\r\n" + body + next;
    THttpRequestReader reader;
    std::size_t consumed = 0;
    ASSERT_EQ(parseAll(reader, bytes, consumed), Result::good);
    EXPECT_EQ(reader.request().Body, body);
    // parse stops exactly after the 7 body bytes and leaves the second request untouched in the
    // buffer.
    EXPECT_EQ(bytes.substr(consumed), next);

    // reset clears the finished request so the leftover bytes are read as a fresh one.
    reader.reset();
    const std::string rest = bytes.substr(consumed);
    ASSERT_EQ(parseAll(reader, rest, consumed), Result::good);
    EXPECT_EQ(reader.request().Body, "z");
    EXPECT_EQ(consumed, rest.size());
}

TEST(HttpRequestReader, LimitsRefuseBeforeAllocating) {
    THttpLimits limits;
    limits.MaxHeaderBytes = 200;
    limits.MaxHeaderLine = 50;
    limits.MaxHeaderLines = 4;
    limits.MaxBodyBytes = 1000;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"line too long", "POST / HTTP/1.1\r\nX: " + std::string(60, 'a') + "\r\n\r\n"},
        {"header block too long", [] {
             std::string s;  // four lines of 50 bytes fill the block, one byte more is too much
             for (int i = 0; i < 4; ++i) s += std::string(48, 'b') + "\r\n";
             return s + "Y";
         }()},
        {"too many lines", "A\r\nB\r\nC\r\nD\r\nE\r\n\r\n"},
        {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n"},
        {"absurd length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
        {"NUL in header", std::string("POST / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        THttpRequestReader reader(limits);
        std::size_t consumed = 0;
        // Every case is refused and leaves an error text.
        EXPECT_EQ(parseAll(reader, c.bytes, consumed), Result::bad);
        EXPECT_FALSE(reader.error().empty());
        // Had the reader reserved the announced length, capacity would exceed 1000 for the 1001
        // and 23-digit cases, so the refusal must come before any such allocation.
        EXPECT_LE(reader.request().Body.capacity(), 1000u);
    }
    // a length at the limit is taken
    THttpRequestReader reader(limits);
    std::size_t consumed = 0;
    const std::string ok = "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x');
    // Exactly MaxBodyBytes is still accepted: the limit is inclusive.
    EXPECT_EQ(parseAll(reader, ok, consumed), Result::good);
}

TEST(HttpRequestReader, CloseDuringTheHeaderEndsIt) {
    struct Case {
        std::string bytes;
        bool request;  // a request without a body results
        bool hasUrl;
    };
    const Case cases[] = {
        {"GET /x HTTP/1.0\r\nHost: h", true, true},
        {"GET /x HTTP/1.0", true, true},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n", false, false},
        {"POST / HTTP/1.1\r\n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        THttpRequestReader reader;
        std::size_t consumed = 0;
        // No input here ends its header, so parse alone cannot finish any of them.
        ASSERT_EQ(parseAll(reader, c.bytes, consumed), Result::indeterminate);
        // At close, a header whose Content-Length promises a body yields no request. Any other
        // header read so far counts as a complete request without a body, even a request line with
        // no line end.
        EXPECT_EQ(reader.finishAtClose(), c.request);
        if (c.request) {
            EXPECT_EQ(reader.request().HasUrl, c.hasUrl);
        }
    }
}

TEST(HttpRequestReader, PlainTextPageQuotesTheRequest) {
    THttpRequestReader reader;
    const std::string get = "GET /wsdl HTTP/1.1\r\nHost: example\r\n\r\n";
    std::size_t consumed = 0;
    ASSERT_EQ(parseAll(reader, get, consumed), Result::good);
    // The page quotes the request header without its closing empty line and then names the URL.
    const std::string page = PlainTextPage(reader.request());
    EXPECT_EQ(page,
              "Pexam XML RPC Server received the following request without a XML RPC command:\r\n"
              "\r\n"
              "GET /wsdl HTTP/1.1\r\nHost: example"
              "\r\n\r\n"
              "Current URL is: /wsdl"
              "\r\n\r\n"
              "For information about web-service use XML RPC calls system.listMethods\r\n"
              "  system.methodSignature and system.methodHelp\r\n"
              "In web browser use /wsdl in URL");
    const std::string answer = PlainTextAnswer(page);
    // Only the head is compared: it is what precedes the last page.size() bytes, and its
    // Content-Length must equal the page length.
    EXPECT_EQ(answer.substr(0, answer.size() - page.size()),
              "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: " +
                  std::to_string(page.size()) +
                  "\r\nContent-Type: text/plain\r\n"
                  "Server: PexamXMLRPC/1.10 (Windows NT) TERAL-PEXAM v1.10\r\n\r\n");
}

TEST(HttpRequestReader, XmlAnswerHead) {
    // Content-Length counts bytes: 7 + 2 + 1 + 2 = 12, with the single high byte counting as one.
    const std::string body = "<?xml?>\r\n\xCF\r\n";
    // The XML answer adds a Content-MD5 of the body and has two spaces after "Server:", unlike the
    // plain answer; both heads are pinned exactly.
    EXPECT_EQ(XmlAnswer(body),
              "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 12\r\n"
              "Content-Type: text/xml\r\nContent-MD5: " +
                  ContentMd5(body) +
                  "\r\nServer:  PexamXMLRPC/1.10 (Windows NT) TERAL-PEXAM v1.10\r\n\r\n" + body);
}

}  // namespace
