/*
 * Sends device reads, tag writes and client commands on Teral and Modbus lines, and keeps each
 * outstanding request until its answer comes or it expires. Teral frames go through
 * IDeviceLinks::teralCommand and are kept in AnswerLists under the session's command number.
 * Modbus RTU frames go through the line's free port and are kept in modbus_, per port, under the
 * UID the port is expected to give them. onCommandAnswer and onFreeAnswer take the matching
 * record, update tag values, qualities and device status, and return a ClientReply when the
 * request was a client's. Session reports (deviceLost, portDown and their counterparts) fail
 * devices and drop their reads at once; lost_ and downPorts_ make each change log only once.
 */
#include "driver/core/device_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "driver/core/driver_model.h"
#include "driver/core/modbus_frames.h"
#include "platform/ascii_text.h"
#include "ports/free_port.h"
#include "protocol/command_queue.h"
#include "protocol/session_send.h"

namespace driver {
namespace {

// Put into a client's reply when the device's answer has fewer than two bytes, which includes the
// empty answer of a command the session gave up.
constexpr int kErrShortAnswer = 333;
// Equal to the largest unsigned 32-bit value; writeTagByGuid skips any value whose magnitude is
// above it.
constexpr double kMaxWriteValue = 4294967295.0;

// A client's frame as the exchange log would show it: the key of a key
// delivery and the bytes of a card code are "**". A raw request on a
// transparent line may be a Teral frame just as well, so it is shown alike.
std::string maskedHex(const std::vector<std::uint8_t>& frame) {
    // The request code is the fourth byte, so a frame of three bytes or fewer is never taken for a
    // key delivery.
    constexpr std::size_t kRequestCodeAt = 3;  // address, length, nonce, code
    const bool keyDelivery =
        frame.size() > kRequestCodeAt && frame[kRequestCodeAt] == protocol::kRequestKeyDelivery;
    return protocol::logFrameHex(frame, keyDelivery, false);
}

// The tags a group read fills: direction and type of the group.
bool tagOfGroup(const TzTag& t, TzAnswerType kind) {
    // A single-tag read (atAny) fills no group tags; the return after the switch covers values
    // outside the enumeration.
    switch (kind) {
    case TzAnswerType::atAIs: return t.Direction == "input" && platform::iequals(t.aType, "analog");
    case TzAnswerType::atAOs: return t.Direction == "output" && platform::iequals(t.aType, "analog");
    case TzAnswerType::atDIs: return t.Direction == "input" && platform::iequals(t.aType, "discret");
    case TzAnswerType::atDOs: return t.Direction == "output" && platform::iequals(t.aType, "discret");
    case TzAnswerType::atAny: return false;
    }
    return false;
}

// "COM7 (/dev/ttyUSB0)": the port and, where it has one, its device path.
std::string portPlace(int port, const std::string& path) {
    // For example, port 7 with an empty path gives "COM7", and with a path it gives "COM7 (path)".
    std::string place = "COM";
    place += std::to_string(port);
    if (!path.empty()) place += " (" + path + ")";
    return place;
}

}  // namespace

// OR-ing the seed with 1 makes it odd, so the engine is never seeded with zero.
DeviceEngine::DeviceEngine(DriverModel& model, IDeviceLinks& links, DriverLog log, Clock clock)
    : model_(model), links_(links), log_(log), clock_(std::move(clock)),
      random_(static_cast<std::minstd_rand::result_type>(std::random_device{}() | 1u)) {}

// An injected clock takes precedence; otherwise steady-clock milliseconds, which mean something
// only as differences between calls.
std::int64_t DeviceEngine::now() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Uniform over 0..max inclusive; each Teral frame built here takes one such byte.
std::uint8_t DeviceEngine::randomByte(int max) {
    return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, max)(random_));
}

// --- client commands and tag writes ---------------------------------------------

bool DeviceEngine::writeTagByGuid(const std::string& guid, std::optional<double> value,
                                   const std::optional<std::vector<std::int64_t>>& data) {
    // Every line is searched, so a GUID on several lines is written on each of them; within one
    // line only the first tag found with it is used.
    bool written = false;
    for (const auto& line : model_.lines()) {
        TzTag* found = nullptr;
        for (auto& d : line->DeviceList) {
            for (auto& t : d->Tags)
                if (t->GUID == guid) {
                    found = t.get();
                    break;
                }
            if (found != nullptr) break;
        }
        if (found == nullptr) continue;
        // A read-only tag or a value no register holds is left alone;
        // it is no success either.
        if (!found->CanWrite || (value && std::fabs(*value) > kMaxWriteValue)) continue;
        if (writeTag(*line, *found, value, data)) written = true;
    }
    return written;
}

