// The device side of the API against a model loaded from the sample line
// and templates, with the port services replaced at their seam: what goes
// to the sessions, what is stored, what comes back by call-back, and that
// nothing outstanding lives forever.

#include "driver/core/api_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "driver/core/driver_model.h"
#include "driver/core/model_structs.h"
#include "driver_test_util.h"
#include "xmlrpc/rpc_reader.h"
#include "xmlrpc/rpc_server_wire.h"
#include "xmlrpc/rpc_writer.h"

namespace {

namespace fs = std::filesystem;
using driver::DeviceService;
using driver::TzAnswerType;

// Where two values differ ("" when they are equal): kind, members in order
// with their names, elements, and scalars exactly (doubles bit for bit).
std::string difference(const xmlrpc::TRpcCustomItem& a, const xmlrpc::TRpcCustomItem& b, const std::string& at) {
    using xmlrpc::TDataType;
    // The kind is compared before any contents, since the As accessors below read a value of that
    // kind.
    if (a.DataType() != b.DataType()) return at + ": kind";
    switch (a.DataType()) {
    case TDataType::dtStruct: {
        const auto& x = *a.AsStruct();
        const auto& y = *b.AsStruct();
        // Members are compared by position, so the same members in another order count as a
        // difference.
        if (x.Count() != y.Count()) return at + ": member count";
        for (int i = 0; i < x.Count(); ++i) {
            const std::string here = at + "." + x.Items(i).Name();
            // The reported name is b's, the read-back side, after the path built from a's names.
            if (x.Items(i).Name() != y.Items(i).Name()) return here + ": name " + y.Items(i).Name();
            if (auto d = difference(x.Items(i), y.Items(i), here); !d.empty()) return d;
        }
        return "";
    }
    case TDataType::dtArray: {
        const auto& x = *a.AsArray();
        const auto& y = *b.AsArray();
        if (x.Count() != y.Count()) return at + ": element count";
        for (int i = 0; i < x.Count(); ++i)
            if (auto d = difference(x.Items(i), y.Items(i), at + "[" + std::to_string(i) + "]"); !d.empty())
                return d;
        return "";
    }
    case TDataType::dtFloat: {
        const double x = a.AsFloat(), y = b.AsFloat();
        // memcmp tells apart values that == treats as equal, such as 0.0 and -0.0.
        return std::memcmp(&x, &y, sizeof x) == 0
                   ? ""
                   : at + ": " + xmlrpc::FormatDouble(x) + " came back as " + xmlrpc::FormatDouble(y);
    }
    case TDataType::dtInteger: return a.AsInteger() == b.AsInteger() ? "" : at + ": integer";
    case TDataType::dtBoolean: return a.AsBoolean() == b.AsBoolean() ? "" : at + ": boolean";
    // For strings the message shows b's text, so a failing test prints what came back.
    case TDataType::dtString: return a.AsString() == b.AsString() ? "" : at + ": " + b.AsString();
    case TDataType::dtBase64: return a.AsBase64Str() == b.AsBase64Str() ? "" : at + ": bytes";
    default: return at + ": unexpected kind";
    }
}

// Stands in for the port services. It records every frame sent and every call-back made, and
// answers each send with a fresh code counting up from 101, or -1 while refuse is set.
class FakePorts : public driver::IDevicePorts {
public:
    std::int64_t teralCommand(int port, const std::vector<std::uint8_t>& frame) override {
        sent.push_back({port, frame});
        // Pre-increment leaves lastCode equal to the latest accepted code, which tests use to
        // address answers.
        return refuse ? -1 : ++lastCode;
    }
    // The fake offers no free ports.
    ports::TzFreePort* freePort(int) override { return nullptr; }
    void callBack(const std::string& ip, int port, const std::string& method, xmlrpc::IRpcStruct arg) override {
        calls.push_back({ip, port, method, std::move(arg)});
    }
    struct Sent {
        int port;
        std::vector<std::uint8_t> frame;
    };
    struct Call {
        std::string ip;
        int port;
        std::string method;
        xmlrpc::IRpcStruct arg;
    };
    std::vector<Sent> sent;
    std::vector<Call> calls;
    bool refuse = false;
    std::int64_t lastCode = 100;
};

class DeviceServiceTest : public ::testing::Test {
protected:
    // ini is initialised from dir, which is declared first and so already exists.
    DeviceServiceTest() : ini(dir.path() / "Driver.ini") {
        drivertest::writeSampleBase(dir.path(), ini);
        // The model loads the sample line and templates written into dir. The service gets the
        // fake ports, the captured log and a clock reading nowMs, so tests move time by changing
        // nowMs and calling expire().
        model = std::make_unique<driver::DriverModel>(dir.path(), ini, &runtime, driver::DriverLog(&log.screen));
        model->load();
        service = std::make_unique<DeviceService>(*model, ports, driver::DriverLog(&log.screen), [this] { return nowMs; });
    }
    driver::TzDevice& device(int addr) {
        driver::TzDevice* d = model->findLine(1)->FindDevice(addr);
        EXPECT_NE(d, nullptr);
        return *d;
    }
    driver::TzTag& tag(int addr, int id) { return *device(addr).FindTagById(id); }

