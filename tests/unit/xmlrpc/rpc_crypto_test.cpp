/*
 * Tests the AES-128-ECB block cipher and its count-byte final block against the openssl
 * command-line tool, then the wrappers built on it: the Base64 body with its closing CR LF, the
 * handshake request and answer, Content-MD5, strict Base64 and hex key text. The OpensslCli
 * fixture gives each test a temporary directory. Its run method writes the input there, calls
 * openssl with -nopad so the tool adds no padding of its own, and reads the result back.
 * blockLayout builds the padded plaintext by hand, so openssl can encrypt it and the result can be
 * compared with ours.
 */
#include "xmlrpc/rpc_crypto.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace {

using namespace xmlrpc;

// Runs the openssl command-line tool over `input` with the key: an oracle
// that shares no code with ours.
class OpensslCli : public ::testing::Test {
protected:
    // Every call reuses in.bin and out.bin in the fixture directory, so each call overwrites the
    // last. A nonzero exit is recorded as a failure, but out.bin is still read and returned.
    std::string run(const TAesKey& key, const std::string& input, bool decrypt) {
        const auto in = dir_ / "in.bin";
        const auto out = dir_ / "out.bin";
        testutil::writeFile(in, input);
        const std::string command = std::string("openssl enc -aes-128-ecb -nopad") +
                                    (decrypt ? " -d" : "") + " -K " + FormatAesKey(key) +
                                    " -in '" + in.string() + "' -out '" + out.string() + "'";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        return testutil::readFile(out);
    }

    // tmp_ is declared before dir_, so it is constructed first and dir_ can take its path.
    const testutil::TempDir tmp_{"rpc-crypto"};
    const std::filesystem::path dir_ = tmp_.path();
};

const TAesKey OtherKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The final block by hand: the remaining bytes, zeros, and their count last.
std::string blockLayout(const std::string& plain) {
    // For 17 bytes, whole is 16: the first block is kept, and the last holds 1 byte, 14 zeros and
    // the count 1. For 16 bytes, last is empty, so a block of 15 zeros and the count 0 follows.
    const std::size_t whole = plain.size() / 16 * 16;
    std::string out = plain.substr(0, whole);
    std::string last = plain.substr(whole);
    const auto count = static_cast<char>(last.size());
    last.resize(15, '\0');
    last += count;
    return out + last;
}

TEST_F(OpensslCli, BlocksMatchTheOpensslToolBothWays) {
    // The lengths cover empty input, short input, exact block boundaries and one byte past them.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 45u}) {
        std::string plain;
        // Every byte has its high bit set, so no byte is plain ASCII.
        for (std::size_t i = 0; i < length; ++i) plain += static_cast<char>(0xC0 + i % 64);
        SCOPED_TRACE(length);
        const std::string ours = AesEncryptBlocks(DefaultMasterKey, plain);
        // A whole block is added even on an exact multiple of 16: 16 bytes become 32, and 45
        // become 48.
        EXPECT_EQ(ours.size(), (length / 16 + 1) * 16);
        EXPECT_EQ(ours, run(DefaultMasterKey, blockLayout(plain), false));
        // openssl decrypting our cipher must give back the padded layout, which shows the padding
        // bytes in clear.
        EXPECT_EQ(run(DefaultMasterKey, ours, true), blockLayout(plain));
        EXPECT_EQ(AesDecryptBlocks(DefaultMasterKey, ours), plain);
    }
}

TEST_F(OpensslCli, FinalBlockCountingSixteenOrMoreIsRefused) {
    // A 16-byte block cannot hold 16 or more remaining bytes, so such a count must make decryption
    // return no value. 0x7F and 0xFF are the highest values of a signed and an unsigned char.
    for (int count : {16, 0x7F, 0xFF}) {
        std::string block(15, 'x');
        block += static_cast<char>(count);
        const std::string cipher = run(OtherKey, block, false);
        ASSERT_EQ(cipher.size(), 16u);
        EXPECT_FALSE(AesDecryptBlocks(OtherKey, cipher)) << count;
    }
}

TEST(RpcCrypto, CipherOfWrongLengthIsRefused) {
    const std::string good = AesEncryptBlocks(OtherKey, "hello");
    // Lengths 0, 15, 17 and 15 again. None is a positive multiple of 16.
    for (const std::string& cipher :
         {std::string(), good.substr(0, 15), good + "x", good.substr(1)}) {
        EXPECT_FALSE(AesDecryptBlocks(OtherKey, cipher)) << cipher.size();
    }
}

