/*
 * Tests SettingsStore, which holds dword and string values under case-insensitive key paths and
 * saves them to a text file of [key path] sections with name=dword: or name=sz: lines. Each
 * fixture test uses a file in its own temporary folder. Most checks run on both the object that
 * wrote and a fresh object that reads the file back, and slurp gives the raw text to wellFormed
 * and to the line checks. Batches apply several changes as one all-or-nothing step. Two objects,
 * several threads and forked processes share one file, and a writer killed mid-batch must leave
 * only whole snapshots. Failures show up as false or empty results, with the reason in lastError.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/cp1251.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/temp_store.h"

namespace fs = std::filesystem;
using platform::SettingsStore;

namespace {

// The backslash-separated key path that most tests use.
constexpr const char* kRs = "SOFTWARE\\PEXAM\\TERAL\\RS";

using testutil::ScopedEnv;

// The store file in a temporary folder, named in TERAL_SETTINGS_STORE; the
// tests open it themselves.
class SettingsStoreTest : public ::testing::Test {
protected:
    // slurp and put bypass the store, to inspect the written text or to plant hand-made file
    // content.
    std::string slurp() const { return testutil::readFile(file_); }
    void put(const std::string& text) const { testutil::writeFile(file_, text); }

    // tmp_ must stay declared before dir_ and file_: members initialise in declaration order, and
    // both take their paths from it.
    const testutil::TempStore tmp_{"settings-store"};
    const fs::path dir_ = tmp_.path();
    const fs::path file_ = tmp_.storeFile();
};

// Every line of a store file is blank, a comment, a section or a value line
// of one of the two kinds, and the file ends with a line end.
::testing::AssertionResult wellFormed(const std::string& text) {
    if (text.empty()) return ::testing::AssertionFailure() << "empty file";
    if (text.back() != '\n') return ::testing::AssertionFailure() << "no final line end";
    // The writer must therefore escape raw bytes 0x80 to 0xFF that do not form UTF-8.
    if (!platform::cp1251::isValidUtf8(text)) return ::testing::AssertionFailure() << "not UTF-8";
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (line.empty() || line[0] == ';') continue;
        // A section line needs only its brackets here; what lies between them is not checked.
        if (line.front() == '[' && line.back() == ']') continue;
        // Only the first '=' splits name from value, so any '=' in a name must be escaped. A raw
        // name a=b with dword 1 would give a=b=dword:1, whose text after the first '=' starts with
        // b and fails this check.
        const auto eq = line.find('=');
        if (eq != std::string::npos &&
            (line.compare(eq + 1, 6, "dword:") == 0 || line.compare(eq + 1, 3, "sz:") == 0))
            continue;
        return ::testing::AssertionFailure() << "line " << number << " is broken: " << line;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(SettingsStoreTest, MissingFileReadsAsEmpty) {
    // Reading a missing file is no error. Every query is empty or absent, and the file is still
    // not created.
    const SettingsStore store(file_);
    EXPECT_FALSE(store.keyExists(kRs));
    EXPECT_FALSE(store.valueExists(kRs, "PortBaud"));
    EXPECT_EQ(store.readDword(kRs, "PortBaud"), std::nullopt);
    EXPECT_TRUE(store.subkeys("").empty());
    EXPECT_TRUE(store.valueNames(kRs).empty());
    EXPECT_FALSE(store.lastError());
    EXPECT_FALSE(fs::exists(file_));  // reading creates nothing
}

TEST_F(SettingsStoreTest, DefaultPathFollowsTheEnvironment) {
    // With TERAL_SETTINGS_STORE set, both the static default and a default-constructed store use
    // it.
    EXPECT_EQ(SettingsStore::defaultPath(), file_);
    EXPECT_EQ(SettingsStore().path(), file_);

    // An existing machine-wide folder changes which path wins, so the fallback checks below cannot
    // hold on such a machine.
    if (fs::exists("/var/lib/pexam")) GTEST_SKIP() << "the machine-wide store folder exists here";
    ScopedEnv noStore("TERAL_SETTINGS_STORE", nullptr);
    {
        // With the variable removed, XDG_CONFIG_HOME comes next: /xdg/conf gives
        // /xdg/conf/pexam/settings-store.ini.
        ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/conf");
        EXPECT_EQ(SettingsStore::defaultPath(), fs::path("/xdg/conf/pexam/settings-store.ini"));
    }
    ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
    // Without XDG_CONFIG_HOME, the path falls back to .config under HOME.
    ScopedEnv home("HOME", "/home/op");
    EXPECT_EQ(SettingsStore::defaultPath(), fs::path("/home/op/.config/pexam/settings-store.ini"));
}

TEST_F(SettingsStoreTest, NamesMatchInAnyCaseAndKeepTheirFirstSpelling) {
    SettingsStore store(file_);
    ASSERT_TRUE(store.writeDword("SOFTWARE\\PEXAM\\Teral\\RS", "PortBaud", 9600));
    ASSERT_TRUE(store.writeDword("software/pexam/TERAL/rs/", "PORTBAUD", 19200));
    ASSERT_TRUE(store.writeString("Software\\Pexam\\TERAL\\RS\\port3", "WorkType", "ObmenComPort"));

    const SettingsStore fresh(file_);
    for (const SettingsStore* s : {static_cast<const SettingsStore*>(&store), &fresh}) {
        // Leading, doubled and trailing separators are ignored in lookups too.
        EXPECT_EQ(s->readDword("\\SOFTWARE\\\\PEXAM\\TERAL\\RS\\", "portbaud"), 19200u);
        EXPECT_EQ(s->valueNames("SOFTWARE/PEXAM/TERAL/RS"), std::vector<std::string>{"PortBaud"});
        EXPECT_EQ(s->subkeys("SOFTWARE\\PEXAM"), std::vector<std::string>{"Teral"});
        EXPECT_EQ(s->subkeys("software\\pexam\\teral\\rs"), std::vector<std::string>{"port3"});
    }
    const std::string text = slurp();
    EXPECT_NE(text.find("[SOFTWARE\\PEXAM\\Teral\\RS]\nPortBaud=dword:19200\n"), std::string::npos)
        << text;
    // The child key is written under its parents' first spelling, although it was created as
    // Software\Pexam\TERAL.
    EXPECT_NE(text.find("[SOFTWARE\\PEXAM\\Teral\\RS\\port3]\n"), std::string::npos) << text;
    EXPECT_TRUE(wellFormed(text));
}

TEST_F(SettingsStoreTest, EveryByteOfAStringValueRoundTrips) {
    std::string all;
    // The string holds bytes 0x01 to 0xFF. The file must still pass wellFormed, so control and
    // high bytes are escaped, and a fresh reader must undo each escape exactly.
    for (int b = 0x01; b <= 0xFF; ++b) all += static_cast<char>(b);
    // The length 7 keeps the inner NULs. Backslash, x, 4, 1 must come back as those four
    // characters, so backslashes are escaped as well. The empty string must read back as empty,
    // not as missing.
    const std::string samples[] = {
        all,
        std::string("\0inner\0", 7),
        "  leading and trailing  ",
        "ends with backslash\\",
        "\\x41 is not an escape here",
        "Пример ;#[]= текста",
        "",
    };
    SettingsStore store(file_);
    for (std::size_t i = 0; i < std::size(samples); ++i)
        ASSERT_TRUE(store.writeString(kRs, "v" + std::to_string(i), samples[i]));

    const std::string text = slurp();
    EXPECT_TRUE(wellFormed(text)) << text;
    const SettingsStore fresh(file_);
    for (std::size_t i = 0; i < std::size(samples); ++i)
        EXPECT_EQ(fresh.readString(kRs, "v" + std::to_string(i)), samples[i]) << "sample " << i;
}

TEST_F(SettingsStoreTest, ValueNamesThatLookLikeStructureRoundTrip) {
    // Each name would break a plain line format: an '=', brackets, line ends, comment marks, outer
    // spaces. valueNames must list them back in written order, and the root must keep SOFTWARE as
    // its only subkey, so no name turned into a section.
    const std::string names[] = {
        "",  // the key's default value
        "a=b", "[Section]", "x]", "line\nbreak", "cr\rhere", "tab\there",
        ";comment", "#hash", " padded ", "back\\slash", "=", "Имя",
    };
    SettingsStore store(file_);
    for (std::size_t i = 0; i < std::size(names); ++i)
        ASSERT_TRUE(store.writeDword(kRs, names[i], static_cast<std::uint32_t>(i)));

    const std::string text = slurp();
    EXPECT_TRUE(wellFormed(text)) << text;
    const SettingsStore fresh(file_);
    EXPECT_EQ(fresh.valueNames(kRs), std::vector<std::string>(std::begin(names), std::end(names)));
    EXPECT_EQ(fresh.subkeys(""), std::vector<std::string>{"SOFTWARE"});  // nothing injected
    for (std::size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(fresh.readDword(kRs, names[i]), i) << '"' << names[i] << '"';
}

TEST_F(SettingsStoreTest, ValueOfTheOtherKindCountsAsMissing) {
    SettingsStore store(file_);
    ASSERT_TRUE(store.writeDword(kRs, "SmartPI", 1));
    // A dword read as a string is absent, but it still exists as a value.
    EXPECT_EQ(store.readString(kRs, "SmartPI"), std::nullopt);
    EXPECT_TRUE(store.valueExists(kRs, "smartpi"));  // presence counts either kind
    EXPECT_EQ(store.valueKind(kRs, "SmartPI"), SettingsStore::ValueKind::Dword);

    // Writing a string under the same name in other case replaces the dword and keeps the spelling
    // SmartPI. The empty string reads back as empty.
    ASSERT_TRUE(store.writeString(kRs, "SMARTPI", ""));
    EXPECT_EQ(store.readDword(kRs, "SmartPI"), std::nullopt);
    EXPECT_EQ(store.readString(kRs, "SmartPI"), "");
    EXPECT_EQ(store.valueNames(kRs), std::vector<std::string>{"SmartPI"});
}

TEST_F(SettingsStoreTest, DwordsCoverTheWholeUnsignedRange) {
    SettingsStore store(file_);
    // The cases straddle the signed limit (2147483647 and 2147483648) and go up to 4294967295,
    // each read back by a fresh object.
    for (const std::uint32_t v : {0u, 1u, 2147483647u, 2147483648u, 4294967295u}) {
        ASSERT_TRUE(store.writeDword(kRs, "v", v));
        EXPECT_EQ(SettingsStore(file_).readDword(kRs, "v"), v);
    }
    // The all-ones dword is -1 only after the caller's signed cast. The stored form is unsigned,
    // and a dword:-1 line is rejected on reading.
    EXPECT_EQ(static_cast<std::int32_t>(*store.readDword(kRs, "v")), -1);
}

TEST_F(SettingsStoreTest, SubkeysComeInStoredOrderOnce) {
    SettingsStore store(file_);
    SettingsStore::Batch batch;
    // PORT3 is named twice, once directly and once as the parent of PORT3\ETHERNETIP, and
    // Prog_Settings only as an ancestor of Deep\Deeper. subkeys lists each direct child once, in
    // order of first appearance.
    batch.writeDword(std::string(kRs) + "\\PORT3", "PortBaud", 1)
        .createKey(std::string(kRs) + "\\PORT1")
        .writeString(std::string(kRs) + "\\ETHERNETIP", "ETHERNETIP0", "10.0.0.1:40000")
        .writeString(std::string(kRs) + "\\PORT3\\ETHERNETIP", "ETHERNETIP0", "10.0.0.2:40000")
        .createKey(std::string(kRs) + "\\Prog_Settings\\Deep\\Deeper")
        .writeDword(std::string(kRs) + "\\PORT12", "PortBaud", 2);
    std::error_code ec;
    ASSERT_TRUE(store.apply(batch, ec)) << ec.message();

    const std::vector<std::string> expected{"PORT3", "PORT1", "ETHERNETIP", "Prog_Settings",
                                            "PORT12"};
    EXPECT_EQ(store.subkeys(kRs), expected);
    EXPECT_EQ(SettingsStore(file_).subkeys(kRs), expected);
    EXPECT_EQ(store.subkeys(std::string(kRs) + "\\prog_settings"), std::vector<std::string>{"Deep"});

    // Keys with only keys below them exist, without values of their own.
    EXPECT_TRUE(store.keyExists("SOFTWARE"));
    EXPECT_TRUE(store.keyExists(std::string(kRs) + "\\Prog_Settings\\Deep"));
    EXPECT_TRUE(store.valueNames("SOFTWARE").empty());
    EXPECT_FALSE(store.keyExists(std::string(kRs) + "\\PORT"));  // a prefix is no key
}

TEST_F(SettingsStoreTest, DeleteKeyTakesItsSubtreeAndNothingElse) {
    SettingsStore store(file_);
    SettingsStore::Batch batch;
    batch.writeDword(std::string(kRs) + "\\PORT1", "PortBaud", 1)
        .writeString(std::string(kRs) + "\\PORT1\\ETHERNETIP", "ETHERNETIP0", "a")
        .createKey(std::string(kRs) + "\\PORT1\\ETHERNETIP\\X")
        .writeDword(std::string(kRs) + "\\PORT12", "PortBaud", 12)
        .writeDword(kRs, "PortBaud", 0);
    std::error_code ec;
    ASSERT_TRUE(store.apply(batch, ec)) << ec.message();

    // The path uses / separators, lower case and a trailing separator. It removes PORT1 with
    // ETHERNETIP and X below it, but not PORT12, whose name merely starts the same way.
    ASSERT_TRUE(store.deleteKey(std::string(kRs) + "/port1/"));
    const SettingsStore fresh(file_);
    for (const SettingsStore* s : {static_cast<const SettingsStore*>(&store), &fresh}) {
        EXPECT_FALSE(s->keyExists(std::string(kRs) + "\\PORT1"));
        EXPECT_FALSE(s->keyExists(std::string(kRs) + "\\PORT1\\ETHERNETIP"));
        EXPECT_EQ(s->readDword(std::string(kRs) + "\\PORT12", "PortBaud"), 12u);
        EXPECT_EQ(s->readDword(kRs, "PortBaud"), 0u);
        EXPECT_EQ(s->subkeys(kRs), std::vector<std::string>{"PORT12"});
    }
    EXPECT_TRUE(store.deleteKey(std::string(kRs) + "\\PORT1"));  // already gone: no error
}

TEST_F(SettingsStoreTest, EmptyKeyExistsAndDeletingTheLastValueKeepsIt) {
    SettingsStore store(file_);
    // A created key exists with no values. Deleting the only value of kRs leaves kRs and its child
    // in place.
    ASSERT_TRUE(store.createKey(std::string(kRs) + "\\ETHERNETIP"));
    ASSERT_TRUE(store.writeString(kRs, "PI", "STANDARTPI"));
    ASSERT_TRUE(store.deleteValue(kRs, "pi"));
    ASSERT_TRUE(store.deleteValue(kRs, "pi"));  // already gone: no error

    const SettingsStore fresh(file_);
    EXPECT_TRUE(fresh.keyExists(std::string(kRs) + "\\ETHERNETIP"));
    EXPECT_TRUE(fresh.keyExists(kRs));
    EXPECT_FALSE(fresh.valueExists(kRs, "PI"));
    EXPECT_TRUE(fresh.valueNames(std::string(kRs) + "\\ETHERNETIP").empty());
}

TEST_F(SettingsStoreTest, BadLinesAreSkippedAndTheRestIsRead) {
    // The hand-made content holds one bad line of each sort: a value before any section, dword
    // values below 0 or above 4294967295 or not a number, an unknown kind, the unknown escape \q,
    // a hex escape with one digit, and a line without '='. Each is skipped on its own.
    put("Orphan=dword:1\n"
        "[SOFTWARE\\A]\n"
        "Good=dword:7\n"
        "Negative=dword:-1\n"
        "TooBig=dword:4294967296\n"
        "NotANumber=dword:12x\n"
        "Unknown=hex:01\n"
        "BadEscape=sz:a\\qb\n"
        "ShortHex=sz:\\x4\n"
        "no equals sign\n"
        "\tSpaced = sz:ok\r\n"
        "good=sz:duplicate loses\n"
        "[SOFTWARE\\Broken\n"
        "Lost=dword:1\n"
        "[Bad\x01Name]\n"
        "AlsoLost=dword:1\n"
        "[]\n"
        "[software\\a]\n"
        "Later=sz:merged\n");
    // Spaced shows that a leading tab, spaces around '=' and a CR are trimmed. good repeats Good
    // in other case, and the earlier line wins, so Good stays dword 7. Broken with no closing
    // bracket, the control byte in Bad and the empty [] are rejected, and their values are dropped
    // rather than added to the key before them. software\a joins SOFTWARE\A, so Later comes third.
    const SettingsStore store(file_);
    EXPECT_EQ(store.valueNames("SOFTWARE\\A"),
              (std::vector<std::string>{"Good", "Spaced", "Later"}));
    EXPECT_EQ(store.readDword("SOFTWARE\\A", "Good"), 7u);
    EXPECT_EQ(store.readString("SOFTWARE\\A", "Spaced"), "ok");
    EXPECT_EQ(store.subkeys("SOFTWARE"), std::vector<std::string>{"A"});
    EXPECT_EQ(store.subkeys(""), std::vector<std::string>{"SOFTWARE"});
}

// A value knows the line of the file it stands on: as a person wrote the
// file (skipped lines and escaped names counted), and as this object wrote
// it (the file is rewritten whole, so every line may move).
TEST_F(SettingsStoreTest, ValuesKnowTheirLineInTheFile) {
    // Lines count from 1 and include the comment and the skipped fourth line. The fifth line names
    // /dev/with space through its \x20 escape. The eighth line reopens the second line's key under
    // another spelling, so the value below it still belongs to that key.
    put("; mapping\n"                               // 1
        "[HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"       // 2
        "/dev/ttyS0=sz:COM1\r\n"                   // 3
        "no equals sign\n"                          // 4
        "/dev/with\\x20space=sz:COM2\n"            // 5
        "[SOFTWARE\\A]\n"                           // 6
        "Good=dword:7\n"                            // 7
        "[hardware/devicemap//serialcomm]\n"       // 8
        "/dev/ttyUSB0=sz:Порт\n");                  // 9
    SettingsStore store(file_);
    const struct {
        const char* key;
        const char* name;
        std::optional<int> expected;
    } read[] = {
        {"HARDWARE\\DEVICEMAP\\SERIALCOMM", "/dev/ttyS0", 3},
        {"hardware\\devicemap\\serialcomm", "/dev/with space", 5},
        {"HARDWARE\\DEVICEMAP\\SERIALCOMM", "/dev/ttyUSB0", 9},
        {"SOFTWARE\\A", "Good", 7},
        {"SOFTWARE\\A", "Missing", std::nullopt},
        {"SOFTWARE\\B", "Good", std::nullopt},
    };
    // A missing value, or a value under a missing key, gives no line.
    for (const auto& c : read) EXPECT_EQ(store.valueLine(c.key, c.name), c.expected) << c.name;

    // Writing an unchanged value leaves the file as it was, and the lines.
    ASSERT_TRUE(store.writeDword("SOFTWARE\\A", "Good", 7));
    EXPECT_EQ(store.valueLine("SOFTWARE\\A", "Good"), 7);

    // A real change rewrites the whole file in the store's own layout.
    ASSERT_TRUE(store.writeDword("SOFTWARE\\A", "New", 1));
    const std::string text = slurp();
    std::istringstream lines(text);
    std::string line;
    // The empty first entry makes byNumber indexed by 1-based line number.
    std::vector<std::string> byNumber{""};
    while (std::getline(lines, line)) byNumber.push_back(line);
    // After the rewrite, each value's line shows it in the store's own form; /dev/with space comes
    // back with a plain space instead of \x20.
    for (const auto& [key, name, spelled] :
         {std::tuple<const char*, const char*, const char*>{"SOFTWARE\\A", "New", "New=dword:1"},
          {"SOFTWARE\\A", "Good", "Good=dword:7"},
          {"HARDWARE\\DEVICEMAP\\SERIALCOMM", "/dev/ttyUSB0", "/dev/ttyUSB0=sz:Порт"},
          {"HARDWARE\\DEVICEMAP\\SERIALCOMM", "/dev/with space", "/dev/with space=sz:COM2"}}) {
        const auto at = store.valueLine(key, name);
        ASSERT_TRUE(at.has_value()) << name;
        ASSERT_LT(static_cast<std::size_t>(*at), byNumber.size()) << name;
        EXPECT_EQ(byNumber[static_cast<std::size_t>(*at)], spelled) << text;
    }
}

TEST_F(SettingsStoreTest, UnusableKeyPathsAreRefused) {
    SettingsStore store(file_);
    // Empty paths, paths of separators only, a control byte, and a byte that is not UTF-8 are all
    // refused with invalid_argument.
    for (const std::string bad : {"", "\\", "//", "A\\B\x01", "A\\\xFF"}) {
        EXPECT_FALSE(store.writeDword(bad, "v", 1)) << '"' << bad << '"';
        EXPECT_EQ(store.lastError(), std::errc::invalid_argument);
    }
    EXPECT_FALSE(store.deleteKey(""));  // never the whole store by accident

    ASSERT_TRUE(store.writeDword("A", "v", 1));
    SettingsStore::Batch batch;
    // v must keep 1 although the first change is valid on its own, because the key of the second
    // change holds a control byte.
    batch.writeDword("A", "v", 2).writeDword("A\\\x02", "w", 3);
    std::error_code ec;
    EXPECT_FALSE(store.apply(batch, ec));
    EXPECT_EQ(ec, std::errc::invalid_argument);
    EXPECT_EQ(store.readDword("A", "v"), 1u);  // all or nothing
}

TEST_F(SettingsStoreTest, BatchAppliesInOrder) {
    SettingsStore store(file_);
    SettingsStore::Batch batch;
    // The steps apply in order, and names match in any case. a is written, then removed as A.
    // Deleting the absent K\Sub is no error. K\Sub is then created with c and removed again as
    // K\SUB. Only b and the child Other remain.
    batch.writeDword("K", "a", 1)
        .writeString("K", "b", "x")
        .deleteValue("K", "A")
        .deleteKey("K\\Sub")
        .writeDword("K\\Sub", "c", 3)
        .deleteKey("K\\SUB")
        .createKey("K\\Other");
    std::error_code ec;
    ASSERT_TRUE(store.apply(batch, ec)) << ec.message();
    EXPECT_EQ(store.valueNames("K"), std::vector<std::string>{"b"});
    EXPECT_EQ(store.subkeys("K"), std::vector<std::string>{"Other"});
    EXPECT_TRUE(store.apply(SettingsStore::Batch(), ec));  // nothing to do is fine
}

TEST_F(SettingsStoreTest, CreatesFolderAndFileWithSharedModes) {
    const fs::path nested = dir_ / "var" / "lib" / "pexam" / "settings-store.ini";
    // A plain create with 0664 under umask 022 would give 0644, so getting 0664 and 0775 shows
    // that the store sets the modes itself. The old umask is restored before any assertion can end
    // the test.
    const mode_t old = ::umask(022);
    SettingsStore store(nested);
    const bool ok = store.writeDword("A", "v", 1);
    ::umask(old);
    ASSERT_TRUE(ok) << store.lastError().message();

    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    // Every folder the store creates, from var down, gets 0775.
    for (const fs::path& folder : {dir_ / "var", dir_ / "var" / "lib", nested.parent_path()}) {
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0775u) << folder;
    }
}

TEST_F(SettingsStoreTest, OtherWritersChangesAreSeenAndKept) {
    SettingsStore first(file_);
    SettingsStore second(file_);
    // Each object keeps a copy in memory, and second must still see what first saved.
    ASSERT_TRUE(first.writeDword(kRs, "A", 1));
    EXPECT_EQ(second.readDword(kRs, "A"), 1u);
    EXPECT_EQ(first.readDword(kRs, "A"), 1u);  // both have a copy in memory now

    // A write by one object must merge with whatever others saved since its last read. After the
    // interleaved writes, both objects see A as 10, B as 2 and C as 3.
    ASSERT_TRUE(second.writeDword(kRs, "B", 2));
    ASSERT_TRUE(first.writeDword(kRs, "C", 3));  // must not drop B
    ASSERT_TRUE(second.writeDword(kRs, "A", 10));
    for (const SettingsStore* s : {&first, &second}) {
        EXPECT_EQ(s->readDword(kRs, "A"), 10u);
        EXPECT_EQ(s->readDword(kRs, "B"), 2u);
        EXPECT_EQ(s->readDword(kRs, "C"), 3u);
    }
}

TEST_F(SettingsStoreTest, UnreadableStoreIsNeverOverwritten) {
    put("[A]\nv=dword:1\n");
    // resize_file pads with zero bytes to one past kMaxFileSize, so the store refuses to read the
    // file.
    fs::resize_file(file_, SettingsStore::kMaxFileSize + 1);
    SettingsStore store(file_);
    EXPECT_FALSE(store.keyExists("A"));
    EXPECT_EQ(store.lastError(), std::errc::file_too_large);
    // Writing is refused too, with the same code, so the oversized file keeps its size.
    EXPECT_FALSE(store.writeDword("A", "w", 2));
    EXPECT_EQ(store.lastError(), std::errc::file_too_large);
    EXPECT_EQ(fs::file_size(file_), SettingsStore::kMaxFileSize + 1);
}

// "T<thread>_<write>", built by appending (an optimised gcc 12 misreads a
// literal joined to temporaries as overlapping copies).
std::string threadValueName(int thread, int write) {
    // For example, thread 2 and write 7 give T2_7.
    std::string name = "T";
    name += std::to_string(thread);
    name += '_';
    name += std::to_string(write);
    return name;
}
TEST_F(SettingsStoreTest, ThreadsSharingOneStoreLoseNothing) {
    SettingsStore store(file_);
    constexpr int kThreads = 4;
    constexpr int kWrites = 25;
    std::vector<std::thread> threads;
    // Four threads each write 25 distinct names, 100 in all, and read T0_0 between writes. A fresh
    // object must find every name with its value.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&store, t] {
            for (int i = 0; i < kWrites; ++i) {
                store.writeDword(kRs, threadValueName(t, i), static_cast<std::uint32_t>(i));
                (void)store.readDword(kRs, "T0_0");
            }
        });
    for (auto& thread : threads) thread.join();

    const SettingsStore fresh(file_);
    EXPECT_EQ(fresh.valueNames(kRs).size(), static_cast<std::size_t>(kThreads * kWrites));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(fresh.readDword(kRs, threadValueName(t, i)),
                      static_cast<std::uint32_t>(i));
}

// Two processes write different values of one key at the same time; the
// last writer wins per value, so neither loses anything.
TEST_F(SettingsStoreTest, ConcurrentProcessesLoseNoValue) {
    constexpr int kWrites = 120;
    int gate[2];
    // The pipe is a start gate: the children block in read until every write end is closed, and
    // then read returns end of file.
    ASSERT_EQ(::pipe(gate), 0);

    std::vector<pid_t> children;
    for (const char* prefix : {"A", "B"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            (void)::read(gate[0], &byte, 1);  // both start when the gate opens
            SettingsStore store(file_);
            for (int i = 0; i < kWrites; ++i) {
                if (!store.writeDword(kRs, prefix + std::to_string(i),
                                      static_cast<std::uint32_t>(i)))
                    ::_exit(2);
                if (!store.writeString(kRs, "Shared", prefix)) ::_exit(3);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // open the gate
    // Each child must have exited normally with status 0.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    const SettingsStore store(file_);
    // 120 names per child plus the one Shared value make 241.
    EXPECT_EQ(store.valueNames(kRs).size(), static_cast<std::size_t>(2 * kWrites + 1));
    for (const char* prefix : {"A", "B"})
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(store.readDword(kRs, prefix + std::to_string(i)),
                      static_cast<std::uint32_t>(i))
                << prefix << i;
    const auto shared = store.readString(kRs, "Shared");
    // Both children write Shared, and whichever wrote last wins.
    EXPECT_TRUE(shared == "A" || shared == "B");
    EXPECT_TRUE(wellFormed(slurp()));
}

// Kills and reaps a child process however the test ends.
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) : pid_(pid) {}
    // Copying is deleted so that only one guard kills and reaps a given child.
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        // pid_ is -1 after killAndReap, so the destructor does nothing for a child that is already
        // reaped.
        if (pid_ > 0) killAndReap();
    }
    // The wait status of the killed child.
    int killAndReap() {
        int status = 0;
        ::kill(pid_, SIGKILL);
        // waitpid is retried when a signal interrupts it, so the killed child is still collected.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

// One snapshot of the file holds one whole batch of the writer below: a
// Generation value and `values` string values all carrying that generation.
::testing::AssertionResult holdsCompleteBatch(const std::string& text, int values,
                                              const std::string& filler) {
    // The text must first be well formed.
    if (auto formed = wellFormed(text); !formed) return formed;
    const std::string generationTag = "Generation=dword:";
    // The leading line end makes Generation match only at the start of a line.
    const auto at = text.find("\n" + generationTag);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "no generation";
    const auto start = at + 1 + generationTag.size();
    const std::string generation = text.substr(start, text.find('\n', start) - start);
    // Each value must be the generation and the filler, right after =sz: and ending the line. For
    // generation 5, =sz:5 cannot match a value of generation 15, because =sz: must come just
    // before the 5, nor a longer value, because the line end must follow the filler.
    const std::string expected = "=sz:" + generation + filler + "\n";
    int found = 0;
    for (std::size_t pos = text.find(expected); pos != std::string::npos;
         pos = text.find(expected, pos + 1))
        ++found;
    // Fewer values of this generation than values means the snapshot holds a torn batch.
    if (found != values)
        return ::testing::AssertionFailure()
               << found << " of " << values << " values of generation " << generation;
    return ::testing::AssertionSuccess();
}

// A writer killed at random moments, in the middle of big batches, never
// leaves a torn file: every batch is there completely or not at all. The
// parent also reads the file without the lock while the writer runs, as a
// program that ignores the lock would.
TEST_F(SettingsStoreTest, KilledWriterNeverLeavesATornFile) {
    constexpr int kValues = 400;
    const std::string filler(100, 'x');
    // The fixed seed gives the same kill moments on every run.
    std::mt19937 random(4242);

    for (int round = 0; round < 12; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SettingsStore store(file_);
            // The child never leaves this loop on its own. It keeps applying batches with rising
            // generations until it is killed, and exits with 2 only if a batch fails.
            for (std::uint32_t generation = 1;; ++generation) {
                SettingsStore::Batch batch;
                batch.deleteKey("Big");  // the whole subtree is rewritten each time
                for (int i = 0; i < kValues; ++i) {
                    std::string name = "V";
                    name += std::to_string(i);
                    std::string value = std::to_string(generation);
                    value += filler;
                    batch.writeString("Big\\Values", name, value);
                }
                // Generation is part of the same batch. Since a batch lands whole, the Generation
                // in a snapshot tells which 400 values must be there.
                batch.writeDword("Big", "Generation", generation);
                std::error_code ec;
                if (!store.apply(batch, ec)) ::_exit(2);
            }
        }
        ChildGuard child(pid);

        // Random kill moments; the loop only decides when to kill, nothing
        // is asserted about time.
        const auto killAt = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(
                                std::uniform_int_distribution<int>(5, 80)(random));
        // Until the kill moment, the parent reads the raw file without the store and without its
        // lock. Every snapshot it gets must hold one whole batch.
        while (std::chrono::steady_clock::now() < killAt) {
            std::ifstream in(file_, std::ios::binary);
            if (!in.is_open()) continue;  // before the first rename
            std::ostringstream snapshot;
            snapshot << in.rdbuf();
            ASSERT_TRUE(holdsCompleteBatch(snapshot.str(), kValues, filler)) << "round " << round;
        }
        // A normal exit would mean the child stopped on its own, so the wait status must show the
        // kill signal.
        const int status = child.killAndReap();
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed on its own, status " << status;

        if (!fs::exists(file_)) continue;  // killed before its first rename
        ASSERT_TRUE(holdsCompleteBatch(slurp(), kValues, filler)) << "round " << round;
        // Besides the raw text, a store reading the killed writer's last file must find all 400
        // values of one generation.
        const SettingsStore store(file_);
        const auto generation = store.readDword("Big", "Generation");
        ASSERT_TRUE(generation.has_value()) << "round " << round;
        const std::string expected = std::to_string(*generation) + filler;
        const auto names = store.valueNames("Big\\Values");
        ASSERT_EQ(names.size(), static_cast<std::size_t>(kValues)) << "round " << round;
        for (const auto& name : names)
            ASSERT_EQ(store.readString("Big\\Values", name), expected) << name;
    }

    // The next transaction clears the temporary files the killed writers left.
    SettingsStore store(file_);
    ASSERT_TRUE(store.writeDword("Big", "Done", 1));
    std::vector<std::string> entries;
    // Only the store file and its lock file may remain; any leftover temporary file would make the
    // comparison fail.
    for (const auto& e : fs::directory_iterator(dir_)) entries.push_back(e.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"settings-store.ini", "settings-store.ini.lock"}));
}

TEST_F(SettingsStoreTest, ReadOnlyStoreFailsWithoutThrowing) {
    SettingsStore store(file_);
    ASSERT_TRUE(store.writeDword("A", "v", 1));
    ASSERT_EQ(::chmod(file_.c_str(), 0444), 0);
    // Under rights that bypass file modes, the write would succeed, so the test is skipped.
    if (::access(file_.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore 0444";
    // The failed write returns false with permission_denied, and the stored value stays 1.
    EXPECT_FALSE(store.writeDword("A", "v", 2));
    EXPECT_EQ(store.lastError(), std::errc::permission_denied);
    EXPECT_EQ(store.readDword("A", "v"), 1u);
}

}  // namespace
