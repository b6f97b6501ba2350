/*
 * Gives named getters and setters over the keys of teral.ini, built on CConfigFile. Each getter
 * reads one [section] key through ReadString, ReadBool or ReadInteger and returns the default
 * written beside it when the key is absent; each setter writes the same section and key.
 * TeralFilePath::startup reads the folder pairs here, a location value and its ...LocationType
 * text, to place the program's folders.
 */
#pragma once
// CTeralConfig: the product-wide teral.ini shared by every program.
// Getters read with the product defaults; setters write through.

#include <string>

#include "common/config_file.h"

namespace common {

class CTeralConfig : public CConfigFile {
public:
    using CConfigFile::CConfigFile;

    // [BufPth] BufDir, empty by default; TeralFilePath::startup uses it as the temporary folder
    // when TMPLocationType is "default", and falls back to the program's temp/ when it is empty.
    std::string InternalBufDir() const { return ReadString("BufPth", "BufDir", ""); }
    void setInternalBufDir(const std::string& v) { WriteString("BufPth", "BufDir", v); }

    std::string ConfLocation() const { return ReadString("Path", "ConfLocation", ""); }
    void setConfLocation(const std::string& v) { WriteString("Path", "ConfLocation", v); }
    // Every ...LocationType getter defaults to "default", which locationTypeFromText maps to
    // LocationType::Default; that type ignores the paired location value, so the Windows-style
    // defaults of DataLocation, LangLocation and TMPLocation are never used as paths when both
    // keys are absent.
    std::string ConfLocationType() const { return ReadString("Path", "ConfLocationType", "default"); }
    void setConfLocationType(const std::string& v) { WriteString("Path", "ConfLocationType", v); }

    std::string CSOIp() const { return ReadString("SrvLog", "SrvAddr", "127.0.0.1"); }
    void setCSOIp(const std::string& v) { WriteString("SrvLog", "SrvAddr", v); }

    std::string DataLocation() const { return ReadString("Path", "DataLocation", ".\\Data\\"); }
    void setDataLocation(const std::string& v) { WriteString("Path", "DataLocation", v); }
    std::string DataLocationType() const { return ReadString("Path", "DataLocationType", "default"); }
    void setDataLocationType(const std::string& v) { WriteString("Path", "DataLocationType", v); }

    bool IsFireMode() const { return ReadBool("FireMode", "on", false); }
    void setIsFireMode(bool v) { WriteBool("FireMode", "on", v); }

    std::string LangLocation() const { return ReadString("Path", "LangLocation", ".\\Lang\\"); }
    void setLangLocation(const std::string& v) { WriteString("Path", "LangLocation", v); }
    std::string LangLocationType() const { return ReadString("Path", "LangLocationType", "default"); }
    void setLangLocationType(const std::string& v) { WriteString("Path", "LangLocationType", v); }

    std::string LogLocation() const { return ReadString("Path", "LogLocation", ""); }
    void setLogLocation(const std::string& v) { WriteString("Path", "LogLocation", v); }
    std::string LogLocationType() const { return ReadString("Path", "LogLocationType", "default"); }
    void setLogLocationType(const std::string& v) { WriteString("Path", "LogLocationType", v); }

    std::string TMPLocation() const { return ReadString("Path", "TMPLocation", ".\\TMP\\"); }
    void setTMPLocation(const std::string& v) { WriteString("Path", "TMPLocation", v); }
    std::string TMPLocationType() const { return ReadString("Path", "TMPLocationType", "default"); }
    void setTMPLocationType(const std::string& v) { WriteString("Path", "TMPLocationType", v); }

    std::string XMLLocation() const { return ReadString("Path", "XMLLocation", ""); }
    void setXMLLocation(const std::string& v) { WriteString("Path", "XMLLocation", v); }
    std::string XMLLocationType() const { return ReadString("Path", "XMLLocationType", "default"); }
    void setXMLLocationType(const std::string& v) { WriteString("Path", "XMLLocationType", v); }

    // [Language] ActiveLanguage: 1 Russian, 2 English.
    int ActiveLanguage() const { return ReadInteger("Language", "ActiveLanguage", 1); }

    // Writes nothing, so this class does not fill a missing teral.ini with defaults; the getters'
    // own defaults apply instead.
    void WriteDefaultConfig() override {}
};

}  // namespace common
