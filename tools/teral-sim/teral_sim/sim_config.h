#pragma once
// What a simulated line holds and how it misbehaves: devices, line timing,
// fault rules. Loaded from a JSON file (or built in code by tests).
//
// File format (every key optional except the device address):
//
//   {
//     "line": {
//       "baud": 9600,          // speed the master uses; 0 = ignore wire time
//       "stopBits": 0,         // DCB code: 0 = 1, 1 = 1.5, 2 = 2 stop bits
//       "tailUs": 600,         // the master's transmit hold (200 + TailInUS)
//       "answerDelayUs": 3000, // pause after that hold before answering
//       "wireTime": false,     // pace answer bytes at the baud rate
//       "frameGapMs": 300,     // quiet time that ends an incomplete request
//       "seed": 1              // for faults with a probability
//     },
//     "devices": [
//       { "address": 1, "type": 4, "version": 159,  // version x 100
//         "longVersion": false,     // two version bytes even when <= 255
//         "key": 0,                 // protection key held at start
//         "requireProtection": false, // ignore plain requests while keyed
//         "acceptKeys": true,       // false: a key proposal is echoed wrongly
//         "present": true,          // false: the device does not answer
//         "analogue": { "1": 25, "3": 200 },          // zone -> value
//         "events": [ { "code": 4, "event": 26, "zone": 1,
//                       "extra": [1, 2], "atMs": 0,     // queued at atMs
//                       "everyMs": 0, "times": 1 } ],  // and again every everyMs
//         "replies": { "43": { "code": 44, "data": [0, 0] } },
//         "values": {                               // what parameter reads see
//           "analogInputs":   [ { "index": 1, "kind": 3, "value": 21.5,
//                                 "wave": { "amplitude": 2.5, "periodMs": 8000 } } ],
//           "analogOutputs":  [ { "index": 1, "value": 0.0 } ],
//           "discreteInputs": [ { "index": 1, "value": 0, "toggleMs": 3000 } ],
//           "discreteOutputs":[ { "index": 1, "value": 0 } ],
//           "params":         [ { "cmdIndex": 300, "memMode": 0, "data": [1, 2, 3, 4] } ] } }
//     ],
//     "faults": [
//       { "kind": "drop", "address": 3, "requestCode": 1,
//         "skip": 0, "count": 2, "every": 1, "probability": 1.0 },
//       { "kind": "delay", "delayMs": 100 },
//       { "kind": "truncate", "keepBytes": 3 },
//       { "kind": "silence", "fromMs": 1000, "toMs": 3000 }
//     ]
//   }
//
// Fault kinds: "drop", "corrupt" (checksum byte inverted), "delay",
// "wrongAddress", "wrongCode", "truncate", "silence" (no answer at all
// inside the window, counted from the simulator's start).
//
// Values ("values", every list optional; indexes 1..255, each at most once
// per list):
//   - analog inputs and outputs: "kind" 3 (32-bit float, the default), 6 or 7
//     (fixed point: integer part and 1/255 steps, 0..255.996); "value" the
//     level; "wave" makes it value + amplitude * sin(2 pi t / periodMs), t
//     counted from the simulator's start;
//   - discrete inputs and outputs: "value" 0..255 (one byte); "toggleMs"
//     flips it (0 <-> 1, any other value <-> 0) every toggleMs;
//   - params: a parameter read by its command index (request 67) and
//     written by request 65: "cmdIndex" 0..65535, "memMode" 0..255 (kept
//     with the data; reads match the command index only), "data" 1..248
//     bytes.
// A group read (87) answers 88 with one record per asked index the device
// holds (an index it does not hold is left out, as are records past the
// longest answer); output writes (21) change what the next read reports.
//
// Loading never throws: a bad file gives an error text that names the file,
// the place in it (devices[2].address) and the accepted range.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace teral_sim {

inline constexpr std::uint8_t kMaxAddress = 127;
// Bound on queued events per device: a real device's event memory is finite.
inline constexpr std::size_t kMaxQueuedEvents = 256;

struct ScriptedEvent {
    std::uint8_t answerCode = 4;     // 4, 12 or 14
    std::uint8_t eventCode = 0;      // answer position 4
    std::uint8_t zone = 0;           // answer position 5
    std::vector<std::uint8_t> extra; // answer positions 6.. (at most 250 bytes)
    std::int64_t atMs = 0;           // queued this long after the simulator started
    // A schedule: queued again every `everyMs` after atMs, `times` times in
    // all (everyMs 0 = once). Bounded so a file cannot make a runaway line.
    std::int64_t everyMs = 0;
    std::uint32_t times = 1;
};

