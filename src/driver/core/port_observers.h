#pragma once
// The port observers: whoever watches the Modbus traffic of the lines (the
// window program's "Наблюдение за линией" windows). The device engine
// reports every Modbus request a free port took, read or write, and the
// answer of every stored read request; it builds no report while nobody
// watches.
//
// A request report carries Port, Index (the free port's request
// identifier), Addr, Func, Reg, Cmd (the frame) and Name (the tag's name);
// an answer report carries Port, Index, Cmd (the answer bytes, empty when
// none came) and Value (the value read as text, on success only).
//
// DriverApp owns the list; observers add and remove themselves. Everything
// runs on the main thread (the free ports post their answers there).

#include <cstdint>
#include <string>
#include <vector>

namespace driver {

struct TzPortObsRec {
    int Port = 0;
    std::uint32_t Index = 0;
    int Addr = 0;
    int Func = 0;
    int Reg = 0;
    std::vector<std::uint8_t> Cmd;
    std::string Name;
    std::string Value;
};

class IPortObserver {
public:
    virtual ~IPortObserver() = default;
    virtual void PortRequest(const TzPortObsRec& rec) = 0;
    virtual void PortAnswer(const TzPortObsRec& rec) = 0;
};

class PortObservers {
public:
    // An observer is told of what happens from now on until removed; adding
    // one twice adds it once.
    void add(IPortObserver* observer);
    void remove(IPortObserver* observer);
    bool empty() const noexcept { return observers_.empty(); }
    std::size_t size() const noexcept { return observers_.size(); }

    // An observer may remove itself (or another) while it is told.
    void request(const TzPortObsRec& rec);
    void answer(const TzPortObsRec& rec);

private:
    std::vector<IPortObserver*> observers_;
};

// A value as the observers show it: the shortest text that reads back as
// the same number ("10", "10.5", "-0.25"); with `single`, the same 32-bit
// float (a float register's 49.6 is "49.6").
std::string observedValueText(double value, bool single = false);

}  // namespace driver
