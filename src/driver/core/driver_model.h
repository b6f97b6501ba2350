#pragma once
// DriverModel: the driver's lines and templates, the [Lines] and [Templates]
// lists of Driver.ini, and the plain operations that read and replace them
// (their XML-RPC methods are in api_lines.h).
//
// Folders under the base folder: "Port/" holds the line files
// ("ComPort<n>.xml"), "Template/" the templates. Everything here runs on
// the main thread (the API handlers, the reload, the timers), so nothing is
// locked: a line and its devices are freed only between two of its events.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/driver_log.h"
#include "driver/core/line_runtime.h"
#include "driver/core/tz_line.h"
#include "driver/core/tz_template.h"
#include "platform/ini_file.h"

namespace driver {

class DriverModel {
public:
    static constexpr int kMaxTemplates = 100;

    // `ini` is Driver.ini, shared with the user accounts; `runtime` may be
    // null (a model that starts nothing). Both outlive the model, which
    // stops its lines when destroyed.
    DriverModel(std::filesystem::path baseFolder, platform::IniFile& ini, ILineRuntime* runtime,
                DriverLog log = DriverLog());
    ~DriverModel();
    DriverModel(const DriverModel&) = delete;
    DriverModel& operator=(const DriverModel&) = delete;

    const std::filesystem::path& baseFolder() const noexcept { return base_; }
    std::filesystem::path portFolder() const { return base_ / "Port"; }
    std::filesystem::path templateFolder() const { return base_ / "Template"; }

    // A line file completed with tag GUIDs is written back while loading
    // (the default). Off for a configuration check, which changes no file.
    void setWriteCompletedFiles(bool on) noexcept { writeCompleted_ = on; }

    // Start-up: templates, then lines.
    void load();
    void loadTemplates();
    void loadLines();
    // Stops and frees every line, frees the templates, then loads again.
    void reload();
    // Stops and frees every line and template.
    void clear();

    // Counts every change of the line list that frees lines or devices
    // (load, reload, clear, a line removed). A view keeps ports and
    // addresses, never pointers, and reads them again when this moved.
    std::uint64_t revision() const noexcept { return revision_; }

    const std::vector<std::unique_ptr<TzLine>>& lines() const noexcept { return lines_; }
    const std::vector<std::unique_ptr<TzTemplate>>& templates() const noexcept { return templates_; }
    TzLine* findLine(int port);
    // Stops the line of `port` and takes it out of the model with its free
    // port (its [Lines] entry stays, so a reload brings it back). False when
    // there is no such line. Pointers to the line and its devices die here.
    bool removeLine(int port);

    // Writes each port's line document as Port/ComPort<n>.xml and replaces
    // the [Lines] list of Driver.ini with exactly those ports (the lines
    // running now are not touched; a reload brings the new ones). False
    // when the folder, a file or Driver.ini cannot be written: every file
    // written is then put back as it was and [Lines] is unchanged.
    bool replaceLineFiles(const std::map<int, std::string>& files);
    // The bytes of the line's file as it is on disk now; nothing when it
    // cannot be read.
    std::optional<std::string> lineFileBytes(const TzLine& line) const;

private:
    void loadLineFile(int port, const std::filesystem::path& file);
    TzLine* createLine(int port);

    std::filesystem::path base_;
    platform::IniFile& ini_;
    ILineRuntime* runtime_;
    DriverLog log_;
    std::vector<std::unique_ptr<TzLine>> lines_;  // in port order
    std::vector<std::unique_ptr<TzTemplate>> templates_;
    bool writeCompleted_ = true;
    std::uint64_t revision_ = 0;
};

}  // namespace driver
