// teral-settings run as a program against a temporary store.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp1251.h"
#include "platform/settings_store.h"
#include "settings_test_util.h"

// The program's environment is copied from environ, minus the display variables.
extern char** environ;

using settingstest::kRs;

namespace {

struct RunResult {
    // Stays -1 when the program is killed or dies on a signal.
    int status = -1;  // exit code, -1 when it did not exit normally
    std::string out;
    std::string err;
};

class CliTest : public settingstest::StoreFixture {
protected:
    // Runs the program (environment inherited, the fixture's store included), with a
    // deadline after which it is killed.
    RunResult run(const std::vector<std::string>& args) {
        // Output goes to files that are truncated on every run and read only after the child has
        // exited, so the child cannot stall on a full pipe.
        const auto outFile = dir_ / "out.txt";
        const auto errFile = dir_ / "err.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // argv[0] is the program path, followed by the caller's arguments. data() on each string
        // gives the non-const char* that posix_spawn takes.
        std::vector<std::string> all{TERAL_SETTINGS_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // No display reaches the program: without options it must not open
        // a window, whatever session the tests run in.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
                entry.starts_with("QT_QPA_PLATFORM="))
                continue;
            env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int rc =
            ::posix_spawn(&pid, TERAL_SETTINGS_PROGRAM, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        RunResult result;
        if (rc != 0) {
            ADD_FAILURE() << "posix_spawn: " << rc;
            return result;
        }
        int status = 0;
        // Polls every 10 ms without blocking. Past 60 s the child is killed and reaped, so no
        // zombie remains and the test still gets a result.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "teral-settings did not finish";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        result.out = settingstest::readFile(outFile);
        result.err = settingstest::readFile(errFile);
        return result;
    }
};

TEST_F(CliTest, ShowOnAnEmptyStoreListsDefaultsAndFillsTheStore) {
    const auto r = run({"--show"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[Общие RS]"), std::string::npos);
    EXPECT_NE(r.out.find("[PORT4]"), std::string::npos);
    EXPECT_NE(r.out.find("[TailInUs] - Калибровочный коэффициент (невидимый) = 400"),
              std::string::npos);
    // --show also writes the defaults into the store: PORT4's CmdTotalWriteConstant is 1000
    // afterwards.
    EXPECT_EQ(store().readDword(port(4), "CmdTotalWriteConstant"), 1000u);
}

TEST_F(CliTest, ExportEditImportWritesEveryRecordAndKeepsDriverValues) {
    ASSERT_TRUE(store().writeDword(port(2), "PortBaud", 4800));
    // SearchLostDevices is set before the export so the test can check that the round trip keeps
    // it.
    ASSERT_TRUE(store().writeDword(port(2), "SearchLostDevices", 0));
    const auto file = dir_ / "Settings.json";
    auto r = run({"--export", file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The export file is in CP1251; it is decoded to edit the text, then encoded again before the
    // import.
    std::string json = platform::cp1251::decode(settingstest::readFile(file));
    const std::string from = R"("FPortBaud":"4800")";
    const auto at = json.find(from);
    ASSERT_NE(at, std::string::npos) << json;
    json.replace(at, from.size(), R"("FPortBaud":"115200")");
    settingstest::writeFile(file, platform::cp1251::encode(json));

    r = run({"--import", file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(store().readDword(port(2), "PortBaud"), 115200u);
    EXPECT_EQ(store().readDword(port(2), "SearchLostDevices"), 0u);
}

TEST_F(CliTest, RefusedImportChangesNothingAndSaysWhy) {
    ASSERT_EQ(run({"--show"}).status, 0);
    const std::string before = settingstest::readFile(storeFile_);
    const auto file = dir_ / "hostile.json";
    // A setting name made of parent-directory steps. The import refuses it with status 1, names
    // the field on stderr and leaves the store file byte-identical.
    settingstest::writeFile(file, R"({"Settings":[{"SettingName":"..\\..\\X"}]})");
    const auto r = run({"--import", file.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Ошибка сохранения файла"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"SettingName\""), std::string::npos) << r.err;
    EXPECT_EQ(settingstest::readFile(storeFile_), before);
}

TEST_F(CliTest, CommandLineMistakes) {
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"--export"}, 2},
        {{"--show", "--import", "x.json"}, 2},
        {{"--frobnicate"}, 2},
        {{"--help"}, 0},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args);
        // Usage mistakes, including no arguments at all, exit with 2; --help exits with 0.
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "(none)" : c.args[0]) << "\n" << r.err;
    }
    // None of these runs creates the store file.
    EXPECT_FALSE(std::filesystem::exists(storeFile_)) << "a refused command line touches no store";
}

}  // namespace