    // Builds RSCommand's single struct parameter from the client GUID, call-back port 5555 and
    // method "Answer", and the line as ComPort. The frame goes in as an int32 array so cases can
    // pass values outside a byte.
    static std::vector<xmlrpc::TRpcResult> commandParams(const std::vector<std::int32_t>& cmd, int comPort = 1) {
        auto s = drivertest::makeStruct();
        s->AddItem("GUID", "{G1}");
        s->AddItem("Port", std::int32_t{5555});
        s->AddItem("AnswerMethod", "Answer");
        s->AddItem("ComPort", std::int32_t(comPort));
        auto a = drivertest::makeArray();
        for (auto b : cmd) a->AddItem(b);
        s->AddItem("Cmd", a);
        std::vector<xmlrpc::TRpcResult> p(1);
        p[0].SetAsStruct(s);
        return p;
    }

    testutil::TempDir dir;
    platform::IniFile ini;
    drivertest::CapturedLog log;
    drivertest::FakeRuntime runtime;
    FakePorts ports;
    std::int64_t nowMs = 1'000'000;
    std::unique_ptr<driver::DriverModel> model;
    std::unique_ptr<DeviceService> service;
};

TEST_F(DeviceServiceTest, RSCommandAnswersByCallBackAndMarksTheDevice) {
    xmlrpc::TRpcFunction ret;
    // The immediate result is only the client's GUID; the device answer arrives later by
    // call-back.
    service->RSCommand(commandParams({3, 6, 0, 1, 0, 1}), "127.0.0.9", ret);
    ASSERT_EQ(ret.Count(), 1);
    EXPECT_EQ(ret.Items(0).AsString(), "{G1}");
    ASSERT_EQ(ports.sent.size(), 1u);
    EXPECT_EQ(ports.sent[0].frame, (std::vector<std::uint8_t>{3, 6, 0, 1, 0, 1}));

    // The answer is fed in with the code the fake gave that send, which ties it to the stored
    // client command.
    service->onCommandAnswer(1, ports.lastCode, {3, 5, 0, 4, 9});
    ASSERT_EQ(ports.calls.size(), 1u);
    const auto& c = ports.calls[0];
    EXPECT_EQ(c.ip, "127.0.0.9");
    EXPECT_EQ(c.port, 5555);
    EXPECT_EQ(c.method, "Answer");
    EXPECT_EQ(c.arg->Keys("GUID").AsString(), "{G1}");
    // ErrCode 0 and the five answer bytes go to the ip, port and method the request named.
    EXPECT_EQ(c.arg->Keys("ErrCode").AsInteger(), 0);
    EXPECT_EQ(c.arg->Keys("RSAnswer").AsArray()->Count(), 5);
    EXPECT_EQ(device(3).Status, driver::TzDeviceStatus::dsGood);
    EXPECT_TRUE(service->lists().answers().empty());

    // An answer too short to be one: error 333.
    service->RSCommand(commandParams({3, 6, 0, 1, 0, 1}), "127.0.0.9", ret);
    // Each RSCommand gets a new code, so lastCode now names the second command.
    service->onCommandAnswer(1, ports.lastCode, {3});
    ASSERT_EQ(ports.calls.size(), 2u);
    EXPECT_EQ(ports.calls[1].arg->Keys("ErrCode").AsInteger(), 333);
}

TEST_F(DeviceServiceTest, RSCommandRefusedOrMistypedStoresNothing) {
    struct Case {
        const char* what;
        std::vector<std::int32_t> cmd;
        int comPort;
        bool refuse;
        std::optional<std::int32_t> answer;  // nothing: an empty answer
    } cases[] = {
        {"session refuses", {3, 6, 0, 1, 0, 1}, 1, true, -1},
        {"no such line", {3, 6, 0, 1, 0, 1}, 7, false, -1},
        {"byte above 255", {3, 256}, 1, false, std::nullopt},
        {"negative byte", {3, -1}, 1, false, std::nullopt},
        {"empty frame", {}, 1, false, std::nullopt},
        {"negative port", {3, 1}, -1, false, std::nullopt},
        {"256 bytes", std::vector<std::int32_t>(256, 1), 1, false, std::nullopt},
    };
    // Session refusal and an unknown line such as 7 return -1. Malformed input returns nothing at
    // all: a byte outside 0..255, an empty or 256-byte frame, or a negative port. No case leaves a
    // stored answer, and only the refusal case calls the fake.
    for (const auto& c : cases) {
        ports.refuse = c.refuse;
        xmlrpc::TRpcFunction ret;
        service->RSCommand(commandParams(c.cmd, c.comPort), "127.0.0.1", ret);
        if (c.answer) {
            ASSERT_EQ(ret.Count(), 1) << c.what;
            EXPECT_EQ(ret.Items(0).AsInteger(), *c.answer) << c.what;
        } else {
            EXPECT_EQ(ret.Count(), 0) << c.what;
        }
        EXPECT_TRUE(service->lists().answers().empty()) << c.what;
    }
    EXPECT_EQ(ports.sent.size(), 1u) << "only the refused one reached a session";
}

TEST_F(DeviceServiceTest, GroupReadsFillTagsAndShortAnswersFailTheDevice) {
    driver::TzDevice& d = device(3);
    service->readDevice(*model->findLine(1), d);
    // Analog inputs (1), discrete inputs (4), discrete outputs (2).
    ASSERT_EQ(ports.sent.size(), 3u);
    // Only byte 3 of the first request and byte 4 of each request are checked.
    EXPECT_EQ(ports.sent[0].frame[3], 87);
    EXPECT_EQ(ports.sent[0].frame[4], 4);
    EXPECT_EQ(ports.sent[1].frame[4], 2);
    EXPECT_EQ(ports.sent[2].frame[4], 12);
    EXPECT_TRUE(service->localReadsOutstanding());
    // Codes were handed out in send order, so the three reads hold lastCode - 2, lastCode - 1 and
    // lastCode.
    const std::int64_t ai = ports.lastCode - 2, di = ports.lastCode - 1, dout = ports.lastCode;

    // 24.0f = 00 00 C0 41.
    service->onCommandAnswer(1, ai, {3, 11, 0, 88, 0, 3, 4, 0x00, 0x00, 0xC0, 0x41});
    // Tag 5 of device 3 takes the float from the answer's last four bytes, with good quality.
    EXPECT_EQ(tag(3, 5).Value(), 24.0);
    EXPECT_EQ(tag(3, 5).Quality(), driver::kQualityGood);
    service->onCommandAnswer(1, di, {3, 0, 0, 88, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 0});
    EXPECT_EQ(tag(3, 1).Value(), 1.0);
    EXPECT_EQ(tag(3, 2).Value(), 0.0);
    // Discrete inputs are kept on the device in DIs as well as in their tags.
    EXPECT_EQ(d.DIs, (std::vector<std::int32_t>{1, 0, 1, 0}));
    // The discrete-output answer is cut short: a failed read of the device.
    service->onCommandAnswer(1, dout, {3, 8, 0, 88, 0, 1, 1});
    // One short answer fails the device's tags, including tag 1, which the discrete-input answer
    // had just filled.
    EXPECT_EQ(tag(3, 1).Quality(), driver::kQualityDeviceFailure);
    // All three reads are now answered, so nothing is outstanding.
    EXPECT_FALSE(service->localReadsOutstanding());
}

// A device that leaves indexes out of its group answer: those values are
// empty (sent as "never read"), not left waiting for initial data for ever,
// and a value read earlier does not linger.
TEST_F(DeviceServiceTest, GroupValuesLeftOutBecomeEmpty) {
    driver::TzDevice& d = device(3);
    service->readDevice(*model->findLine(1), d);
    ASSERT_EQ(ports.sent.size(), 3u);
    const std::int64_t di = ports.lastCode - 1;
    service->onCommandAnswer(1, di, {3, 0, 0, 88, 0, 1, 1, 1, 0, 1, 1, 0});
    // The two values this answer leaves out are stored as 2147483647, the int32 maximum.
    EXPECT_EQ(d.DIs, (std::vector<std::int32_t>{1, 0, 2147483647, 2147483647}));
    EXPECT_EQ(tag(3, 1).Value(), 1.0);
    int emptied = 0;
    for (const auto& t : d.Tags) {
        // Only discrete input tags from index 3 on are checked, the ones this shorter answer
        // leaves out.
        if (t->Direction != "input" || t->aType != "discret" || t->Index < 3) continue;
        EXPECT_EQ(t->Value(), driver::kEmptyNumber) << t->Index;
        // Each emptied tag is also marked changed.
        EXPECT_TRUE(t->IsChanged);
        ++emptied;
    }
    EXPECT_GT(emptied, 0) << "the fixture's device has discrete inputs past index 2";
}

TEST_F(DeviceServiceTest, OutstandingReadsOfAStoppedOrSilentLineDoNotHoldTheOthers) {
    service->readDevice(*model->findLine(1), device(3));
    ASSERT_TRUE(service->localReadsOutstanding());
    // Stopping the line drops its outstanding reads at once.
    service->lineStopped(1);
    EXPECT_FALSE(service->localReadsOutstanding());

    service->readDevice(*model->findLine(1), device(9));
    ASSERT_TRUE(service->localReadsOutstanding());
    // Local reads wait 60 s. At 59,000 ms the read still waits; 1,000 ms more and expire() drops
    // it and marks device 9's tags failed.
    nowMs += 59'000;
    service->expire();
    EXPECT_TRUE(service->localReadsOutstanding());
    nowMs += 1'000;
    service->expire();
    EXPECT_FALSE(service->localReadsOutstanding());
    EXPECT_EQ(tag(9, 1).Quality(), driver::kQualityDeviceFailure);

    // A refused read stores nothing to wait for.
    ports.refuse = true;
    service->readDevice(*model->findLine(1), device(3));
    EXPECT_FALSE(service->localReadsOutstanding());
}

TEST_F(DeviceServiceTest, ClientCommandsWithoutAnswerExpireWithALogLine) {
    xmlrpc::TRpcFunction ret;
    service->RSCommand(commandParams({3, 6, 0, 1, 0, 1}), "127.0.0.1", ret);
    // Client commands wait 600 s. At 599,000 ms the answer is still stored; 1,000 ms more and
    // expire() removes it and logs the missing answer.
    nowMs += 599'000;
    service->expire();
    EXPECT_EQ(service->lists().answers().size(), 1u);
    nowMs += 1'000;
    service->expire();
    EXPECT_TRUE(service->lists().answers().empty());
    EXPECT_TRUE(log.contains("Нет ответа на команду")) << log.all();
    // Its late answer calls nobody back.
    service->onCommandAnswer(1, ports.lastCode, {3, 5, 0, 4, 9});
    EXPECT_TRUE(ports.calls.empty());
}

TEST_F(DeviceServiceTest, ExpiredCommandsAreLoggedWithKeyAndCardBytesHidden) {
    struct Case {
        const char* what;
        std::vector<std::int32_t> cmd;
        std::string shown;                // a part of the logged frame
        std::vector<std::string> hidden;  // bytes that must not appear
    } cases[] = {
        {"key delivery", {3, 7, 0x5A, 17, 0xC3}, "03 07 5A 11 **", {"C3"}},
        {"card code relayed to the line",
         {3, 17, 0x5A, 43, 19, 0, 0, 0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xE7, 0xE8},
         "** E7 E8", {"D1", "D2", "D3", "D4", "D5", "D6"}},
        {"plain command", {3, 6, 0x5A, 13, 0, 0}, "03 06 5A 0D 00 00", {}},
    };
    // Each case waits the full 600 s, so exactly one expiry line is logged. The frame appears
    // there as uppercase hex, with "**" in place of the key or card bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the captured lines makes this case's expiry line the only one.
        log.lines.clear();
        xmlrpc::TRpcFunction ret;
        service->RSCommand(commandParams(c.cmd), "127.0.0.1", ret);
        ASSERT_EQ(ret.Count(), 1);
        nowMs += 600'000;
        service->expire();
        ASSERT_EQ(log.lines.size(), 1u) << log.all();
        const std::string& line = log.lines[0].text;
        EXPECT_NE(line.find("Нет ответа на команду"), std::string::npos) << line;
        EXPECT_NE(line.find(c.shown), std::string::npos) << line;
        for (const std::string& b : c.hidden) EXPECT_EQ(line.find(b), std::string::npos) << b << " in " << line;
    }
}

