/*
 * Serves a simulated device line from one thread. loop() waits in ppoll on the line descriptor and
 * an eventfd, and readLine() feeds the bytes it gets to the RequestReader. Each request the reader
 * cuts out reaches onRequest(), which asks DeviceLine for an answer, applies the FaultInjector's
 * decision, works out the start time and queues the answer in pending_. writeDue() writes queued
 * answers front first, paced byte by byte when wireTime is set. Control methods on other threads
 * change the shared state under mutex_ and call wake() when the loop must recompute its next
 * deadline.
 */
#include "teral_sim/line_simulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "protocol/device_protection.h"

namespace teral_sim {

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kRequestKey = protocol::kRequestDeliverKey;
// Compared with byte 2 of a plain answer in onRequest() to spot an answer that carries a key,
// whose tail is kept out of the log.
constexpr std::uint8_t kAnswerKey = 18;

// How often a hung-up pty is looked at: the first request after the master
// opens the line is seen this much late at worst.
constexpr auto kHangUpRecheck = 2ms;
// The pause before the next open attempt, after a reopen fails or after a serial device
// disappears.
constexpr auto kReopenRetry = 500ms;

// The silence that ends a request is the larger of frameGapMs and four byte times. At 9600 baud
// with one stop bit a byte takes 1,041,666 ns and four take 4166 us, so a frameGapMs of 2 gives
// 4166 us. The reader gets this value once, from the timing at construction; setTiming() changes
// only timing_.
std::chrono::microseconds frameGapFor(const TimingConfig& t) {
    const auto fourBytes = std::chrono::duration_cast<std::chrono::microseconds>(4 * wireByteTime(t));
    return std::max<std::chrono::microseconds>(std::chrono::milliseconds(t.frameGapMs), fourBytes);
}

// Builds the log text for a received request: its address and code, a mark for a protected
// request, and DeviceLine's note when there is no answer.
std::string requestNote(const LineDecision& d) {
    std::string note = "адрес " + std::to_string(d.address) + ", запрос " + std::to_string(d.requestCode);
    if (d.protectedRequest) note += ", защищён";
    if (!d.plainAnswer && !d.note.empty()) note += ": " + d.note;
    // What a protected request says, so a reader of the log need not know
    // the key; a key proposal stays hidden.
    if (d.protectedRequest && d.requestCode != kRequestKey) note += "; открыто: " + hexBytes(d.plainRequest);
    return note;
}

}  // namespace

std::chrono::nanoseconds wireByteTime(const TimingConfig& t) noexcept {
    if (t.baud == 0) return 0ns;
    // 1 start bit, 8 data bits and 1, 1.5 or 2 stop bits, in half bits.
    const std::int64_t halfBits = 18 + (t.stopBitsCode == 0 ? 2 : t.stopBitsCode == 1 ? 3 : 4);
    // Half bits keep 1.5 stop bits a whole number: code 0 gives 20, code 1 gives 21 and any other
    // code gives 22. At 9600 baud, code 0 gives 20 × 500,000,000 / 9600 = 1,041,666 ns.
    return std::chrono::nanoseconds(halfBits * 500'000'000LL / t.baud);
}

SimClock::time_point answerStart(const TimingConfig& timing, std::size_t requestBytes,
                                 SimClock::time_point firstByte, SimClock::time_point lastByte) noexcept {
    // Bytes read in one batch all share one timestamp, so the last byte's time can fall before the
    // request could have ended on the wire; the later of the two is taken. An 8-byte request at
    // 9600 baud with one stop bit ends 8,333,328 ns after its first byte, unless lastByte is
    // later.
    const SimClock::time_point anchor =
        timing.baud == 0
            ? lastByte
            : std::max(lastByte, firstByte + static_cast<std::int64_t>(requestBytes) * wireByteTime(timing));
    return anchor + std::chrono::microseconds(timing.tailUs) + std::chrono::microseconds(timing.answerDelayUs);
}

LineSimulator::LineSimulator(SimConfig config, std::unique_ptr<LineEndpoint> endpoint)
    : endpoint_(std::move(endpoint)),
      reader_(frameGapFor(config.timing)),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      timing_(config.timing),
      line_(config.devices),
      faults_(config.seed) {
    for (const auto& rule : config.faults) faults_.add(rule);
    for (const auto& d : config.devices) {
        SimDevice* dev = line_.device(d.address);
        if (!dev) continue;
        for (const auto& e : d.events) {
            // Events with no start time that do not repeat go straight into the device's queue.
            // The others are timed from log_.start(), so a repeating event at atMs 0 fires on the
            // loop's first pass.
            if (e.atMs <= 0 && (e.everyMs <= 0 || e.times <= 1))
                dev->queueEvent(e);
            else
                timedEvents_.push_back({log_.start() + std::chrono::milliseconds(e.atMs), d.address, e});
        }
    }
}

