// teral-sim: a simulated Teral RS-485 line.
//
//   teral-sim --device 1-10:4:159                    ten devices on a new pty
//   teral-sim --config line.json --link /tmp/line    a configured line, linked
//   teral-sim --config line.json --serial /dev/ttyUSB0 --baud 9600
//   teral-sim --device 1-3:4:159 --converter 127.0.0.2:4001   behind a converter
//
// The first line on standard output is the path the master opens. Then
// each line read from standard input is a control command (see
// teral_sim/control_command.h; "quit" ends), its reply goes to standard
// output. SIGINT and SIGTERM end the simulator, SIGUSR1 closes the line
// for --reopen-ms and opens a new one (the symlink follows).

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/signal_descriptor.h"
#include "teral_sim/control_command.h"
#include "teral_sim/converter_endpoint.h"
#include "teral_sim/simulator_thread.h"

namespace {

// Cap on an unfinished control line; beyond it the buffered text is dropped with an error reply,
// so input without newlines cannot grow memory without limit.
constexpr std::size_t kMaxControlLine = 4096;

// Reads what is available on standard input and runs each complete line.
// Returns false at end of input.
bool readControl(teral_sim::LineSimulator& sim, std::string& pending, bool& quit) {
    char buf[1024];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // Zero from read is end of input; the caller then stops polling standard input.
    if (n == 0) return false;
    // EINTR and EAGAIN keep standard input open; any other read error is treated like end of
    // input.
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    // One read may carry several commands; the part after the last newline stays in pending for
    // the next call.
    while ((nl = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        const auto reply = teral_sim::runControlCommand(sim, line);
        // A blank line gives empty text and prints nothing; endl flushes so a driving process sees
        // each reply at once.
        if (!reply.text.empty()) std::cout << (reply.ok ? "ok: " : "ошибка: ") << reply.text << std::endl;
        if (reply.quit) quit = true;
    }
    // Checked after complete lines are taken out, so only an unfinished line counts toward the
    // limit.
    if (pending.size() > kMaxControlLine) {
        std::cout << "ошибка: слишком длинная строка команды" << std::endl;
        pending.clear();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"teral-sim: симулятор линии Teral (устройства отвечают на псевдотерминале или порту)", "teral-sim"};
    // CLI11's own words in Russian too: the help speaks one language.
    app.option_defaults()->group("Параметры");
    app.set_help_flag("-h,--help", "Показать эту справку и выйти");
    app.get_formatter()->label("Usage", "Использование");
    app.get_formatter()->label("OPTIONS", "ПАРАМЕТРЫ");
    app.get_formatter()->label("TEXT", "ТЕКСТ");
    app.get_formatter()->label("UINT", "ЧИСЛО");
    app.get_formatter()->label("INT", "ЧИСЛО");
    app.get_formatter()->label("Excludes", "Несовместим с");
    bool version = false;
    app.add_flag("--version", version, "Показать версию и выйти");
    std::string configFile, link, serial, logFile;
    std::vector<std::string> deviceArgs, converterArgs;
    // Zero here means "not given": the timing options override the configuration only when
    // app.count shows they were passed.
    std::uint32_t baud = 0, tailUs = 0, answerDelayUs = 0;
    bool wireTime = false, verbose = false, noStdin = false;
    int reopenMs = 200;
    app.add_option("-c,--config", configFile, "Файл конфигурации линии (JSON)")->check(CLI::ExistingFile);
    app.add_option("-d,--device", deviceArgs, "Устройство АДРЕС:ТИП:ВЕРСИЯ или ПЕРВЫЙ-ПОСЛЕДНИЙ:ТИП:ВЕРСИЯ (версия x 100)");
    app.add_option("--link", link, "Создать символьную ссылку на линию по этому пути");
    auto* serialOption =
        app.add_option("--serial", serial, "Работать на последовательном порту вместо псевдотерминала");
    app.add_option("--converter", converterArgs,
                   "Линия за Ethernet-конвертером: отвечать на датаграммы UDP по АДРЕС:ПОРТ (можно несколько)")
        ->excludes(serialOption);
    app.add_option("--baud", baud, "Скорость линии, бод (для времени на проводе)");
    app.add_flag("--wire-time", wireTime, "Выдавать ответ со скоростью линии");
    app.add_option("--tail-us", tailUs, "Удержание передачи мастером, мкс (200 + TailInUS)");
    app.add_option("--answer-delay-us", answerDelayUs, "Пауза устройства перед ответом, мкс");
    app.add_option("--log", logFile, "Журнал кадров (дописывается)");
    app.add_flag("-v,--verbose", verbose, "Печатать кадры в stderr");
    app.add_flag("--no-stdin", noStdin, "Не читать команды со стандартного ввода");
    // Accepted range is 0 to 3600000 ms, one hour.
    app.add_option("--reopen-ms", reopenMs, "На сколько закрывать линию по SIGUSR1, мс")->check(CLI::Range(0, 3600000));
    // On a parse error or --help the macro returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);
    if (version) {
        std::cout << "teral-sim " << TERAL_VERSION << "\n";
        return 0;
    }

    teral_sim::SimConfig config;
    // The file is read first, --device entries are appended, then timing options override, so the
    // command line wins.
    if (!configFile.empty()) {
        auto loaded = teral_sim::loadSimConfig(configFile);
        if (!loaded.config) {
            std::cerr << "teral-sim: " << loaded.error << "\n";
            return 2;
        }
        config = std::move(*loaded.config);
    }
    for (const auto& arg : deviceArgs) {
        auto parsed = teral_sim::parseDeviceArg(arg);
        if (!parsed.config) {
            std::cerr << "teral-sim: " << parsed.error << "\n";
            return 2;
        }
        // Only the devices of each parsed argument are taken; its other settings are ignored.
        for (auto& d : parsed.config->devices) config.devices.push_back(d);
    }
    if (app.count("--baud")) config.timing.baud = baud;
    if (app.count("--tail-us")) config.timing.tailUs = tailUs;
    if (app.count("--answer-delay-us")) config.timing.answerDelayUs = answerDelayUs;
    if (wireTime) config.timing.wireTime = true;
    // Validation runs on the merged result so conflicts between file and arguments are caught;
    // configuration errors exit with 2, runtime failures with 1.
    if (auto bad = teral_sim::validateSimConfig(config)) {
        std::cerr << "teral-sim: " << *bad << "\n";
        return 2;
    }

    // Signals arrive through a descriptor on this thread; the simulator's
    // thread inherits the blocked mask and never sees them. SIGPIPE is taken
    // from the descriptor and dropped.
    const platform::SignalDescriptor signals({SIGINT, SIGTERM, SIGUSR1, SIGPIPE}, {},
                                             platform::SignalDescriptor::OnClose::KeepBlocked);
    // Without the descriptor the signals could not be read, so the program stops before any
    // simulator thread is started.
    if (!signals.valid()) {
        std::cerr << "teral-sim: signalfd: " << std::strerror(signals.error()) << "\n";
        return 1;
    }

    teral_sim::SimulatorOptions options;
    options.link = link;
    options.logFile = logFile;
    options.echo = verbose;
    std::string error;
    std::unique_ptr<teral_sim::SimulatorThread> sim;
    // The line is served on UDP converter addresses, a serial port, or by default a new
    // pseudo-terminal; --converter excludes --serial, so at most one of the first two is given.
    if (!converterArgs.empty()) {
        std::vector<teral_sim::ConverterAddress> converters;
        for (const auto& arg : converterArgs) {
            teral_sim::ConverterAddress c;
            if (!teral_sim::parseConverterArg(arg, c, error)) {
                std::cerr << "teral-sim: " << error << "\n";
                return 2;
            }
            converters.push_back(c);
        }
        // The serial port uses the configured baud, or 9600 when it is 0.
        sim = teral_sim::SimulatorThread::start(
            config, std::make_unique<teral_sim::ConverterEndpoint>(std::move(converters)), options, error);
    } else if (serial.empty())
        sim = teral_sim::SimulatorThread::start(config, options, error);
    else
        sim = teral_sim::SimulatorThread::start(
            config, std::make_unique<teral_sim::SerialEndpoint>(serial, config.timing.baud ? config.timing.baud : 9600),
            options, error);
    if (!sim) {
        std::cerr << "teral-sim: " << error << "\n";
        return 1;
    }
    // endl flushes the path at once, so a waiting master can open the line without waiting for
    // more output.
    std::cout << sim->linePath() << std::endl;
    std::cerr << "teral-sim: линия " << sim->linePath() << ", устройств: " << config.devices.size()
              << ", скорость " << config.timing.baud << " бод"
              << (config.timing.wireTime ? " (время на проводе)" : "") << "\n";

    bool quit = false;
    bool stdinOpen = !noStdin;
    std::string pending;
    while (!quit && !sim->finished()) {
        // poll skips a negative descriptor, so after stdin closes or with --no-stdin only signals
        // are watched; the 200 ms timeout lets the loop notice sim->finished() with no events.
        pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        // An interrupted poll is retried; any other poll error leaves the loop, and the simulator
        // is still stopped below.
        if (::poll(fds, 2, 200) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            const int signo = signals.next();
            // SIGUSR1 reopens the line, a 0 from next() or SIGPIPE is ignored, and any other
            // signal (SIGINT, SIGTERM) ends the loop.
            if (signo == SIGUSR1) {
                sim->simulator().reopen(std::chrono::milliseconds(reopenMs));
            } else if (signo != 0 && signo != SIGPIPE) {
                quit = true;
            }
        }
        // POLLHUP is included so a closed stdin is read once more, returns 0, and stops being
        // polled.
        if (fds[1].revents & (POLLIN | POLLHUP)) stdinOpen = readControl(sim->simulator(), pending, quit);
    }
    // stop returns an error text when the simulator failed; non-empty text turns into exit code 1.
    const std::string result = sim->stop();
    if (!result.empty()) {
        std::cerr << "teral-sim: " << result << "\n";
        return 1;
    }
    std::cerr << "teral-sim: остановлен\n";
    return 0;
}
