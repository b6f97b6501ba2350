/*
 * Checks IniFile against files written into a temporary folder per test: how text is read, how
 * values are converted, and how saving keeps order, spelling, comments and untouched lines. A
 * typical test writes raw bytes with put, builds an IniFile on the path, reads or changes values,
 * then compares the file with slurp or reloads it through saveAndReload. Further tests cover
 * refused names, the line each section and key came from, and how save behaves with permissions,
 * read-only files and oversized files.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using platform::IniFile;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // put and slurp move whole file text in and out, so tests can compare the saved file exactly,
    // line ends and all.
    void put(const std::string& bytes) const { testutil::writeFile(file_, bytes); }
    std::string slurp() const { return testutil::readFile(file_); }
    // A failed save is recorded with EXPECT, not ASSERT, so the test goes on. The returned IniFile
    // is a fresh load of the path, so it holds only what reached the file.
    IniFile saveAndReload(IniFile& ini) const {
        std::error_code ec;
        EXPECT_TRUE(ini.save(ec)) << ec.message();
        return IniFile(file_);
    }

    // Members initialise in declaration order, so tmp_ exists before dir_ and file_ are taken from
    // it. Moving tmp_ below them would read a folder that does not exist yet.
    const testutil::TempDir tmp_{"ini-file"};
    const fs::path dir_ = tmp_.path();
    const fs::path file_ = dir_ / "teral.ini";
};

struct ReadCase {
    const char* what;
    std::string content;
    const char* section;
    const char* key;
    const char* expected;  // nullptr: the value does not exist
};

// Makes gtest name a failing parameter by its description instead of dumping the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class IniReadTest : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniReadTest, ReadsAsWindowsDoes) {
    const ReadCase& c = GetParam();
    put(c.content);
    const IniFile ini(file_);
    // valueExists and readString must agree. A missing value yields the default, while a present
    // but empty value yields "", as in the empty-value case.
    EXPECT_EQ(ini.valueExists(c.section, c.key), c.expected != nullptr);
    EXPECT_EQ(ini.readString(c.section, c.key, "<default>"),
              c.expected != nullptr ? c.expected : "<default>");
}

// The cases cover each reading rule. Names compare without case. Both LF and CR LF end a line.
// Spaces are trimmed around names and values. Only the first '=' splits. The first of duplicate
// keys wins. Repeated sections merge. Comment lines and lines without '=' are skipped. A lone CR
// in a value reads as a space. A header missing its ']' starts no section, so the key stays in A.
// UTF-8 (with or without BOM) and cp1251 bytes are both read.
INSTANTIATE_TEST_SUITE_P(
    Lines, IniReadTest,
    ::testing::Values(
        ReadCase{"section and key in other case", "[Path]\nDataLocation=D\n", "PATH", "datalocation", "D"},
        ReadCase{"CR LF line ends", "[A]\r\nk=v\r\nk2=w\r\n", "A", "k", "v"},
        ReadCase{"whitespace trimmed", "  [ A ]  \n  key  =  some value  \n", "A", "key", "some value"},
        ReadCase{"equals inside the value", "[A]\nk=a=b\n", "A", "k", "a=b"},
        ReadCase{"empty value exists", "[A]\nk=\n", "A", "k", ""},
        ReadCase{"first duplicate wins", "[A]\nk=first\nK=second\n", "A", "k", "first"},
        ReadCase{"repeated section merges", "[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n", "A", "z", "3"},
        ReadCase{"semicolon comment", "[A]\n;k=v\n", "A", ";k", nullptr},
        ReadCase{"hash comment", "[A]\n# k=v\n", "A", "# k", nullptr},
        ReadCase{"line without equals", "[A]\njunk\nk=v\n", "A", "junk", nullptr},
        ReadCase{"key before any section", "k=v\n[A]\n", "A", "k", nullptr},
        ReadCase{"no final line end", "[A]\nk=v", "A", "k", "v"},
        ReadCase{"text after the bracket", "[A] ; note\nk=v\n", "A", "k", "v"},
        ReadCase{"lone CR inside a value", "[A]\nk=a\rb\n", "A", "k", "a b"},
        ReadCase{"unterminated header is no section", "[A]\n[B\nk=v\n", "A", "k", "v"},
        ReadCase{"UTF-8 text", "[Путь]\nКлюч=значение\n", "Путь", "Ключ", "значение"},
        ReadCase{"UTF-8 BOM", "\xEF\xBB\xBF[A]\nk=v\n", "A", "k", "v"},
        ReadCase{"cp1251 bytes",
                 "[\xD1\xE5\xEA\xF6\xE8\xFF]\r\n\xCA\xEB\xFE\xF7=\xCF\xF0\xE8\xE2\xE5\xF2\r\n",
                 "Секция", "Ключ", "Привет"}),
    [](const auto& info) {
        // Builds a test name by replacing every non-alphanumeric byte with '_', so "CR LF line
        // ends" becomes CR_LF_line_ends. The unsigned char cast keeps isalnum defined for bytes
        // above 127.
        std::string name;
        for (const char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Each text is read with default 99, so 99 marks a refusal. "0xFFFFFFFF" wraps to -1, but decimal
// 2147483648 and 0x100000000 fall outside int and give the default. "$10" is hex 16. Trailing
// letters, a lone sign or prefix, and a decimal point are refused.
TEST_F(IniFileTest, IntegersParseDecimalAndHexOrGiveTheDefault) {
    const std::pair<const char*, int> cases[] = {
        {"42", 42},           {"-7", -7},          {"+3", 3},
        {" 5 ", 5},           {"0x1F", 31},        {"0X1f", 31},
        {"$10", 16},          {"0xFFFFFFFF", -1},  {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN}, {"2147483648", 99}, {"0x100000000", 99},
        {"", 99},             {"abc", 99},         {"12abc", 99},
        {"0x", 99},           {"-", 99},           {"1.5", 99},
    };
    IniFile ini(file_);
    for (const auto& [text, expected] : cases) {
        // The same key is overwritten for each case, so each read sees only the text just written.
        ini.writeString("N", "v", text);
        EXPECT_EQ(ini.readInteger("N", "v", 99), expected) << '"' << text << '"';
    }
    EXPECT_EQ(ini.readInteger("N", "missing", 99), 99);
}

TEST_F(IniFileTest, BooleansAcceptNumbersAndWords) {
    // nullopt marks text that is no boolean, so readBool must hand back whichever default it gets.
    // The inner loop tries both defaults, which tells a parsed false apart from a fallback.
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"1", true},     {"0", false},    {"-1", true},     {"2", true},
        {"true", true},  {"TRUE", true},  {"False", false}, {"yes", std::nullopt},
        {"", std::nullopt},
    };
    IniFile ini(file_);
    for (const auto& [text, expected] : cases) {
        ini.writeString("B", "v", text);
        for (const bool defaultValue : {false, true})
            EXPECT_EQ(ini.readBool("B", "v", defaultValue), expected.value_or(defaultValue))
                << '"' << text << '"';
    }
    // Booleans are stored as 1 and 0 and integers in plain decimal, as readString shows.
    ini.writeBool("B", "on", true);
    ini.writeBool("B", "off", false);
    EXPECT_EQ(ini.readString("B", "on"), "1");
    EXPECT_EQ(ini.readString("B", "off"), "0");
    ini.writeInteger("B", "n", -12);
    EXPECT_EQ(ini.readString("B", "n"), "-12");
}

// Sections and keys keep the order in which they were first read or added and the spelling they
// first had; "Y" stays "Y" after being written as "y". check runs on the live object and on a
// reloaded copy, so memory and file must agree.
TEST_F(IniFileTest, OrderAndFirstSpellingAreKept) {
    put("[Zeta]\nb=1\na=2\n[alpha]\nY=3\nx=4\n");
    IniFile ini(file_);
    ini.writeString("ALPHA", "y", "changed");
    ini.writeString("alpha", "new", "5");
    ini.writeString("Middle", "k", "v");

    const auto check = [](const IniFile& view) {
        EXPECT_EQ(view.sections(), (std::vector<std::string>{"Zeta", "alpha", "Middle"}));
        EXPECT_EQ(view.keys("Zeta"), (std::vector<std::string>{"b", "a"}));
        EXPECT_EQ(view.keys("ALPHA"), (std::vector<std::string>{"Y", "x", "new"}));
        EXPECT_EQ(view.readString("alpha", "Y"), "changed");
    };
    check(ini);
    check(saveAndReload(ini));
}

// The changed value is rewritten in its own line. The new key goes after the section's last
// non-blank line, ahead of the blank separator. The preamble, comments, the spacing of "Data
// Location = " and the line without '=' all stay as they were, with CR LF ends.
TEST_F(IniFileTest, RewriteKeepsCommentsAndUntouchedLines) {
    put("; product settings\r\n[Path]\r\n# where data lives\r\nData Location = .\\Data\\\r\n"
        "odd line\r\n\r\n[Language]\r\nActiveLanguage=1\r\n");
    IniFile ini(file_);
    ini.writeString("Language", "ActiveLanguage", "2");
    ini.writeString("Path", "Logs", "L");
    std::error_code ec;
    ASSERT_TRUE(ini.save(ec)) << ec.message();
    EXPECT_EQ(slurp(),
              "; product settings\r\n[Path]\r\n# where data lives\r\nData Location = .\\Data\\\r\n"
              "odd line\r\nLogs=L\r\n\r\n[Language]\r\nActiveLanguage=2\r\n");
}

// The BOM read in is not written back, every line ends in CR LF, and a new section is appended
// after one blank line.
TEST_F(IniFileTest, SavesUtf8WithoutBomAndCrLf) {
    put("\xEF\xBB\xBF[A]\nk=v\n");
    IniFile ini(file_);
    ini.writeString("Б", "ключ", "значение");
    std::error_code ec;
    ASSERT_TRUE(ini.save(ec)) << ec.message();
    EXPECT_EQ(slurp(), "[A]\r\nk=v\r\n\r\n[Б]\r\nключ=значение\r\n");
}

// A file read as cp1251 is saved back as UTF-8. Its section is found under its UTF-8 name, and the
// new key joins the end of that section.
TEST_F(IniFileTest, Cp1251FileIsRewrittenAsUtf8) {
    put("[\xCF\xF3\xF2\xFC]\r\nk=\xC4\xE0\xED\xED\xFB\xE5\r\n");  // [Путь] k=Данные
    IniFile ini(file_);
    ini.writeString("Путь", "m", "x");
    std::error_code ec;
    ASSERT_TRUE(ini.save(ec)) << ec.message();
    EXPECT_EQ(slurp(), "[Путь]\r\nk=Данные\r\nm=x\r\n");
}

// The value is accepted, but each CR and LF becomes a space, so CR LF gives two spaces. After
// reload, A is still the only section, so no header line reached the file.
TEST_F(IniFileTest, ValueWithLineBreaksCannotInjectALine) {
    IniFile ini(file_);
    ASSERT_TRUE(ini.writeString("A", "k", "one\r\n[Evil]\ninjected=1"));
    EXPECT_EQ(ini.readString("A", "k"), "one  [Evil] injected=1");
    const IniFile reread = saveAndReload(ini);
    EXPECT_EQ(reread.sections(), std::vector<std::string>{"A"});
    EXPECT_EQ(reread.readString("A", "k"), "one  [Evil] injected=1");
}

// Names that would not read back the same are refused and leave no section behind: empty or blank
// keys, keys holding '=' or starting with ';', '#' or '[', and section names holding ']'.
// Surrounding spaces are not refused but trimmed from section, key and value.
TEST_F(IniFileTest, NamesThatWouldNotReadBackAreRefused) {
    IniFile ini(file_);
    EXPECT_FALSE(ini.writeString("A", "", "v"));
    EXPECT_FALSE(ini.writeString("A", "  ", "v"));
    EXPECT_FALSE(ini.writeString("A", "a=b", "v"));
    EXPECT_FALSE(ini.writeString("A", ";k", "v"));
    EXPECT_FALSE(ini.writeString("A", "#k", "v"));
    EXPECT_FALSE(ini.writeString("A", "[k", "v"));
    EXPECT_FALSE(ini.writeString("A]B", "k", "v"));
    EXPECT_TRUE(ini.sections().empty());

    ASSERT_TRUE(ini.writeString("  Sp ", " key ", "  v  "));
    const IniFile reread = saveAndReload(ini);
    EXPECT_EQ(reread.sections(), std::vector<std::string>{"Sp"});
    EXPECT_EQ(reread.keys("Sp"), std::vector<std::string>{"key"});
    EXPECT_EQ(reread.readString("Sp", "key"), "v");
}

// Deleting a key removes every case variant of it, so K=2 cannot take over as k. Erasing a section
// drops its keys, while a header with no keys still counts as a section.
TEST_F(IniFileTest, EraseSectionAndDeleteKey) {
    put("[A]\nk=1\nK=2\nm=3\n[B]\nx=1\n[C]\n");
    IniFile ini(file_);
    ini.deleteKey("a", "K");
    EXPECT_FALSE(ini.valueExists("A", "k"));  // the duplicate does not come back
    EXPECT_EQ(ini.keys("A"), std::vector<std::string>{"m"});
    ini.eraseSection("b");
    EXPECT_FALSE(ini.sectionExists("B"));
    EXPECT_TRUE(ini.sectionExists("c"));  // an empty section exists

    const IniFile reread = saveAndReload(ini);
    EXPECT_EQ(reread.sections(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(reread.keys("A"), std::vector<std::string>{"m"});

    ini.clear();
    EXPECT_TRUE(ini.sections().empty());
}

// A missing file is no load error: the object starts empty, and updateFile creates the file, after
// which exists() reports it.
TEST_F(IniFileTest, MissingFileStartsEmptyAndExistsAfterSave) {
    IniFile ini(file_);
    EXPECT_FALSE(ini.exists());
    EXPECT_FALSE(ini.loadError());
    EXPECT_EQ(ini.readString("A", "k", "d"), "d");
    ini.writeString("A", "k", "v");
    std::error_code ec;
    ASSERT_TRUE(ini.updateFile(ec)) << ec.message();
    EXPECT_TRUE(ini.exists());
    EXPECT_EQ(slurp(), "[A]\r\nk=v\r\n");
}

// The 0640 mode is set before loading, so the check shows save keeps the mode of the file it
// replaces. The folder listing shows nothing else was left beside it.
TEST_F(IniFileTest, SaveIsAtomicAndKeepsPermissions) {
    put("[A]\nk=v\n");
    ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
    IniFile ini(file_);
    ini.writeString("A", "k", "w");
    std::error_code ec;
    ASSERT_TRUE(ini.save(ec)) << ec.message();

    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(dir_)) entries.push_back(e.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"teral.ini"});  // no temporary file left
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits of st_mode.
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(IniFileTest, ReadOnlyFileFailsToSaveWithoutThrowing) {
    put("[A]\nk=v\n");
    ASSERT_EQ(::chmod(file_.c_str(), 0444), 0);
    // Some rights can write to a 0444 file anyway, so access() decides whether the read-only
    // premise holds before anything is asserted.
    if (::access(file_.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore 0444";

    EXPECT_FALSE(IniFile::isWritable(file_));
    IniFile ini(file_);
    EXPECT_EQ(ini.readString("A", "k"), "v");
    ini.writeString("A", "k", "changed");
    std::error_code ec;
    // save reports failure through its return value and ec, not an exception, and the file keeps
    // its original bytes.
    EXPECT_NO_THROW(EXPECT_FALSE(ini.save(ec)));
    EXPECT_EQ(ec, std::errc::permission_denied);
    EXPECT_EQ(slurp(), "[A]\nk=v\n");
}

// A missing file is judged by its folder: writable when the folder is, false when the folder is
// absent. A path that names a folder is always false.
TEST_F(IniFileTest, IsWritableLooksAtFileAndFolder) {
    EXPECT_TRUE(IniFile::isWritable(file_));  // missing, folder writable
    EXPECT_FALSE(IniFile::isWritable(dir_ / "no-such-folder" / "x.ini"));
    EXPECT_FALSE(IniFile::isWritable(dir_));  // a folder is no INI file
    put("[A]\n");
    EXPECT_TRUE(IniFile::isWritable(file_));
}

// A file one byte over kMaxFileSize is not read, and loadError says file_too_large. save then
// refuses with the same error, so the large file is not replaced by the nearly empty object.
TEST_F(IniFileTest, OversizedFileIsNeitherLoadedNorOverwritten) {
    put("[A]\nk=v\n");
    fs::resize_file(file_, IniFile::kMaxFileSize + 1);  // sparse: costs no disk
    IniFile ini(file_);
    EXPECT_EQ(ini.loadError(), std::errc::file_too_large);
    EXPECT_TRUE(ini.sections().empty());

    ini.writeString("A", "k", "w");
    std::error_code ec;
    EXPECT_FALSE(ini.save(ec));
    EXPECT_EQ(ec, std::errc::file_too_large);
    EXPECT_EQ(fs::file_size(file_), IniFile::kMaxFileSize + 1);
}

// Line numbers count every line of the file as read: the preamble,
// comments, blank lines, CR LF and lone-LF ends alike, a BOM not at all;
// the key read (the first of duplicates) and the first header of a
// repeated section are the ones named.
TEST_F(IniFileTest, SectionsAndKeysKnowTheLineTheyWereReadFrom) {
    put("\xEF\xBB\xBF; settings\r\n"  // 1
        "\r\n"                         // 2
        "[Connect]\r\n"                // 3
        "Port=abc\r\n"                 // 4
        "; Address=1.2.3.4\n"          // 5
        "  address = 127.0.0.1  \n"    // 6
        "port=second\n"                // 7
        "[Server]\n"                   // 8
        "junk\n"                       // 9
        "[connect]\n"                  // 10
        "Extra=1\n"                    // 11
        "[Empty]");                    // 12, no line end
    IniFile ini(file_);
    // Each case names a section, optionally a key, and the 1-based line expected. nullopt is for
    // what was never read as an entry: a line without '=', a missing section or key, and a
    // commented-out key.
    const struct {
        const char* section;
        const char* key;  // nullptr: the section's own line
        std::optional<int> expected;
    } cases[] = {
        {"Connect", nullptr, 3},   {"CONNECT", "Port", 4}, {"Connect", "Address", 6},
        {"Connect", "Extra", 11},  {"Server", nullptr, 8}, {"Empty", nullptr, 12},
        {"Server", "junk", {}},    {"Missing", nullptr, {}}, {"Missing", "k", {}},
        {"Connect", "; Address", {}},
    };
    for (const auto& c : cases) {
        // valueLine serves keys and sectionLine serves headers. Both ignore case in names, as the
        // "CONNECT" row shows.
        const auto line = c.key != nullptr ? ini.valueLine(c.section, c.key) : ini.sectionLine(c.section);
        EXPECT_EQ(line, c.expected) << c.section << ' ' << (c.key != nullptr ? c.key : "(header)");
    }

    // Cp1251 bytes decode without moving a line.
    put("[\xD1\xE5\xEA\xF6\xE8\xFF]\r\n\r\n\xCA\xEB\xFE\xF7=\xCF\xF0\xE8\xE2\xE5\xF2\r\n");
    // load() rereads the path into the same object, so one IniFile serves all three files of this
    // test.
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.valueLine("Секция", "Ключ"), 3);

    // What is made in memory has no line until it is saved and read again;
    // a changed value still names where it was read from.
    put("[A]\nk=v\n");
    ASSERT_TRUE(ini.load());
    ini.writeString("A", "k", "changed");
    ini.writeString("A", "new", "1");
    ini.writeString("B", "x", "1");
    EXPECT_EQ(ini.valueLine("A", "k"), 2);
    EXPECT_EQ(ini.valueLine("A", "new"), std::nullopt);
    EXPECT_EQ(ini.sectionLine("B"), std::nullopt);
    const IniFile reread = saveAndReload(ini);
    EXPECT_EQ(reread.valueLine("A", "new"), 3);
    EXPECT_EQ(reread.sectionLine("B"), 5);  // after the blank line that separates it
    EXPECT_EQ(reread.valueLine("B", "x"), 6);
}

}  // namespace