bool DeviceEngine::writeTag(TzLine& line, TzTag& tag, std::optional<double> value,
                             const std::optional<std::vector<std::int64_t>>& data) {
    TzDevice* device = tag.Device;
    if (device == nullptr) return false;
    // A Teral write is not kept for an answer: success means only that the session queued the
    // frame.
    if (line.LineType() == kLineTeral) {
        const auto frame = teralWriteFrame(device->Address, tag, value, data, randomByte(255));
        if (!frame) return false;
        tag.IsChanged = true;
        return links_.teralCommand(line.Port(), *frame) != -1;
    }
    if (line.LineType() == kLineModbus) {
        // Only RTU mode is written; any other Modbus mode returns false. An absent value reaches
        // modbusWriteRequest as kEmptyNumber.
        if (line.ModbusMode != TzModbusMode::mmRTU) return false;
        const auto frame = modbusWriteRequest(device->Address, tag, value.value_or(kEmptyNumber));
        ports::TzFreePort* fp = links_.freePort(line.Port());
        if (!frame || fp == nullptr) return false;
        // Only this thread queues, so the number the port gives is known.
        const std::uint32_t uid = ports::NextFreePortUID(fp->LastUID());
        if (!fp->SendCmd(common::TStringBytes(*frame), -1)) return false;
        reportRequest(line.Port(), uid, device->Address, tag.WriteCmd, tag, *frame);
        return true;
    }
    return false;
}

bool DeviceEngine::sendClientCommand(const DeviceCommandCall& call, const std::string& ip) {
    TzLine* line = model_.findLine(call.ComPort);
    if (line == nullptr || !line->Enabled) return false;
    // A refusal is counted, and perhaps logged, before anything is stored.
    if (!admitClientCommand(call.ComPort)) return false;
    const std::int64_t code = links_.teralCommand(call.ComPort, call.Cmd);
    if (code == -1) return false;
    // Kept under the session's command number so that onCommandAnswer can route the device's
    // answer back to ip:Port.
    lists_.addAnswer(TzAnswer{call.GUID, code, call.AnswerMethod, call.Cmd, ip, call.Port, 0, now(), call.ComPort});
    return true;
}

bool DeviceEngine::sendFreeRequest(const DeviceCommandCall& call, const std::string& ip) {
    TzLine* line = model_.findLine(call.ComPort);
    ports::TzFreePort* fp = (line != nullptr && line->Enabled) ? links_.freePort(call.ComPort) : nullptr;
    if (fp == nullptr || !admitClientCommand(call.ComPort)) return false;
    // The record goes in before the request is queued: its answer finds it
    // whenever it comes. Only this thread queues, so the number is known.
    const std::uint32_t uid = ports::NextFreePortUID(fp->LastUID());
    lists_.addFreeAnswer(
        TzFreeAnswer{call.GUID, uid, call.AnswerMethod, call.Cmd, ip, call.Port, 0, now(), call.ComPort});
    if (!fp->SendCmd(common::TStringBytes(call.Cmd), -1)) {
        // Removing the record again when queuing fails keeps the rule that a refused request
        // stores nothing.
        lists_.takeFreeAnswer(call.ComPort, uid);
        return false;
    }
    return true;
}

void DeviceEngine::reportRequest(int port, std::uint32_t uid, int address, int function, const TzTag& tag,
                                 const std::vector<std::uint8_t>& frame) {
    // Without observers no record is built at all.
    if (!observed()) return;
    TzPortObsRec rec;
    rec.Port = port;
    rec.Index = uid;
    rec.Addr = address;
    rec.Func = function;
    rec.Reg = tag.Reg;
    rec.Cmd = frame;
    rec.Name = tag.OPCName;
    observers_->request(rec);
}

bool DeviceEngine::admitClientCommand(int comPort) {
    // For example, with a limit of 4 and four commands waiting on COM3, the fifth is refused and
    // refused_[3] goes up by one.
    if (lists_.clientCommandsOf(comPort) < static_cast<std::size_t>(clientLimit_)) return true;
    ++refused_[comPort];
    logRefusedCommands();
    return false;
}

