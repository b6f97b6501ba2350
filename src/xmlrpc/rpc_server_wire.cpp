/*
 * Turns the body of an HTTP request into what the main thread receives, and answer documents into
 * the bytes that travel back. A request first has its Content-MD5 checked over the bytes as
 * received. It then passes the optional AES layer, a NUL check, decoding of the wire text and a
 * first read into values. Each early failure becomes a ready fault answer instead of a dispatch.
 * Answers are encoded to wire form and encrypted per connection; a prepared answer keeps its wire
 * form and digest once, for many connections.
 */
#include "xmlrpc/rpc_server_wire.h"

#include "platform/ascii_text.h"
#include "platform/cp1251.h"
#include "xmlrpc/rpc_error.h"
#include "xmlrpc/rpc_reader.h"
#include "xmlrpc/rpc_text.h"
#include "xmlrpc/rpc_writer.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace xmlrpc {
namespace {

// A result of kind Answer is sent back by the network side as it is, without reaching the main
// thread.
TRpcIncoming answer(int code, std::string_view message) {
    TRpcIncoming out;
    out.kind = TRpcIncoming::Kind::Answer;
    out.Text = WriteFault(code, message);
    return out;
}

// Deleters so the OpenSSL objects below are released by unique_ptr.
struct MdFree {
    void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string WireContentMd5(std::string_view bytes) {
    // The algorithm is fetched once per process and the context kept per thread, because a context
    // serves one digest at a time; EVP_DigestInit_ex2 resets it on each call. If either cannot be
    // made, ContentMd5 gives the same text more slowly.
    static const std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "MD5", nullptr));
    thread_local const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!md || !ctx) return ContentMd5(bytes);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failing step throws rather than returning a partial digest.
    if (EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        throw std::runtime_error("MD5: digest failed");
    return Base64EncodePlain(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string ChecksumFaultText(std::string_view expected, std::string_view computed) {
    std::string text = "Checksum MD5 error of client request \r\nShould be: ";
    text += expected;
    text += " contains: ";
    text += computed;
    text += "\r\n";
    return text;
}

namespace {

TRpcIncoming takeBody(const THttpRequest& request, std::string body, const TAesKey* workKey) {
    // The digest covers the body as received, so with the AES layer on it is checked over the
    // encrypted bytes, before decryption; letter case is ignored in the comparison.
    if (request.HasContentMd5) {
        const std::string computed = WireContentMd5(body);
        if (!platform::iequals(computed, request.ContentMd5))
            return answer(FaultChecksum, ChecksumFaultText(request.ContentMd5, computed));
    }
    std::string plain;
    if (workKey != nullptr) {
        auto decrypted = AesDecryptBody(*workKey, body);
        if (!decrypted)
            return answer(FaultHandlerException,
                          "Encrypted request is malformed (bad Base64, block length or count)");
        plain = std::move(*decrypted);
    } else {
        plain = std::move(body);
    }
    // Frees the received bytes, still the ciphertext when decryption ran, so they are not held
    // alongside the plain text while it is decoded.
    std::string().swap(body);
    // A NUL would cut the text short wherever it is handed on as a C string;
    // no XML document may hold one anyway.
    if (plain.find('\0') != std::string::npos)
        return answer(FaultHandlerException, "Request contains a NUL character");

    TRpcIncoming out;
    try {
        // On a decoding failure the raw bytes are shown as Windows-1251 text and the result stays
        // Dispatch, with DecodeError set and Parsed left empty.
        out.Text = DecodeXmlBody(plain);
    } catch (const std::exception& e) {
        out.Text = platform::cp1251::decode(plain);
        out.DecodeError = e.what();
        return out;
    }
    // The wire text is released before the read, which needs only Text.
    std::string().swap(plain);
    try {
        out.Parsed = ReadRequest(out.Text);
    } catch (...) {
        // Whatever the reader throws is kept, to be raised again on the main thread.
        out.ParseFailure = std::current_exception();
    }
    return out;
}

}  // namespace

TRpcIncoming TakeRequestBody(const THttpRequest& request, const TAesKey* workKey) {
    // takeBody takes the body by value, so this overload copies it.
    return takeBody(request, request.Body, workKey);
}

TRpcIncoming TakeRequestBody(THttpRequest&& request, const TAesKey* workKey) {
    std::string body = std::move(request.Body);
    // A moved-from string is only valid, not surely empty; the rest of the request stays, since
    // takeBody still reads its Content-MD5 fields.
    request.Body = std::string();
    return takeBody(request, std::move(body), workKey);
}

std::shared_ptr<const TRpcPreparedAnswer> PrepareAnswer(std::string_view answerDocument) {
    auto answer = std::make_shared<TRpcPreparedAnswer>();
    answer->Wire = EncodeXmlForWire(answerDocument);
    // The digest is of the wire form without AES, so one value serves every connection.
    answer->Digest = WireContentMd5(answer->Wire);
    return answer;
}

std::string PreparedDocument(const TRpcPreparedAnswer& answer) { return DecodeXmlBody(answer.Wire); }

std::string AnswerBody(std::string_view answerDocument, const TAesKey* workKey) {
    std::string wire = EncodeXmlForWire(answerDocument);
    if (workKey == nullptr) return wire;
    // Encryption runs on the encoded wire bytes, not on the UTF-8 document.
    return AesEncryptBody(*workKey, wire);
}

}  // namespace xmlrpc