// An MD5 digest is 16 bytes, so its Base64 is always 24 characters ending in two pads.
TEST(RpcCrypto, ContentMd5IsBase64OfTheDigest) {
    EXPECT_EQ(ContentMd5(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(ContentMd5("abc"), "kAFQmDzST7DWlj99KOF/cg==");
    // cp1251 bytes are digested as they travel
    EXPECT_EQ(ContentMd5("\xCF\xF0\xE8\xE2\xE5\xF2").size(), 24u);
}

TEST(RpcCrypto, StrictBase64) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", std::string()},
        {"YQ==", std::string("a")},
        {"YWI=", std::string("ab")},
        {"YWJj", std::string("abc")},
        {"YW\r\nJj\r\n", std::string("abc")},
        {"YWJ", std::nullopt},       // not a multiple of 4
        {"Y===", std::nullopt},      // three pads
        {"YQ==YWJj", std::nullopt},  // data after padding
        {"YW=j", std::nullopt},      // padding inside
        {"YWJ*", std::nullopt},      // outside the alphabet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64DecodeStrict(c.text), c.bytes);
    }
    // The string_view keeps length 4, so the embedded NUL reaches the decoder instead of ending
    // the text.
    EXPECT_FALSE(Base64DecodeStrict(std::string_view("YW\0j", 4)));
}

TEST(RpcCrypto, BodyRoundTripKeepsTheFinalLineEnd) {
    const std::string document = "<?xml version=\"1.0\"?>\r\n<a>\xCF\xF0\xE8</a>\r\n";
    const std::string body = AesEncryptBody(OtherKey, document);
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
    // find_first_of stops at either CR or LF, so the first break must be the closing pair.
    EXPECT_EQ(body.find_first_of("\r\n"), body.size() - 2);  // no line breaks inside
    EXPECT_EQ(AesDecryptBody(OtherKey, body), document);
    // the encrypted part is the document without its CR LF
    EXPECT_EQ(AesDecryptBlocks(OtherKey, *Base64DecodeStrict(body)),
              document.substr(0, document.size() - 2));
}

TEST(RpcCrypto, MalformedBodiesAreRefused) {
    const std::string good = AesEncryptBody(OtherKey, "text\r\n");
    for (const std::string& body : {
             std::string("not base64!\r\n"),
             Base64EncodePlain("fifteen bytes..") + "\r\n",  // not whole blocks
             std::string("\r\n"),                            // nothing to decrypt
             good.substr(0, good.size() - 6) + "\r\n",       // cut Base64
         }) {
        EXPECT_FALSE(AesDecryptBody(OtherKey, body)) << body;
    }
    // the wrong key reads a count byte that is almost never below 16
    EXPECT_NE(AesDecryptBody(DefaultMasterKey, good), std::optional<std::string>("text\r\n"));
}

TEST(RpcCrypto, Handshake) {
    // A request checks as valid only under the key that made it.
    const std::string request = AesHandshakeRequest(DefaultMasterKey);
    ASSERT_EQ(request.size(), AesHandshakeSize);
    EXPECT_TRUE(AesCheckHandshakeRequest(DefaultMasterKey, request));
    EXPECT_FALSE(AesCheckHandshakeRequest(OtherKey, request));
    EXPECT_FALSE(AesCheckHandshakeRequest(DefaultMasterKey, AesHandshakeRequest(OtherKey)));
    // the other key encrypted with the master key is 16 bytes, but not the master key
    EXPECT_FALSE(AesCheckHandshakeRequest(DefaultMasterKey,
                                          AesHandshakeAnswer(DefaultMasterKey, OtherKey)));
    // A request of the right size with arbitrary content is refused, and so is one a byte short.
    EXPECT_FALSE(AesCheckHandshakeRequest(DefaultMasterKey, std::string(32, '\0')));
    EXPECT_FALSE(AesCheckHandshakeRequest(DefaultMasterKey, request.substr(0, 31)));

    const TAesKey work = NewWorkKey();
    const std::string answer = AesHandshakeAnswer(DefaultMasterKey, work);
    ASSERT_EQ(answer.size(), AesHandshakeSize);
    EXPECT_EQ(AesReadHandshakeAnswer(DefaultMasterKey, answer), work);
    // A single encrypted block and a doubled answer are both refused, so the answer length must
    // match exactly.
    EXPECT_FALSE(AesReadHandshakeAnswer(DefaultMasterKey, AesEncryptBlocks(DefaultMasterKey, "short")));
    EXPECT_FALSE(AesReadHandshakeAnswer(DefaultMasterKey, answer + answer));
}

TEST(RpcCrypto, WorkKeysDiffer) {
    // std::set keeps distinct keys only, so any repeat lowers the count below 8.
    std::set<TAesKey> keys;
    for (int i = 0; i < 8; ++i) keys.insert(NewWorkKey());
    EXPECT_EQ(keys.size(), 8u);
}

TEST(RpcCrypto, KeyText) {
    // Formatting gives uppercase hex. Parsing trims surrounding spaces and accepts lowercase. It
    // refuses empty, short, non-hex and over-long text.
    EXPECT_EQ(FormatAesKey(OtherKey), "01529110E9A61CC35789427C9336AFD3");
    EXPECT_EQ(ParseAesKey(" 0102030405060708090a0b0c0d0e0f10 "), OtherKey);
    EXPECT_EQ(ParseAesKey(FormatAesKey(DefaultMasterKey)), DefaultMasterKey);
    for (const char* bad : {"", "0102", "0102030405060708090A0B0C0D0E0F1G",
                            "01529110E9A61CC35789427C9336AFD311"})
        EXPECT_FALSE(ParseAesKey(bad)) << bad;
}

}  // namespace
