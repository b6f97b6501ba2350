#pragma once
// IConfView: what the configurator's model tells its windows. The windows
// implement it (message boxes, refreshing lists and trees); tests record
// it. Every call comes on the main thread; the defaults do nothing.

#include "linecraft/check_lines.h"

namespace linecraft {

class TzDriver;
class TzDevice;

class IConfView {
public:
    virtual ~IConfView() = default;
    // A message box; the window shows it with its caption and icon.
    virtual void showBox(const ConfBox&) {}
    // A driver's row changed (status, round trip, description).
    virtual void driversChanged() {}
    // "GetLines" answered and the lines were read (OnGetLines).
    virtual void linesLoaded(TzDriver&) {}
    // The user list of the driver was read again.
    virtual void usersLoaded(TzDriver&) {}
    // A login gave rights: the buttons follow the mask.
    virtual void accessChanged(TzDriver&) {}
    // New live values of the selected device.
    virtual void deviceValues(TzDevice&) {}
    // Lines, devices or tags were freed: forget every selection of them.
    virtual void linesFreed(TzDriver&) {}
    // Everything of the connected driver is gone (disconnect).
    virtual void disconnected() {}
};

}  // namespace linecraft
