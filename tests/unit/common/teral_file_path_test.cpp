/*
 * Checks how TeralFilePath::startup chooses the configuration file and each working folder. It
 * uses a teral.ini beside the program, the install location inputs and an injected environment.
 * Each test builds a Tree: a temporary folder with a "prog/" subfolder and a map standing for the
 * environment, which inputs() turns into StartupInputs. Folders resolved from a configuration file
 * are created on disk; without one nothing is. CTeralConfig defaults, write-through, read-only
 * handling and form placement are checked as well.
 */
#include "common/teral_file_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "common/teral_config.h"
#include "support/temp_dir.h"

namespace {

using namespace common;
using testutil::TempDir;
using testutil::writeFile;

namespace fs = std::filesystem;

struct Tree {
    TempDir tmp;
    // prog is declared after tmp, so it is initialised from the already-created temporary folder.
    std::string prog = tmp.folder() + "prog/";
    std::map<std::string, std::string> env;

    Tree() { fs::create_directories(prog); }

    StartupInputs inputs(const std::string& locationType = "", const std::string& basePath = "") {
        StartupInputs in;
        in.programFolder = prog;
        in.programName = "teral-driver";
        in.hostName = "WS1";
        in.localIp = "10.0.0.7";
        // The lambda captures this, so the inputs must not outlive the Tree, and later changes to
        // env are still seen by startup.
        in.environment = [this](const std::string& n) -> std::optional<std::string> {
            auto it = env.find(n);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        in.installLocationType = locationType;
        in.installBasePath = basePath;
        return in;
    }
};

TEST(TeralFilePath, NoKeyNoFileFallsBackToProgramFolder) {
    Tree t;
    const auto p = TeralFilePath::startup(t.inputs());
    EXPECT_EQ(p.configFilePath(), t.prog + "teral.ini");
    EXPECT_EQ(p.confFolder(), t.prog);
    EXPECT_EQ(p.dataFolder(), t.prog + "Data/");
    EXPECT_EQ(p.langFolder(), t.prog + "Lang/");
    EXPECT_EQ(p.logFolder(), t.prog);
    EXPECT_EQ(p.xmlFolder(), t.prog);
    EXPECT_EQ(p.tempFolder(), t.prog + "temp/");
    EXPECT_EQ(p.activeLanguage(), 1);
    // no configuration file: nothing is created
    EXPECT_FALSE(fs::exists(t.prog + "Data"));
    EXPECT_FALSE(fs::exists(t.prog + "temp"));
    EXPECT_FALSE(fs::exists(t.prog + "teral.ini"));
}

TEST(TeralFilePath, StaticBasePathCopiesTheLocalFile) {
    Tree t;
    // The file uses CRLF lines and Windows separators. The relative DataLocation resolves against
    // the program folder, so "..\shared-data\" lands beside prog.
    writeFile(t.prog + "teral.ini", "[Path]\r\nDataLocationType=static\r\nDataLocation=..\\shared-data\\\r\n");
    const std::string shared = t.tmp.folder() + "Shared/";
    // With a static location type the base path is where teral.ini goes. The local file is copied
    // there and its settings then apply.
    const auto p = TeralFilePath::startup(t.inputs("static", shared));
    EXPECT_EQ(p.configFilePath(), shared + "teral.ini");
    ASSERT_TRUE(fs::exists(shared + "teral.ini"));
    const CTeralConfig copied(shared + "teral.ini", true);
    EXPECT_EQ(copied.DataLocationType(), "static");
    // the copied settings are in force: data resolved and created
    EXPECT_EQ(p.dataFolder(), t.tmp.folder() + "shared-data/");
    EXPECT_TRUE(fs::is_directory(p.dataFolder()));
}

TEST(TeralFilePath, EachLocationType) {
    Tree t;
    t.env["LOGROOT"] = t.tmp.folder() + "envlogs";
    t.env["XDG_DATA_HOME"] = t.tmp.folder() + "xdg";
    writeFile(t.prog + "teral.ini",
              "[Path]\r\n"
              "LogLocationType=pcname\r\nLogLocation=Logs\\\r\n"
              "XMLLocationType=pcip\r\nXMLLocation=xml\r\n"
              "LangLocationType=environment\r\nLangLocation=%LOGROOT%/lang/\r\n"
              "ConfLocationType=user\r\nConfLocation=conf/\r\n"
              "TMPLocationType=static\r\nTMPLocation=.\\TMP\\\r\n"
              "DataLocationType=Static\r\nDataLocation=elsewhere\\\r\n"
              "[Language]\r\nActiveLanguage=2\r\n");
    const auto p = TeralFilePath::startup(t.inputs());
    // pcname appends the host name WS1, and pcip appends the local IP. environment expands
    // %LOGROOT% through the injected lookup. user resolves under XDG_DATA_HOME plus "pexam".
    // static is relative to the program folder.
    EXPECT_EQ(p.logFolder(), t.prog + "Logs/WS1/");
    EXPECT_EQ(p.xmlFolder(), t.prog + "xml/10.0.0.7/");   // separator added
    EXPECT_EQ(p.langFolder(), t.tmp.folder() + "envlogs/lang/");
    EXPECT_EQ(p.confFolder(), t.tmp.folder() + "xdg/pexam/conf/");
    EXPECT_EQ(p.tempFolder(), t.prog + "TMP/");
    // The "elsewhere\" DataLocation is not used here; the result is the default Data folder.
    EXPECT_EQ(p.dataFolder(), t.prog + "Data/");           // "Static" is the default type
    for (const auto& f : {p.logFolder(), p.xmlFolder(), p.langFolder(), p.confFolder(),
                          p.tempFolder(), p.dataFolder()}) {
        EXPECT_TRUE(fs::is_directory(f)) << f;
    }
    EXPECT_EQ(p.activeLanguage(), 2);
    EXPECT_EQ(p.languageCode(), "ENG");
    // programLogFolder adds the program name under the log folder and is created as well.
    EXPECT_EQ(p.programLogFolder(), t.prog + "Logs/WS1/teral-driver/");
    EXPECT_TRUE(fs::is_directory(p.programLogFolder()));
}

TEST(TeralFilePath, DefaultLogFolderAppliesOnlyToTheDefaultType) {
    Tree t;
    // The program-supplied default lacks a trailing separator, which startup adds.
    const std::string own = t.tmp.folder() + "base/Log";  // no trailing separator
    auto in = t.inputs();
    in.defaultLogFolder = own;

    const auto byDefault = TeralFilePath::startup(in);
    EXPECT_EQ(byDefault.logFolder(), own + "/");
    EXPECT_EQ(byDefault.programLogFolder(), own + "/teral-driver/");
    EXPECT_TRUE(fs::is_directory(own + "/teral-driver/"));
    EXPECT_EQ(byDefault.confFolder(), t.prog);  // the other folders stay beside the program
    // The program-named log subfolder is made only under the default log folder, never beside the
    // program.
    EXPECT_FALSE(fs::exists(t.prog + "teral-driver"));

    // A place configured in teral.ini wins over the program's own default.
    writeFile(t.prog + "teral.ini", "[Path]\r\nLogLocationType=static\r\nLogLocation=Logs\\\r\n");
    // Same inputs, but now the ini names a static log location.
    const auto configured = TeralFilePath::startup(in);
    EXPECT_EQ(configured.logFolder(), t.prog + "Logs/");
    EXPECT_EQ(configured.programLogFolder(), t.prog + "Logs/teral-driver/");
}

TEST(TeralFilePath, EnvironmentFailureUsesValueUnexpanded) {
    Tree t;
    writeFile(t.prog + "teral.ini", "[Path]\r\nLogLocationType=environment\r\nLogLocation=%NOPE%\\x\\\r\n");
    const auto p = TeralFilePath::startup(t.inputs());
    // A failed expansion keeps the text as written, "%NOPE%" included, with its backslashes still
    // turned into "/".
    EXPECT_EQ(p.logFolder(), t.prog + "%NOPE%/x/");
}

TEST(TeralFilePath, UnusableConfFolderFallsBackToProgramFolder) {
    Tree t;
    // A regular file named blocker makes any folder path through it impossible to create, which is
    // how these tests force creation failures.
    writeFile(t.tmp.folder() + "blocker", "a file, not a folder");
    writeFile(t.prog + "teral.ini",
              "[Path]\r\nConfLocationType=static\r\nConfLocation=" + t.tmp.folder() + "blocker/conf/\r\n");
    const auto p = TeralFilePath::startup(t.inputs());
    EXPECT_EQ(p.confFolder(), t.prog);
}

TEST(TeralFilePath, UncreatableConfigFolderFallsBackToProgramIni) {
    Tree t;
    writeFile(t.tmp.folder() + "blocker", "x");
    const auto p = TeralFilePath::startup(t.inputs("static", t.tmp.folder() + "blocker/sub/"));
    // An uncreatable install base path leaves the configuration file beside the program.
    EXPECT_EQ(p.configFilePath(), t.prog + "teral.ini");
}

TEST(CTeralConfig, ReadOnlyFileNeverRaises) {
    Tree t;
    const std::string ini = t.prog + "teral.ini";
    writeFile(ini, "[Path]\r\nLogLocation=a\r\n");
    ::chmod(ini.c_str(), 0444);
    // Opened with false, the config still detects the read-only file. Every setter and file
    // operation then does nothing, so both the value and the file bytes stay as written.
    CTeralConfig config(ini, false);
    EXPECT_TRUE(config.readonly());
    EXPECT_NO_THROW({
        config.setLogLocation("b");
        config.setIsFireMode(true);
        config.EraseSection("Path");
        config.Clear();
        config.UpdateFile();
    });
    EXPECT_EQ(config.LogLocation(), "a");
    EXPECT_EQ(testutil::readFile(ini), "[Path]\r\nLogLocation=a\r\n");
    const auto p = TeralFilePath::startup(t.inputs());  // start-up on it works too
    EXPECT_EQ(p.configFilePath(), ini);
}

TEST(CTeralConfig, FailedWriteTurnsReadOnly) {
    Tree t;
    writeFile(t.tmp.folder() + "blocker", "x");
    // The path's parent is a file, so the first write fails. That failure switches the config to
    // read-only, and no file appears.
    CTeralConfig config(t.tmp.folder() + "blocker/teral.ini", false);
    EXPECT_FALSE(config.readonly());
    config.setLogLocation("x");
    EXPECT_TRUE(config.readonly());
    EXPECT_FALSE(config.ConfFileExist());
}

TEST(CTeralConfig, DefaultsAndWriteThrough) {
    Tree t;
    const std::string ini = t.prog + "teral.ini";
    CTeralConfig config(ini, false);
    EXPECT_FALSE(config.ConfFileExist());
    EXPECT_EQ(config.DataLocation(), ".\\Data\\");
    EXPECT_EQ(config.TMPLocation(), ".\\TMP\\");
    EXPECT_EQ(config.CSOIp(), "127.0.0.1");
    EXPECT_EQ(config.ConfLocationType(), "default");
    EXPECT_FALSE(config.IsFireMode());
    // A setter writes through at once: the file exists afterwards and a second reader sees the
    // value.
    config.setLogLocation("Logs\\");
    EXPECT_TRUE(config.ConfFileExist());
    const CTeralConfig again(ini, true);
    EXPECT_EQ(again.LogLocation(), "Logs\\");
}

TEST(CConfigFile, FormPlacementFitsTheScreen) {
    Tree t;
    CTeralConfig config(t.prog + "f.ini", false);
    FormPlacement saved{1900, 50, 400, 300, true, 100, 100};
    // Stored in section WINDOW under key "7" as left, top, width and height joined by backslashes,
    // then -1 for a maximized form.
    config.SaveFormSizeAndPosition(saved, 7);
    EXPECT_EQ(config.ReadString("WINDOW", "7", ""), "1900\\50\\400\\300\\-1");

    FormPlacement form{0, 0, 10, 10, false, 100, 100};
    const ScreenArea area{0, 0, 1920, 1080};
    ASSERT_TRUE(config.LoadFormSizeAndPosition(form, 7, &area));
    // The saved left 1900 plus width 400 overruns the 1920-wide area, so left moves to 1920 - 400
    // = 1520; top and size are kept.
    EXPECT_EQ(form.left, 1520);
    EXPECT_EQ(form.top, 50);
    EXPECT_EQ(form.width, 400);
    EXPECT_TRUE(form.maximized);

    FormPlacement huge{0, 0, 0, 0, false, 100, 100};
    config.WriteString("WINDOW", "8", "-50\\-50\\3000\\2000\\0");
    ASSERT_TRUE(config.LoadFormSizeAndPosition(huge, 8, &area));
    // A form larger than the area is cut to 1920 by 1080, and its negative position moves to 0.
    EXPECT_EQ(huge.left, 0);
    EXPECT_EQ(huge.width, 1920);
    EXPECT_EQ(huge.height, 1080);

    FormPlacement untouched{1, 2, 3, 4, false, 100, 100};
    config.WriteString("WINDOW", "9", "garbage");
    // Unparsable text and an absent key both return false and leave the placement unchanged.
    EXPECT_FALSE(config.LoadFormSizeAndPosition(untouched, 9, &area));
    EXPECT_FALSE(config.LoadFormSizeAndPosition(untouched, 10, &area));
    EXPECT_EQ(untouched.left, 1);

    FormPlacement noMinimum{};
    // A value-initialised FormPlacement makes loading throw std::logic_error.
    EXPECT_THROW(config.LoadFormSizeAndPosition(noMinimum, 7, &area), std::logic_error);
}

}  // namespace
