// teralctl: the field engineer's command line for Teral lines.
//
//   teralctl send --dry-run 1 6 0 1 0 1
//       prints the request as it would go on the wire: checksum appended,
//       protection applied when a session key is given. No port needed.
//   teralctl send --port COM3 1 6 0 13 0 0
//       sends one request and prints the validated answer.
//   teralctl scan --port /dev/ttyUSB0 [--from 1 --to 127]
//       asks every address for its type and version and prints a table.
//   teralctl watch /dev/ttyUSB0 [--from 1 --to 127] [--command 05 06 00 0D 00 00]
//       runs a whole session on the line and prints what it reports as JSON
//       lines (found, lost, returned, false devices, events, command answers).
//   teralctl api watch --url http://127.0.0.1:30800/RPC2 [--user admin]
//       logs in to a running driver and shows its lines, devices and tag
//       values as a table refreshed every --interval (--once: one table).
//   teralctl users list|add|passwd|remove [LOGIN] [--url ...] [--user admin]
//       the driver's accounts through its API (users.h).
//
// A command that logs in takes its password from a prompt on a terminal,
// TERAL_PASSWORD or --password-file (password_input.h); --password stays,
// but puts the password where `ps` shows it.
//
// Port settings: --baud, --tail-us, --pause; otherwise the settings store
// (--settings FILE, else the default store), otherwise the built-in values.

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "api_watch.h"
#include "byte_args.h"
#include "common/string_bytes.h"
#include "line_port.h"
#include "protocol/data_files.h"
#include "protocol/device_protection.h"
#include "protocol/nonce_source.h"
#include "protocol/session_keys.h"
#include "scan.h"
#include "users.h"
#include "watch.h"

