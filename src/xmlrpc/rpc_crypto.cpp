/*
 * Implements the transport's cipher, digest and Base64 helpers on OpenSSL: keys to and from hex
 * text, fresh work keys, Base64 MD5 of body bytes, strict Base64 reading, and a block format over
 * AES-128 in ECB mode. AesEncryptBlocks and AesDecryptBlocks frame data as whole blocks followed
 * by one final block that carries a 0-15 byte count. The body and handshake functions are built on
 * that pair, and the body functions add Base64 and CR LF handling around it. Each function works
 * only on its arguments and locals.
 */
#include "xmlrpc/rpc_crypto.h"

#include "xmlrpc/rpc_text.h"
#include "platform/ascii_text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

namespace xmlrpc {
namespace {

// AES block length in bytes, which is also the size of the count block that each encryption adds.
constexpr std::size_t BlockSize = 16;

// Deleter that lets a context from EVP_CIPHER_CTX_new be freed on every exit path, including the
// throws below.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// ECB over whole blocks, no padding: one call per direction.
std::string ecb(const TAesKey& key, std::string_view data, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::runtime_error("AES: cannot create a cipher context");
    // Padding is turned off because the callers frame data into whole blocks themselves; with
    // padding off, OpenSSL's final call fails on input that is not a block multiple.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        throw std::runtime_error("AES: cannot set up the cipher");
    // One spare block of room for whatever Update and Final write; with padding off the output
    // ends up exactly as long as the input.
    std::string out(data.size() + BlockSize, '\0');
    int written = 0;
    int total = 0;
    // EVP takes int lengths; bodies are capped far below 2 GiB, but feed in
    // slices anyway so no length is ever truncated.
    constexpr std::size_t Slice = std::size_t{1} << 30;
    for (std::size_t pos = 0; pos < data.size(); pos += Slice) {
        const std::size_t n = std::min(Slice, data.size() - pos);
        // Each slice writes at offset total, directly after what earlier slices produced.
        if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total,
                             &written, reinterpret_cast<const unsigned char*>(data.data()) + pos,
                             static_cast<int>(n)) != 1)
            throw std::runtime_error("AES: cipher failed");
        total += written;
    }
    // With padding off, Final adds no bytes, but it still reports an error for an unfinished
    // block.
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total,
                           &written) != 1)
        throw std::runtime_error("AES: cipher failed");
    total += written;
    // Drops the spare block reserved above.
    out.resize(static_cast<std::size_t>(total));
    return out;
}

// Value of a character in the standard Base64 alphabet, or -1 outside it; '=' is handled by the
// caller.
int base64Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Value of a hexadecimal digit in either case, or -1 for any other character.
int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Views the key's 16 raw bytes as characters without copying, so a key can itself be encrypted as
// plaintext.
std::string_view keyBytes(const TAesKey& key) {
    return {reinterpret_cast<const char*>(key.data()), key.size()};
}

}  // namespace

// Two uppercase hex digits per byte, high nibble first: byte 0x3A gives "3A", so 16 bytes give 32
// characters.
std::string FormatAesKey(const TAesKey& key) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(32);
    for (std::uint8_t b : key) {
        out += Digits[b >> 4];
        out += Digits[b & 15];
    }
    return out;
}

// Exactly 32 hex digits must remain after trimming, and digit pairs fill key bytes in order: text
// starting "0F" gives key[0] = 15. One bad digit gives nothing.
std::optional<TAesKey> ParseAesKey(std::string_view text) {
    text = platform::trimControls(text);
    if (text.size() != 32) return std::nullopt;
    TAesKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int hi = hexValue(text[2 * i]);
        const int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

TAesKey NewWorkKey() {
    TAesKey key{};
    // RAND_bytes returns 1 on success; on any other result the key is filled byte by byte from
    // std::random_device instead.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        // The system's generator failed: still give every connection a key of
        // its own rather than a predictable one.
        std::random_device device;
        for (auto& b : key) b = static_cast<std::uint8_t>(device());
    }
    return key;
}

