#pragma once
// The exceptions of the XML-RPC layer. Their texts reach callers as fault
// strings (a handler that throws answers fault 1001 with what()), so they are
// kept exactly as the peers have always seen them.

#include <stdexcept>
#include <string>

namespace xmlrpc {

// A value read as the wrong kind, a bad conversion, a malformed document.
class EXmlRpcError : public std::runtime_error {
public:
    explicit EXmlRpcError(const std::string& message) : std::runtime_error(message) {}
};

// An index or key that is not in a list: "List index out of bounds (5)".
class EListError : public EXmlRpcError {
public:
    explicit EListError(const std::string& message) : EXmlRpcError(message) {}
};

}  // namespace xmlrpc
