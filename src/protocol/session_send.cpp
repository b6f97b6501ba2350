#include "protocol/session_send.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <exception>

#include "protocol/answer_validation.h"
#include "protocol/card_code_redaction.h"
#include "protocol/device_protection.h"
#include "protocol/device_requests.h"
#include "protocol/frame_error.h"

namespace protocol {

namespace {

using common::TStringBytes;

constexpr std::uint8_t kIdleByte = 0xFF;
// What the line's log shows as the handle of a port that is not open.
constexpr int kClosedHandle = -1;

// The device firmware's "not connected" error number, which the exchange
// answers with a reopen.
bool deviceGone(std::error_code ec) noexcept { return ec == platform::SerialErrc::DeviceNotConnected; }

class Exchange {
public:
    Exchange(SessionLine& line, TStringBytes& Data, bool NeedWaitResult, bool NoSendConfirmation, int WaitTimeOut,
             bool StrongCmd)
        : s_(line),
          t_(*line.FCommTeral),
          props_(line.FCommTeral->properties()),
          clock_(*line.clock),
          Data_(Data),
          NeedWaitResult_(NeedWaitResult),
          NoSendConfirmation_(NoSendConfirmation),
          WaitTimeOut_(WaitTimeOut),
          StrongCmd_(StrongCmd) {}

    bool run();
    TStringBytes answer = TStringBytes::of({});

private:
    void log(const std::string& text) {
        if (s_.LogCommand && s_.logLine) s_.logLine(text);
    }
    void sleep(int ms) {
        if (ms > 0) clock_.sleepMs(ms);
    }
    // Asked each time: a reopen within the exchange may find the mode gone.
    bool kernelDirection() const { return t_.DirectionInKernel(); }
    // Whether this exchange switches the RS-485 direction itself: not when
    // the link's far end does (a converter, SmartPI) nor when the port's
    // driver does.
    bool switchesDirection() const { return props_.switchesDirection && !s_.SmartPI && !kernelDirection(); }
    void toTransmit() {
        if (switchesDirection()) t_.setTransmit(true);
    }
    void toReceive() {
        if (switchesDirection()) t_.setTransmit(false);
    }
    bool reopen() { return s_.reopenPort ? s_.reopenPort() : false; }
    bool write(const std::uint8_t* bytes, std::size_t count) { return t_.write({bytes, count}, waits_); }
    std::uint32_t read(std::uint8_t* into, std::uint32_t count) {
        return static_cast<std::uint32_t>(t_.readAnswer({into, count}, waits_));
    }
    bool sendStream(std::uint8_t address, std::uint8_t requestCode, std::size_t N);
    bool sendMessage(std::uint8_t requestCode, std::size_t N);
    bool receive(std::uint8_t requestCode);
    void holdTail(std::int64_t since, std::size_t bytes);