// The MD5 digest is 16 bytes, and Base64 turns that into 24 characters ending in "==".
std::string ContentMd5(std::string_view wireBytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(wireBytes.data(), wireBytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5: digest failed");
    return Base64EncodePlain(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string Base64EncodePlain(std::string_view bytes) { return Base64Encode(bytes, false); }

// Collects 6 bits per alphabet symbol in bits and emits three bytes after each fourth symbol.
// Padding is only counted, and the last partial group is completed after the loop.
std::optional<std::string> Base64DecodeStrict(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    std::size_t symbols = 0;  // alphabet characters and padding seen
    std::size_t padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            ++symbols;
            // At most two '=' are accepted.
            if (padding > 2) return std::nullopt;
            continue;
        }
        const int v = base64Value(c);
        // A data symbol after '=' means padding stood somewhere other than the end.
        if (v < 0 || padding > 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        ++symbols;
        if (symbols % 4 == 0) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
        }
    }
    // Padding counts as symbols, so "QQ==" has 4 symbols and passes.
    if (symbols % 4 != 0) return std::nullopt;
    if (padding > 0) {
        // The last group "xx==" or "xxx=": shift its bits into place.
        const std::size_t dataSymbols = 4 - padding;
        if (dataSymbols < 2) return std::nullopt;
        // Example "QQ==": Q is 16, so bits = 16 << 6 | 16 = 1040; shifting by 12 gives 0x410000,
        // whose top byte 0x41 is the single output byte.
        bits <<= 6 * padding;
        out += static_cast<char>((bits >> 16) & 0xFF);
        if (dataSymbols == 3) out += static_cast<char>((bits >> 8) & 0xFF);
    }
    return out;
}

std::string AesEncryptBlocks(const TAesKey& key, std::string_view plain) {
    // Example: 20 bytes give whole = 16 and rest = 4, so the output is the first block plus a
    // block of those 4 bytes, 11 zeros and the count 4: 32 bytes. Exactly 16 bytes give one full
    // block and a block of 15 zeros with count 0.
    const std::size_t whole = plain.size() / BlockSize * BlockSize;
    const std::size_t rest = plain.size() - whole;
    std::string data;
    data.reserve(whole + BlockSize);
    data.append(plain.substr(0, whole));
    std::string last(BlockSize, '\0');
    // rest is at most 15, so the copy never reaches the count byte; with rest 0 nothing is copied.
    std::memcpy(last.data(), plain.data() + whole, rest);
    last[BlockSize - 1] = static_cast<char>(rest);
    data += last;
    return ecb(key, data, true);
}

std::optional<std::string> AesDecryptBlocks(const TAesKey& key, std::string_view cipher) {
    // Empty or partial-block input cannot be this format, and rejecting it here keeps it away from
    // the cipher call.
    if (cipher.empty() || cipher.size() % BlockSize != 0) return std::nullopt;
    std::string plain = ecb(key, cipher, false);
    if (plain.size() != cipher.size()) return std::nullopt;
    // The count is the last byte of the last block. For example, 32 decrypted bytes with count 4
    // are resized to 32 - 16 + 4 = 20.
    const std::size_t count = static_cast<std::uint8_t>(plain.back());
    if (count >= BlockSize) return std::nullopt;
    plain.resize(plain.size() - BlockSize + count);
    return plain;
}

std::string AesEncryptBody(const TAesKey& key, std::string_view document) {
    // Only one final CR LF is cut, and AesDecryptBody appends exactly one back.
    if (document.size() >= 2 && document.substr(document.size() - 2) == "\r\n")
        document.remove_suffix(2);
    std::string body = Base64EncodePlain(AesEncryptBlocks(key, document));
    body += "\r\n";
    return body;
}

std::optional<std::string> AesDecryptBody(const TAesKey& key, std::string_view body) {
    // Any number of trailing CR, LF, space and tab characters is cut before strict decoding.
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n' || body.back() == ' ' ||
                             body.back() == '\t'))
        body.remove_suffix(1);
    const auto cipher = Base64DecodeStrict(body);
    if (!cipher) return std::nullopt;
    auto plain = AesDecryptBlocks(key, *cipher);
    if (!plain) return std::nullopt;
    *plain += "\r\n";
    return plain;
}

std::string AesHandshakeRequest(const TAesKey& masterKey) {
    // 16 key bytes give one full block plus a count-0 block, which is AesHandshakeSize (32) bytes.
    return AesEncryptBlocks(masterKey, keyBytes(masterKey));
}

bool AesCheckHandshakeRequest(const TAesKey& masterKey, std::string_view request) {
    // The size check comes first, so only inputs of the exact handshake length reach decryption.
    if (request.size() != AesHandshakeSize) return false;
    const auto plain = AesDecryptBlocks(masterKey, request);
    return plain && *plain == keyBytes(masterKey);
}

std::string AesHandshakeAnswer(const TAesKey& masterKey, const TAesKey& workKey) {
    // The 16-byte work key also encrypts to 32 bytes.
    return AesEncryptBlocks(masterKey, keyBytes(workKey));
}

std::optional<TAesKey> AesReadHandshakeAnswer(const TAesKey& masterKey,
                                              std::string_view answer) {
    if (answer.size() != AesHandshakeSize) return std::nullopt;
    const auto plain = AesDecryptBlocks(masterKey, answer);
    // A 32-byte answer whose count byte is 0 decrypts to 16 bytes; any other count gives a
    // different length and is refused.
    if (!plain || plain->size() != 16) return std::nullopt;
    TAesKey key{};
    std::memcpy(key.data(), plain->data(), key.size());
    return key;
}

}  // namespace xmlrpc