LineSimulator::~LineSimulator() { stop(); }

bool LineSimulator::open(std::string& error) {
    // The eventfd is made in the constructor, which cannot report a failure, so the failure is
    // reported here. lineOpen_ and hungUp_ belong to the loop, so this must run before run()
    // starts.
    if (!wakeFd_) {
        error = "eventfd не создаётся: " + std::string(std::strerror(errno));
        return false;
    }
    if (!endpoint_->open(error)) return false;
    lineOpen_ = true;
    hungUp_ = false;
    std::lock_guard lock(mutex_);
    path_ = endpoint_->path();
    log_.note("линия открыта: " + path_);
    return true;
}

void LineSimulator::wake() noexcept {
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter so that the loop's ppoll returns. The result is ignored
    // because a counter that is already non-zero wakes the loop just the same.
    if (wakeFd_) [[maybe_unused]] auto n = ::write(wakeFd_.get(), &one, sizeof one);
}

void LineSimulator::stop() noexcept {
    // The flag is stored before the wake, so the loop sees it when ppoll returns and the while
    // condition is checked again.
    stop_.store(true);
    wake();
}

std::string LineSimulator::linePath() const {
    std::lock_guard lock(mutex_);
    return path_;
}

std::int64_t LineSimulator::elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - log_.start()).count();
}

bool LineSimulator::queueEvent(std::uint8_t address, const ScriptedEvent& event) {
    std::lock_guard lock(mutex_);
    SimDevice* dev = line_.device(address);
    if (!dev) return false;
    // An event lost to a full device queue is only logged. The call still returns true because the
    // address exists.
    if (!dev->queueEvent(event)) log_.note("адрес " + std::to_string(address) + ": память событий полна, событие потеряно");
    return true;
}

bool LineSimulator::setPresent(std::uint8_t address, bool present) {
    std::lock_guard lock(mutex_);
    SimDevice* dev = line_.device(address);
    if (!dev) return false;
    dev->setPresent(present);
    log_.note("адрес " + std::to_string(address) + (present ? ": устройство на линии" : ": устройство снято с линии"));
    return true;
}

bool LineSimulator::setAnalogue(std::uint8_t address, std::uint8_t zone, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    SimDevice* dev = line_.device(address);
    if (!dev) return false;
    dev->setAnalogue(zone, value);
    return true;
}

bool LineSimulator::setValue(std::uint8_t address, ValueGroup group, std::uint8_t index, double value) {
    std::lock_guard lock(mutex_);
    SimDevice* dev = line_.device(address);
    return dev != nullptr && dev->setValue(group, index, value);
}

bool LineSimulator::setKey(std::uint8_t address, std::uint8_t key) {
    std::lock_guard lock(mutex_);
    SimDevice* dev = line_.device(address);
    if (!dev) return false;
    dev->setKey(key);
    return true;
}

void LineSimulator::addDevice(const DeviceConfig& config) {
    std::lock_guard lock(mutex_);
    line_.addDevice(config);
    if (SimDevice* dev = line_.device(config.address))
        for (const auto& e : config.events) dev->queueEvent(e);
}

bool LineSimulator::scheduleEvent(std::uint8_t address, const ScriptedEvent& event) {
    {
        std::lock_guard lock(mutex_);
        if (!line_.device(address)) return false;
        ScriptedEvent e = event;
        // The count is clamped to between 1 and kMaxEventRepeats, and the event is due at once.
        // wake() makes the loop recompute its deadline instead of sleeping for up to a second.
        e.times = std::clamp<std::uint32_t>(e.times, 1, kMaxEventRepeats);
        timedEvents_.push_back({Clock::now(), address, std::move(e)});
    }
    wake();
    return true;
}

void LineSimulator::addFault(const FaultRule& rule) {
    std::lock_guard lock(mutex_);
    faults_.add(rule);
}

void LineSimulator::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void LineSimulator::setTiming(const TimingConfig& timing) {
    std::lock_guard lock(mutex_);
    timing_ = timing;
}

TimingConfig LineSimulator::timing() const {
    std::lock_guard lock(mutex_);
    return timing_;
}