void DeviceEngine::logRefusedCommands() {
    if (refused_.empty()) return;
    constexpr std::int64_t kRefusalLogIntervalMs = 60'000;
    const std::int64_t at = now();
    // The first refusal logs at once, because refusedLoggedAt_ starts empty; after that, at most
    // one line per 60 s, and refusals in the meantime keep adding up.
    if (refusedLoggedAt_ && at - *refusedLoggedAt_ < kRefusalLogIntervalMs) return;
    std::uint64_t total = 0;
    std::string perLine;
    for (const auto& [port, count] : refused_) {
        total += count;
        if (!perLine.empty()) perLine += ", ";
        perLine += "COM";
        perLine += std::to_string(port);
        perLine += ": ";
        perLine += std::to_string(count);
    }
    std::string text = "Отклонено команд клиентов: ";
    text += std::to_string(total);
    text += " (";
    text += perLine;
    text += "): на линии достигнут предел команд клиентов, ждущих ответа ([Limits] ClientCommandsPerLine=";
    text += std::to_string(clientLimit_);
    text += " в Driver.ini)";
    log_.error(text);
    // Counts are reset only after they have been written, so none is lost between two log lines.
    refused_.clear();
    refusedLoggedAt_ = at;
}

// --- answers -------------------------------------------------------------------------

std::optional<ClientReply> DeviceEngine::onCommandAnswer(int port, std::int64_t code,
                                                          const std::vector<std::uint8_t>& answer) {
    // A code is looked up both as the driver's own read and as a client command; the local read is
    // handled first.
    const std::optional<TzLocalAnswer> local = lists_.takeLocal(code);
    if (local && local->Device != nullptr) {
        if (!loadLocal(*local, answer)) local->Device->SetAllQuality(kQualityDeviceFailure);
        // A short or empty answer marks the device bad as well as failing its decode.
        if (answer.size() < 2) local->Device->Status = TzDeviceStatus::dsBad;
    }
    std::optional<TzAnswer> client = lists_.takeAnswer(code);
    // Any answer of two bytes or more marks good the device whose address is its first byte, even
    // when the code matched no record.
    if (answer.size() >= 2) {
        if (TzLine* line = model_.findLine(port))
            if (TzDevice* d = line->FindDevice(answer[0])) d->Status = TzDeviceStatus::dsGood;
    }
    if (!client) return std::nullopt;
    // For example, an empty answer gives ErrCode 333 and an empty Answer in the reply.
    if (answer.size() < 2) client->ErrCode = kErrShortAnswer;
    return ClientReply{client->IP, client->Port, client->AnswerMethod, client->GUID, client->ErrCode, answer};
}

bool DeviceEngine::loadLocal(const TzLocalAnswer& local, const std::vector<std::uint8_t>& answer) {
    TzDevice& d = *local.Device;
    // A single-tag read stores both the tag's raw data and its value; a decoded answer without a
    // value still gets good quality.
    if (local.AnswerType == TzAnswerType::atAny) {
        if (local.Tag == nullptr) return false;
        const auto v = decodeSingleAnswer(local.Tag->DataSize, answer);
        if (!v) return false;
        local.Tag->Data = v->data;
        if (v->value) local.Tag->SetValue(*v->value);
        local.Tag->SetQuality(kQualityGood);
        return true;
    }
    // CmdIndx holds the count the group read asked for, which decodeGroupAnswer needs to split the
    // answer.
    const auto values = decodeGroupAnswer(local.AnswerType, local.CmdIndx, answer);
    if (!values) return false;
    for (std::size_t i = 0; i < values->size(); ++i) {
        // A value the device left out stays at the empty number, in the
        // device's array and in its tags.
        const auto& v = (*values)[i];
        const double value = v ? *v : kEmptyNumber;
        switch (local.AnswerType) {
        case TzAnswerType::atAIs: if (i < d.AIs.size()) d.AIs[i] = value; break;
        case TzAnswerType::atAOs: if (i < d.AOs.size()) d.AOs[i] = value; break;
        case TzAnswerType::atDIs: if (i < d.DIs.size()) d.DIs[i] = static_cast<std::int32_t>(value); break;
        case TzAnswerType::atDOs: if (i < d.DOs.size()) d.DOs[i] = static_cast<std::int32_t>(value); break;
        case TzAnswerType::atAny: break;
        }
        for (auto& t : d.Tags) {
            // Tags are matched by their 1-based Index, so the value at position 0 goes to the tag
            // with Index 1 of the same group and direction.
            if (t->Index != static_cast<int>(i) + 1 || !tagOfGroup(*t, local.AnswerType)) continue;
            if (v)
                t->SetValue(*v);
            else
                t->SetNoValue();
        }
    }
    return true;
}