TEST_F(DeviceServiceTest, ClientCommandsWaitingOnALineAreBounded) {
    service->setClientCommandsPerLine(3);
    auto send = [&](std::int32_t nonce) {
        xmlrpc::TRpcFunction ret;
        service->RSCommand(commandParams({3, 6, nonce, 13, 0, 0}), "127.0.0.1", ret);
        EXPECT_EQ(ret.Count(), 1);
        // A refusal still returns one item, but not a string, so send reports it as false.
        return ret.Count() == 1 && ret.Items(0).IsString();
    };
    auto refusalLines = [&] {
        int n = 0;
        for (const auto& l : log.lines) n += l.text.find("Отклонено команд клиентов") != std::string::npos;
        return n;
    };
    // The driver's own reads wait on the line too, but are not counted.
    service->readDevice(*model->findLine(1), device(3));
    ASSERT_TRUE(service->localReadsOutstanding());
    // Three client commands fill the bound while the driver's own reads stay outstanding beside
    // them.
    for (std::int32_t i = 0; i < 3; ++i) EXPECT_TRUE(send(i)) << i;
    const std::size_t sentBefore = ports.sent.size();
    // The fourth and fifth commands exceed the bound of 3 and are refused before reaching the
    // fake.
    EXPECT_FALSE(send(3));
    EXPECT_FALSE(send(4));
    EXPECT_EQ(ports.sent.size(), sentBefore) << "a refused command reaches no session";
    // Only the three accepted commands wait for answers.
    EXPECT_EQ(service->lists().answers().size(), 3u);
    // Nor does the bound hold the driver's own reads back.
    service->readDevice(*model->findLine(1), device(9));
    EXPECT_GT(ports.sent.size(), sentBefore);

    // The first refusal is logged at once, the rest within the minute only
    // as a count when the minute is over.
    EXPECT_EQ(refusalLines(), 1) << log.all();
    // The line gives the total and, in parentheses, the count for each line.
    EXPECT_TRUE(log.contains("Отклонено команд клиентов: 1 (COM1: 1)")) << log.all();
    EXPECT_EQ(log.colourOf("Отклонено команд клиентов"), driver::kColorError);
    // Thirty seconds in, a new refusal is only counted. At the full minute expire() logs the count
    // of 2, and the next minute, with no refusal, logs nothing.
    nowMs += 30'000;
    service->expire();
    EXPECT_FALSE(send(5));
    EXPECT_EQ(refusalLines(), 1) << log.all();
    nowMs += 30'000;
    service->expire();
    EXPECT_EQ(refusalLines(), 2) << log.all();
    EXPECT_TRUE(log.contains("Отклонено команд клиентов: 2 (COM1: 2)")) << log.all();
    nowMs += 60'000;
    service->expire();
    EXPECT_EQ(refusalLines(), 2) << "nothing refused, nothing to say";

    // An answer frees its place.
    service->onCommandAnswer(1, service->lists().answers().front().Code, {3, 6, 0, 14, 0, 0});
    EXPECT_TRUE(send(6));
    EXPECT_FALSE(send(7));
}

