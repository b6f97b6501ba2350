// The queued search of all addresses on a real session against the line
// simulator: every address polled once, in order, and the owner told of
// each with its progress. Each silent address costs a whole answer wait, so
// only a handful are left without a device: the first two, one in the
// middle, the last.

#include <algorithm>
#include <array>
#include <cstdint>

#include "support/session_line.h"

namespace {

using namespace session_line;

struct Progress {
    std::int64_t address;
    int type;
    int version;
    int state;
    int position;
};

// The addresses without a device: the first position, a silent one right
// after a silent one, the middle and the last position of the sweep.
constexpr std::array<std::uint8_t, 4> kSilent = {1, 2, 64, 127};

bool isSilent(int address) { return std::find(kSilent.begin(), kSilent.end(), address) != kSilent.end(); }

class SearchAll : public SessionLineTest {};

TEST_F(SearchAll, EveryAddressIsPolledOnceAndReportedWithItsProgress) {
    // Devices at every address but the silent ones: most polls are
    // answered, so the sweep stays short.
    std::vector<teral_sim::DeviceConfig> devices;
    for (std::uint8_t a = 1; a <= 127; ++a)
        if (!isSilent(a)) devices.push_back(device(a));
    start(devices, false);
    // Each address is asked once: the answer wait must outlast a loaded
    // machine's delays, or an answering device counts as silent.
    session->TimeoutConstant = 400;
    std::vector<Progress> progress;
    session->OnProgressSearchDevice = [&](std::int64_t address, int type, int version, int state, int position) {
        std::lock_guard lock(mutex);
        progress.push_back({address, type, version, state, position});
        changed.notify_all();
    };
    session->SetWork(true);
    const auto mark = sim->log().lastSeq();
    EXPECT_EQ(session->SearchAllDevices(), 127);
    {
        std::unique_lock lock(mutex);
        // The callback, then the report that follows it.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(50), [&] {
            return progress.size() >= 127 &&
                   std::count_if(messages.begin(), messages.end(), [](const auto& m) {
                       return m.message == protocol::kMsgSearchProgress;
                   }) >= 127;
        }));
    }
    session->SetWork(false);

    std::lock_guard lock(mutex);
    ASSERT_EQ(progress.size(), 127u);
    for (int a = 1; a <= 127; ++a) {
        const Progress& p = progress[static_cast<std::size_t>(a - 1)];
        SCOPED_TRACE(a);
        EXPECT_EQ(p.address, (std::int64_t{4} << 24) | (std::int64_t{a} << 8));
        EXPECT_EQ(p.state, isSilent(a) ? 0 : 1);
        EXPECT_EQ(p.position, static_cast<int>(std::lround(a * 100.0 / 127.0)));
        EXPECT_EQ(p.type, 128) << "polled, not identified";
    }
    EXPECT_EQ(progress.back().position, 100);
    std::size_t reports = 0;
    for (const auto& m : messages) reports += m.message == protocol::kMsgSearchProgress;
    EXPECT_EQ(reports, 127u);
    EXPECT_EQ(session->commands.CmdCount.load(), 0);
    // Once each: a silent address is not asked again.
    for (std::uint8_t a : kSilent) {
        EXPECT_EQ(count(mark, [a](const teral_sim::FrameRecord& r) { return isRx(r, a); }), 1u) << int(a);
    }
}

}  // namespace
