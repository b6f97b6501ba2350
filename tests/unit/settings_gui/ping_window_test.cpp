// The ping check window over a scripted pinger whose pings end only when
// the test lets them: the log it shows, closing refused while pings run,
// the time-out box, and the largest ping reaching the wizard's box. No real
// address is pinged here.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "gui_test_support.h"
#include "platform/icmp_ping.h"
#include "settings/gui/auto_setup_wizard.h"
#include "settings/gui/ipv4_edit.h"
#include "settings/gui/ping_window.h"
#include "gui/prompts.h"

namespace {

using namespace std::chrono_literals;
using settings_gui::PingWindow;
using settings_gui_test::q;

// Replies come from a per-host script, and a host with no entry fails with "no script". After
// hold(), each ping blocks until release() names its host, or gives up after 20 s with "never
// released", so the window can be watched while pings still run. Every call records the timeout it
// was given.
class ScriptedPinger : public platform::IPinger {
public:
    // These and hold() change state without the mutex, so tests call them before any ping starts,
    // as SetUp does; a second call for the same host replaces its entry.
    void answer(const std::string& host, std::uint32_t ms) { replies_[host] = {true, ms, ""}; }
    void fail(const std::string& host, const std::string& error) { replies_[host] = {false, 0, error}; }
    void hold() { holding_ = true; }
    // A release is kept, so every later ping of that host passes straight through; the lock is
    // dropped before notify_all so a woken ping can take it at once.
    void release(const std::string& host) {
        {
            std::lock_guard lock(mutex_);
            released_.insert(host);
        }
        changed_.notify_all();
    }
    platform::PingReply ping(const platform::Ipv4Address& address, std::chrono::milliseconds timeout) override {
        const std::string host = platform::toString(address);
        std::unique_lock lock(mutex_);
        timeouts_.push_back(timeout);
        // The predicate form rechecks released_ after spurious wakeups and returns at once if the
        // host was released before this ping began; wait_for gives up the mutex while waiting, so
        // release() can run.
        if (holding_ && !changed_.wait_for(lock, 20s, [&] { return released_.count(host) != 0; })) {
            return {false, 0, "never released"};
        }
        const auto it = replies_.find(host);
        return it != replies_.end() ? it->second : platform::PingReply{false, 0, "no script"};
    }
    std::vector<std::chrono::milliseconds> timeouts() {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }

private:
    std::map<std::string, platform::PingReply> replies_;
    bool holding_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> released_;
    std::vector<std::chrono::milliseconds> timeouts_;
};

// Runs the event loop until `done` (or a generous deadline: false).
bool waitUntil(const std::function<bool()>& done) {
    // Events are pumped in slices of at most 10 ms so results posted from ping threads reach the
    // window; the 1 ms sleep keeps the loop from spinning.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

QStringList logLines(PingWindow& window) {
    return window.findChild<QPlainTextEdit*>("memoLog")->toPlainText().split(QLatin1Char('\n'));
}

void clickCheck(PingWindow& window) { window.findChild<QPushButton*>("btnCheck")->click(); }

// The whole log after one check of the three scripted hosts released in order: two heading lines,
// one line per result, then the passes, the failures, and the line naming the largest successful
// ping, 40 from 127.0.0.13.
const QStringList kMixedLog = {
    q("Выполняеся Ping до указанныхх адресов."),
    q("Пожалуйста, дождитесь операции..."),
    q("Успешно Host: 127.0.0.11  Ping = 12"),
    q("Неудачно Host: 127.0.0.12  Error: Превышен интервал ожидания ответа"),
    q("Успешно Host: 127.0.0.13  Ping = 40"),
    q(""),
    q("Проверка окончена. Результаты"),
    q("Успешная проверка:"),
    q("Host: 127.0.0.11  Ping = 12"),
    q("Host: 127.0.0.13  Ping = 40"),
    q("Проверку не прошли:"),
    q("Host: 127.0.0.12  Error: Превышен интервал ожидания ответа"),
    q(""),
    q("Максимальный пинг = 40 будет перенесен в соответствующее поле масетра автонастройки"),
};

class PingWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        pinger.answer("127.0.0.11", 12);
        pinger.fail("127.0.0.12", "Превышен интервал ожидания ответа");
        pinger.answer("127.0.0.13", 40);
    }
    ScriptedPinger pinger;
};