std::optional<ClientReply> DeviceEngine::onFreeAnswer(int port, std::uint32_t uid,
                                                       const std::vector<std::uint8_t>& answer, std::uint32_t errCode) {
    // Client raw requests are looked up first; a UID that matches neither a client record nor a
    // Modbus read is dropped.
    if (std::optional<TzFreeAnswer> a = lists_.takeFreeAnswer(port, uid)) {
        if (errCode != 0) a->ErrCode = static_cast<int>(errCode);
        return ClientReply{a->IP, a->Port, a->AnswerMethod, a->GUID, a->ErrCode, answer};
    }
    const auto it = modbus_.find(port);
    if (it == modbus_.end()) return std::nullopt;
    auto& list = it->second;
    const auto req = std::find_if(list.begin(), list.end(), [&](const TzModbusAnswer& r) { return r.Code == uid; });
    if (req == list.end()) return std::nullopt;
    // The record leaves the list before it is handled, so the pending count that syncPending takes
    // no longer includes it.
    TzModbusAnswer r = std::move(*req);
    list.erase(req);
    TzLine* line = model_.findLine(port);
    // When the line is gone, the record has already been removed and nothing else happens.
    if (line == nullptr) return std::nullopt;
    onModbusAnswer(*line, std::move(r), answer, errCode);
    return std::nullopt;
}

void DeviceEngine::onModbusAnswer(TzLine& line, TzModbusAnswer req, const std::vector<std::uint8_t>& answer,
                                   std::uint32_t errCode) {
    TzTag& tag = *req.Tag;
    TzDevice& device = *req.Device;
    std::optional<double> read;
    // A port error means no parse: the tag shows bad quality and nothing is reported as read.
    if (errCode != 0) {
        tag.SetQuality(kQualityBad);
    } else {
        const ModbusAnswerCheck check = checkModbusAnswer(answer, device.Address, tag.ReadCmd);
        // The value is parsed only when the answer passes the check for address and function.
        const ModbusValue v = check == ModbusAnswerCheck::Ok ? parseModbusValue(tag, answer) : ModbusValue{};
        if (!v.fits) {
            tag.SetQuality(kQualitySensorFailure);
        } else {
            // An answer that fits but carries no value still sets good quality and leaves the old
            // value in place.
            if (v.value) tag.SetValue(*v.value);
            tag.SetQuality(kQualityGood);
            read = v.value;
        }
    }
    if (observed()) {
        TzPortObsRec rec;
        rec.Port = line.Port();
        rec.Index = req.Code;
        rec.Addr = device.Address;
        rec.Func = tag.ReadCmd;
        rec.Reg = tag.Reg;
        rec.Cmd = answer;
        rec.Name = tag.OPCName;
        // Value type 0 is the 32-bit float.
        if (read) rec.Value = observedValueText(*read, tag.ValType == 0);
        observers_->answer(rec);
    }
    // The last tag sent by readModbus unlocks the device whether its answer was good or not.
    if (tag.IsLast) device.IsLocked = false;
    // Status becomes good only on good quality; a failed answer leaves the status as it was.
    if (tag.Quality() == kQualityGood) device.Status = TzDeviceStatus::dsGood;
    syncPending(line);
}

void DeviceEngine::syncPending(TzLine& line) {
    const std::size_t n = modbusOutstanding(line.Port());
    // The count is taken outside the lock; only the store into the line is guarded by LineCS.
    std::lock_guard lock(line.LineCS);
    line.ModbusAnswersPending = static_cast<int>(n);
}

std::size_t DeviceEngine::modbusOutstanding(int port) const {
    const auto it = modbus_.find(port);
    return it == modbus_.end() ? 0 : it->second.size();
}

// --- reads ----------------------------------------------------------------------------

void DeviceEngine::readDevice(TzLine& line, TzDevice& device) {
    if (line.LineType() == kLineTeral) readTeral(line, device);
    else if (line.LineType() == kLineModbus) readModbus(line, device);
}

