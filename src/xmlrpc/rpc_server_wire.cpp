#include "xmlrpc/rpc_server_wire.h"

#include "platform/cp1251.h"
#include "xmlrpc/rpc_error.h"
#include "xmlrpc/rpc_reader.h"
#include "xmlrpc/rpc_text.h"
#include "xmlrpc/rpc_writer.h"

namespace xmlrpc {
namespace {

TRpcIncoming answer(int code, std::string_view message) {
    TRpcIncoming out;
    out.kind = TRpcIncoming::Kind::Answer;
    out.Text = WriteFault(code, message);
    return out;
}

}  // namespace

std::string ChecksumFaultText(std::string_view expected, std::string_view computed) {
    std::string text = "Checksum MD5 error of client request \r\nShould be: ";
    text += expected;
    text += " contains: ";
    text += computed;
    text += "\r\n";
    return text;
}

TRpcIncoming TakeRequestBody(const THttpRequest& request, const TAesKey* workKey) {
    const std::string& body = request.Body;
    if (request.HasContentMd5) {
        const std::string computed = ContentMd5(body);
        if (!SameTextAscii(computed, request.ContentMd5))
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
        plain = body;
    }
    // A NUL would cut the text short wherever it is handed on as a C string;
    // no XML document may hold one anyway.
    if (plain.find('\0') != std::string::npos)
        return answer(FaultHandlerException, "Request contains a NUL character");

    TRpcIncoming out;
    try {
        out.Text = DecodeXmlBody(plain);
    } catch (const std::exception& e) {
        out.Text = platform::cp1251::decode(plain);
        out.DecodeError = e.what();
    }
    return out;
}

std::string AnswerBody(std::string_view answerDocument, const TAesKey* workKey) {
    std::string wire = EncodeXmlForWire(answerDocument);
    if (workKey == nullptr) return wire;
    return AesEncryptBody(*workKey, wire);
}

}  // namespace xmlrpc
