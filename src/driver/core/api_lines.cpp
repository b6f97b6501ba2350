/*
 * Implements the line-list methods on DriverModel. SetLines validates a whole array of line
 * entries into a map of line documents, then hands it to the model in one replaceLineFiles call.
 * GetLines walks the model's lines, producing either full line structs or each line's number, type
 * and file bytes. GetTemplates answers an empty template list.
 */
#include "driver/core/api_lines.h"

#include <map>

#include "driver/core/driver_model.h"
#include "driver/core/line_file.h"
#include "driver/core/model_structs.h"
#include "xmlrpc/rpc_members.h"

namespace driver {
namespace {

constexpr const char* kSetLinesError = "SetLines error";

}  // namespace

void SetLines(DriverModel& model, const xmlrpc::TRpcStruct& args, xmlrpc::TRpcFunction& ret) {
    const xmlrpc::IRpcArray list = memberArray(args, "Lines");
    if (!list) {
        ret.SetError(1, kSetLinesError);
        return;
    }
    // Every element is checked before anything is touched: a bad one must
    // not cost the lines that are already configured.
    std::map<int, std::string> files;  // port -> document bytes
    // Each entry needs an integer Line within kMinLinePort..kMaxLinePort and an integer LineType;
    // the first bad entry ends the call before the model is touched.
    for (int i = 0; i < list->Count(); ++i) {
        const auto& item = list->Items(i);
        if (!item.IsStruct()) {
            ret.SetError(1, kSetLinesError);
            return;
        }
        const xmlrpc::TRpcStruct& e = *item.AsStruct();
        const auto port = memberInt(e, "Line");
        const auto type = memberInt(e, "LineType");
        if (!port || !type || *port < kMinLinePort || *port > kMaxLinePort) {
            ret.SetError(1, kSetLinesError);
            return;
        }
        // LineData takes precedence over devices when both are present, and its bytes must pass
        // isLineDocument.
        if (e.KeyExists("LineData")) {
            const auto data = memberBase64(e, "LineData");
            if (!data || !isLineDocument(*data)) {
                ret.SetError(1, kSetLinesError);
                return;
            }
            // A port repeated in the array keeps the last entry's document, since the map slot is
            // overwritten.
            files[*port] = *data;
        } else if (const auto devices = memberArray(e, "devices")) {
            // Without LineData, the document is built from the line type and the device tree.
            files[*port] = buildLineDocument(*type, *devices);
        } else {
            ret.SetError(1, kSetLinesError);
            return;
        }
    }
    // An empty Lines array reaches here with an empty map.
    if (!model.replaceLineFiles(files)) ret.SetError(1, kSetLinesError);
}

void GetLines(DriverModel& model, const xmlrpc::TRpcStruct& args, const std::string& token,
              xmlrpc::TRpcFunction& ret) {
    const bool forConf = memberBool(args, "ForConf").value_or(false);
    auto answer = std::make_shared<xmlrpc::TRpcStruct>();
    answer->AddItemBase64Str("Token", token);
    auto list = std::make_shared<xmlrpc::TRpcArray>();
    for (const auto& line : model.lines()) {
        if (!forConf) {
            list->AddItem(lineStruct(*line));
            continue;
        }
        auto s = std::make_shared<xmlrpc::TRpcStruct>();
        s->AddItem("Line", static_cast<std::int32_t>(line->Port()));
        s->AddItem("LineType", static_cast<std::int32_t>(line->LineType()));
        // A line without file bytes is listed without LineData.
        if (const auto bytes = model.lineFileBytes(*line)) s->AddItemBase64Str("LineData", *bytes);
        list->AddItem(s);
    }
    answer->AddItem("Lines", list);
    ret.AddItem(answer);
}

void GetTemplates(const std::string& token, xmlrpc::TRpcFunction& ret) {
    auto answer = std::make_shared<xmlrpc::TRpcStruct>();
    answer->AddItemBase64Str("Token", token);
    answer->AddItem("Templates", std::make_shared<xmlrpc::TRpcArray>());
    ret.AddItem(answer);
}

}  // namespace driver