    SessionLine& s_;
    TCommTeralAbstract& t_;
    const TransportProperties props_;
    ExchangeClock& clock_;
    TStringBytes& Data_;
    const bool NeedWaitResult_;
    const bool NoSendConfirmation_;
    const int WaitTimeOut_;
    bool StrongCmd_;
    PreparedRequest prepared_;
    LineWaits waits_{};
    std::string time_;
};

void Exchange::holdTail(std::int64_t since, std::size_t bytes) {
    // The hold is slept to its deadline and only its last few microseconds
    // are spun (SteadyExchangeClock::kSpinNs): the converter goes back to
    // receive and the request's echo is purged right after it, and a device
    // answers only milliseconds later, so a wake some tens of microseconds
    // late loses nothing, while spinning the hold would burn the polling
    // thread's core at full line rate.
    const double ticks =
        transmitTailTicks(clock_.counterFrequency(), s_.TailinUS, s_.PortDC.BaudRate, s_.PortDC.StopBits, bytes);
    clock_.sleepUntilNear(since + static_cast<std::int64_t>(ticks));
    while (static_cast<double>(clock_.counter() - since) < ticks) {
    }
}

bool Exchange::run() {
    if ((s_.PauseFromSession > 0 && NeedWaitResult_) || s_.ALLPAUSE) sleep(s_.PauseFromSession);

    rewriteSetTimeFrame(Data_, localClockNow());
    if (isStrongCommand(Data_)) StrongCmd_ = true;
    s_.LastAnswerLoop = std::chrono::system_clock::now();

    if (!t_.isOpen() && !reopen()) return false;

    if (Data_.length() <= 4) return false;
    prepared_ = prepareDeviceRequest(Data_, s_.Keys);
    const std::size_t N = Data_.length();
    const std::uint8_t address = Data_[1] & kAddressMask;
    const std::uint8_t requestCode = Data_[4];

    waits_ = exchangeTimeouts(s_, Data_, WaitTimeOut_, StrongCmd_);

    if (s_.LogCommand && s_.logLine) {
        time_ = exchangeLogTime();
        const bool key = requestCode == kRequestDeliverKey;
        log("at addr:" + std::to_string(address));
        log(time_ + ":before sending(nc) " + logFrameHex(Data_.bytes(), key, false));
        log(time_ + ":before sending(c) " + logFrameHex(prepared_.wire.bytes(), key, false, Data_.bytes()));
    }

    if (props_.wholeMessages) {
        if (!sendMessage(requestCode, N)) return false;
    } else {
        if (!sendStream(address, requestCode, N)) return false;
    }

    if (address == 0) {
        // A broadcast is not answered; a stream sender has paused already.
        if (props_.wholeMessages) {
            sleep(static_cast<int>(N) + s_.StartTimeOut);
            if (s_.PauseTotalCommand > 0) sleep(s_.PauseTotalCommand);
        }
        return true;
    }

    if (NeedWaitResult_) return receive(requestCode);

    toTransmit();
    sleep(s_.StartTimeOut);
    return true;
}

bool Exchange::sendStream(std::uint8_t address, std::uint8_t requestCode, std::size_t N) {
    toTransmit();
    if (t_.lastError()) t_.purge(PurgeSides::Both);

    DeviceWireFrame& wire = prepared_.wire;
    if (clock_.counterFrequency() == 0) {
        wire.push_back(kIdleByte);
        const std::size_t count = (s_.SmartPI || s_.OldNTTactic) ? N + 1 : N + 2;
        if (!write(wire.data(), count)) {
            if (deviceGone(t_.lastError())) reopen();
            return false;
        }
        if (!s_.SmartPI) write(&kIdleByte, 1);
    } else {
        const std::int64_t since = clock_.counter();
        const bool first = s_.IsOneWriteFile ? write(wire.data(), N + 1) : write(wire.data(), N);
        if (!first) {
            const std::error_code ec = t_.lastError();
            if (deviceGone(ec)) {
                if (s_.logLine) s_.logLine("error port:" + std::to_string(ec.value()));
                reopen();
            }
            return false;
        }
        if (!s_.IsOneWriteFile) write(wire.data() + N, 1);
        // The driver drops RTS its own tail after the last bit.
        if (switchesDirection()) holdTail(since, N + 1);
        if (s_.SmartPI && requestCode == kRequestReceipt) sleep(static_cast<int>(N) + s_.StartTimeOut);
    }

    if (address == 0) {
        sleep(static_cast<int>(N) + s_.StartTimeOut);
        if (s_.PauseTotalCommand > 0) sleep(s_.PauseTotalCommand);
        return true;
    }
    if (!s_.SmartPI) {
        t_.purge(PurgeSides::Receive);
        toReceive();
    }
    return true;
}

bool Exchange::sendMessage(std::uint8_t requestCode, std::size_t N) {
    if (!t_.isOpen()) {
        if (s_.logLine) s_.logLine("error port:" + std::to_string(kClosedHandle) + " is invalid");
        reopen();
        return false;
    }
    // A receipt leaves only after its pause (the converter must have let go
    // of the answer it acknowledges).
    if (requestCode == kRequestReceipt) sleep(static_cast<int>(N) + s_.StartTimeOut);
    return write(prepared_.wire.data(), N + 1);
}

bool Exchange::receive(std::uint8_t requestCode) {
    // The answer buffer is fixed: 6 head bytes, then at most 250 more as the
    // length byte (at most 255) asks, so no answer can run past 256 bytes.
    std::array<std::uint8_t, kMaxDeviceAnswer> buf{};
    log(time_ + ":before read part1:" + std::to_string(kMinDeviceAnswer));
    std::uint32_t got = read(buf.data(), kMinDeviceAnswer);
    if (got == kMinDeviceAnswer && buf[1] > 5) {
        const std::uint32_t more = buf[1] - 5u;
        log(time_ + ":before read part2:" + std::to_string(more));
        got += read(buf.data() + kMinDeviceAnswer, more);
    }
    if (got < kMinDeviceAnswer || got > kMaxDeviceAnswer) log(time_ + ":reading byte:" + std::to_string(got));

    const AnswerCheck check = validateDeviceAnswer({buf.data(), got}, prepared_.expect);
    if (!check.accepted()) {
        s_.LastAnswerCode = check.error;
        if (isLineFault(check.error)) toTransmit();
        if (s_.LogCommand && s_.logLine) {
            const std::string line = formatAnswerRejection(time_, check);
            if (!line.empty()) s_.logLine(line);
        }
        return false;
    }

    answer = check.answer;
    toTransmit();
    log(time_ + ":answer " + logFrameHex(answer.bytes(), requestCode == kRequestDeliverKey, true));

    const std::uint8_t answerCode = answer[3];
    if (needsReceipt(answerCode, NoSendConfirmation_, s_.FNoAcknowledge)) {
        sleep(s_.tmCONFIRMATION);
        if (auto receipt = receiptFor(answer, NoSendConfirmation_, s_.FNoAcknowledge)) {
            if (s_.nonces) CryptString(*receipt, s_.FCodeSession, s_.Keys, *s_.nonces);
            log(time_ + ":send comm receipt");
            // The receipt's own ending must not overwrite this answer: the
            // caller copies it after this returns.
            NewSessionSend(s_, *receipt, false, true, 0, false);
        }
    } else {
        sleep(s_.StartTimeOut);
    }
    return true;
}

// The line's log may itself fail (a full disk): that must not throw out of
// the exchange either.
void logException(SessionLine& line, const char* what) noexcept {
    if (!line.logLine) return;
    try {
        std::string text = "Исключение в обмене: ";
        text += what;
        line.logLine(text);
    } catch (...) {
    }
}

}  // namespace

platform::COMMTIMEOUTS exchangeTimeouts(const SessionLine& s, const TStringBytes& request, int WaitTimeOut,
                                        bool StrongCmd) noexcept {
    const std::uint8_t address = request[1] & kAddressMask;
    const std::uint8_t code = request.length() >= 4 ? request[4] : 0;
    platform::COMMTIMEOUTS t;
    if (code == kRequestPoll || code == kRequestReceipt) {
        t.ReadIntervalTimeout = static_cast<std::uint32_t>(s.IntervalTimeout);
        t.ReadTotalTimeoutMultiplier = static_cast<std::uint32_t>(s.TimeoutMultiplier);
        t.ReadTotalTimeoutConstant = static_cast<std::uint32_t>(s.TimeoutConstant == 0 ? 30 : s.TimeoutConstant);
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = static_cast<std::uint32_t>(s.TotalWriteConstant);
        return t;
    }
    t.ReadIntervalTimeout = static_cast<std::uint32_t>(s.CmdIntervalTimeout);
    t.ReadTotalTimeoutMultiplier = static_cast<std::uint32_t>(s.CmdTimeoutMultiplier);
    int constant = 0;
    if (s.PostLostDevice.test(address) && !StrongCmd) {
        constant = 1;
    } else if (WaitTimeOut != 0) {
        constant = WaitTimeOut;
    } else {
        constant = s.CmdTimeoutConstant;
    }
    // With both totals at 0 a read would wait for ever on a silent device
    // (the interval timer starts only at the first byte): such a read gets
    // the 30 ms a poll gets, unless it is the return-at-once read.
    if (t.ReadTotalTimeoutMultiplier == 0 && constant == 0 && t.ReadIntervalTimeout != platform::MAXDWORD) {
        constant = 30;
    }
    t.ReadTotalTimeoutConstant = static_cast<std::uint32_t>(constant);
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = static_cast<std::uint32_t>(s.CmdTotalWriteConstant);
    return t;
}

bool NewSessionSend(SessionLine& line, TStringBytes Data, bool NeedWaitResult, bool NoSendConfirmation,
                    int WaitTimeOut, bool StrongCmd) {
    line.LastAnswerCode.clear();
    if (!line.FCommTeral || !line.clock) {
        line.AnswerString = TStringBytes::of({});
        return false;
    }
    Exchange exchange(line, Data, NeedWaitResult, NoSendConfirmation, WaitTimeOut, StrongCmd);
    bool ok = false;
    // Nothing of an exchange may leave the polling thread; a failure is an
    // unanswered request, and what failed goes to the line's log.
    try {
        ok = exchange.run();
    } catch (const std::exception& e) {
        ok = false;
        logException(line, e.what());
    } catch (...) {
        ok = false;
        logException(line, "неизвестное");
    }
    if (!ok) exchange.answer = TStringBytes::of({});

    line.AnswerString = exchange.answer;
    line.ISOnTimerSynchronize = false;
    if (!line.AnswerString.empty()) {
        const std::uint8_t from = line.AnswerString[1] & kAddressMask;
        repairType14Answer(Data, line.AnswerString, line.devices.GetDeviceType(from),
                           line.devices.GetDeviceVersion(from));
        if (auto setTime = clockRequestFrame(line.AnswerString, localClockNow())) {
            if (line.queueClockRequest) line.queueClockRequest(*setTime);
        }
    }
    return ok;
}

bool ConfigureSerialPort(SessionLine& line, std::uint32_t SpeedRSS) {
    TCommTeralAbstract& t = *line.FCommTeral;
    line.PortDC.BaudRate = SpeedRSS;
    if (!t.configure(line.PortDC)) return false;
    // The driver's tail is the one the exchange would hold: 200 us plus
    // TailinUS after the last bit. A device without the mode leaves the
    // switching to the exchange (the port logs that once).
    if (t.properties().hasModemLines && (line.KernelRS485 || t.DirectionInKernel())) {
        const std::uint32_t tailUs = static_cast<std::uint32_t>(std::max(line.TailinUS, 0)) + 200;
        t.SetDirectionInKernel(line.KernelRS485, tailUs);
    }
    return true;
}

bool OpenLinePort(SessionLine& line, const std::string& portName, std::uint32_t SpeedRSS) {
    if (!line.FCommTeral) return false;
    TCommTeralAbstract& t = *line.FCommTeral;
    t.close();
    if (!t.open(portName)) return false;
    if (!t.properties().serialSettings) return true;
    if (!ConfigureSerialPort(line, SpeedRSS)) {
        t.close();
        return false;
    }
    return true;
}

std::string exchangeLogTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d.%03d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

std::string logFrameHex(std::span<const std::uint8_t> frame, bool keyDelivery, bool isAnswer,
                        std::span<const std::uint8_t> plain) {
    HiddenBytes hidden = hiddenCardCodeBytes(plain.empty() ? frame : plain, isAnswer);
    if (keyDelivery) {
        // Positions (1-based) from which a key delivery carries key material.
        hidden = {isAnswer ? 3u : 4u, frame.size()};
    }
    return hexWithHidden(frame, hidden, ' ');
}

}  // namespace protocol