std::optional<DeviceState> LineSimulator::deviceState(std::uint8_t address) const {
    std::lock_guard lock(mutex_);
    const SimDevice* dev = line_.device(address);
    if (!dev) return std::nullopt;
    return DeviceState{dev->key(), dev->heldEvents(), dev->polls(), dev->receipts(), dev->present()};
}

std::optional<DeviceValues> LineSimulator::deviceValues(std::uint8_t address) const {
    std::lock_guard lock(mutex_);
    const SimDevice* dev = line_.device(address);
    if (!dev) return std::nullopt;
    return dev->values();
}

SimulatorStats LineSimulator::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

void LineSimulator::reopen(std::chrono::milliseconds closedFor) {
    {
        std::lock_guard lock(mutex_);
        // A negative pause counts as 0. A second call made before the loop takes the request
        // replaces the first.
        reopenRequest_ = std::max(closedFor, 0ms);
    }
    wake();
}

void LineSimulator::onDropped(std::span<const std::uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        stats_.droppedBytes += bytes.size();
    }
    log_.add(FrameKind::Drop, bytes, "мусор на линии");
}

void LineSimulator::onRequest(ReceivedRequest&& request) {
    // Runs on the loop thread from the reader's callbacks. It holds the lock for the whole
    // decision, so control calls never see a half-built answer.
    std::lock_guard lock(mutex_);
    ++stats_.requests;
    const auto sinceStart =
        std::chrono::duration_cast<std::chrono::milliseconds>(request.firstByte - log_.start()).count();
    const LineDecision d = line_.handle(request.wire, sinceStart);
    // A key proposal carries the key in positions 5 and 6.
    log_.add(FrameKind::Rx, request.wire, requestNote(d), d.requestCode == kRequestKey ? 4 : SIZE_MAX);
    if (!d.plainAnswer) {
        ++stats_.silent;
        return;
    }
    const FaultAction action = faults_.decide(d.address, d.requestCode, elapsedMs());
    std::vector<std::uint8_t> plain = *d.plainAnswer;
    std::string note;
    auto addNote = [&note](const std::string& s) { note += note.empty() ? s : ", " + s; };
    if (action.any()) ++stats_.faults;
    if (action.wrongAddress) {
        // In a plain answer byte 0 is the address and byte 2 is the answer code. These faults
        // rewrite them before encoding.
        plain[0] = FaultInjector::wrongAddressFor(d.address);
        addNote("сбой: чужой адрес");
    }
    if (action.wrongCode) {
        plain[2] = FaultInjector::kWrongAnswerCode;
        addNote("сбой: неверный код ответа");
    }
    // An answer with code kAnswerKey and more than three bytes is kept out of the note, and the
    // log hides its bytes from index 3 on.
    const bool keyEcho = plain.size() > 3 && plain[2] == kAnswerKey;
    if (d.protectedRequest && !keyEcho) addNote("открыто: " + hexBytes(plain));
    std::vector<std::uint8_t> wire = DeviceLine::encodeAnswer(std::move(plain), d.mask, d.protectedRequest);
    if (action.corrupt) {
        // Flipping every bit always changes the final byte of the encoded answer.
        wire.back() = static_cast<std::uint8_t>(~wire.back());
        addNote("сбой: испорчена контрольная сумма");
    }
    // A keepBytes of 0 empties the answer, and the next step handles an empty answer like a
    // dropped one.
    if (action.keepBytes && *action.keepBytes < wire.size()) {
        wire.resize(*action.keepBytes);
        addNote("сбой: ответ обрезан до " + std::to_string(*action.keepBytes) + " байт");
    }
    const std::size_t redact = keyEcho ? 3 : SIZE_MAX;
    if (action.drop || wire.empty()) {
        ++stats_.silent;
        addNote("сбой: ответ не отправлен");
        log_.add(FrameKind::Note, wire, note, redact);
        return;
    }
    if (action.extraDelayMs) addNote("сбой: задержка " + std::to_string(action.extraDelayMs) + " мс");

    PendingAnswer p;
    // Timing is read when the request arrives, so setTiming() affects only the answers to later
    // requests.
    p.start = answerStart(timing_, request.wire.size(), request.firstByte, request.lastByte) +
              std::chrono::milliseconds(action.extraDelayMs);
    if (timing_.wireTime) p.byteTime = wireByteTime(timing_);
    // An answer never starts before the previous queued one has finished. A 10-byte answer at
    // 1,041,666 ns per byte that starts at T ends at T + 10.4 ms, and a later answer due earlier
    // is moved to that time. A previous answer written all at once ends at its start.
    if (!pending_.empty()) {
        const PendingAnswer& last = pending_.back();
        p.start = std::max(p.start, last.start + static_cast<std::int64_t>(last.bytes.size()) * last.byteTime);
    }
    p.bytes = std::move(wire);
    p.note = std::move(note);
    p.redactFrom = redact;
    pending_.push_back(std::move(p));
}

