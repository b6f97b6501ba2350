#pragma once
// The configurator's lines: TzLine with its Teral and Modbus families, and
// TzLineKept, a line the configurator could not read (a transparent line, a
// device whose template is not here): it is kept read-only and goes back to
// the driver exactly as it came, so that sending the lines never drops it.

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "linecraft/insp_object.h"
#include "linecraft/tz_device.h"
#include "xmlrpc/rpc_values.h"

namespace linecraft {

class TemplateList;

inline constexpr int kLineTeral = 1;
inline constexpr int kLineTransparent = 2;
inline constexpr int kLineModbus = 3;

enum class TzModbusMode { mmRTU = 0, mmASCII = 1 };

class TzLine : public TzInspObject {
public:
    std::int32_t fComPort = 0;
    std::int32_t fLineType = 0;
    bool fEthernet = false;
    std::bitset<256> DeviceRange;
    std::vector<std::unique_ptr<TzDevice>> Devices;
    std::string Filename;
    std::string ProtoStr;
    bool IsGood = false;
    // The line document as the driver sent it (bytes as received).
    std::string XML;

    // Sets the port of the line and of its devices.
    void SetComPort(std::int32_t port);
    virtual std::string GenNodeName() const;
    // The line's struct on the wire, appended to `list`.
    virtual void SaveTo(xmlrpc::TRpcArray& list) = 0;
    // Rebuilds the devices from a line document's root element.
    virtual bool LoadFrom(pugi::xml_node root, const TemplateList& templates) = 0;
    // A new device at address 0, appended.
    TzDevice* AddDevice();
    // The device at `addr` (1..127, an existing one is returned as it is),
    // or at the lowest free address; null when none is free.
    TzDevice* AddDevice(std::int32_t addr);
    TzDevice* FindDevice(std::int32_t addr) const;
    bool FindFreeAddr(std::int32_t& addr) const;
    void RemoveDevice(const TzDevice* aDevice);
    void RemoveDevice(std::int32_t addr);
    // A line kept as received: nothing in it may be edited.
    virtual bool readOnly() const { return false; }

protected:
    virtual std::unique_ptr<TzDevice> newDevice() const = 0;
};

class TzLineTeral : public TzLine {
public:
    TzLineTeral();
    void VarsToKeys() override;
    void KeysToVars() override;
    std::string GenNodeName() const override;
    void SaveTo(xmlrpc::TRpcArray& list) override;
    bool LoadFrom(pugi::xml_node root, const TemplateList& templates) override;

protected:
    std::unique_ptr<TzDevice> newDevice() const override;
};

class TzLineModbus : public TzLine {
public:
    TzLineModbus();
    TzModbusMode ModbusMode = TzModbusMode::mmRTU;
    std::int32_t BaudRate = 9600;
    std::int32_t ByteSize = 8;
    std::int32_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::int32_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
    std::int32_t ReadIntervalTimeout = 50;
    std::int32_t ReadTotalTimeoutMultiplier = 0;
    std::int32_t ReadTotalTimeoutConstant = 500;
    std::int32_t WriteTotalTimeoutMultiplier = 0;
    std::int32_t WriteTotalTimeoutConstant = 500;

    void VarsToKeys() override;
    void KeysToVars() override;
    std::string GenNodeName() const override;
    void SaveTo(xmlrpc::TRpcArray& list) override;
    // Fills a `line` element (the document of LineData).
    void SaveTo(pugi::xml_node line) const;
    bool LoadFrom(pugi::xml_node root, const TemplateList& templates) override;
    // The line document as sent in LineData (UTF-8).
    std::string lineDocument() const;

protected:
    std::unique_ptr<TzDevice> newDevice() const override;
};

class TzLineKept : public TzLine {
public:
    // `document`: the bytes of LineData as received.
    TzLineKept(std::int32_t port, std::int32_t lineType, std::string document);
    std::string GenNodeName() const override;
    void SaveTo(xmlrpc::TRpcArray& list) override;
    bool LoadFrom(pugi::xml_node, const TemplateList&) override { return false; }
    bool readOnly() const override { return true; }

protected:
    std::unique_ptr<TzDevice> newDevice() const override { return nullptr; }
};

// "Modbus RTU", "Modbus ASCII" or "Modbus".
std::string modbusModeText(int mode);
// "None (бит не используется)", ... and "1", "1.5", "2".
std::string parityText(int parity);
std::string stopBitsText(int stopBits);

}  // namespace linecraft
