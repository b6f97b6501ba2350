#pragma once
// teralctl watch: a whole session on one line, as the driver runs it -
// background search of an address range, weighted polling, loss and return,
// events, queued commands - with everything the session tells its owner
// printed as one JSON object per line, flushed at once:
//
//   {"time":"2026-12-13T13:45:01.234Z","kind":"start","port":"COM127","path":"/dev/pts/5","from":1,"to":6}
//   {"time":...,"kind":"found","address":5,"type":4,"version":159}
//   {"time":...,"kind":"lost","address":5}
//   {"time":...,"kind":"returned","address":5,"type":4,"version":159}
//   {"time":...,"kind":"false","address":9}
//   {"time":...,"kind":"event","address":5,"bytes":"05 05 04 1A 01 3C"}
//   {"time":...,"kind":"bad-loop","address":5}
//   {"time":...,"kind":"command","number":12,"address":5,"request":"05 06 00 0D 00 00"}
//   {"time":...,"kind":"answer","number":12,"address":5,"answer":"05 05 00 04 9F 1E"}   ("" = none)
//   {"time":...,"kind":"stop","reason":"signal"}
//
// Times are UTC wall time with milliseconds. "found" is an address's first
// report in this watch, "returned" a report after it was lost or false.
// The "stop" line comes after the polling thread has ended.
//
// The session is the driver's own (TRSSession). Its callbacks run on the
// main-thread loop, which teralctl runs in its main thread; SIGINT and
// SIGTERM end the loop, after which work is switched off and the polling
// thread joined.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/owner_messages.h"

namespace platform {
class SettingsStore;
}

namespace teralctl {

struct WatchOptions {
    std::string port;                  // "COM3", "\\.\COM12" or a device path
    std::string storeFile;             // empty = TERAL_SETTINGS_STORE, else the default store
    std::uint8_t first = 1;            // the background search range
    std::uint8_t last = 127;
    std::vector<std::uint8_t> command; // queued once `commandAddress` is found; empty = none
    std::uint8_t commandAddress = 0;
    int seconds = 0;                   // 0 = until a signal (or the command's answer)
    std::optional<std::uint32_t> baud; // else the store's (the port's own first), else 9600
    std::string logFolder;             // the session's comport log; empty = none
    bool verbose = false;              // exchanges into that log as well
};

// Runs the watch; the exit code (0 = ended by a signal or the time, or the
// command was answered; 1 = the port did not open or the command got no
// answer; 2 = bad arguments).
int runWatch(const WatchOptions& options);

// The COM port number a session uses for `name`, as the store's
// HARDWARE\DEVICEMAP\SERIALCOMM names it: a COM name is taken as it is; a
// device path already mapped keeps its number, /dev/ttyS<k> is COM k+1 when
// that number is not mapped elsewhere; any other path gets the highest
// number no mapping uses and is mapped to it (`added` is then set, so the
// caller can take the mapping out again). Nothing and `error` (Russian)
// when no number 1..127 can be had.
struct SessionPort {
    int number = 0;
    std::string devicePath;
    bool added = false;
};
std::optional<SessionPort> sessionPortFor(platform::SettingsStore& store, const std::string& name, std::string& error);

// Turns the session's reports into JSON lines; keeps which addresses were
// seen, to tell "found" from "returned". `typeOf`/`versionOf` read the
// session's device table for the found lines.
class WatchReport {
public:
    // The JSON line for a report, or nothing for reports a watch does not
    // print (console and statistics messages).
    std::optional<std::string> line(const protocol::OwnerMessage& message, int type, int version);

private:
    std::bitset<128> seen_;
};

// The building blocks of every line: a JSON object with "time" and "kind"
// first, then the given fields (numbers or strings).
struct JsonField {
    std::string name;
    std::optional<long long> number;
    std::string text;
};
std::string jsonLine(const std::string& kind, const std::vector<JsonField>& fields);

}  // namespace teralctl