void LineSimulator::writeDue(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    while (!pending_.empty()) {
        PendingAnswer& p = pending_.front();
        // Only the front answer is looked at, so answers leave strictly in queue order.
        if (now < p.start) return;
        // Answers that fall due while the line is closed are logged and thrown away, not kept for
        // the next line.
        if (!lineOpen_) {
            log_.add(FrameKind::Note, p.bytes, "линия закрыта: ответ не отправлен", p.redactFrom);
            pending_.pop_front();
            continue;
        }
        std::size_t due = p.bytes.size();
        // With pacing, a byte is due once its whole wire time has passed. At 3.5 ms after start
        // and 1,041,666 ns per byte, 3 bytes are due, so the first byte goes out one byte time
        // after start.
        if (p.byteTime.count() > 0)
            due = std::min<std::size_t>(p.bytes.size(), static_cast<std::size_t>((now - p.start) / p.byteTime));
        if (due > p.sent) {
            // A partial write is counted in sent, and the rest goes out on a later pass.
            const ssize_t n = ::write(endpoint_->fd(), p.bytes.data() + p.sent, due - p.sent);
            if (n < 0 && errno != EINTR) {
                // A full queue on the other side: the master is not reading.
                log_.add(FrameKind::Note, p.bytes,
                         std::string("ответ не записан: ") + std::strerror(errno), p.redactFrom);
                pending_.pop_front();
                continue;
            }
            if (n > 0) p.sent += static_cast<std::size_t>(n);
        }
        // An unfinished answer stays at the front and holds back every answer behind it.
        if (p.sent < p.bytes.size()) return;
        ++stats_.answers;
        log_.add(FrameKind::Tx, p.bytes, std::move(p.note), p.redactFrom);
        pending_.pop_front();
    }
}

void LineSimulator::closeLine(const std::string& why) {
    if (lineOpen_) {
        endpoint_->close();
        lineOpen_ = false;
        log_.note(why);
    }
    hungUp_ = false;
    // The reader's partial request is thrown away, so bytes from the old line are never joined to
    // bytes from the new one.
    reader_.reset();
    std::lock_guard lock(mutex_);
    path_.clear();
}

// Reads everything waiting; false when the line hung up.
bool LineSimulator::readLine(Clock::time_point now) {
    // The descriptor is non-blocking, so the read loop drains it until EAGAIN, and every chunk
    // read in one pass gets the same arrival time, now. onRequest() takes mutex_ itself, so
    // readLine() must be called without holding the lock.
    std::array<std::uint8_t, 512> buf{};
    while (true) {
        const ssize_t n = ::read(endpoint_->fd(), buf.data(), buf.size());
        if (n > 0) {
            reader_.push(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), now,
                         [this](ReceivedRequest&& r) { onRequest(std::move(r)); },
                         [this](std::span<const std::uint8_t> b) { onDropped(b); });
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;  // EIO (nobody on the other side, device gone) or end of file
    }
}

