// Card codes in the exchange log: with LogCommand on, a session against the
// line simulator reads a full code (answer 30), hands on an access event
// with a code and relays it to the line; the log shows each code only by
// its last two bytes.

#include <fstream>

#include "common/log_file.h"
#include "support/log_folder.h"
#include "support/session_line.h"

namespace {

using namespace session_line;

// Distinctive bytes: two of them side by side appear nowhere else.
const std::vector<std::uint8_t> kCardCode{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x97, 0x98};

using testutil::fileLines;
using testutil::LogFolderForTest;

class CardCodeLog : public SessionLineTest {};

TEST_F(CardCodeLog, CodesAreLoggedOnlyByTheirLastTwoBytes) {
    const LogFolderForTest logFolder(dir.path() / "log");
    teral_sim::DeviceConfig d = device(kFirst);
    std::vector<std::uint8_t> full{10};
    full.insert(full.end(), kCardCode.begin(), kCardCode.end());
    d.replies[29] = {30, full};
    start({d});
    session->LogCommand = true;
    session->FFullKey = true;
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));

    // A short key event (the full code is asked with request 29) and an
    // access event with the whole code (relayed to the line).
    teral_sim::ScriptedEvent shortKey;
    shortKey.eventCode = 26;
    shortKey.zone = 2;
    shortKey.extra = {0, kCardCode[6], kCardCode[7]};
    ASSERT_TRUE(sim->simulator().queueEvent(kFirst, shortKey));
    teral_sim::ScriptedEvent access;
    access.eventCode = 32;
    access.zone = 1;
    access.extra.assign(kCardCode.begin(), kCardCode.end());
    access.extra.insert(access.extra.begin(), 0);
    ASSERT_TRUE(sim->simulator().queueEvent(kFirst, access));
    const auto mark = sim->log().lastSeq();
    ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
        const bool full = std::any_of(rs.begin(), rs.end(), [](const FrameRecord& r) { return requestIs(r, 29); });
        const bool relay = std::any_of(rs.begin(), rs.end(), [](const FrameRecord& r) {
            return r.kind == FrameKind::Rx && r.bytes.size() > 4 && r.bytes[0] == 0 && r.bytes[3] == 43;
        });
        return full && relay;
    }));
    session->SetWork(false);

    const std::vector<std::string> log = fileLines(dir.path() / "log" / "comport4.txt");
    ASSERT_FALSE(log.empty());
    std::size_t fullAnswers = 0, events = 0, relays = 0;
    for (const std::string& line : log) {
        for (const char* clear : {"A1 B2", "B2 C3", "E5 F6", "A1-B2", "E5-F6"})
            EXPECT_EQ(line.find(clear), std::string::npos) << line;
        if (line.find(" 1E 0A ** ** ** ** ** ** 97 98 ") != std::string::npos) ++fullAnswers;
        if (line.find(":событие 05-0E-04-20-01-00-**-**-**-**-**-**-97-98-") != std::string::npos) ++events;
        if (line.find("2B 13 05 01 00 ** ** ** ** ** ** 97 98") != std::string::npos) ++relays;
    }
    EXPECT_GE(fullAnswers, 1u) << "the full code answer, hidden";
    EXPECT_GE(events, 1u) << "the access event, hidden";
    EXPECT_GE(relays, 1u) << "the relay of the access event, hidden";
    if (HasFailure())
        for (const std::string& line : log) std::cerr << "log: " << line << "\n";
}

}  // namespace
