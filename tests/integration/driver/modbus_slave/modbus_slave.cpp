// A Modbus RTU slave for the driver's integration tests, built on the
// system's Modbus library so that the frames the driver sends are judged by
// an implementation written elsewhere.
//
// It opens a pseudo-terminal itself and prints the path of its slave end
// as the first line of stdout; the driver opens that path as its serial
// port. Every request is then printed as it came in, and every register a
// request changed after it, so a test can check the frames:
//
//   request 07 10 00 10 00 02 04 41 48 00 00 1e 4a
//   register 16 4148
//   ignored                                 (another slave's address)
//   bad (Invalid CRC)                       (what the library rejected)
//
// Lines on stdin change holding registers while it runs ("set REG VALUE
// [VALUE...]", consecutive registers from REG; numbers in C notation), each
// acknowledged by "set REG VALUE" lines. SIGTERM and SIGINT end it with
// exit code 0; so does the death of its parent.
//
// Options:
//   --address N          slave address (default 1)
//   --registers START:N  the mapped range of coils, discrete inputs, holding
//                        and input registers (default 0:16); requests outside
//                        it get the library's exception reply
//   --set REG=VALUE      initial value of a holding register (repeatable)

#include <modbus.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <pty.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

struct ContextFree {
    // The descriptor belongs to the pty owner, not to the context.
    void operator()(modbus_t* ctx) const noexcept { modbus_free(ctx); }
};
using Context = std::unique_ptr<modbus_t, ContextFree>;
struct MappingFree {
    void operator()(modbus_mapping_t* map) const noexcept { modbus_mapping_free(map); }
};

struct Options {
    int address = 1;
    int start = 0;
    int count = 16;
    std::vector<std::pair<int, int>> initial;
};

std::optional<long> number(const char* text, long lo, long hi) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return std::nullopt;
    return v;
}

// "A<sep>B" as two numbers in their ranges.
std::optional<std::pair<int, int>> pairOf(const std::string& text, char sep, long hiFirst, long hiSecond) {
    const auto at = text.find(sep);
    if (at == std::string::npos) return std::nullopt;
    const auto a = number(text.substr(0, at).c_str(), 0, hiFirst);
    const auto b = number(text.substr(at + 1).c_str(), 0, hiSecond);
    if (!a || !b) return std::nullopt;
    return std::make_pair(static_cast<int>(*a), static_cast<int>(*b));
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const char* value = argv[++i];
        if (name == "--address") {
            const auto v = number(value, 1, 247);
            if (!v) return std::nullopt;
            o.address = static_cast<int>(*v);
        } else if (name == "--registers") {
            const auto p = pairOf(value, ':', 0xFFFF, 0x10000);
            if (!p || p->second == 0 || p->first + p->second > 0x10000) return std::nullopt;
            o.start = p->first;
            o.count = p->second;
        } else if (name == "--set") {
            const auto p = pairOf(value, '=', 0xFFFF, 0xFFFF);
            if (!p) return std::nullopt;
            o.initial.push_back(*p);
        } else {
            return std::nullopt;
        }
    }
    for (const auto& [reg, v] : o.initial) {
        (void)v;
        if (reg < o.start || reg >= o.start + o.count) return std::nullopt;
    }
    return o;
}

std::string hexBytes(const std::uint8_t* bytes, int n) {
    std::string out;
    char two[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, i == 0 ? "%02x" : " %02x", bytes[i]);
        out += two;
    }
    return out;
}

// An RTU context on the pty master; the device name is never opened.
Context makeContext(const Options& o, int line) {
    Context ctx(modbus_new_rtu("/dev/null", 9600, 'N', 8, 1));
    if (!ctx || modbus_set_slave(ctx.get(), o.address) != 0 || modbus_set_socket(ctx.get(), line) != 0) {
        std::fprintf(stderr, "modbus set-up failed: %s\n", modbus_strerror(errno));
        return nullptr;
    }
    return ctx;
}