TEST(DriverIniLimits, ClientCommandsPerLineSetting) {
    testutil::TempDir dir;
    struct Case {
        const char* stored;  // null: no key
        int value;
        bool complaint;
    } cases[] = {
        {nullptr, 32, false}, {"5", 5, false}, {"0x40", 64, false},
        {"0", 32, true},      {"-3", 32, true}, {"много", 32, true},
    };
    // A missing key gives the default 32 silently, and decimal or "0x" hex text is read, so "0x40"
    // gives 64. Zero, negative or non-numeric text falls back to 32 with a complaint naming the
    // key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        // Every case reopens the same file. The first has no key only because nothing has been
        // written yet, and later cases overwrite the one value.
        platform::IniFile ini(dir.path() / "Driver.ini");
        if (c.stored) ini.writeString(driver::kLimitsSection, driver::kClientCommandsPerLineKey, c.stored);
        std::string complaint;
        EXPECT_EQ(driver::readClientCommandsPerLine(ini, complaint), c.value);
        EXPECT_EQ(!complaint.empty(), c.complaint) << complaint;
        if (c.complaint) {
            EXPECT_NE(complaint.find("ClientCommandsPerLine"), std::string::npos) << complaint;
        }
    }
}

TEST_F(DeviceServiceTest, TagWritesSucceedOnlyWhenSomethingWasSent) {
    auto write = [&](const std::string& guid, std::optional<double> value) {
        auto args = drivertest::makeStruct();
        drivertest::addText64(*args, "GUID", guid);
        if (value) args->AddItem("Value", *value);
        xmlrpc::TRpcFunction ret;
        service->OpcTagsChanged(*args, "TOKEN", ret);
        return ret;
    };
    const std::string siren = "{6B1C2A70-3D0E-4C5F-9A51-2E4A7C1B0D06}";
    // Writing 7.0 to this GUID, sent through addText64, puts one frame on the line; the cases
    // below reuse it as tag 6 of device 3.
    auto ok = write(siren, 7.0);
    EXPECT_EQ(ok.ErrorCode(), 0) << ok.ErrorMsg();
    ASSERT_EQ(ports.sent.size(), 1u);
    EXPECT_EQ(ports.sent[0].frame, (std::vector<std::uint8_t>{3, 6, 0, 21, 1, 1}));

    struct Case {
        const char* what;
        std::string guid;
        std::optional<double> value;
        bool readOnly;
    } cases[] = {
        {"read-only tag", siren, 1.0, true},
        {"value out of range", siren, 5e9, false},
        {"input tag", "{6B1C2A70-3D0E-4C5F-9A51-2E4A7C1B0D05}", 1.0, false},
        {"unknown GUID", "{NOPE}", 1.0, false},
    };
    // Each case must fail with code 1 and "SetTag error". CanWrite is reset every round, so only
    // the first case is read-only.
    for (const auto& c : cases) {
        tag(3, 6).CanWrite = !c.readOnly;
        auto r = write(c.guid, c.value);
        EXPECT_EQ(r.ErrorCode(), 1) << c.what;
        EXPECT_EQ(r.ErrorMsg(), "SetTag error") << c.what;
    }
    // None of the failing writes sent a frame.
    EXPECT_EQ(ports.sent.size(), 1u);
}