TEST_F(PingWindowTest, ResultsArriveInTheLogAndClosingWaitsForTheLastOne) {
    // Holding before the window exists makes every ping wait, so the running state can be checked.
    pinger.hold();
    PingWindow window(pinger);
    EXPECT_EQ(window.windowTitle(), q("Проверка пинга адресов"));
    window.SetIpList({q("127.0.0.11:4001"), q("127.0.0.12:4001"), q("127.0.0.13:4001"), q("127.0.0.11:4002")});
    auto* hosts = window.findChild<QListWidget*>("lstIPs");
    ASSERT_EQ(hosts->count(), 3);
    EXPECT_EQ(hosts->item(0)->text(), q("127.0.0.11"));
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(window.FmaxPingtime(), 30u);

    clickCheck(window);
    auto* progress = window.findChild<QProgressBar*>("progressBar");
    // With three hosts the bar is expected at maximum 6 and already at 3 before any ping has
    // answered.
    EXPECT_EQ(progress->maximum(), 6);
    EXPECT_EQ(progress->value(), 3);
    EXPECT_FALSE(window.findChild<QPushButton*>("btnCheck")->isEnabled());
    // Every way of closing is refused while a ping runs.
    EXPECT_FALSE(window.close());
    // reject() is the dialog's other way out; processEvents lets any queued hide run before
    // visibility is checked.
    window.reject();
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible());

    const char* order[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
    for (std::size_t i = 0; i < 3; ++i) {
        pinger.release(order[i]);
        ASSERT_TRUE(waitUntil([&] { return logLines(window).size() >= static_cast<qsizetype>(3 + i); }));
        // Closing stays refused until the last result; after it the test waits on running()
        // instead, since the summary comes after the third result line.
        if (i < 2) {
            EXPECT_FALSE(window.close());
            EXPECT_TRUE(window.isVisible());
        }
    }
    ASSERT_TRUE(waitUntil([&] { return !window.running(); }));
    EXPECT_EQ(logLines(window), kMixedLog);
    EXPECT_EQ(progress->value(), 0);
    EXPECT_EQ(window.FmaxPingtime(), 40u);
    EXPECT_TRUE(window.findChild<QPushButton*>("btnCheck")->isEnabled());
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());

    // Shown again: the old log is gone and nothing was checked yet.
    window.show();
    EXPECT_EQ(window.findChild<QPlainTextEdit*>("memoLog")->toPlainText(), q(""));
    EXPECT_EQ(window.FmaxPingtime(), 30u);
    window.close();
}

TEST_F(PingWindowTest, TimeOutBoxTakesDigitsAndGovernsThePings) {
    PingWindow window(pinger);
    window.SetIpList({q("127.0.0.11:4001")});
    window.show();
    auto* box = window.findChild<QLineEdit*>("edTimeOut");
    // The box starts at 4000 ms and takes at most 6 characters.
    EXPECT_EQ(box->text(), q("4000"));
    EXPECT_EQ(box->maxLength(), 6);
    box->clear();
    for (const QChar c : q("15x00")) {
        // Key events carrying only text go through the box's input filtering as typing would, so
        // the x is dropped and 1500 is left.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(box, &press);
    }
    EXPECT_EQ(box->text(), q("1500"));
    clickCheck(window);
    ASSERT_TRUE(waitUntil([&] { return !window.running(); }));
    box->clear();  // an empty box means the default again
    clickCheck(window);
    ASSERT_TRUE(waitUntil([&] { return !window.running(); }));
    // One host per check, so one timeout per check: 1500 from the typed box, then 4000 from the
    // emptied one.
    EXPECT_EQ(pinger.timeouts(), (std::vector<std::chrono::milliseconds>{1500ms, 4000ms}));
    window.close();
}

