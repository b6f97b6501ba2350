#include "driver/core/driver_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "common/screen_log.h"
#include "driver/core/driver_app.h"
#include "driver/core/driver_ini.h"
#include "driver/core/driver_log.h"
#include "driver/core/driver_model.h"
#include "driver/core/tz_line.h"
#include "driver/core/user_access.h"
#include "platform/ascii_text.h"
#include "platform/ini_file.h"
#include "platform/serial_port_names.h"
#include "platform/settings_store.h"
#include "platform/unique_fd.h"
#include "protocol/data_files.h"
#include "protocol/session_settings.h"

namespace driver {
namespace {

constexpr const char* kConnect = "Connect";

class Findings {
public:
    explicit Findings(CheckReport& report) : report_(report) {}
    void error(std::string text) { report_.findings.push_back({CheckFinding::Kind::Error, std::move(text)}); }
    void notice(std::string text) { report_.findings.push_back({CheckFinding::Kind::Notice, std::move(text)}); }

private:
    CheckReport& report_;
};

std::string systemText(int error) { return std::error_code(error, std::system_category()).message(); }

// Whether this machine has `address`: a socket bound to it on a port the
// system picks (the server's own port may be in use by the running driver).
// Empty when it has; otherwise the system's words. Not an address at all:
// the words asio gives for it.
std::string bindProblem(const std::string& address) {
    sockaddr_storage sa{};
    socklen_t len = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        len = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.substr(0, address.find('%')).c_str(), &v6->sin6_addr) == 1) {
        if (address.find('%') != std::string::npos) return {};  // a scoped address: the start will tell
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        len = sizeof(sockaddr_in6);
    } else {
        return systemText(EINVAL);
    }
    const platform::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return systemText(errno);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), len) != 0) return systemText(errno);
    return {};
}

void checkConnect(const platform::IniFile& ini, CheckReport& report, Findings& out) {
    report.serverPort = kDefaultServerPort;
    if (ini.valueExists(kConnect, "Port")) {
        const std::string stored = ini.readString(kConnect, "Port");
        if (const auto parsed = parseServerPort(stored))
            report.serverPort = *parsed;
        else
            out.error("Недопустимое значение [Connect] Port=\"" + stored + "\" " + iniPlace(ini, kConnect, "Port") +
                      " (нужно число 1..65535): используется порт " + std::to_string(kDefaultServerPort) +
                      ", файл не изменяется");
    }
    report.address = ini.readString(kConnect, "Address");
    if (report.address.empty()) {
        // Either no key (the place then names the section's header) or an empty one.
        const bool given = ini.valueExists(kConnect, "Address");
        out.notice(std::string("API открыт на всех адресах компьютера") +
                   (given ? ": [Connect] Address пуст " : ", ") + iniPlace(ini, kConnect, "Address") +
                   "; только этот компьютер: Address=127.0.0.1");
        return;
    }
    const std::string problem = bindProblem(report.address);
    if (!problem.empty())
        out.error("Не удалось открыть порт сервера " + std::to_string(report.serverPort) + " на адресе " +
                  report.address + " ([Connect] Address " + iniPlace(ini, kConnect, "Address") + "): " + problem);
}

void checkLimits(const platform::IniFile& ini, Findings& out) {
    for (const auto& [key, fallback] : {std::pair<const char*, int>{"FirstRequestTimeoutSec", 30},
                                        {"MaxConnectionsPerAddress", 64},
                                        {"RequestMemoryMiB", 128}}) {
        if (ini.readInteger("Server", key, 0) > 0 || !ini.valueExists("Server", key)) continue;
        std::string line = "Недопустимое значение [Server] ";
        line += key;
        line += "=\"";
        line += ini.readString("Server", key);
        line += "\" ";
        line += iniPlace(ini, "Server", key);
        line += " (нужно целое число больше 0): используется ";
        line += std::to_string(fallback);
        out.error(line);
    }
    std::string complaint;
    readClientCommandsPerLine(ini, complaint);
    if (!complaint.empty()) out.error(complaint);
}