TEST_F(DeviceServiceTest, GetDeviceAndDeviceList) {
    auto args = drivertest::makeStruct();
    xmlrpc::TRpcFunction ret;
    service->GetDevice(*args, "T", ret);
    // Without Port and Addr the call fails with 100; an unknown address fails with 1.
    EXPECT_EQ(ret.ErrorCode(), 100);
    args->AddItem("Port", std::int32_t{1});
    args->AddItem("Addr", std::int32_t{4});
    xmlrpc::TRpcFunction none;
    service->GetDevice(*args, "T", none);
    EXPECT_EQ(none.ErrorCode(), 1);
    EXPECT_EQ(none.ErrorMsg(), "Device not found");

    auto good = drivertest::makeStruct();
    good->AddItem("Port", std::int32_t{1});
    good->AddItem("Addr", std::int32_t{9});
    xmlrpc::TRpcFunction found;
    service->GetDevice(*good, "T", found);
    auto& a = drivertest::answerStruct(found);
    // A found device comes back as a one-element DeviceArr.
    EXPECT_EQ(a.Keys("DeviceArr").AsArray()->Count(), 1);

    auto list = drivertest::makeStruct();
    list->AddItem("Changes", true);
    xmlrpc::TRpcFunction devs;
    service->OpcGetDevList(*list, devs);
    // Read back from the response XML, UpdateMode echoes Changes and the sample lists one line.
    const xmlrpc::TRpcResult l = xmlrpc::ReadResponse(devs.ResponseXML());
    EXPECT_TRUE(l.AsStruct()->Keys("UpdateMode").AsBoolean());
    EXPECT_EQ(l.AsStruct()->Keys("Lines").AsArray()->Count(), 1);
}

