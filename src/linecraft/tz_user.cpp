/*
 * Holds one account of the driver for the users page. The constructor adds Login and Title rows
 * and sets a placeholder. VarsToKeys and KeysToVars move those two fields to and from rows 1 and
 * 2, and SaveTo packs the account into an XML-RPC struct of base64 texts.
 */
#include "linecraft/tz_user.h"

#include "common/guid.h"
#include "linecraft/conf_utils.h"
#include "platform/ascii_text.h"
#include "xmlrpc/rpc_members.h"

namespace linecraft {

TzUser::TzUser() {
    AddInspParam("Логин", Login, true);
    AddInspParam("Описание", Title, false);
    renewPlaceholder();
}

void TzUser::renewPlaceholder() {
    Pass.clear();
    // Keeps the GUID's digits and capitals A to F in order, stopping at ten; a GUID with fewer of
    // these gives a shorter placeholder.
    for (const char c : common::newGuid()) {
        if (Pass.size() == 10) break;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) Pass += c;
    }
}

void TzUser::VarsToKeys() {
    setRow(1, Login);
    setRow(2, Title);
}

void TzUser::KeysToVars() {
    if (const TzValue* r = row(1)) Login = r->asText();
    if (const TzValue* r = row(2)) Title = r->asText();
}

void TzUser::SaveTo(xmlrpc::TRpcArray& list) const {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    xmlrpc::addBase64Text(*s, "Login", Login);
    // Pass is sent only when PassNew holds more than blanks, and then it is sent untrimmed.
    if (!platform::trim(PassNew, platform::kBlanks).empty()) xmlrpc::addBase64Text(*s, "Pass", PassNew);
    xmlrpc::addBase64Text(*s, "Title", Title);
    xmlrpc::addBase64Text(*s, "Access", formatAccessMask(Access));
    list.AddItem(s);
}

}  // namespace linecraft