void DeviceEngine::readTeral(TzLine& line, TzDevice& device) {
    // Nothing would answer: the read fails now instead of waiting for a
    // port or a device that is not there.
    if (isPortDown(line.Port()) || isLost(line.Port(), device.Address)) {
        // A down port or a lost device fails the device straight away rather than queuing reads
        // that nothing would answer.
        showFailure(device);
        return;
    }
    struct Group {
        bool need;
        std::size_t count;
        TzAnswerType kind;
    } groups[] = {{device.NeedAI, device.AIs.size(), TzAnswerType::atAIs},
                  {device.NeedAO, device.AOs.size(), TzAnswerType::atAOs},
                  {device.NeedDI, device.DIs.size(), TzAnswerType::atDIs},
                  {device.NeedDO, device.DOs.size(), TzAnswerType::atDOs}};
    for (const Group& g : groups) {
        if (!g.need) continue;
        // Each group read asks for at most kMaxGroupCount values, even when the device has more.
        const int count = static_cast<int>(std::min<std::size_t>(g.count, kMaxGroupCount));
        // Reads take a random byte from 0..254, while writes take one from 0..255.
        const auto frame = teralGroupRead(device.Address, g.kind, count, randomByte(254));
        if (!frame) continue;
        const std::int64_t code = links_.teralCommand(line.Port(), *frame);
        if (code == -1) continue;
        // Each group read is kept with the count it asked for, so that loadLocal can decode its
        // answer.
        lists_.addLocal(TzLocalAnswer{nullptr, &device, line.Port(), g.kind, code, *frame, count, 0, now()});
    }
    for (auto& t : device.Tags) {
        if (!t->IsNeed || !t->Enabled) continue;
        // Only "any" and "cmd" tags get single reads; the other tags are filled by the group reads
        // above.
        if (!platform::iequals(t->aType, "any") && !platform::iequals(t->aType, "cmd")) continue;
        const TeralBytes frame = teralSingleRead(device.Address, *t, randomByte(254));
        const std::int64_t code = links_.teralCommand(line.Port(), frame);
        if (code == -1) continue;
        lists_.addLocal(TzLocalAnswer{t.get(), &device, line.Port(), TzAnswerType::atAny, code, frame, 0, 0, now()});
    }
}

void DeviceEngine::readModbus(TzLine& line, TzDevice& device) {
    ports::TzFreePort* fp = links_.freePort(line.Port());
    TzTag* last = nullptr;
    // Clearing every IsLast first stops a marker left by an earlier read from unlocking the device
    // too early.
    for (auto& t : device.Tags) t->IsLast = false;
    if (fp != nullptr && line.ModbusMode == TzModbusMode::mmRTU) {
        // operator[] creates the port's list the first time this port is read.
        auto& list = modbus_[line.Port()];
        for (auto& t : device.Tags) {
            if (!t->IsNeed || !t->Enabled || !t->CanRead) continue;
            const auto frame = modbusReadRequest(device.Address, t->ReadCmd, t->Reg, t->SegSize);
            if (!frame) continue;
            // Stored first: the answer may be handled as soon as it is queued.
            const std::uint32_t uid = ports::NextFreePortUID(fp->LastUID());
            list.push_back(TzModbusAnswer{t.get(), &device, uid, line.ModbusMode, *frame, 0, now()});
            // When the port refuses the frame, its record, pushed just before, is popped again,
            // and the tag is not counted as sent.
            if (!fp->SendCmd(common::TStringBytes(*frame), device.Address)) {
                list.pop_back();
                continue;
            }
            reportRequest(line.Port(), uid, device.Address, t->ReadCmd, *t, *frame);
            last = t.get();
        }
    }
    // Only the answer to the last tag actually queued unlocks the device.
    if (last != nullptr) last->IsLast = true;
    // Nothing went out: nothing will unlock the device, so it stays free.
    else device.IsLocked = false;
    syncPending(line);
}

void DeviceEngine::lineStopped(int port) {
    // Stopping drops the line's local reads without marking its devices failed, unlike portDown.
    lists_.dropLocalOfLine(port);
    std::erase_if(lost_, [port](const std::pair<int, int>& k) { return k.first == port; });
    downPorts_.erase(port);
    const auto it = modbus_.find(port);
    if (it != modbus_.end()) {
        // No answer will come for these reads any more, so their devices are unlocked here.
        for (auto& r : it->second) r.Device->IsLocked = false;
        modbus_.erase(it);
    }
    // With its records erased the port counts zero, so the line's pending count drops to 0.
    if (TzLine* line = model_.findLine(port)) syncPending(*line);
}

