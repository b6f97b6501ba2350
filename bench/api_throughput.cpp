// The driver's API under load: the real teral-driver process holding 6
// Teral lines x 32 devices x 10 published tags, driven by 8 keep-alive
// clients calling OpcGetDevList, then PingDriver, for a few seconds each;
// prints calls/s, the driver's CPU time per call, the answer size and the
// driver's peak resident set (VmHWM), next to the same load generator's Echo
// figures on xmlrpc-c's Abyss server (xmlrpc_bench --serve-abyss) as the
// peer.
//
//   api_throughput --driver PATH [--peer XMLRPC_BENCH] [--connections N]
//                  [--seconds S] [--keep]
//   api_throughput --in-process [--calls N]
//       the same model loaded in this process, and the main thread's CPU time
//       of one OpcGetDevList call when a value changed before it (the answer
//       is built, encoded and digested anew) and when nothing changed (the
//       model is walked and the ready answer sent), and the network thread's
//       for the head of a ready answer: where a call's time goes, little
//       disturbed by other load on the machine.
//
// The base folder (Driver.ini, a template, six line files), the settings
// store and the six serial ports (pseudo-terminals nobody answers on: the
// devices come from the line files) are made in a temporary folder, removed
// at the end unless --keep is given. No device answers, so the list does not
// change under the load and the driver sends its ready answer; what a list
// that changed before every call costs is what --in-process prints. Goals:
// OpcGetDevList at least 1000 calls/s, peak RSS below 50 MiB.

#include "xmlrpc_bench.h"

#include "driver/core/api_device.h"
#include "driver/core/driver_model.h"
#include "platform/ini_file.h"
#include "xmlrpc/http_request.h"
#include "xmlrpc/rpc_reader.h"
#include "xmlrpc/rpc_server_wire.h"
#include "xmlrpc/rpc_values.h"
#include "xmlrpc/rpc_writer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 6;
constexpr int kDevices = 32;
constexpr int kTags = 10;
constexpr auto kDeadline = std::chrono::seconds(30);
const std::string kHost = "127.0.0.1";

// A temporary folder, removed with everything in it unless kept.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "teral-api-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!keep_) fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const noexcept { return path_; }
    void keep() noexcept { keep_ = true; }

private:
    fs::path path_;
    bool keep_ = false;
};

// Pseudo-terminals standing in for the lines' serial ports; what the driver
// writes to them is read and dropped, so its writes never block.
class Ports {
public:
    explicit Ports(int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) throw std::runtime_error("posix_openpt failed");
            masters_.push_back(fd);
            if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0) throw std::runtime_error("pty setup failed");
            const char* name = ::ptsname(fd);
            if (name == nullptr) throw std::runtime_error("ptsname failed");
            paths_.emplace_back(name);
        }
        drain_ = std::thread([this] { drain(); });
    }
    ~Ports() {
        stop_ = true;
        if (drain_.joinable()) drain_.join();
        for (const int fd : masters_) ::close(fd);
    }
    Ports(const Ports&) = delete;
    Ports& operator=(const Ports&) = delete;
    const std::vector<std::string>& paths() const noexcept { return paths_; }