namespace {

using teralctl::hex;

// A fixed nonce for reproducible output.
class FixedNonce final : public protocol::NonceSource {
public:
    // Stores the one byte that every nextNonce call returns; main builds this object even without
    // --nonce, but then uses the random source instead.
    explicit FixedNonce(std::uint8_t n) : n_(n) {}
    // Returning the same byte each time makes two runs with the same bytes, keys and --nonce print
    // identical protected output.
    std::uint8_t nextNonce() noexcept override { return n_; }

private:
    std::uint8_t n_;
};

// The numeric port flags land in the caller's plain locals, not in the optional fields; they reach
// PortOptions only through applyPortOptions, so an absent flag leaves its optional empty and
// LinePort falls back to the settings store.
void addPortOptions(CLI::App* cmd, teralctl::PortOptions& o, std::uint32_t& baud, int& tailUs, int& pauseMs) {
    cmd->add_option("-p,--port", o.port, "Порт: COM3, \\\\.\\COM12 или путь устройства (/dev/ttyUSB0)");
    // CLI11 checks the ranges while parsing, so an out-of-range value ends the parse with an error
    // before any command runs.
    cmd->add_option("--baud", baud, "Скорость, бод (иначе из хранилища настроек, иначе 9600)")->check(CLI::Range(50, 4000000));
    cmd->add_option("--tail-us", tailUs, "Удержание передачи после кадра, мкс (TailInUS)")->check(CLI::Range(0, 1000000));
    cmd->add_option("--pause", pauseMs, "Пауза перед обменом, мс (PauseFromSession)")->check(CLI::Range(0, 60000));
    cmd->add_option("--settings", o.settingsFile, "Файл хранилища настроек");
    cmd->add_flag("-v,--verbose", o.verbose, "Журнал обмена в stderr");
}

void applyPortOptions(CLI::App* cmd, teralctl::PortOptions& o, std::uint32_t baud, int tailUs, int pauseMs) {
    if (cmd->count("--baud")) o.baud = baud;
    if (cmd->count("--tail-us")) o.tailUs = tailUs;
    if (cmd->count("--pause")) o.pauseMs = pauseMs;
}

// Each argument is ADDRESS=KEY, parsed with base 0, so "12=0x00FF", "0x0C=255" and octal "014=255"
// all give Keys[12] = 255. A repeated address keeps its last key. At the first bad argument it
// prints an error and returns false, leaving earlier keys already stored.
bool parseKeys(const std::vector<std::string>& keyArgs, protocol::SessionKeys& keys) {
    for (const auto& k : keyArgs) {
        const auto eq = k.find('=');
        char* end1 = nullptr;
        char* end2 = nullptr;
        const std::string a = eq == std::string::npos ? k : k.substr(0, eq);
        // Without '=' the key text is empty, and the check below rejects the argument.
        const std::string v = eq == std::string::npos ? std::string{} : k.substr(eq + 1);
        const unsigned long addr = std::strtoul(a.c_str(), &end1, 0);
        const unsigned long key = std::strtoul(v.c_str(), &end2, 0);
        // Both end pointers must reach the terminator, so trailing text such as "5x=1" fails; "-1"
        // fails too, because strtoul wraps it to a value above either limit.
        if (a.empty() || v.empty() || *end1 != '\0' || *end2 != '\0' || addr > 127 || key > 0xFFFF) {
            std::cerr << "teralctl: неверный ключ \"" << k << "\" (нужно АДРЕС=КЛЮЧ, адрес 0..127)\n";
            return false;
        }
        // The range check above keeps the index within 0..127 and the key within 16 bits, so the
        // cast drops nothing.
        keys.Keys[addr] = static_cast<std::uint16_t>(key);
    }
    return true;
}

// Where the driver is and who logs in: the options `api watch` and
// `users` share. `password` stays empty unless --password is given.
struct LoginArgs {
    std::string url;
    // Empty only when --password was absent; --password "" gives an engaged empty string, which
    // readLoginPassword takes as the password.
    std::optional<std::string> password;
    std::string passwordFile;
};

// --host and --port exclude --url, so the target comes either from the URL or from host and port;
// --password excludes --password-file. This --port is the API's TCP port; the serial --port
// belongs to send and scan, which are separate subcommands.
void addLoginOptions(CLI::App* cmd, LoginArgs& args, teralctl::ApiTarget& target, std::string& user) {
    auto* urlOption = cmd->add_option("--url", args.url, "Адрес драйвера: http://127.0.0.1:30800/RPC2");
    cmd->add_option("--host", target.host, "Компьютер драйвера (по умолчанию 127.0.0.1)")->excludes(urlOption);
    cmd->add_option("--port", target.port, "Порт API драйвера (по умолчанию 30800)")
        ->check(CLI::Range(1, 65535))
        ->excludes(urlOption);
    cmd->add_option("-u,--user", user, "Пользователь (по умолчанию admin)");
    auto* fileOption = cmd->add_option(
        "--password-file", args.passwordFile,
        "Файл, первая строка которого - пароль (\"-\": стандартный ввод). Без него: переменная "
        "TERAL_PASSWORD, иначе запрос в терминале, иначе пароль по умолчанию admin");
    cmd->add_option("--password", args.password,
                    "Пароль в командной строке: не рекомендуется, его видят ps и история оболочки; "
                    "лучше запрос в терминале, TERAL_PASSWORD или --password-file")
        ->excludes(fileOption);
    cmd->add_option("--timeout", target.timeoutMs, "Ожидание ответа на вызов, мс (по умолчанию 10000)")
        ->check(CLI::Range(100, 600000));
}

// The common words of CLI11's help in Russian, like everything else the
// program says.
void russianHelp(CLI::App& app) {
    // Options added to app after this call are grouped under "Параметры" rather than CLI11's
    // default heading.
    app.option_defaults()->group("Параметры");
    app.set_help_flag("-h,--help", "Показать эту справку и выйти");
    const auto f = app.get_formatter();
    f->label("Usage", "Использование");
    f->label("OPTIONS", "ПАРАМЕТРЫ");
    f->label("SUBCOMMAND", "КОМАНДА");
    f->label("SUBCOMMANDS", "КОМАНДЫ");
    f->label("Positionals", "Аргументы");
    f->label("REQUIRED", "ОБЯЗАТЕЛЬНО");
    f->label("TEXT", "ТЕКСТ");
    f->label("INT", "ЧИСЛО");
    f->label("UINT", "ЧИСЛО");
    f->label("FLOAT", "ЧИСЛО");
    f->label("Needs", "Требует");
    f->label("Excludes", "Несовместим с");
}

// A subcommand: listed under "Команды", its help flag worded as the
// program's (a subcommand makes its own before the defaults reach it).
CLI::App* addCommand(CLI::App* parent, const std::string& name, const std::string& what) {
    // group() puts the subcommand under the "Команды" heading in the parent's help.
    CLI::App* cmd = parent->add_subcommand(name, what)->group("Команды");
    cmd->set_help_flag("-h,--help", "Показать эту справку и выйти");
    return cmd;
}

}  // namespace