std::string LineSimulator::loop() {
    while (!stop_.load()) {
        Clock::time_point now = Clock::now();

        std::optional<std::chrono::milliseconds> reopenRequest;
        {
            std::lock_guard lock(mutex_);
            // Swapping under the lock takes any pending reopen request and clears it in one step.
            std::swap(reopenRequest, reopenRequest_);
        }
        if (reopenRequest) {
            closeLine("линия закрыта на " + std::to_string(reopenRequest->count()) + " мс");
            reopenAt_ = now + *reopenRequest;
        }
        // A failed open is retried every kReopenRetry until it succeeds. Meanwhile writeDue()
        // drops the answers that fall due.
        if (!lineOpen_ && reopenAt_ && now >= *reopenAt_) {
            std::string error;
            if (endpoint_->open(error)) {
                lineOpen_ = true;
                hungUp_ = false;
                reopenAt_.reset();
                std::lock_guard lock(mutex_);
                path_ = endpoint_->path();
                ++stats_.reopens;
                log_.note("линия открыта: " + path_);
            } else {
                log_.note("линия не открылась: " + error);
                reopenAt_ = now + kReopenRetry;
            }
        }
        {
            std::lock_guard lock(mutex_);
            for (auto it = timedEvents_.begin(); it != timedEvents_.end();) {
                if (it->at > now) {
                    ++it;
                    continue;
                }
                if (SimDevice* dev = line_.device(it->address)) {
                    if (!dev->queueEvent(it->event))
                        log_.note("адрес " + std::to_string(it->address) + ": память событий полна, событие потеряно");
                }
                // A scheduled event comes back after its period until its
                // count is used up.
                if (it->event.everyMs > 0 && it->event.times > 1) {
                    // times counts every firing. With times 3 the event fires and drops to 2,
                    // fires and drops to 1, then fires a last time and is erased. The next time is
                    // counted from the scheduled one, not from now, so a late pass does not shift
                    // later firings.
                    --it->event.times;
                    it->at += std::chrono::milliseconds(it->event.everyMs);
                    ++it;
                    continue;
                }
                it = timedEvents_.erase(it);
            }
        }
        writeDue(now);
        // expire() hands over requests whose closing silence has passed with no new bytes. Their
        // answers may already be due, hence the second writeDue().
        reader_.expire(now, [this](ReceivedRequest&& r) { onRequest(std::move(r)); },
                       [this](std::span<const std::uint8_t> b) { onDropped(b); });
        // Requests found by expire() may be due already.
        writeDue(Clock::now());

        // The loop sleeps at most a second. It sleeps less when a paced byte, a timed event, the
        // reader's silence deadline, a reopen or a hang-up recheck comes sooner.
        Clock::time_point next = now + 1s;
        {
            std::lock_guard lock(mutex_);
            if (!pending_.empty()) {
                const PendingAnswer& p = pending_.front();
                // A paced answer wakes the loop when its next byte, number sent + 1, falls due.
                next = std::min(next, p.byteTime.count() > 0
                                          ? p.start + static_cast<std::int64_t>(p.sent + 1) * p.byteTime
                                          : p.start);
            }
            for (const auto& e : timedEvents_) next = std::min(next, e.at);
        }
        if (const auto d = reader_.deadline()) next = std::min(next, *d);
        if (reopenAt_) next = std::min(next, *reopenAt_);
        if (lineOpen_ && hungUp_) next = std::min(next, now + kHangUpRecheck);

        // A closed or hung-up line is passed as fd -1, which ppoll ignores. A hung-up pty master
        // reports POLLHUP on every poll and would keep ppoll from ever sleeping.
        pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {lineOpen_ && !hungUp_ ? endpoint_->fd() : -1, POLLIN, 0}};
        const auto wait = std::max<std::chrono::nanoseconds>(0ns, next - Clock::now());
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
        if (::ppoll(fds, 2, &ts, nullptr) < 0 && errno != EINTR)
            return std::string("ppoll: ") + std::strerror(errno);
        // Reading the eventfd resets its counter, so the next ppoll can block again.
        if (fds[0].revents & POLLIN) {
            std::uint64_t v = 0;
            [[maybe_unused]] auto n = ::read(wakeFd_.get(), &v, sizeof v);
        }
        now = Clock::now();
        if (!lineOpen_) continue;

        // POLLHUP and POLLERR count as readable, so readLine() meets the EIO and the hang-up is
        // handled below.
        bool readable = (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        if (hungUp_) {
            pollfd p{endpoint_->fd(), POLLIN, 0};
            // While the line is hung up, a zero-timeout poll checks whether the other side has
            // opened the slave. Once POLLHUP is gone, the descriptor goes back into ppoll.
            if (::poll(&p, 1, 0) >= 0) {
                if (!(p.revents & POLLHUP)) hungUp_ = false;
                readable = (p.revents & POLLIN) != 0;
            }
        }
        if (readable && !readLine(now)) {
            // A pty just waits for the other side. Any other endpoint is closed and opened again
            // after kReopenRetry.
            if (endpoint_->idleWhenHungUp()) {
                hungUp_ = true;
            } else {
                closeLine("линия пропала, повторное открытие через " +
                          std::to_string(std::chrono::milliseconds(kReopenRetry).count()) + " мс");
                reopenAt_ = now + kReopenRetry;
            }
        }
    }
    closeLine("симулятор остановлен");
    return {};
}

std::string LineSimulator::run() noexcept {
    try {
        return loop();
    } catch (const std::exception& e) {
        // log_.note() may itself throw, so it has its own try. If it does throw, the fixed text
        // below is returned.
        try {
            log_.note(std::string("симулятор остановлен из-за ошибки: ") + e.what());
            return e.what();
        } catch (...) {
        }
    } catch (...) {
    }
    return "неизвестная ошибка";
}

}  // namespace teral_sim
