/*
 * Tests parseSimConfig, loadSimConfig and parseDeviceArg. Each returns a result whose config is
 * set on success and whose error text explains a failure. The JSON tests map the keys of a line
 * file onto SimConfig, DeviceConfig, DeviceValues and the fault list, check the defaults when keys
 * are absent, and require each rejection to name both the file and the JSON path of the bad value.
 * The device-argument tests cover the short address:type:version form, where an address range
 * expands into one device per address.
 */
#include "teral_sim/sim_config.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

namespace teral_sim {
namespace {

// stopBits lands in timing.stopBitsCode, while seed sits at the top of SimConfig rather than in
// timing. An event's code and event keys become answerCode and eventCode. The string keys of
// analogue and replies become numeric map keys, so "43" is looked up as 43.
TEST(SimConfigFile, ReadsEveryFieldOfTheDocumentedFormat) {
    const char* text = R"({
      "line": {"baud": 115200, "stopBits": 2, "tailUs": 700, "answerDelayUs": 2500, "wireTime": true, "frameGapMs": 50, "seed": 7},
      "devices": [
        {"address": 5, "type": 14, "version": 300, "longVersion": true, "key": 90,
         "requireProtection": true, "acceptKeys": false, "present": false,
         "analogue": {"1": 25, "3": 200},
         "events": [{"code": 12, "event": 26, "zone": 2, "extra": [1, 2], "atMs": 1500}],
         "replies": {"43": {"code": 44, "data": [9, 8]}}}
      ],
      "faults": [
        {"kind": "drop", "address": 5, "requestCode": 1, "skip": 1, "count": 2, "every": 3, "probability": 0.5},
        {"kind": "silence", "fromMs": 100, "toMs": 200},
        {"kind": "truncate", "keepBytes": 4},
        {"kind": "delay", "delayMs": 30}
      ]
    })";
    // The text is passed directly; the second argument is the name that the rejection tests look
    // for in error messages.
    const auto r = parseSimConfig(text, "line.json");
    ASSERT_TRUE(r.config) << r.error;
    const SimConfig& c = *r.config;
    EXPECT_EQ(c.timing.baud, 115200u);
    EXPECT_EQ(c.timing.stopBitsCode, 2);
    EXPECT_EQ(c.timing.tailUs, 700u);
    EXPECT_EQ(c.timing.answerDelayUs, 2500u);
    EXPECT_TRUE(c.timing.wireTime);
    EXPECT_EQ(c.timing.frameGapMs, 50u);
    EXPECT_EQ(c.seed, 7u);
    ASSERT_EQ(c.devices.size(), 1u);
    const DeviceConfig& d = c.devices[0];
    EXPECT_EQ(d.address, 5);
    EXPECT_EQ(d.type, 14);
    EXPECT_EQ(d.version, 300);
    EXPECT_TRUE(d.longVersion);
    EXPECT_EQ(d.key, 90);
    EXPECT_TRUE(d.requireProtection);
    EXPECT_FALSE(d.acceptKeys);
    EXPECT_FALSE(d.present);
    EXPECT_EQ(d.analogue, (std::map<std::uint8_t, std::uint8_t>{{1, 25}, {3, 200}}));
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(d.events[0].answerCode, 12);
    EXPECT_EQ(d.events[0].eventCode, 26);
    EXPECT_EQ(d.events[0].zone, 2);
    EXPECT_EQ(d.events[0].extra, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(d.events[0].atMs, 1500);
    ASSERT_EQ(d.replies.count(43), 1u);
    EXPECT_EQ(d.replies.at(43).answerCode, 44);
    EXPECT_EQ(d.replies.at(43).data, (std::vector<std::uint8_t>{9, 8}));
    // For each fault kind only the fields it uses are checked: drop carries filters and counters,
    // silence a time window, truncate a byte count and delay a delay.
    ASSERT_EQ(c.faults.size(), 4u);
    EXPECT_EQ(c.faults[0].kind, FaultKind::Drop);
    EXPECT_EQ(c.faults[0].address, 5);
    EXPECT_EQ(c.faults[0].requestCode, 1);
    EXPECT_EQ(c.faults[0].skip, 1u);
    EXPECT_EQ(c.faults[0].count, 2u);
    EXPECT_EQ(c.faults[0].every, 3u);
    EXPECT_DOUBLE_EQ(c.faults[0].probability, 0.5);
    EXPECT_EQ(c.faults[1].kind, FaultKind::Silence);
    EXPECT_EQ(c.faults[1].fromMs, 100);
    EXPECT_EQ(c.faults[1].toMs, 200);
    EXPECT_EQ(c.faults[2].keepBytes, 4);
    EXPECT_EQ(c.faults[3].delayMs, 30u);
}

TEST(SimConfigFile, DefaultsAreThoseOfADefaultSession) {
    const auto r = parseSimConfig(R"({"devices": [{"address": 1}]})", "x");
    ASSERT_TRUE(r.config) << r.error;
    EXPECT_EQ(r.config->timing.baud, 9600u);
    EXPECT_EQ(r.config->timing.tailUs, 600u);  // 200 + TailInUS 400
    EXPECT_EQ(r.config->timing.answerDelayUs, 3000u);
    EXPECT_FALSE(r.config->timing.wireTime);
    // A listed device is present and accepts keys unless the file says otherwise.
    EXPECT_TRUE(r.config->devices[0].present);
    EXPECT_TRUE(r.config->devices[0].acceptKeys);
}

TEST(SimConfigFile, ReadsDeviceValues) {
    // Each values list is keyed by its index and params by cmdIndex. A wave object fills amplitude
    // and periodMs of the same AnalogValue rather than a separate entry.
    const char* text = R"({"devices": [{"address": 3, "values": {
        "analogInputs":   [{"index": 1, "kind": 3, "value": 21.5, "wave": {"amplitude": 2.5, "periodMs": 8000}},
                           {"index": 2, "kind": 6, "value": 20}],
        "analogOutputs":  [{"index": 1, "value": 0.0}],
        "discreteInputs": [{"index": 1, "value": 0, "toggleMs": 3000}],
        "discreteOutputs":[{"index": 4, "value": 1}],
        "params":         [{"cmdIndex": 300, "memMode": 2, "data": [1, 2, 3, 4]}]}}]})";
    const auto r = parseSimConfig(text, "line.json");
    ASSERT_TRUE(r.config) << r.error;
    const DeviceValues& v = r.config->devices.at(0).values;
    ASSERT_EQ(v.analogInputs.size(), 2u);
    EXPECT_EQ(v.analogInputs.at(1).kind, 3);
    EXPECT_DOUBLE_EQ(v.analogInputs.at(1).value, 21.5);
    EXPECT_DOUBLE_EQ(v.analogInputs.at(1).amplitude, 2.5);
    EXPECT_EQ(v.analogInputs.at(1).periodMs, 8000);
    EXPECT_EQ(v.analogInputs.at(2).kind, 6);
    // An input with no wave object gets amplitude 0.
    EXPECT_DOUBLE_EQ(v.analogInputs.at(2).amplitude, 0);
    ASSERT_EQ(v.analogOutputs.count(1), 1u);
    EXPECT_EQ(v.analogOutputs.at(1).kind, 3);  // a float unless told otherwise
    EXPECT_EQ(v.discreteInputs.at(1).toggleMs, 3000);
    EXPECT_EQ(v.discreteOutputs.at(4).value, 1);
    ASSERT_EQ(v.params.count(300), 1u);
    EXPECT_EQ(v.params.at(300).memMode, 2);
    EXPECT_EQ(v.params.at(300).data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// Each case holds one defect. mustSay is a fragment the error must contain, such as
// devices[1].address when two devices share address 5.
struct BadConfig {
    const char* name;
    const char* json;
    const char* mustSay;  // the error names the place
};

class SimConfigRejects : public ::testing::TestWithParam<BadConfig> {};

// Both the file name given to the parser and the fragment must appear, so a message that names
// only one of them fails.
TEST_P(SimConfigRejects, NamesFileAndPlace) {
    const auto r = parseSimConfig(GetParam().json, "line.json");
    EXPECT_FALSE(r.config);
    EXPECT_NE(r.error.find("line.json"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(GetParam().mustSay), std::string::npos) << r.error;
}

// Together the cases pin the limits the parser enforces: address 1..127, version 0..65535, byte
// values up to 255, cmdIndex below 65536, non-negative periodMs and toggleMs, probability not
// above 1, a silence window whose ends differ, and non-empty param data. A repeated address, index
// or cmdIndex is reported at its second occurrence, and a value of the wrong JSON type is named by
// its own path.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimConfigRejects,
    ::testing::Values(
        BadConfig{"not_json", "{devices: [", "JSON"},
        BadConfig{"root_not_object", "[1, 2]", "корень"},
        BadConfig{"address_missing", R"({"devices": [{"type": 4}]})", "devices[0]"},
        BadConfig{"address_zero", R"({"devices": [{"address": 0}]})", "devices[0].address"},
        BadConfig{"address_128", R"({"devices": [{"address": 128}]})", "1..127"},
        BadConfig{"address_text", R"({"devices": [{"address": "5"}]})", "devices[0].address"},
        BadConfig{"duplicate_address", R"({"devices": [{"address": 5}, {"address": 5}]})", "devices[1].address"},
        BadConfig{"version_too_big", R"({"devices": [{"address": 5, "version": 70000}]})", "0..65535"},
        BadConfig{"analogue_zone_not_number", R"({"devices": [{"address": 5, "analogue": {"x": 1}}]})", "analogue"},
        BadConfig{"analogue_value_too_big", R"({"devices": [{"address": 5, "analogue": {"1": 300}}]})", "analogue.1"},
        BadConfig{"event_byte_too_big", R"({"devices": [{"address": 5, "events": [{"extra": [1, 256]}]}]})",
                  "events[0].extra[1]"},
        BadConfig{"unknown_fault", R"({"faults": [{"kind": "explode"}]})", "faults[0].kind"},
        BadConfig{"empty_silence", R"({"faults": [{"kind": "silence", "fromMs": 5, "toMs": 5}]})", "faults[0]"},
        BadConfig{"probability_above_one", R"({"faults": [{"kind": "drop", "probability": 2}]})", "probability"},
        BadConfig{"stop_bits_code", R"({"line": {"stopBits": 3}})", "line.stopBits"},
        BadConfig{"values_not_object", R"({"devices": [{"address": 5, "values": []}]})", "devices[0].values"},
        BadConfig{"value_list_not_array", R"({"devices": [{"address": 5, "values": {"analogInputs": {}}}]})",
                  "values.analogInputs"},
        BadConfig{"value_index_missing", R"({"devices": [{"address": 5, "values": {"discreteInputs": [{"value": 1}]}}]})",
                  "values.discreteInputs[0]"},
        BadConfig{"value_index_zero", R"({"devices": [{"address": 5, "values": {"discreteOutputs": [{"index": 0}]}}]})",
                  "values.discreteOutputs[0].index"},
        BadConfig{"value_index_twice",
                  R"({"devices": [{"address": 5, "values": {"analogOutputs": [{"index": 2}, {"index": 2}]}}]})",
                  "values.analogOutputs[1].index"},
        BadConfig{"analog_kind", R"({"devices": [{"address": 5, "values": {"analogInputs": [{"index": 1, "kind": 1}]}}]})",
                  "values.analogInputs[0].kind"},
        BadConfig{"analog_value_text",
                  R"({"devices": [{"address": 5, "values": {"analogInputs": [{"index": 1, "value": "21"}]}}]})",
                  "values.analogInputs[0].value"},
        BadConfig{"wave_period_negative",
                  R"({"devices": [{"address": 5, "values": {"analogInputs": [{"index": 1, "wave": {"periodMs": -1}}]}}]})",
                  "values.analogInputs[0].wave.periodMs"},
        BadConfig{"discrete_value_byte",
                  R"({"devices": [{"address": 5, "values": {"discreteInputs": [{"index": 1, "value": 256}]}}]})",
                  "values.discreteInputs[0].value"},
        BadConfig{"toggle_negative",
                  R"({"devices": [{"address": 5, "values": {"discreteInputs": [{"index": 1, "toggleMs": -5}]}}]})",
                  "values.discreteInputs[0].toggleMs"},
        BadConfig{"param_without_data", R"({"devices": [{"address": 5, "values": {"params": [{"cmdIndex": 3}]}}]})",
                  "values.params[0]"},
        BadConfig{"param_empty_data",
                  R"({"devices": [{"address": 5, "values": {"params": [{"cmdIndex": 3, "data": []}]}}]})",
                  "values.params[0].data"},
        BadConfig{"param_index_too_big",
                  R"({"devices": [{"address": 5, "values": {"params": [{"cmdIndex": 65536, "data": [1]}]}}]})",
                  "values.params[0].cmdIndex"},
        BadConfig{"param_twice",
                  R"({"devices": [{"address": 5, "values": {"params": [{"cmdIndex": 3, "data": [1]}, {"cmdIndex": 3, "data": [2]}]}}]})",
                  "values.params[1].cmdIndex"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimConfigFile, LoadsFileAndNamesMissingFile) {
    const std::string dir = ::testing::TempDir();
    const std::string path = dir + "/sim_config_test_line.json";
    {
        // The inner scope closes the stream, so the JSON is flushed to disk before loadSimConfig
        // reads it.
        std::ofstream f(path);
        f << R"({"devices": [{"address": 9, "type": 2, "version": 160}]})";
    }
    const auto ok = loadSimConfig(path);
    ASSERT_TRUE(ok.config) << ok.error;
    EXPECT_EQ(ok.config->devices.at(0).address, 9);
    // The file is removed so that later runs start without it.
    std::remove(path.c_str());

    // A path that does not exist must yield no config and an error that names the file.
    const auto missing = loadSimConfig(dir + "/no-such-line.json");
    EXPECT_FALSE(missing.config);
    EXPECT_NE(missing.error.find("no-such-line.json"), std::string::npos);
}

// last is the highest address of the expanded range; a single address has first equal to last.
struct DeviceArgCase {
    const char* arg;
    int first, last, type, version;  // first 0 = rejected
};

class SimDeviceArg : public ::testing::TestWithParam<DeviceArgCase> {};

TEST_P(SimDeviceArg, Parses) {
    const auto& c = GetParam();
    const auto r = parseDeviceArg(c.arg);
    // A rejection only needs some error text, not any particular message.
    if (c.first == 0) {
        EXPECT_FALSE(r.config) << c.arg;
        EXPECT_FALSE(r.error.empty());
        return;
    }
    ASSERT_TRUE(r.config) << r.error;
    // A range a-b yields b - a + 1 devices: 1-10 gives 10, with addresses rising from first and
    // all sharing one type and version.
    ASSERT_EQ(r.config->devices.size(), static_cast<std::size_t>(c.last - c.first + 1));
    for (std::size_t i = 0; i < r.config->devices.size(); ++i) {
        EXPECT_EQ(r.config->devices[i].address, c.first + static_cast<int>(i));
        EXPECT_EQ(r.config->devices[i].type, c.type);
        EXPECT_EQ(r.config->devices[i].version, c.version);
    }
}

// Accepted specs are an address or a low-high range, a type and a version, separated by colons.
// Rejected ones cover address 0 and 128, the descending range 5-3, type 256, two or four fields,
// and a non-numeric address.
INSTANTIATE_TEST_SUITE_P(Cases, SimDeviceArg,
                         ::testing::Values(DeviceArgCase{"5:4:159", 5, 5, 4, 159}, DeviceArgCase{"1-10:16:104", 1, 10, 16, 104},
                                           DeviceArgCase{"127:0:0", 127, 127, 0, 0}, DeviceArgCase{"0:4:100", 0, 0, 0, 0},
                                           DeviceArgCase{"128:4:100", 0, 0, 0, 0}, DeviceArgCase{"5-3:4:100", 0, 0, 0, 0},
                                           DeviceArgCase{"5:256:100", 0, 0, 0, 0}, DeviceArgCase{"5:4", 0, 0, 0, 0},
                                           DeviceArgCase{"5:4:100:1", 0, 0, 0, 0}, DeviceArgCase{"a:4:100", 0, 0, 0, 0}),
                         [](const auto& info) {
                             // Test names allow only letters, digits and underscores, so other
                             // characters become '_'. The appended index keeps names unique when
                             // specs differ only in punctuation, since 5:4 and 5-4 would both give
                             // spec_5_4.
                             std::string name = "spec_";
                             for (char ch : std::string(info.param.arg)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name + "_" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace teral_sim