// Parses once, then runs at most one subcommand, checked in this order: users, api watch, watch,
// scan. Because api and users each require a subcommand and an empty choice exits early, reaching
// the byte parsing at the end means send was chosen. Exit code 2 is used for bad arguments and 1
// when the line or device fails.
int main(int argc, char** argv) {
    CLI::App app{"teralctl: команды для линий Teral и для драйвера через его API", "teralctl"};
    russianHelp(app);
    bool version = false;
    app.add_flag("--version", version, "Показать версию и выйти");
    // Allowing zero subcommands lets --version parse on its own; a missing command is reported
    // after the parse.
    app.require_subcommand(0, 1);

    auto* send = addCommand(&app, "send", "Отправить один запрос устройству");
    bool dryRun = false;
    bool hexInput = false;
    bool codeSession = false;
    bool noReceipt = false;
    std::vector<std::string> keyArgs;
    // -1 means --nonce was not given; a given value is always 1..254 because of the range check.
    int nonce = -1;
    // 0 leaves the line's configured timeouts in place.
    int sendTimeout = 0;
    std::vector<std::string> byteArgs;
    teralctl::PortOptions sendPort;
    std::uint32_t sendBaud = 0;
    int sendTail = 0, sendPause = 0;
    send->add_flag("--dry-run", dryRun, "Только показать байты на линии (с контрольной суммой и защитой)");
    send->add_flag("--hex", hexInput, "Байты заданы в шестнадцатеричном виде");
    send->add_flag("--code-session", codeSession, "Сеанс с ключами: защитить запрос");
    send->add_option("--key", keyArgs, "Ключ устройства: АДРЕС=КЛЮЧ (можно несколько)");
    send->add_option("--nonce", nonce, "Случайный байт защиты (1..254) для воспроизводимого вывода")
        ->check(CLI::Range(1, 254));
    send->add_option("--timeout", sendTimeout, "Ожидание ответа, мс (0 = из настроек линии)")->check(CLI::Range(0, 600000));
    send->add_flag("--no-receipt", noReceipt, "Не отправлять квитанцию на событие");
    addPortOptions(send, sendPort, sendBaud, sendTail, sendPause);
    // Required positional: every remaining argument is collected as one request byte.
    send->add_option("bytes", byteArgs, "Байты запроса без контрольной суммы: 1 6 0 1 0 1")->required();

    auto* scan = addCommand(&app, "scan", "Найти устройства на линии: адрес, тип, версия");
    teralctl::PortOptions scanPort;
    std::uint32_t scanBaud = 0;
    int scanTail = 0, scanPause = 0;
    // Defaults: addresses 1..127, 50 ms per address.
    int first = 1, last = 127, scanTimeout = 50;
    addPortOptions(scan, scanPort, scanBaud, scanTail, scanPause);
    scan->add_option("--from", first, "Первый адрес (1..127)")->check(CLI::Range(1, 127));
    scan->add_option("--to", last, "Последний адрес (1..127)")->check(CLI::Range(1, 127));
    scan->add_option("--timeout", scanTimeout, "Ожидание ответа на адрес, мс")->check(CLI::Range(1, 10000));

    auto* watch = addCommand(&app, "watch", "Сеанс на линии: поиск, опрос, события, ответы на команды; строки JSON до Ctrl-C");
    teralctl::WatchOptions watchOptions;
    // watchAddress 0 means --address was not given; a given value is 1..127.
    int watchFirst = 1, watchLast = 127, watchAddress = 0;
    std::uint32_t watchBaud = 0;
    std::vector<std::string> watchCommand;
    watch->add_option("port", watchOptions.port, "Порт: COM3, \\\\.\\COM12 или путь устройства (/dev/ttyUSB0)")
        ->required();
    watch->add_option("--from", watchFirst, "Первый адрес фонового поиска (1..127)")->check(CLI::Range(1, 127));
    watch->add_option("--to", watchLast, "Последний адрес фонового поиска (1..127)")->check(CLI::Range(1, 127));
    auto* commandOption = watch->add_option(
        "--command", watchCommand,
        "Команда в шестнадцатеричном виде без контрольной суммы (адрес первым): 05 06 00 0D 00 00; "
        "ставится в очередь, когда устройство найдено, ответ печатается, затем выход");
    watch->add_option("--address", watchAddress, "Адрес устройства для --command (по умолчанию из команды)")
        ->check(CLI::Range(1, 127))
        ->needs(commandOption);
    watch->add_option("--seconds", watchOptions.seconds, "Наблюдать столько секунд (0 = до Ctrl-C)")
        ->check(CLI::Range(0, 31536000));
    // Both spellings fill the same storeFile.
    watch->add_option("--store,--settings", watchOptions.storeFile,
                      "Файл хранилища настроек (иначе TERAL_SETTINGS_STORE, иначе хранилище по умолчанию)");
    watch->add_option("--baud", watchBaud, "Скорость, бод (иначе из хранилища настроек, иначе 9600)")
        ->check(CLI::Range(50, 4000000));
    watch->add_option("--log", watchOptions.logFolder, "Папка журнала порта (comport<N>.txt)");
    watch->add_flag("-v,--verbose", watchOptions.verbose, "Обмен в журнал порта (с --log)");

    auto* api = addCommand(&app, "api", "Работа с драйвером через его API XML-RPC");
    // "teralctl api" without watch fails the parse.
    api->require_subcommand(1);
    auto* apiWatch = addCommand(
        api, "watch", "Вход в драйвер, линии, затем теги со значениями и качеством таблицей, обновляемой до Ctrl-C");
    teralctl::ApiWatchOptions apiOptions;
    LoginArgs apiLogin;
    // Kept as text and converted by parseInterval after parsing.
    std::string apiInterval = "1s";
    addLoginOptions(apiWatch, apiLogin, apiOptions, apiOptions.user);
    apiWatch->add_option("--interval", apiInterval, "Период обновления: 500ms, 1s, 2.5s, 1m (по умолчанию 1s)");
    apiWatch->add_flag("--once", apiOptions.once, "Показать таблицу один раз и выйти");
    apiWatch->add_option("--seconds", apiOptions.seconds, "Наблюдать столько секунд (0 = до Ctrl-C)")
        ->check(CLI::Range(0, 31536000));

    auto* users = addCommand(&app, "users", "Учётные записи драйвера через его API: список, добавить, "
                                            "сменить пароль, удалить");
    users->require_subcommand(1);
    teralctl::UsersOptions usersOptions;
    // The four users subcommands share one LoginArgs and one UsersOptions; only one subcommand
    // runs per call, so their values never mix.
    LoginArgs usersLogin;
    std::string usersAccess, usersTitle;
    // Pairs each users subcommand with its action so the dispatch loop can tell which one was
    // chosen.
    struct UsersCommand {
        CLI::App* cmd;
        teralctl::UsersOptions::Action action;
    };
    std::vector<UsersCommand> usersCommands;
    const auto addUsersCommand = [&](const char* name, const char* what, teralctl::UsersOptions::Action action) {
        CLI::App* cmd = addCommand(users, name, what);
        addLoginOptions(cmd, usersLogin, usersOptions, usersOptions.user);
        usersCommands.push_back({cmd, action});
        return cmd;
    };
    using UsersAction = teralctl::UsersOptions::Action;
    addUsersCommand("list", "Учётные записи: логин, права (шестнадцатеричная маска), название", UsersAction::List);
    const char* newPasswordHelp =
        "Файл, первая строка которого - новый пароль (\"-\": стандартный ввод). Без него: переменная "
        "TERAL_NEW_PASSWORD, иначе запрос в терминале (дважды)";
    CLI::App* usersAdd = addUsersCommand("add", "Добавить учётную запись с паролем", UsersAction::Add);
    usersAdd->add_option("ЛОГИН", usersOptions.login, "Логин новой учётной записи")->required();
    // Kept as text here; it reaches usersOptions.access only when the option was given.
    usersAdd->add_option("--access", usersAccess,
                         "Права: шестнадцатеричная маска (200 - чтение линий, 10000 - чтение значений, "
                         "20000 - запись значений, 200000 - настройка линий, FFFFFFFF - все)")
        ->required();
    usersAdd->add_option("--title", usersTitle, "Название (показывается конфигуратором)");
    usersAdd->add_option("--new-password-file", usersOptions.newPasswordFile, newPasswordHelp);
    CLI::App* usersPasswd = addUsersCommand(
        "passwd", "Задать учётной записи новый пароль (admin с паролем по умолчанию получает свою запись)",
        UsersAction::Passwd);
    usersPasswd->add_option("ЛОГИН", usersOptions.login, "Логин")->required();
    usersPasswd->add_option("--new-password-file", usersOptions.newPasswordFile, newPasswordHelp);
    CLI::App* usersRemove = addUsersCommand("remove", "Удалить учётную запись", UsersAction::Remove);
    usersRemove->add_option("ЛОГИН", usersOptions.login, "Логин")->required();

    // On a parse error or --help, CLI11_PARSE returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);

    // Checked before the subcommand test, so "teralctl --version" works alone.
    if (version) {
        std::cout << "teralctl " << TERAL_VERSION << "\n";
        return 0;
    }
    if (app.get_subcommands().empty()) {
        std::cerr << "teralctl: нужна команда (send, scan, watch, api, users); справка: teralctl --help\n";
        return 2;
    }

    // A subcommand converts to true when it appeared on the command line; the first match runs,
    // and its result becomes the exit code.
    for (const UsersCommand& c : usersCommands) {
        if (!*c.cmd) continue;
        std::string error;
        // The URL is parsed only when --url was given; otherwise the host, port and defaults
        // already in usersOptions stand.
        if (!usersLogin.url.empty() && !teralctl::parseApiUrl(usersLogin.url, usersOptions, error)) {
            std::cerr << "teralctl: " << error << "\n";
            return 2;
        }
        usersOptions.action = c.action;
        // Only the password sources are passed on; runUsers reads the password itself, whereas api
        // watch reads it here first.
        usersOptions.password.given = usersLogin.password;
        usersOptions.password.file = usersLogin.passwordFile;
        // Only `add` has --access; `add` and `passwd` have --title.
        if (const CLI::Option* o = c.cmd->get_option_no_throw("--access"); o != nullptr && o->count() > 0)
            usersOptions.access = usersAccess;
        if (const CLI::Option* o = c.cmd->get_option_no_throw("--title"); o != nullptr && o->count() > 0)
            usersOptions.title = usersTitle;
        return teralctl::runUsers(usersOptions);
    }

    if (*apiWatch) {
        std::string error;
        if (!apiLogin.url.empty() && !teralctl::parseApiUrl(apiLogin.url, apiOptions, error)) {
            std::cerr << "teralctl: " << error << "\n";
            return 2;
        }
        teralctl::PasswordSources sources{apiLogin.password, apiLogin.passwordFile};
        // The password is read before --interval is checked, so a prompt can appear even when the
        // interval turns out invalid.
        if (!teralctl::readLoginPassword(sources, apiOptions.user, apiOptions.password, error)) {
            std::cerr << "teralctl: " << error << "\n";
            return 2;
        }
        const auto interval = teralctl::parseInterval(apiInterval);
        // Accepts 100 ms to 1 hour: "500ms" passes, "50ms" fails the lower bound, and text
        // parseInterval cannot read fails too.
        if (!interval || *interval < std::chrono::milliseconds(100) || *interval > std::chrono::hours(1)) {
            std::cerr << "teralctl: неверный период --interval \"" << apiInterval << "\" (от 100ms до 60m, например 1s)\n";
            return 2;
        }
        apiOptions.interval = *interval;
        return teralctl::runApiWatch(apiOptions);
    }

    if (*watch) {
        // The casts keep every value, since the parser limits both to 1..127; unlike scan, no
        // check that --from is not above --to is made here.
        watchOptions.first = static_cast<std::uint8_t>(watchFirst);
        watchOptions.last = static_cast<std::uint8_t>(watchLast);
        if (watch->count("--baud")) watchOptions.baud = watchBaud;
        if (!watchCommand.empty()) {
            std::string error;
            // true means hexadecimal: "05 06 00 0D 00 00" gives six bytes.
            if (!teralctl::parseBytes(watchCommand, true, watchOptions.command, error)) {
                std::cerr << "teralctl: " << error << "\n";
                return 2;
            }
            // The same five-byte minimum that send applies.
            if (watchOptions.command.size() < 5) {
                std::cerr << "teralctl: команда короче 5 байт не отправляется\n";
                return 2;
            }
            // The first byte's address bits pick the device; any --address must agree with them.
            const int commandAddress = watchOptions.command[0] & protocol::kAddressMask;
            if (watchAddress != 0 && watchAddress != commandAddress) {
                std::cerr << "teralctl: --address " << watchAddress << " не совпадает с адресом команды "
                          << commandAddress << "\n";
                return 2;
            }
            // Address 0 is refused; send treats a request with address 0 as broadcast and reads no
            // answer.
            if (commandAddress == 0) {
                std::cerr << "teralctl: команда для --command должна иметь адрес 1..127\n";
                return 2;
            }
            watchOptions.commandAddress = static_cast<std::uint8_t>(commandAddress);
        }
        return teralctl::runWatch(watchOptions);
    }

    if (*scan) {
        // The port flags are applied before the port check, like send.
        applyPortOptions(scan, scanPort, scanBaud, scanTail, scanPause);
        if (scanPort.port.empty()) {
            std::cerr << "teralctl: укажите порт: --port\n";
            return 2;
        }
        if (first > last) {
            std::cerr << "teralctl: --from больше --to\n";
            return 2;
        }
        teralctl::LinePort port(scanPort);
        std::string error;
        // An open failure exits with 1, not 2, since the arguments themselves were valid.
        if (!port.open(error)) {
            std::cerr << "teralctl: " << error << "\n";
            return 1;
        }
        // A model file that fails to load is not fatal: the error shows only with --verbose, and
        // rows are still printed with whatever models.models holds.
        const auto models = protocol::loadDeviceModels(protocol::defaultDataDir() / protocol::kDeviceModelsFile);
        if (!models.error.empty() && scanPort.verbose) std::cerr << "teralctl: " << models.error << "\n";
        std::cout << "Линия " << scanPort.port << " (" << port.devicePath() << "), " << port.baud()
                  << " бод, адреса " << first << ".." << last << "\n"
                  << teralctl::scanTableHeader() << std::endl;
        // The callback prints each row as soon as a device answers; std::endl flushes it, so the
        // table grows live, while scanLine also returns the full list for the count.
        const auto found = teralctl::scanLine(port.line(), static_cast<std::uint8_t>(first),
                                              static_cast<std::uint8_t>(last), scanTimeout,
                                              [&](const teralctl::FoundDevice& d) {
                                                  std::cout << teralctl::scanTableRow(d, models.models) << std::endl;
                                              });
        std::cout << "Найдено устройств: " << found.size() << std::endl;
        return 0;
    }

    std::vector<std::uint8_t> bytes;
    std::string error;
    // Bytes are decimal unless --hex is given.
    if (!teralctl::parseBytes(byteArgs, hexInput, bytes, error)) {
        std::cerr << "teralctl: " << error << "\n";
        return 2;
    }
    protocol::SessionKeys keys;
    if (!parseKeys(keyArgs, keys)) return 2;

    common::TStringBytes request(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    protocol::RandomNonceSource random;
    // The "1" only gives the cast a valid value when --nonce was absent; the next line then picks
    // the random source.
    FixedNonce fixed(static_cast<std::uint8_t>(nonce > 0 ? nonce : 1));
    protocol::NonceSource& nonces = nonce > 0 ? static_cast<protocol::NonceSource&>(fixed) : random;
    // Runs before printing, so the first line shows the request as CryptString leaves it, and
    // prepareDeviceRequest works on that same request.
    protocol::CryptString(request, codeSession, keys, nonces);
    // prepared.wire holds the bytes that go on the line; prepared.expect holds the answer address
    // and mask used to validate the reply.
    const auto prepared = protocol::prepareDeviceRequest(request, keys);

    std::cout << "запрос:  " << hex(request.bytes()) << "\n";
    std::cout << "на линии: " << hex(prepared.wire.bytes()) << "\n";
    // An expected address of 0 is shown as "any address".
    std::cout << "ответ от: "
              << (prepared.expect.expectedAddress ? std::to_string(prepared.expect.expectedAddress)
                                                  : std::string("любого адреса"))
              << ", маска: " << hex(std::span<const std::uint8_t>(&prepared.expect.mask, 1)) << "\n";
    // A dry run returns before the port check, so it needs no port and may print requests shorter
    // than five bytes.
    if (dryRun) return 0;

    applyPortOptions(send, sendPort, sendBaud, sendTail, sendPause);
    if (sendPort.port.empty()) {
        std::cerr << "teralctl: укажите порт (--port) или --dry-run\n";
        return 2;
    }
    // Checked on the request after CryptString, and only for a real send.
    if (request.length() <= 4) {
        std::cerr << "teralctl: запрос короче 5 байт не отправляется\n";
        return 2;
    }
    teralctl::LinePort port(sendPort);
    if (!port.open(error)) {
        std::cerr << "teralctl: " << error << "\n";
        return 1;
    }
    protocol::SessionLine& line = port.line();
    // One wait for any request: polls and receipts read with TimeoutConstant,
    // the rest with the exchange's WaitTimeOut.
    if (sendTimeout > 0) line.TimeoutConstant = sendTimeout;
    // The line gets the same keys and session mode that were used for the printed preview.
    line.Keys = keys;
    line.FCodeSession = codeSession;
    const bool ok = protocol::NewSessionSend(line, request, true, noReceipt, sendTimeout, false);
    // When the address bits of byte 1 are zero, no answer is read and the exit code reflects only
    // whether sending succeeded.
    if ((request[1] & protocol::kAddressMask) == 0) {
        std::cout << "ответ:    широковещательный запрос, ответ не читается" << std::endl;
        return ok ? 0 : 1;
    }
    // A failed exchange and an empty answer both print "нет" and exit with 1.
    if (!ok || line.AnswerString.empty()) {
        std::cout << "ответ:    нет" << std::endl;
        return 1;
    }
    std::cout << "ответ:    " << hex(line.AnswerString.bytes()) << std::endl;
    return 0;
}