void checkSecurity(platform::IniFile& ini, Findings& out) {
    const std::string open = ini.readString("Security", "OpenMethods");
    if (!open.empty()) {
        const std::string_view t = platform::trim(open, platform::kSpaceTab);
        if (!platform::iequals(t, "loggedin") && !platform::iequals(t, "loopback") && !platform::iequals(t, "any"))
            out.error("Недопустимое значение [Security] OpenMethods=\"" + open + "\" " +
                      iniPlace(ini, "Security", "OpenMethods") + " (нужно loggedin, loopback или any): используется "
                      "loggedin");
    }
    UserAccess users(ini);
    if (users.defaultAdminInForce())
        out.notice("Учётная запись admin открыта паролем по умолчанию: задайте ей свой пароль "
                   "(teralctl users passwd admin); " + iniPlace(ini, "Users", "admin"));
}

// Where the store holds a value of the COM port mapping: its file and,
// when the value is there, the line; then the key.
std::string storePlace(const platform::SettingsStore& store, const std::string* name) {
    std::string place = "файл ";
    place += store.path().string();
    if (const auto line = name != nullptr ? store.valueLine(platform::kSerialCommKey, *name) : std::nullopt) {
        place += ", строка ";
        place += std::to_string(*line);
    }
    place += ", ключ ";
    place += platform::kSerialCommKey;
    return place;
}

// The port device of each loaded line, as its session or free port will
// open it: mapped through HARDWARE\DEVICEMAP\SERIALCOMM, else /dev/ttyS<n-1>.
// Only looked at, never opened: the running driver may hold it.
void checkPorts(const DriverModel& model, const platform::SettingsStore& store, Findings& out) {
    for (const std::string& device : store.valueNames(platform::kSerialCommKey)) {
        const auto name = store.readString(platform::kSerialCommKey, device);
        if (!name || !platform::comPortNumber(*name))
            out.error("Хранилище настроек: " + storePlace(store, &device) + ": значение " + device + "=\"" +
                      name.value_or("") + "\" не является именем порта (нужно COM<номер>), не используется");
    }
    for (const auto& line : model.lines()) {
        const int port = line->Port();
        if (line->LineType() == kLineTeral &&
            protocol::readPortWorkType(store, port) == protocol::TObmenType::ObmenEthernet)
            continue;  // through the Ethernet converters: no device of its own
        const std::string path = platform::comPortDevicePath(store, port);
        std::string why;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            why = systemText(errno);
        else if (!S_ISCHR(st.st_mode))
            why = "not a serial device";
        if (why.empty()) continue;
        // The value that maps this port, found as comPortDevicePath() finds it.
        std::string com = "COM";
        com += std::to_string(port);
        bool mapped = false;
        for (const std::string& device : store.valueNames(platform::kSerialCommKey)) {
            const auto name = store.readString(platform::kSerialCommKey, device);
            if (name && platform::comPortNumber(*name) == port && device == path) {
                mapped = true;
                break;
            }
        }
        std::string said = "Не удалось открыть порт ";
        said += com;
        said += " (";
        said += path;
        said += "): ";
        said += why;
        said += " (линия из файла ";
        said += line->LineFile.string();
        said += "; ";
        if (mapped) {
            said += "порт сопоставлен устройству в хранилище настроек: ";
            said += storePlace(store, &path);
        } else {
            said += "в хранилище настроек нет сопоставления ";
            said += com;
            said += " устройству, взят /dev/ttyS<номер-1>: ";
            said += storePlace(store, nullptr);
        }
        said += ")";
        out.error(said);
    }
}