// The device list is the largest answer the driver writes, made once and
// sent again while nothing in it changed. Whatever changed (values, texts,
// data, status, what is published, the lines), a client reads back exactly
// what the model holds now, through the whole way (document, Windows-1251
// wire bytes, digest, reader); and only a change builds it anew.
class DeviceListTest : public DeviceServiceTest {
protected:
    // The list as the client reads it; `built` tells whether it was made
    // anew for this call.
    xmlrpc::TRpcResult list(bool changes, bool* built = nullptr,
                            std::shared_ptr<const xmlrpc::TRpcPreparedAnswer>* answer = nullptr) {
        auto args = drivertest::makeStruct();
        args->AddItem("Changes", changes);
        // builds() counts list constructions, so comparing it before and after tells whether this
        // call built anew.
        const std::uint64_t before = service->deviceList().builds();
        xmlrpc::TRpcFunction ret;
        service->OpcGetDevList(*args, ret);
        if (built) *built = service->deviceList().builds() != before;
        if (answer) *answer = ret.Prepared();
        EXPECT_TRUE(ret.Prepared());
        if (!ret.Prepared()) return {};
        // The prepared answer carries its wire bytes and their digest. The digest must match
        // ContentMd5 of those bytes, and the client view is decoded from the bytes rather than
        // from a document.
        EXPECT_EQ(ret.Prepared()->Digest, xmlrpc::ContentMd5(ret.Prepared()->Wire));
        return xmlrpc::ReadResponse(xmlrpc::DecodeXmlBody(ret.Prepared()->Wire));
    }
    // The list as the model holds it now, built straight from it.
    xmlrpc::TRpcResult expected(bool changes) {
        auto answer = drivertest::makeStruct();
        answer->AddItem("UpdateMode", changes);
        auto lines = drivertest::makeArray();
        // Lists only enabled Teral and Modbus lines, each through lineStruct.
        for (const auto& line : model->lines())
            if (line->Enabled && (line->LineType() == driver::kLineTeral || line->LineType() == driver::kLineModbus))
                lines->AddItem(driver::lineStruct(*line));
        answer->AddItem("Lines", lines);
        xmlrpc::TRpcResult r;
        r.SetAsStruct(answer);
        return r;
    }
};

