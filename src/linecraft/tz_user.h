#pragma once
// TzUser: one account of the connected driver as the users page edits it.
// The password itself is never shown (Pass is a random placeholder); a new
// password typed here waits in PassNew until the users are sent.

#include <cstdint>
#include <string>

#include "linecraft/insp_object.h"
#include "xmlrpc/rpc_values.h"

namespace linecraft {

class TzUser : public TzInspObject {
public:
    TzUser();

    std::string Login;
    std::string Pass;  // ten random hexadecimal digits, never the password
    std::string Title;
    std::uint32_t Access = 0;
    std::string PassNew;

    void VarsToKeys() override;
    void KeysToVars() override;
    // The user's struct of "SetUsers", appended to `list`.
    void SaveTo(xmlrpc::TRpcArray& list) const;
    // A new placeholder.
    void renewPlaceholder();
};

}  // namespace linecraft
