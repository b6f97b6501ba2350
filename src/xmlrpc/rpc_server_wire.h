#pragma once
// The network-side steps of one XML-RPC request, between the HTTP reader and
// the main thread: the Content-MD5 check, the AES body layer, the NUL check
// and the decoding of the wire bytes; and on the way back the AES layer and
// the wire form of the answer. Plain functions, no socket, so they are
// tested and fuzzed on their own.

#include "xmlrpc/http_request.h"
#include "xmlrpc/rpc_crypto.h"
#include "xmlrpc/rpc_reader.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace xmlrpc {

// Fault codes of the server layer.
inline constexpr int FaultMethodNotRegistered = 1000;
inline constexpr int FaultHandlerException = 1001;
inline constexpr int FaultChecksum = 1002;
inline constexpr int FaultAsyncResultNoParams = 1003;
inline constexpr int FaultAsyncResultNoName = 1004;

struct TRpcIncoming {
    enum class Kind {
        Dispatch,  // hand Text to the main thread
        Answer,    // answer Text (a fault document) without dispatching
    };
    Kind kind = Kind::Dispatch;
    // UTF-8: the request text to dispatch, or the fault document to answer.
    std::string Text;
    // Dispatch only: when not empty, the body could not be decoded; the main
    // thread still shows Text (read as Windows-1251) to its observers and
    // the traffic log, then answers fault 1001 with this message.
    std::string DecodeError;
    // Dispatch only: the call read into values on the network thread, so
    // that the main thread, which serves every client in turn, only runs its
    // handler; or the reader's failure, raised on the main thread where the
    // reading would have failed. Neither: the main thread reads Text.
    std::optional<TRpcRequest> Parsed;
    std::exception_ptr ParseFailure;
};

// The request body of `request` as the main thread gets it, read into values
// (Parsed or ParseFailure) when it could be decoded. `workKey` is the
// connection's key when the AES layer is on, null otherwise.
TRpcIncoming TakeRequestBody(const THttpRequest& request, const TAesKey* workKey);
// The same, taking the body out of `request` instead of copying it: a large
// request is then held once less while it is decoded.
TRpcIncoming TakeRequestBody(THttpRequest&& request, const TAesKey* workKey);

// The answer document (UTF-8) as the body that travels: Windows-1251, then
// the AES layer when `workKey` is set.
std::string AnswerBody(std::string_view answerDocument, const TAesKey* workKey);

// An answer made once and sent to many calls: its wire form (Windows-1251,
// without the AES layer, which differs per connection) and the digest of
// that form. Immutable once made, so connections share it as it is written.
struct TRpcPreparedAnswer {
    std::string Wire;
    std::string Digest;
};
std::shared_ptr<const TRpcPreparedAnswer> PrepareAnswer(std::string_view answerDocument);
// The document (UTF-8) of a prepared answer, for observers and tests.
std::string PreparedDocument(const TRpcPreparedAnswer& answer);

// An answer on its way from the main thread to its connection: a document,
// or a prepared answer when Prepared is set.
struct TRpcAnswer {
    std::string Document;
    std::shared_ptr<const TRpcPreparedAnswer> Prepared;
};

// ContentMd5(bytes), the same text, made with the MD5 implementation looked
// up once and a digest context kept per thread: OpenSSL otherwise looks the
// algorithm up again on every call, which costs more than hashing a request.
std::string WireContentMd5(std::string_view bytes);

// The fault 1002 text for a digest mismatch.
std::string ChecksumFaultText(std::string_view expected, std::string_view computed);

}  // namespace xmlrpc