inline constexpr std::uint32_t kMaxEventRepeats = 100000;

// A fixed answer to one request code: answer code and data (positions 4..).
struct ReplyRule {
    std::uint8_t answerCode = 10;
    std::vector<std::uint8_t> data;
};

// A value a parameter read reports; see "values" above.
struct AnalogValue {
    std::uint8_t kind = 3;       // record kind: 3 float, 6/7 fixed point
    double value = 0;
    double amplitude = 0;        // wave around `value`; 0 = steady
    std::int64_t periodMs = 0;   // wave period; 0 = steady
};

struct DiscreteValue {
    std::uint8_t value = 0;
    std::int64_t toggleMs = 0;   // flips every toggleMs; 0 = steady
};

struct ParamValue {
    std::uint8_t memMode = 0;
    std::vector<std::uint8_t> data;  // 1..kMaxParamData bytes
};

inline constexpr std::size_t kMaxParamData = 248;
inline constexpr std::int64_t kMaxValuePeriodMs = 24ll * 3600 * 1000;

// Keyed by index (1..255) and command index.
struct DeviceValues {
    std::map<std::uint8_t, AnalogValue> analogInputs;
    std::map<std::uint8_t, AnalogValue> analogOutputs;
    std::map<std::uint8_t, DiscreteValue> discreteInputs;
    std::map<std::uint8_t, DiscreteValue> discreteOutputs;
    std::map<std::uint16_t, ParamValue> params;
};

struct DeviceConfig {
    std::uint8_t address = 0;  // 1..127
    std::uint8_t type = 0;     // type code, answer position 4 of the type request
    int version = 100;         // firmware version x 100 (0..65535)
    bool longVersion = false;  // send two version bytes even for versions up to 255
    std::uint8_t key = 0;      // protection key byte; 0 = plain frames
    bool requireProtection = false;
    bool acceptKeys = true;
    bool present = true;
    std::map<std::uint8_t, std::uint8_t> analogue;   // zone -> value
    std::vector<ScriptedEvent> events;
    std::map<std::uint8_t, ReplyRule> replies;       // request code -> answer
    DeviceValues values;
};

struct TimingConfig {
    std::uint32_t baud = 9600;
    std::uint8_t stopBitsCode = 0;
    std::uint32_t tailUs = 600;
    std::uint32_t answerDelayUs = 3000;
    bool wireTime = false;
    // A request whose bytes stop coming for this long is dropped as cut.
    // Generous on purpose: a master writes the frame and its checksum in two
    // calls, and on a loaded machine the second may come tens of ms later.
    std::uint32_t frameGapMs = 300;
};

enum class FaultKind { Drop, Corrupt, Delay, WrongAddress, WrongCode, Truncate, Silence };

std::string_view faultKindName(FaultKind kind) noexcept;
std::optional<FaultKind> faultKindFromName(std::string_view name) noexcept;

struct FaultRule {
    FaultKind kind = FaultKind::Drop;
    std::uint8_t address = 0;      // 0 = every address
    int requestCode = -1;          // -1 = every request code
    std::uint32_t skip = 0;        // matching answers let through before the rule acts
    std::uint32_t count = 0;       // answers the rule acts on; 0 = no limit
    std::uint32_t every = 1;       // act on every n-th matching answer
    double probability = 1.0;      // chance to act on an answer it would act on
    std::uint32_t delayMs = 0;     // Delay: added to the answer delay
    std::uint8_t keepBytes = 3;    // Truncate: bytes actually sent
    std::int64_t fromMs = 0;       // Silence window, from the simulator's start
    std::int64_t toMs = 0;
};

struct SimConfig {
    TimingConfig timing;
    std::uint32_t seed = 1;
    std::vector<DeviceConfig> devices;
    std::vector<FaultRule> faults;
};

// Error text, or nothing when the configuration is usable (addresses unique
// and in range, versions in range, events well-formed).
std::optional<std::string> validateSimConfig(const SimConfig& config);

struct SimConfigResult {
    std::optional<SimConfig> config;
    std::string error;  // set when config is empty
};

// `origin` names the source in error texts (the file name).
SimConfigResult parseSimConfig(std::string_view jsonText, std::string_view origin);
SimConfigResult loadSimConfig(const std::filesystem::path& file);

// "ADDR:TYPE:VERSION" (VERSION x 100, e.g. 5:4:159) -> a device with those
// values; the CLI's quick form. Ranges "1-10:4:159" give several devices.
SimConfigResult parseDeviceArg(std::string_view arg);

}  // namespace teral_sim
