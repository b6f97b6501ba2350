#pragma once
// ILineRuntime: what a line needs from the port services to run. The session
// manager (Teral sessions per port) and the free ports live elsewhere; the
// model reaches them only through this interface so that it can be built and
// tested without them. Every call is made on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/main_thread.h"

namespace driver {

class TzLine;
class TzDevice;

class ILineRuntime {
public:
    virtual ~ILineRuntime() = default;

    // A line is being created for `port`: fetch or add the port's settings
    // in the session manager, switch its protected exchange on (CodeSession)
    // and leave the port inactive.
    virtual void preparePort(int port) = 0;

    // Device table of the port's session: every address 1..127 "not
    // configured" (129) before the devices of a line file are loaded, then
    // each loaded device's address "configured" (255).
    virtual void markAllAddressesNotConfigured(int port) = 0;
    virtual void markAddressConfigured(int port, int address) = 0;
    // Rebuilds the session's polling tables (RunRebuild).
    virtual void runRebuild(int port) = 0;

    // Teral line start: activate the port settings, RunRebuild and start the
    // device search. Stop: close the session's port and the port settings.
    virtual void startTeral(int port) = 0;
    virtual void stopTeral(int port) = 0;

    // Transparent and Modbus lines: the line's free port with the serial
    // settings of the line (TzLine::Dcb, TzLine::Timeouts). False when the
    // port could not be opened.
    virtual bool startFreePort(TzLine& line) = 0;
    virtual void stopFreePort(TzLine& line) = 0;
    // The line leaves the model: after LineStop, everything the runtime
    // holds for it goes (outstanding reads, its free port, which a Modbus
    // line's stop leaves open). Nothing may refer to the line afterwards.
    virtual void releaseLine(TzLine& line) { (void)line; }

    // The device timer; the callback runs on the main thread.
    virtual platform::TimerId startTimer(std::chrono::milliseconds interval,
                                         std::function<void()> tick) = 0;
    virtual void stopTimer(platform::TimerId id) = 0;

    // A parameter read the driver itself sent to a Teral device is still
    // waiting for its answer (on any line).
    virtual bool localReadsOutstanding() const = 0;
    // Reads a device whose period has come: a Teral device's inputs and
    // outputs, a Modbus device's registers (the line has set the Modbus
    // device's IsLocked; the answer handler clears it).
    virtual void readDevice(TzLine& line, TzDevice& device) = 0;
};

}  // namespace driver
