#pragma once
// teralctl api watch: the driver's tags as a table, through its XML-RPC API
// as any client reads them.
//
//   PingDriver, Login (user and password), GetLines (printed once), then
//   OpcGetDevList every interval, shown as one table: line, device address,
//   name and state, tag name, value (the wire offset removed), quality (the
//   number and a word) and a "*" where value or quality moved since the
//   previous table. In a terminal the table is redrawn in place, with the
//   latest changes below it; otherwise every refresh is a plain block: a
//   "==" line, the table, one "изменение: " line per change, a blank line,
//   so a script can read it.
//
// SIGINT and SIGTERM end the watch with exit code 0; the client logs out on
// the way out. A token the driver dropped (fault 3000: it forgets silent
// clients, and a restarted driver knows none) is replaced by a new login.
// A lost connection is shown and retried every interval.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_client.h"

namespace xmlrpc {
class TRpcStruct;
}

namespace teralctl {

// Where (host, port, end point, call deadline), who, and how often.
struct ApiWatchOptions : ApiTarget {
    std::string user = "admin";
    std::string password = "admin";
    std::chrono::milliseconds interval{1000};
    bool once = false;        // one table, then log out and exit
    int seconds = 0;          // 0 = until a signal
};

// Runs the watch. Exit code: 0 = ended by a signal, the time or after the
// one table of `once`; 1 = the driver did not answer, refused the login or
// (with `once`) the table could not be read; standard output could not be
// written.
int runApiWatch(const ApiWatchOptions& options);

// An interval: a number with "ms", "s" or "m", or a bare number of seconds
// ("500ms", "1s", "1.5s", "2"). Nothing for anything else or a negative
// value.
std::optional<std::chrono::milliseconds> parseInterval(std::string_view text);

// One row of the table: a tag, or a device without published tags (empty
// `tag`, no value).
struct ApiTagRow {
    int line = 0;
    int address = 0;
    std::string device;
    int deviceStatus = 0;          // 0 not polled yet, 1 good, 2 bad
    std::string tag;
    int tagId = -1;                // -1 for a device row
    std::optional<double> value;   // offset removed; none when never read
    int quality = 0;
    bool changed = false;          // against the previous table

    // Line, address and tag ID: what a tag is known by between tables.
    std::string key() const;
};

// The rows of an OpcGetDevList answer, in the driver's order. Members of
// another kind than the driver sends count as missing; a line, device or
// tag that is not a struct is skipped. Names come as Base64 8-bit text:
// UTF-8 when they are well-formed UTF-8, Windows-1251 otherwise.
std::vector<ApiTagRow> devListRows(const xmlrpc::TRpcStruct& answer);

// Marks the rows whose value or quality differ from `previous` (the last
// table's rows by key; a row new to the table is not a change) and returns
// one text per changed row: "COM7/3 Вход 1: 0 → 1", with ", качество 32
// ожидание → 192 норма" (or only that) when the quality moved.
std::vector<std::string> markChanges(std::vector<ApiTagRow>& rows,
                                     const std::map<std::string, ApiTagRow>& previous);

// The quality with a word: "192 норма", "12 отказ устройства", ...
std::string qualityText(int quality);
// "—" for no value; else at most three decimals, trailing zeros cut.
std::string valueText(const std::optional<double>& value);
// The table's lines: a header line, then one line per row.
std::vector<std::string> tableLines(const std::vector<ApiTagRow>& rows);

}  // namespace teralctl