// "set REG VALUE [VALUE...]" from stdin.
void applyCommand(const std::string& line, modbus_mapping_t& map, const Options& o) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t\r", at);
        if (start == std::string::npos) break;
        const auto end = line.find_first_of(" \t\r", start);
        words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        at = end == std::string::npos ? line.size() : end;
    }
    if (words.size() < 3 || words[0] != "set") {
        std::printf("unknown command: %s\n", line.c_str());
        return;
    }
    const auto reg = number(words[1].c_str(), o.start, o.start + o.count - 1);
    if (!reg || *reg + static_cast<long>(words.size()) - 2 > o.start + o.count) {
        std::printf("unknown command: %s\n", line.c_str());
        return;
    }
    std::vector<std::uint16_t> values;
    for (std::size_t i = 2; i < words.size(); ++i) {
        const auto v = number(words[i].c_str(), 0, 0xFFFF);
        if (!v) {
            std::printf("unknown command: %s\n", line.c_str());
            return;
        }
        values.push_back(static_cast<std::uint16_t>(*v));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int r = static_cast<int>(*reg) + static_cast<int>(i);
        map.tab_registers[r - o.start] = values[i];
        std::printf("set %d %04x\n", r, values[i]);
    }
}

// One request from the line: print it, answer it, print what it changed.
// False when the line is gone.
bool serveOne(Context& ctx, modbus_mapping_t& map, const Options& o, int line) {
    std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
    const int rc = modbus_receive(ctx.get(), req);
    if (rc == 0) {
        // Addressed to another slave. The library would now take the next
        // frame for that slave's answer and skip it, but on this line no
        // other slave answers: a fresh context forgets the request.
        std::printf("ignored\n");
        ctx = makeContext(o, line);
        return static_cast<bool>(ctx);
    }
    if (rc < 0) {
        if (errno == EBADF || errno == EIO) return false;
        std::printf("bad (%s)\n", modbus_strerror(errno));
        modbus_flush(ctx.get());
        return true;
    }
    std::printf("request %s\n", hexBytes(req, rc).c_str());
    const std::vector<std::uint16_t> before(map.tab_registers, map.tab_registers + o.count);
    const std::vector<std::uint8_t> coilsBefore(map.tab_bits, map.tab_bits + o.count);
    if (modbus_reply(ctx.get(), req, rc, &map) < 0) std::printf("reply failed (%s)\n", modbus_strerror(errno));
    for (int i = 0; i < o.count; ++i) {
        if (map.tab_registers[i] != before[static_cast<std::size_t>(i)])
            std::printf("register %d %04x\n", o.start + i, map.tab_registers[i]);
        if (map.tab_bits[i] != coilsBefore[static_cast<std::size_t>(i)])
            std::printf("coil %d %d\n", o.start + i, map.tab_bits[i]);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s [--address N] [--registers START:COUNT] [--set REG=VALUE]...\n",
                     argv[0]);
        return 2;
    }
    const Options& o = *options;

    // Signals arrive as readable data, never in the middle of the library.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    if (sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) return 1;
    const Fd signals(signalfd(-1, &mask, SFD_CLOEXEC));
    if (signals.fd < 0) return 1;
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    const Fd masterFd(master);
    // The slave end stays open here: the master then never sees a hang-up
    // while the driver closes and reopens its port.
    const Fd slaveFd(slave);
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    const char* path = ttyname(slave);
    if (path == nullptr) {
        std::perror("ttyname");
        return 1;
    }

    Context ctx = makeContext(o, master);
    const std::unique_ptr<modbus_mapping_t, MappingFree> map(modbus_mapping_new_start_address(
        static_cast<unsigned>(o.start), static_cast<unsigned>(o.count), static_cast<unsigned>(o.start),
        static_cast<unsigned>(o.count), static_cast<unsigned>(o.start), static_cast<unsigned>(o.count),
        static_cast<unsigned>(o.start), static_cast<unsigned>(o.count)));
    if (!ctx || !map) return 1;
    for (const auto& [reg, v] : o.initial) map->tab_registers[reg - o.start] = static_cast<std::uint16_t>(v);

    std::printf("%s\n", path);

    std::string input;
    bool stdinOpen = true;
    for (;;) {
        pollfd fds[3] = {{signals.fd, POLLIN, 0}, {master, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("poll");
            return 1;
        }
        if (fds[0].revents != 0) break;
        if ((fds[1].revents & POLLIN) != 0) {
            if (!serveOne(ctx, *map, o, master)) return 1;
        } else if ((fds[1].revents & (POLLERR | POLLHUP)) != 0) {
            return 1;
        }
        if (fds[2].revents != 0) {
            char buf[256];
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) {
                stdinOpen = false;
                continue;
            }
            input.append(buf, static_cast<std::size_t>(n));
            for (auto nl = input.find('\n'); nl != std::string::npos; nl = input.find('\n')) {
                applyCommand(input.substr(0, nl), *map, o);
                input.erase(0, nl + 1);
            }
        }
    }
    std::printf("stopped\n");
    return 0;
}