private:
    void drain() noexcept {
        std::vector<pollfd> fds;
        for (const int fd : masters_) fds.push_back({fd, POLLIN, 0});
        char chunk[4096];
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            bool hangup = false;
            for (auto& p : fds) {
                if (p.revents & POLLIN) {
                    [[maybe_unused]] const ssize_t n = ::read(p.fd, chunk, sizeof chunk);
                } else if (p.revents & POLLHUP) {
                    hangup = true;  // no one has the port open now
                }
            }
            if (hangup) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::vector<int> masters_;
    std::vector<std::string> paths_;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

// A child process, ended (SIGTERM, then SIGKILL after the deadline) and
// reaped when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
          const fs::path& stderrFile) {
        // Everything the child needs is made before the fork: after it only
        // async-signal-safe calls are allowed.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> env;
        for (const auto& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
        for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
        env.push_back(nullptr);
        const int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (null >= 0) ::dup2(null, 1);
            if (err >= 0) ::dup2(err, 2);
            ::execve(args[0], args.data(), env.data());
            ::_exit(127);
        }
        if (err >= 0) ::close(err);
        if (null >= 0) ::close(null);
        if (pid_ < 0) throw std::runtime_error("fork failed");
    }
    ~Child() {
        if (pid_ <= 0 || reaped_) return;
        ::kill(pid_, SIGTERM);
        const auto end = Clock::now() + kDeadline;
        while (Clock::now() < end) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    int pid() const noexcept { return pid_; }
    bool running() {
        if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
        return !reaped_;
    }
    // Waits for the end; the exit status as waitpid gives it.
    int wait() {
        if (!reaped_ && ::waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
        return status_;
    }

private:
    int pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("no free port");
    return ntohs(addr.sin_port);
}

std::string readFile(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream f(file, std::ios::binary);
    f << text;
    if (!f) throw std::runtime_error("cannot write " + file.string());
}

// Waits until the child listens on the port; false when it ended or the
// deadline passed.
bool waitListening(Child& child, int port) {
    const auto end = Clock::now() + kDeadline;
    while (Clock::now() < end && child.running()) {
        try {
            bench::LoadConnection probe(kHost, port);
            return true;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return false;
}

// --- the base folder -------------------------------------------------------------

// Ten group-read tags: four discrete and three analog inputs, two discrete
// outputs and one analog output.
struct TagKind {
    const char* element;
    const char* type;
    int indx;
    const char* extra;
};
constexpr TagKind kTagKinds[kTags] = {
    {"input", "discret", 1, "datasize=\"1\" datatype=\"17\""},
    {"input", "discret", 2, "datasize=\"1\" datatype=\"17\""},
    {"input", "discret", 3, "datasize=\"1\" datatype=\"17\""},
    {"input", "discret", 4, "datasize=\"1\" datatype=\"17\""},
    {"input", "analog", 1, "datasize=\"4\" datatype=\"4\""},
    {"input", "analog", 2, "datasize=\"4\" datatype=\"4\""},
    {"input", "analog", 3, "datasize=\"4\" datatype=\"4\""},
    {"output", "discret", 1, "datasize=\"1\" datatype=\"17\" canwrite=\"true\""},
    {"output", "discret", 2, "datasize=\"1\" datatype=\"17\" canwrite=\"true\""},
    {"output", "analog", 1, "datasize=\"4\" datatype=\"4\" canwrite=\"true\""},
};

std::string templateDocument() {
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<template proto=\"1\" type=\"5\" name=\"Модуль ввода-вывода\" ver=\"*\">\n";
    for (int i = 0; i < kTags; ++i) {
        const TagKind& k = kTagKinds[i];
        t += "  <" + std::string(k.element) + " type=\"" + k.type + "\" id=\"" + std::to_string(i + 1) +
             "\" name=\"Параметр " + std::to_string(i + 1) + "\" indx=\"" + std::to_string(k.indx) +
             "\" " + k.extra + "/>\n";
    }
    return t + "</template>\n";
}

std::string hex2(int v) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[(v >> 4) & 15], digits[v & 15]};
}

std::string lineDocument(int line) {
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<line type=\"1\" enabled=\"1\">\n";
    for (int dev = 1; dev <= kDevices; ++dev) {
        d += "  <device addr=\"" + std::to_string(dev) + "\" name=\"Модуль " + std::to_string(dev) +
             "\" type=\"5\" ver=\"1\" freq=\"1000\">\n";
        for (int i = 0; i < kTags; ++i) {
            const TagKind& k = kTagKinds[i];
            d += "    <" + std::string(k.element) + " enabled=\"1\" type=\"" + k.type + "\" indx=\"" +
                 std::to_string(k.indx) + "\" id=\"" + std::to_string(i + 1) + "\" name=\"Линия " +
                 std::to_string(line) + ", прибор " + std::to_string(dev) + ", параметр " +
                 std::to_string(i + 1) + "\" min=\"0\" max=\"100\" radius=\"0.5\" guid=\"{BE" +
                 hex2(line) + hex2(dev) + hex2(i + 1) + "-0000-4000-8000-000000000000}\"/>\n";
        }
        d += "  </device>\n";
    }
    return d + "</line>\n";
}

void writeBase(const fs::path& base, int apiPort, const fs::path& store, const Ports* ports) {
    fs::create_directories(base / "Port");
    fs::create_directories(base / "Template");
    std::string ini = "[Connect]\nPort=" + std::to_string(apiPort) + "\nAddress=127.0.0.1\n[Lines]\n";
    std::string map = "[HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";
    for (int line = 1; line <= kLines; ++line) {
        const std::string file = "ComPort" + std::to_string(line) + ".xml";
        ini += "Line" + std::to_string(line) + "=" + file + "\n";
        writeFile(base / "Port" / file, lineDocument(line));
        if (ports != nullptr)
            map += ports->paths()[static_cast<std::size_t>(line - 1)] + "=sz:COM" + std::to_string(line) + "\n";
    }
    ini += "[Templates]\nTemplate1=bench_module.xml\n";
    writeFile(base / "Driver.ini", ini);
    writeFile(base / "Template" / "bench_module.xml", templateDocument());
    writeFile(store, map);
}

// --- calls -----------------------------------------------------------------------------

std::string request(const std::string& method, const xmlrpc::TRpcCustomArray& params) {
    return bench::HttpPost(kHost, xmlrpc::EncodeXmlForWire(xmlrpc::WriteRequest(method, params)));
}

xmlrpc::TRpcResult answerOf(bench::LoadConnection& c, const std::string& req) {
    if (!c.call(req, "methodResponse")) throw std::runtime_error("no answer: " + c.body().substr(0, 500));
    xmlrpc::TRpcResult r = xmlrpc::ReadResponse(xmlrpc::DecodeXmlBody(c.body()));
    if (r.IsError()) throw std::runtime_error("fault " + std::to_string(r.ErrorCode()) + ": " + r.ErrorMsg());
    return r;
}

std::string login(bench::LoadConnection& c) {
    xmlrpc::TRpcCustomArray params;
    params.AddItemBase64Str("call");
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItemBase64Str("Login", "admin");
    s->AddItemBase64Str("Password", "admin");
    s->AddItem("Port", std::int32_t{0});
    params.AddItem(s);
    return answerOf(c, request("Login", params)).AsStruct()->Keys("Token").AsBase64Str();
}

// Lines, devices and tags of a device list, in the form "6 x 32 x 10" when
// every line and device has the same count.
std::string shapeOf(const xmlrpc::TRpcResult& list) {
    const xmlrpc::IRpcArray lines = list.AsStruct()->Keys("Lines").AsArray();
    int devices = -1, tags = -1;
    for (int l = 0; l < lines->Count(); ++l) {
        const xmlrpc::IRpcArray devs = lines->Items(l).AsStruct()->Keys("items").AsArray();
        if (devices != -1 && devices != devs->Count()) return "uneven";
        devices = devs->Count();
        for (int d = 0; d < devs->Count(); ++d) {
            const int n = devs->Items(d).AsStruct()->Keys("items").AsArray()->Count();
            if (tags != -1 && tags != n) return "uneven";
            tags = n;
        }
    }
    return std::to_string(lines->Count()) + " x " + std::to_string(devices) + " x " + std::to_string(tags);
}

void printRow(const char* name, const bench::LoadResult& r) {
    std::printf("%-22s", name);
    bench::PrintLoad(r);
}

double mib(long long kib) { return static_cast<double>(kib) / 1024.0; }

struct Options {
    std::string driver, peer;
    int connections = 8;
    double seconds = 5;
    bool keep = false;
    bool inProcess = false;
    int calls = 50;
};

// The peer: Echo("hello") on xmlrpc-c's Abyss server, or nothing when the
// peer program is not given or was built without it.
std::optional<bench::LoadResult> runPeer(const Options& o, const fs::path& dir) {
    if (o.peer.empty()) return std::nullopt;
    {
        Child probe({o.peer, "--has-abyss"}, {}, dir / "peer-probe.txt");
        const int status = probe.wait();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("abyss: skipped (%s built without xmlrpc-c)\n", o.peer.c_str());
            return std::nullopt;
        }
    }
    const int port = freePort();
    Child abyss({o.peer, "--serve-abyss", std::to_string(port)}, {}, dir / "abyss.txt");
    if (!waitListening(abyss, port)) throw std::runtime_error("the Abyss peer did not start");
    xmlrpc::TRpcCustomArray params;
    params.AddItem("hello");
    // A prolog without an encoding (UTF-8), which every peer reads.
    std::string body = xmlrpc::WriteRequest("Echo", params);
    body.replace(0, xmlrpc::XmlProlog.size(), "<?xml version=\"1.0\"?>");
    return bench::RunLoad(kHost, port, bench::HttpPost(kHost, body), "hello", o.connections, o.seconds,
                          abyss.pid());
}