// The wizard's "Проверка" through the real modal window: the check runs,
// the window is closed once it is over, and the largest ping lands in the
// wizard's box and in its result.
TEST_F(PingWindowTest, LargestPingReachesTheWizard) {
    gui::ScriptedPrompts prompts;
    settings_gui::AutoSetupWizard wizard(prompts, pinger);
    wizard.prepareShow();
    // The port is typed once; the later two clicks rely on the box still holding 4001.
    wizard.findChild<settings_gui::Ipv4Edit*>("edQ5100Ip")->setText(q("127.0.0.11"));
    wizard.findChild<QLineEdit*>("edQ5100Port")->setText(q("4001"));
    wizard.findChild<QPushButton*>("btnAddIp")->click();
    wizard.findChild<settings_gui::Ipv4Edit*>("edQ5100Ip")->setText(q("127.0.0.12"));
    wizard.findChild<QPushButton*>("btnAddIp")->click();
    wizard.findChild<settings_gui::Ipv4Edit*>("edQ5100Ip")->setText(q("127.0.0.13"));
    wizard.findChild<QPushButton*>("btnAddIp")->click();

    PingWindow& window = wizard.pingWindow();
    // The button opens the window modally and returns only when it closes, so a timer drives it
    // from inside that loop: the first tick that finds it visible starts the check, a later tick
    // closes it once running() is false.
    QTimer poll;
    bool started = false;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!window.isVisible()) return;
        if (!started) {
            started = true;
            clickCheck(window);
        } else if (!window.running()) {
            window.close();
        }
    });
    poll.start(5);
    // Should the check never end, the modal loop still ends.
    QTimer::singleShot(20000, &window, [&] { window.done(QDialog::Rejected); });
    // Blocks in the modal loop until the poll timer or the 20 s fallback closes the window.
    wizard.findChild<QPushButton*>("btnCheckPing")->click();
    poll.stop();

    ASSERT_TRUE(started);
    EXPECT_FALSE(window.running());
    // The largest ping of the check, 40, lands in the box and in the wizard's result.
    EXPECT_EQ(wizard.findChild<QLineEdit*>("edVirtMaxPing")->text(), q("40"));
    EXPECT_EQ(wizard.FQ5100Ethernet_MaxPing(), 40u);
    EXPECT_TRUE(logLines(window).endsWith(kMixedLog.back()));
    EXPECT_TRUE(logLines(window).contains(q("Host: 127.0.0.12  Error: Превышен интервал ожидания ответа")));
}

TEST_F(PingWindowTest, WizardGetsThirtyWhenNothingAnswersOrNothingWasChecked) {
    gui::ScriptedPrompts prompts;
    settings_gui::AutoSetupWizard wizard(prompts, pinger);
    wizard.prepareShow();
    auto* ping = wizard.findChild<QLineEdit*>("edVirtMaxPing");
    wizard.findChild<settings_gui::Ipv4Edit*>("edQ5100Ip")->setText(q("127.0.0.12"));
    wizard.findChild<QLineEdit*>("edQ5100Port")->setText(q("4001"));
    wizard.findChild<QPushButton*>("btnAddIp")->click();

    // Closed without "Проверить".
    ping->setText(q("55"));
    // The runner replaces the modal run; this one closes without checking, and the 55 in the box
    // turns into the default 30.
    wizard.setPingWindowRunner([](PingWindow& window) {
        window.show();
        window.close();
    });
    wizard.findChild<QPushButton*>("btnCheckPing")->click();
    EXPECT_EQ(ping->text(), q("30"));

    // Checked, and the only converter failed.
    ping->setText(q("55"));
    wizard.setPingWindowRunner([](PingWindow& window) {
        window.show();
        clickCheck(window);
        // A failing ASSERT here returns only from the lambda; the checks after the click still
        // run.
        ASSERT_TRUE(waitUntil([&] { return !window.running(); }));
        window.close();
    });
    wizard.findChild<QPushButton*>("btnCheckPing")->click();
    EXPECT_EQ(ping->text(), q("30"));
    EXPECT_EQ(logLines(wizard.pingWindow()).back(),
              q("Все адреса не прошли проверку! Максимальный пинг устанавливается по умолчанию = 30 и будет "
                "перенесен в соответствующее поле масетра автонастройки"));
}

}  // namespace