TEST_F(DeviceListTest, ReadsBackExactlyAfterEveryChange) {
    // Markup characters, quotes, extreme limits and data bytes on both sides of 127/128 test
    // escaping, double formatting and byte data on the way to the wire.
    device(3).DevName = "Шлейфы & <реле> \"холл\" 'склад'";
    driver::TzTag& t = tag(3, 5);
    t.MinValue = -1e300;
    t.MaxValue = 1e300;
    t.OPCAddr = "a<b>&c";
    t.Data = {0, 127, 128, 255};
    tag(9, 4).OPCName = "  ";  // sent by its ID
    bool built = false;
    EXPECT_EQ(difference(expected(false), list(false, &built), "answer"), "");
    EXPECT_TRUE(built);
    // Values whose offset form has at most 15 significant digits, the
    // precision doubles are written with.
    const double values[] = {
        driver::kEmptyNumber,       // never read: quality 0
        0.0,  0.5,  -0.25,  12.75,  // offset values with a fraction
        -driver::kEmptyNumber,      // offset zero
        -driver::kEmptyNumber - 1,  // offset below zero
        1e9,  1e-5,                 // large, and a tiny fraction
        2e15 - driver::kEmptyNumber,   // offset values past 1e15
        -3e20 - driver::kEmptyNumber,  // (written with an exponent)
    };
    for (const double v : values) {
        SCOPED_TRACE(v);
        // The empty number is set through SetNoValue rather than SetValue.
        if (v == driver::kEmptyNumber) t.SetNoValue();
        else t.SetValue(v);
        // Every new value must rebuild the list and read back exactly.
        const xmlrpc::TRpcResult read = list(false, &built);
        EXPECT_TRUE(built);
        EXPECT_EQ(difference(expected(false), read, "answer"), "");
    }

    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    // Changes apply in order and persist, so later checks see earlier ones; the line is disabled
    // and then enabled again.
    const Change changes[] = {
        {"quality alone", [&] { tag(3, 1).SetQuality(12); }},
        {"data bytes", [&] { t.Data = {1, 2}; }},
        {"data gone", [&] { t.Data.clear(); }},
        {"device status", [&] { device(3).Status = driver::TzDeviceStatus::dsBad; }},
        {"device name", [&] { device(9).DevName = "Прибор"; }},
        {"tag name", [&] { tag(9, 4).OPCName = "Имя"; }},
        {"GUID", [&] { t.GUID = "{00000000-0000-0000-0000-000000000001}"; }},
        {"radius", [&] { t.Radius = 0.125; }},
        {"no longer published", [&] { tag(3, 1).IsNeed = false; }},
        {"published again", [&] { tag(3, 1).IsNeed = true; }},
        {"line disabled", [&] { model->findLine(1)->Enabled = false; }},
        {"line enabled", [&] { model->findLine(1)->Enabled = true; }},
    };
    // Every change, a quality alone included, must cause a rebuild.
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.apply();
        const xmlrpc::TRpcResult read = list(false, &built);
        EXPECT_TRUE(built);
        EXPECT_EQ(difference(expected(false), read, "answer"), "");
    }
}

