#pragma once
// The configurator's devices: TzDevice with its Teral and Modbus families.
// A line owns its devices, a device its tags and its slaves. `Template` is
// a weak link: a template removed from the list leaves the device as it is.

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "linecraft/insp_object.h"
#include "linecraft/tz_tag.h"
#include "xmlrpc/rpc_values.h"

namespace linecraft {

class TzLine;
class TzTemplate;
class TemplateList;

enum class TzDeviceStatus { devNone, devGood, devBad };

class TzDevice : public TzInspObject {
public:
    std::int32_t Port = 0;
    std::int32_t DevAddr = 0;
    std::string DevName;
    std::int32_t DevVer = 0;
    std::int32_t DevType = 0;
    std::int32_t DevFreq = 2000;
    bool Ready = false;
    TzDeviceStatus Status = TzDeviceStatus::devGood;
    std::weak_ptr<TzTemplate> Template;
    TzLine* DevLine = nullptr;
    TzDevice* Master = nullptr;
    std::vector<std::unique_ptr<TzDevice>> Slaves;
    bool IsGood = false;
    std::string Name;
    std::string OpcName;
    std::vector<std::unique_ptr<TzTag>> Tags;
    std::int64_t RefreshTimeStamp = 0;

    // A new tag of the device's family with a fresh GUID, appended.
    virtual TzTag* AddTag() { return nullptr; }
    // "[" + address + "] " + DevName + " v" + DevVer.
    virtual std::string GenNodeName() const;
    // The device's struct on the wire (Teral), appended to `list`.
    virtual void SaveTo(xmlrpc::TRpcArray& list);
    // The device's element of a line document (Modbus).
    virtual bool SaveTo(pugi::xml_node parent) const;
    virtual bool LoadFrom(pugi::xml_node node, const TemplateList& templates);
    virtual TzDevice* AddSlave(std::int32_t addr);
    void RemoveSlave(const TzDevice* aDevice);
    void RemoveSlave(std::int32_t addr);
    TzDevice* FindSlave(std::int32_t addr) const;
    bool FindFreeSlaveAddr(std::int32_t& addr) const;
    bool IsSlave() const { return Master != nullptr; }
    // Rebuilds the tags from a template (each a new tag with its own GUID).
    bool AssignTemplate(const std::shared_ptr<TzTemplate>& aTemp);
    TzTag* GetTagByID(std::int32_t aID) const;
    // Every tag with a template tag's ID takes that tag's values again
    // (keeping its own GUID).
    bool ForceFromTemplate();

    void RemoveTag(const TzTag* tag);
    void ClearTags() { Tags.clear(); }
};

class TzDeviceTeral : public TzDevice {
public:
    TzDeviceTeral();

    std::vector<double> AIs;
    std::vector<double> AOs;
    std::vector<std::int32_t> DIs;
    std::vector<std::int32_t> DOs;
    std::int32_t AICount = 0;
    std::int32_t AOCount = 0;
    std::int32_t DICount = 0;
    std::int32_t DOCount = 0;

    void VarsToKeys() override;
    void KeysToVars() override;
    TzTag* AddTag() override;
    void SaveTo(xmlrpc::TRpcArray& list) override;
    using TzDevice::SaveTo;
    bool LoadFrom(pugi::xml_node node, const TemplateList& templates) override;
    TzDevice* AddSlave(std::int32_t addr) override;
};

class TzDeviceModbus : public TzDevice {
public:
    TzDeviceModbus();

    void VarsToKeys() override;
    void KeysToVars() override;
    TzTag* AddTag() override;
    bool SaveTo(pugi::xml_node parent) const override;
    using TzDevice::SaveTo;
    bool LoadFrom(pugi::xml_node node, const TemplateList& templates) override;
};

// The lowest address 1..127 not in `used` (addresses above 127 ignored).
bool lowestFreeAddress(const std::bitset<256>& used, std::int32_t& addr);

}  // namespace linecraft