int run(const Options& o) {
    TempDir dir;
    if (o.keep) dir.keep();
    const fs::path base = dir.path() / "FieldGate";
    const fs::path store = dir.path() / "store.ini";
    const fs::path log = dir.path() / "driver-stderr.txt";
    Ports ports(kLines);
    const int apiPort = freePort();
    writeBase(base, apiPort, store, &ports);

    Child driver({o.driver, "--base", base.string()},
                 {"TERAL_SETTINGS_STORE=" + store.string(), "XDG_DATA_HOME=" + (dir.path() / "xdg").string()},
                 log);
    if (!waitListening(driver, apiPort))
        throw std::runtime_error("the driver did not start:\n" + readFile(log));

    bench::LoadConnection setup(kHost, apiPort);
    const std::string token = login(setup);
    xmlrpc::TRpcCustomArray listParams;
    listParams.AddItemBase64Str("c");
    auto args = std::make_shared<xmlrpc::TRpcStruct>();
    args->AddItemBase64Str("Token", token);
    args->AddItem("Changes", false);
    listParams.AddItem(args);
    const std::string listCall = request("OpcGetDevList", listParams);

    // The lines may still be loading when the port opens: wait for all.
    const std::string want = std::to_string(kLines) + " x " + std::to_string(kDevices) + " x " +
                             std::to_string(kTags);
    std::string shape;
    for (const auto end = Clock::now() + kDeadline; Clock::now() < end;) {
        shape = shapeOf(answerOf(setup, listCall));
        if (shape == want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (shape != want)
        throw std::runtime_error("the driver lists " + shape + " instead of " + want + ":\n" + readFile(log));

    xmlrpc::TRpcCustomArray pingParams;
    pingParams.AddItem("hello");
    const std::string pingCall = request("PingDriver", pingParams);

    std::printf("driver: %s (lines x devices x tags), %d connections, %.0f s each\n", want.c_str(),
                o.connections, o.seconds);
    const long long rssIdle = bench::ProcessStatusKiB(driver.pid(), "VmRSS");
    const bench::LoadResult list =
        bench::RunLoad(kHost, apiPort, listCall, "UpdateMode", o.connections, o.seconds, driver.pid());
    printRow("OpcGetDevList:", list);
    const bench::LoadResult ping =
        bench::RunLoad(kHost, apiPort, pingCall, "hello", o.connections, o.seconds, driver.pid());
    printRow("PingDriver:", ping);
    const long long hwm = bench::ProcessStatusKiB(driver.pid(), "VmHWM");
    std::printf("OpcGetDevList answer: %zu bytes\n", list.answerBytes);
    std::printf("driver RSS before the load: %.1f MiB, peak (VmHWM): %.1f MiB\n", mib(rssIdle), mib(hwm));

    const std::optional<bench::LoadResult> peer = runPeer(o, dir.path());
    if (peer) printRow("abyss Echo:", *peer);

    std::printf("--- ratios\n");
    if (peer && peer->callsPerSecond > 0) {
        std::printf("OpcGetDevList/abyss Echo calls/s: %.3fx   server CPU per call: %.1fx\n",
                    list.callsPerSecond / peer->callsPerSecond,
                    list.serverCpuUsPerCall / peer->serverCpuUsPerCall);
        std::printf("PingDriver/abyss Echo    calls/s: %.3fx   server CPU per call: %.1fx\n",
                    ping.callsPerSecond / peer->callsPerSecond,
                    ping.serverCpuUsPerCall / peer->serverCpuUsPerCall);
    }
    const bool rateOk = list.callsPerSecond >= 1000;
    const bool rssOk = hwm >= 0 && mib(hwm) < 50;
    std::printf("goal OpcGetDevList >= 1000 calls/s: %s (%.0f)\n", rateOk ? "met" : "MISSED", list.callsPerSecond);
    std::printf("goal peak RSS < 50 MiB: %s (%.1f MiB)\n", rssOk ? "met" : "MISSED", mib(hwm));
    if (o.keep) std::printf("base folder kept: %s\n", dir.path().c_str());
    return list.failures + ping.failures > 0 ? 1 : 0;
}

// --- in process -------------------------------------------------------------------------

// The device service's ports: the device list needs none.
class NoPorts : public driver::IDevicePorts {
public:
    std::int64_t teralCommand(int, const std::vector<std::uint8_t>&) override { return -1; }
    ports::TzFreePort* freePort(int) override { return nullptr; }
    void callBack(const std::string&, int, const std::string&, xmlrpc::IRpcStruct) override {}
};

double threadCpuUs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

int runInProcess(const Options& o) {
    TempDir dir;
    const fs::path base = dir.path() / "FieldGate";
    writeBase(base, 30800, dir.path() / "store.ini", nullptr);
    platform::IniFile ini(base / "Driver.ini");
    driver::DriverModel model(base, ini, nullptr);
    model.load();
    NoPorts ports;
    driver::DeviceService service(model, ports);
    auto args = std::make_shared<xmlrpc::TRpcStruct>();
    args->AddItem("Changes", false);
    driver::TzTag& moving = *model.lines().front()->DeviceList.front()->Tags[4];

    // One call on the main thread; its CPU time in microseconds.
    std::size_t wireBytes = 0;
    std::string shape;
    auto call = [&] {
        xmlrpc::TRpcFunction ret;
        const double t0 = threadCpuUs();
        service.OpcGetDevList(*args, ret);
        const double us = threadCpuUs() - t0;
        if (!ret.Prepared()) throw std::runtime_error("the device list came without a prepared answer");
        wireBytes = ret.Prepared()->Wire.size();
        if (shape.empty()) shape = shapeOf(xmlrpc::ReadResponse(ret.ResponseXML()));
        return us;
    };
    call();  // warms caches and the allocator; not counted
    double changed = 0, same = 0;
    for (int i = 1; i <= o.calls; ++i) {
        moving.SetValue(i % 100);
        changed += call();
    }
    for (int i = 1; i <= o.calls; ++i) same += call();
    const std::uint64_t builds = service.deviceList().builds();
    const double head0 = threadCpuUs();
    for (int i = 0; i < o.calls; ++i) {
        [[maybe_unused]] const std::string head = xmlrpc::XmlAnswerHead(wireBytes, "0123456789abcdefghijkl==");
    }
    const double head = (threadCpuUs() - head0) / o.calls;

    std::printf("in process: %s (lines x devices x tags), %d calls each, wire %zu bytes, %llu answers built\n",
                shape.c_str(), o.calls, wireBytes, static_cast<unsigned long long>(builds));
    std::printf("  a value changed before each call: %9.0f us per call on the main thread (built anew)\n",
                changed / o.calls);
    std::printf("  nothing changed:                  %9.0f us per call on the main thread (sent ready)\n",
                same / o.calls);
    std::printf("  the head of a ready answer:       %9.1f us per call on the network thread\n", head);
    return 0;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--driver") o.driver = next();
        else if (arg == "--peer") o.peer = next();
        else if (arg == "--connections") o.connections = std::stoi(next());
        else if (arg == "--seconds") o.seconds = std::stod(next());
        else if (arg == "--keep") o.keep = true;
        else if (arg == "--in-process") o.inProcess = true;
        else if (arg == "--calls") o.calls = std::stoi(next());
        else throw std::runtime_error("unknown option " + arg);
    }
    if (o.driver.empty() && !o.inProcess)
        throw std::runtime_error(
            "usage: api_throughput --driver PATH [--peer XMLRPC_BENCH] [--connections N] [--seconds S] [--keep]"
            " | --in-process [--calls N]");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        return o.inProcess ? runInProcess(o) : run(o);
    } catch (const std::exception& e) {
        std::cerr << "api_throughput: " << e.what() << '\n';
        return 2;
    }
}