TEST_F(DeviceListTest, SentReadyWhileNothingChanged) {
    std::shared_ptr<const xmlrpc::TRpcPreparedAnswer> first, again, other, back;
    bool built = false;
    list(false, &built, &first);
    EXPECT_TRUE(built);
    // Sending clears IsChanged, also when the answer was ready.
    tag(3, 5).IsChanged = true;
    // The second plain call reuses the same prepared answer object, equal by pointer, and still
    // clears IsChanged.
    list(false, &built, &again);
    EXPECT_FALSE(built);
    EXPECT_EQ(again, first);
    EXPECT_FALSE(tag(3, 5).IsChanged);
    // UpdateMode gives an answer of its own; both stay ready.
    const xmlrpc::TRpcResult read = list(true, &built, &other);
    EXPECT_TRUE(built);
    EXPECT_NE(other, first);
    EXPECT_EQ(difference(expected(true), read, "answer"), "");
    // The plain answer stayed cached beside the UpdateMode one, so the first object comes back
    // without a build.
    list(false, &built, &back);
    EXPECT_FALSE(built);
    EXPECT_EQ(back, first);
    // A value set to what it already was changes nothing sent.
    tag(3, 5).SetValue(1.5);
    list(false, &built);
    EXPECT_TRUE(built);
    // The first SetValue(1.5) differed from the stored value and rebuilt; this repeat does not.
    tag(3, 5).SetValue(1.5);
    list(false, &built);
    EXPECT_FALSE(built);
}

}  // namespace
