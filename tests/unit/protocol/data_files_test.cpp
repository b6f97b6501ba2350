/*
 * Tests loading of the protocol data files. One is an INI [Models] section that maps type codes to
 * model names. The other is a text table of exactly 256 hex byte values for the console. A broken
 * or missing file falls back to its built-in table as a whole, and the error text is the file
 * path, then ":line:" where a line applies, then a message. loadProtocolData gathers one error per
 * failed file. The paths come from the settings file, or else from defaultDataDir(), which the
 * TERAL_DATA_DIR environment variable overrides.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "protocol/data_files.h"
#include "support/temp_dir.h"

namespace protocol {
namespace {

namespace fs = std::filesystem;

// `count` values (i % 10, every other one with 0x), 16 per line after a
// comment line.
std::string substText(int count, const std::string& extra = {}) {
    std::string s = "# table\n";
    // Odd values get a 0x prefix so that both forms are parsed. Value i is the digit i % 10, which
    // has the same value in hex and decimal, so entry 255 reads as 5. A newline follows every 16th
    // value.
    for (int i = 0; i < count; ++i) s += (i % 2 ? "0x" : "") + std::to_string(i % 10) + (i % 16 == 15 ? "\n" : " ");
    return s + extra;
}

// Each test gets its own temporary folder. write() stores a file there and returns its path.
class DataFiles : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path p = dir / name;
        testutil::writeFile(p, text);
        return p;
    }
    // tmp must stay declared before dir, because members are set up in declaration order and dir
    // is read from tmp.
    const testutil::TempDir tmp{"teral-data"};
    const fs::path dir = tmp.path();
};

// gtest only evaluates the streamed errors.front() when the check fails, and then the list is not
// empty.
TEST(ShippedDataFiles, LoadWithoutErrors) {
    const ProtocolDataLoad load = loadProtocolData(TERAL_DATA_DIR);
    EXPECT_TRUE(load.errors.empty()) << load.errors.front();
    ASSERT_NE(load.data.models.name(4), nullptr);
    EXPECT_EQ(*load.data.models.name(4), "Прибор 4");
    EXPECT_EQ(load.data.models.size(), DeviceModels::builtIn().size());
    // The placeholder file and the built-in fallback are the same table, so
    // a site without the file still talks to the simulator.
    EXPECT_EQ(load.data.subst.Subst, builtInConsoleSubstTable().Subst);
}

TEST_F(DataFiles, ModelsFromAFile) {
    // The file has a UTF-8 BOM, a ';' comment and another section whose key 1 must be ignored. Its
    // section header is written in lower case, and its keys and names have spaces and \r around
    // them that are trimmed. Code 300 shows that codes above 255 are allowed.
    const auto p = write("m.ini", "\xEF\xBB\xBF; names\n[Other]\n1 = ignored\n[models]\n 7 = Пульт А \r\n300=Блок\n");
    const DeviceModelsLoad r = loadDeviceModels(p);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(*r.models.name(7), "Пульт А");
    EXPECT_EQ(*r.models.name(300), "Блок");
    EXPECT_EQ(r.models.name(1), nullptr);
    EXPECT_EQ(r.models.size(), 2u);
}

struct BrokenIni {
    const char* name;
    const char* text;
    const char* where;  // expected in the error text
};

// Keeps test names readable.
void PrintTo(const BrokenIni& c, std::ostream* os) { *os << c.name; }

class BrokenModels : public DataFiles, public ::testing::WithParamInterface<BrokenIni> {};

// A single bad line throws away the whole file. The result has the full built-in size, not just
// the lines read before the error.
TEST_P(BrokenModels, FallBackToBuiltInAndSayWhere) {
    const auto p = write("m.ini", GetParam().text);
    const DeviceModelsLoad r = loadDeviceModels(p);
    EXPECT_NE(r.error.find(p.string() + GetParam().where), std::string::npos) << r.error;
    EXPECT_EQ(r.models.size(), DeviceModels::builtIn().size());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenModels,
    ::testing::Values(BrokenIni{"CodeNotANumber", "[Models]\n1 = A\nx = B\n", ":3: type code 'x'"},
                      BrokenIni{"CodeTooLarge", "[Models]\n65536 = A\n", ":2: type code '65536'"},
                      BrokenIni{"Duplicate", "[Models]\n1 = A\n\n1 = B\n", ":4: type code 1 given twice"},
                      BrokenIni{"NoName", "[Models]\n1 =\n", ":2: type code 1 has no model name"},
                      BrokenIni{"NotKeyValue", "[Models]\nPribor\n", ":2: expected"},
                      BrokenIni{"BadUtf8", "[Models]\n1 = \xC0\xAF\n", ":2: model name is not valid UTF-8"},
                      BrokenIni{"OpenSection", "[Models\n", ":1: section"},
                      BrokenIni{"NoSection", "; nothing\n", ": no [Models] section"}),
    [](const auto& info) { return std::string(info.param.name); });

// The trailing comment line after the 256 values must be accepted.
TEST_F(DataFiles, SubstTableFromAFile) {
    const auto p = write("s.txt", substText(256, "# trailing comment\n"));
    const ConsoleSubstLoad r = loadConsoleSubstTable(p);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.table.Subst[0], 0);
    EXPECT_EQ(r.table.Subst[1], 1);
    EXPECT_EQ(r.table.Subst[255], 5);
}

struct BrokenSubst {
    const char* name;
    std::string text;
    std::string where;
};

// Keeps test names readable.
void PrintTo(const BrokenSubst& c, std::ostream* os) { *os << c.name; }

class BrokenSubstTable : public DataFiles, public ::testing::WithParamInterface<BrokenSubst> {};

TEST_P(BrokenSubstTable, FallBackToBuiltInAndSayWhere) {
    const auto p = write("s.txt", GetParam().text);
    const ConsoleSubstLoad r = loadConsoleSubstTable(p);
    EXPECT_NE(r.error.find(p.string() + GetParam().where), std::string::npos) << r.error;
    EXPECT_EQ(r.table.Subst, builtInConsoleSubstTable().Subst);
}

// Errors about the count of values have no line number. A token with more than two digits, such as
// '100', is not a byte.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenSubstTable,
    ::testing::Values(BrokenSubst{"TooFew", substText(255), ": 255 values, exactly 256 needed"},
                      // Line 1 is the comment, 16 values per line: value 257 is on line 18.
                      BrokenSubst{"TooMany", substText(257), ":18: more than 256 values"},
                      BrokenSubst{"NotHex", "00 01\n02 G1\n", ":2: 'G1' is not a hexadecimal byte"},
                      BrokenSubst{"ThreeDigits", "100\n", ":1: '100' is not a hexadecimal byte"},
                      BrokenSubst{"Empty", "", ": 0 values"}),
    [](const auto& info) { return std::string(info.param.name); });

// The errors come in a fixed order: the models file first, then the table.
TEST_F(DataFiles, MissingFilesFallBackWithOneErrorEach) {
    const ProtocolDataLoad load = loadProtocolData(dir / "absent");
    ASSERT_EQ(load.errors.size(), 2u);
    EXPECT_NE(load.errors[0].find(kDeviceModelsFile), std::string::npos);
    EXPECT_NE(load.errors[1].find(kConsoleSubstFile), std::string::npos);
    EXPECT_EQ(load.data.models.size(), DeviceModels::builtIn().size());
    EXPECT_EQ(load.data.subst.Subst, builtInConsoleSubstTable().Subst);
}

// A minimal settings file for the path lookup.
class SettingsFile final : public common::CConfigFile {
public:
    using CConfigFile::CConfigFile;
    void WriteDefaultConfig() override {}
};

// Without settings, both paths are file names in the default folder. A relative name in the
// settings resolves against the folder of the settings file, and an absolute one stays as it is.
TEST_F(DataFiles, PathsComeFromTheSettings) {
    const ProtocolDataPaths none = protocolDataPaths(nullptr);
    EXPECT_EQ(none.models, defaultDataDir() / kDeviceModelsFile);
    EXPECT_EQ(none.subst, defaultDataDir() / kConsoleSubstFile);

    write("models-here.ini", "[Models]\n4 = Местный прибор\n");
    SettingsFile settings(dir / "Driver.ini", false);
    settings.WriteString(kProtocolDataSection, kDeviceModelsKey, "models-here.ini");
    settings.WriteString(kProtocolDataSection, kConsoleSubstKey, "/nonexistent/table.txt");
    const ProtocolDataPaths paths = protocolDataPaths(&settings);
    EXPECT_EQ(paths.models, dir / "models-here.ini");
    EXPECT_EQ(paths.subst, fs::path("/nonexistent/table.txt"));

    const ProtocolDataLoad load = loadProtocolData(paths);
    // The two files fall back independently, so a bad table does not stop the models from loading.
    ASSERT_EQ(load.errors.size(), 1u);  // the table fell back, the models loaded
    EXPECT_NE(load.errors[0].find("/nonexistent/table.txt"), std::string::npos);
    ASSERT_NE(load.data.models.name(4), nullptr);
    EXPECT_EQ(*load.data.models.name(4), "Местный прибор");
}

// Restores TERAL_DATA_DIR as it was.
class DataDirVariable : public ::testing::Test {
protected:
    // SetUp saves the variable only if it is set, so TearDown can either put it back or remove it.
    void SetUp() override {
        if (const char* v = getenv("TERAL_DATA_DIR")) saved = v;
    }
    void TearDown() override {
        if (saved)
            setenv("TERAL_DATA_DIR", saved->c_str(), 1);
        else
            unsetenv("TERAL_DATA_DIR");
    }
    std::optional<std::string> saved;
};

// An empty value counts as unset, so both the empty and the unset case give the build-time folder.
TEST_F(DataDirVariable, OverridesTheBuildTimeFolder) {
    setenv("TERAL_DATA_DIR", "/srv/teral/data", 1);
    EXPECT_EQ(defaultDataDir(), fs::path("/srv/teral/data"));
    setenv("TERAL_DATA_DIR", "", 1);
    EXPECT_EQ(defaultDataDir(), fs::path(TERAL_DATA_DIR));
    unsetenv("TERAL_DATA_DIR");
    EXPECT_EQ(defaultDataDir(), fs::path(TERAL_DATA_DIR));
}

}  // namespace
}  // namespace protocol