// A line the model logs while loading, with the place in Driver.ini added
// where it names none of its own: the [Templates] or [Lines] key that lists
// a file that is not there, the missing [Templates] section, the line a
// message about COM<n> comes from. A place in a template or line file is
// already the exact one and stays as it is.
std::string withIniPlace(const platform::IniFile& ini, const std::string& text) {
    if (text.find("файл ") != std::string::npos && text.find(", строка ") != std::string::npos) return text;
    if (text == "В файле Driver.ini отсутствуют шаблоны устройств")
        return text + " (файл " + ini.path().string() + ", раздела [Templates] нет)";
    constexpr std::string_view kTemplateFailed = "Ошибка загрузки шаблона: ";
    if (text.starts_with(kTemplateFailed)) {
        for (const std::string& key : ini.keys("Templates")) {
            const std::string name = ini.readString("Templates", key);
            if (text.compare(kTemplateFailed.size(), name.size() + 1, name + ":") == 0)
                return text + " ([Templates] " + key + " " + iniPlace(ini, "Templates", key) + ")";
        }
        return text;
    }
    // The first "COM<n>" names the line.
    for (std::size_t at = text.find("COM"); at != std::string::npos; at = text.find("COM", at + 1)) {
        int port = 0;
        std::size_t end = at + 3;
        while (end < text.size() && end < at + 6 && text[end] >= '0' && text[end] <= '9')
            port = port * 10 + (text[end++] - '0');
        if (end == at + 3) continue;
        std::string key = "Line";
        key += std::to_string(port);
        if (!ini.valueExists("Lines", key)) return text;
        return text + " ([Lines] " + key + " " + iniPlace(ini, "Lines", key) + ")";
    }
    return text;
}

}  // namespace

std::size_t CheckReport::errors() const {
    std::size_t n = 0;
    for (const auto& f : findings)
        if (f.kind == CheckFinding::Kind::Error) ++n;
    return n;
}

std::string CheckReport::summary() const {
    if (const std::size_t n = errors(); n > 0) return "Найдено ошибок: " + std::to_string(n);
    std::string s = "Ошибок нет: шаблонов ";
    s += std::to_string(templates);
    s += ", линий ";
    s += std::to_string(lines);
    s += " (устройств ";
    s += std::to_string(devices);
    s += "), API на ";
    s += address.empty() ? std::string("всех адресах") : address;
    s += ":";
    s += std::to_string(serverPort);
    s += ", файлы данных ";
    s += dataFolder.string();
    return s;
}

CheckReport checkConfiguration(const std::filesystem::path& baseFolder, const platform::SettingsStore& store,
                               const std::filesystem::path& dataFolder) {
    CheckReport report;
    report.dataFolder = dataFolder;
    Findings out(report);

    platform::IniFile ini(baseFolder / kDriverIniName);
    if (const std::error_code ec = ini.loadError())
        out.error("Не удалось прочитать файл " + ini.path().string() + ": " + ec.message());
    else if (!ini.exists())
        out.notice("Нет файла " + ini.path().string() + ": драйвер начнёт с настроек по умолчанию");

    checkConnect(ini, report, out);
    checkLimits(ini, out);
    checkSecurity(ini, out);

    if (const std::error_code ec = store.lastError())
        out.error("Хранилище настроек " + store.path().string() + " не читается: " + ec.message());

    for (const std::string& e : protocol::loadProtocolData(dataFolder).errors) out.error("Файл данных: " + e);

    // Templates and lines through the model a start uses, without a runtime
    // (nothing starts) and without writing GUIDs back; its log lines are the
    // findings.
    common::ScreenLog screen;
    screen.setTimeStamps(false);
    const int subscription = screen.subscribe([&out, &ini](const common::ScreenLogLine& line) {
        if (line.color == kColorError) out.error(withIniPlace(ini, line.text));
        else if (line.color == kColorNotice) out.notice(withIniPlace(ini, line.text));
    });
    {
        DriverModel model(baseFolder, ini, nullptr, DriverLog(&screen));
        model.setWriteCompletedFiles(false);
        model.load();
        report.templates = model.templates().size();
        report.lines = model.lines().size();
        for (const auto& line : model.lines()) report.devices += line->DeviceList.size();
        checkPorts(model, store, out);
    }
    screen.unsubscribe(subscription);
    return report;
}

}  // namespace driver