void DeviceEngine::expire() {
    // Refusals after the last line are reported once their minute is over,
    // even when no further command comes to be refused.
    logRefusedCommands();
    // Expired local reads fail their device; expired client records are only logged, and no reply
    // is sent for them.
    AnswerLists::Expired gone = lists_.expire(now());
    for (const TzLocalAnswer& l : gone.local)
        if (l.Device != nullptr) l.Device->SetAllQuality(kQualityDeviceFailure);
    for (const TzAnswer& a : gone.answers)
        log_.notice("Нет ответа на команду " + std::to_string(a.Code) + " (" + a.GUID + ", " + maskedHex(a.Cmd) +
                    "): запись удалена");
    for (const TzFreeAnswer& a : gone.freeAnswers)
        log_.notice("Нет ответа на запрос " + std::to_string(a.Code) + " (" + a.GUID + ", " + maskedHex(a.Cmd) +
                    "): запись удалена");
}

void DeviceEngine::clear() {
    // The refusal counts and the time of their last log line are kept.
    lists_.clear();
    modbus_.clear();
    lost_.clear();
    downPorts_.clear();
}

// --- what the sessions say of their lines -------------------------------------------

void DeviceEngine::showFailure(TzDevice& device) {
    device.Status = TzDeviceStatus::dsBad;
    device.SetAllQuality(kQualityDeviceFailure);
}

void DeviceEngine::failReads(const std::vector<TzLocalAnswer>& reads) {
    for (const TzLocalAnswer& r : reads)
        if (r.Device != nullptr) showFailure(*r.Device);
}

void DeviceEngine::deviceLost(int port, int address) {
    TzLine* line = model_.findLine(port);
    TzDevice* device = line != nullptr ? line->FindDevice(address) : nullptr;
    // An address nobody configured is the session's business only.
    if (device == nullptr) return;
    // Dropping the device's reads first means any late answer to them finds no record.
    failReads(lists_.dropLocalOfDevice(device));
    showFailure(*device);
    // A device already lost is failed again, but it is logged only once.
    if (!lost_.insert({port, address}).second) return;
    log_.error("Потеря устройства: COM" + std::to_string(port) + ", адрес " + std::to_string(address) +
               (device->DevName.empty() ? std::string() : " (" + device->DevName + ")"));
}

void DeviceEngine::deviceFound(int port, int address) {
    // The device leaves lost_ even when no line or device is configured for it.
    lost_.erase({port, address});
    TzLine* line = model_.findLine(port);
    TzDevice* device = line != nullptr ? line->FindDevice(address) : nullptr;
    if (device == nullptr) return;
    device->Status = TzDeviceStatus::dsGood;
    // Commands need no read: they are good as soon as the device is there.
    for (auto& t : device->Tags)
        if (platform::iequals(t->aType, "spec")) t->SetQuality(kQualityGood);
    // The values are refreshed by the next tick rather than a period later.
    device->FreqCounter = device->Freq;
    log_.success("Найдено устройство: COM" + std::to_string(port) + ", адрес " + std::to_string(address) +
                 (device->DevName.empty() ? std::string() : " (" + device->DevName + ")"));
}

void DeviceEngine::portDown(int port, const std::string& path, const std::string& error, bool neverOpened) {
    // Every report fails the line's reads and devices again; only the first after the port came up
    // is logged.
    failReads(lists_.dropLocalOfLine(port));
    if (TzLine* line = model_.findLine(port))
        for (auto& d : line->DeviceList) showFailure(*d);
    if (!downPorts_.insert(port).second) return;
    const std::string where = portPlace(port, path);
    const std::string why = error.empty() ? std::string() : ": " + error;
    if (neverOpened)
        log_.error("Не удалось открыть порт " + where + why + ". Порт открывается заново каждую секунду");
    else
        log_.error("Ошибка порта " + where + why + ". Порт открывается заново");
}

void DeviceEngine::portUp(int port, const std::string& path, bool firstTime) {
    // Nothing is logged unless the port had been marked down, so an open that follows no failure
    // stays silent.
    if (downPorts_.erase(port) == 0) return;
    const std::string where = portPlace(port, path);
    log_.success(firstTime ? "Порт " + where + " открыт" : "Порт " + where + " снова открыт");
}

}  // namespace driver
