#pragma once
// The configurator's tags: TzTag and its Teral and Modbus families, and the
// template tags (TzTagTempTeral, TzTagTempModbus) a template owns.
//
// A device tag is owned by its device (TzDevice::Tags), a template tag by
// its template. `Device` and `Template` are back links, never owners. The
// windows' links (tree node, list row, graph series) are not kept here: a
// graph window watches liveness(), which expires when the tag is freed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "linecraft/insp_object.h"
#include "xmlrpc/rpc_values.h"

namespace linecraft {

class TzDevice;
class TzTemplate;

// The texts of one row of a tag list.
struct TagListRow {
    std::vector<std::string> columns;
    int icon = -1;  // -1: none
};

class TzTag : public TzInspObject {
public:
    explicit TzTag(TzDevice* device = nullptr);

    bool Enabled = true;
    std::string GUID;
    std::string UID;
    std::string OPCName;
    std::string OPCAddr;
    std::string Direction;  // Teral: input, output or tag
    std::string aType;      // Teral: "analog", "discret", "spec", ...
    std::int32_t ID = 0;
    bool IsGood = false;
    std::string Hint;
    bool CanRead = false;
    bool CanWrite = false;
    TzDevice* Device = nullptr;
    std::int32_t Index = 0;
    std::int32_t Count = 0;
    double Radius = kNotSetMax;
    double MinValue = kNotSetMin;
    double MaxValue = kNotSetMax;
    double DefValue = 0;
    double Value = 0;
    std::int32_t CmdIndex = -1;
    std::int32_t DataSize = 0;
    std::int32_t DataType = 0;
    std::vector<std::uint8_t> Data;

    // The tag's struct on the wire (Teral), appended to `list`.
    virtual void SaveTo(xmlrpc::TRpcArray& list) const;
    // The tag's element in a line document (Modbus), appended to `parent`.
    virtual void SaveTo(pugi::xml_node parent) const;
    virtual bool LoadFrom(pugi::xml_node node);
    // Copies the values of another tag (Part of applying a template).
    virtual void Assign(const TzTag& aSource);
    // The row of the lines page's tag list.
    virtual TagListRow UpdateTagListItem();

    // Takes the tag out of its device (and template), which frees it.
    void SelfDestruct();

    // Expires when the tag is freed: a graph window watching a tag holds this.
    std::weak_ptr<const void> liveness() const { return alive_; }

private:
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

class TzTagTeral : public TzTag {
public:
    explicit TzTagTeral(TzDevice* device = nullptr);

    std::int32_t AICount = 0;
    std::int32_t AOCount = 0;
    std::int32_t DICount = 0;
    std::int32_t DOCount = 0;
    std::int32_t MemMode = 0;

    void VarsToKeys() override;
    void KeysToVars() override;
    void SaveTo(xmlrpc::TRpcArray& list) const override;
    using TzTag::SaveTo;
    bool LoadFrom(pugi::xml_node node) override;
    void Assign(const TzTag& aSource) override;
};

class TzTagTempTeral : public TzTagTeral {
public:
    explicit TzTagTempTeral(TzTemplate* owner) : Template(owner) {}
    TzTemplate* Template = nullptr;
};

class TzTagModbus : public TzTag {
public:
    explicit TzTagModbus(TzDevice* device = nullptr);

    std::int32_t Reg = 0;
    std::int32_t RegType = 0;  // 0 input status, 1 coil, 2 input register, 3 holding register
    std::int32_t ValType = 0;
    std::int32_t Order = 0;    // decimal digits naming bytes: 1234 = ABCD
    std::int32_t ReadCmd = 0;
    std::int32_t WriteCmd = 0;
    std::int32_t Group = 0;
    std::int32_t OrderMas = 0;
    std::int32_t BitPos = -1;  // -1: the whole value
    std::int32_t Offset = 0;
    std::int32_t SegSize = 0;
    std::string RegTypeAZ;
    std::string ValTypeAZ;
    std::string OrderAZ;
    std::string ReadCmdAZ;
    std::string WriteCmdAZ;

    void VarsToKeys() override;
    void SaveTo(pugi::xml_node parent) const override;
    using TzTag::SaveTo;
    bool LoadFrom(pugi::xml_node node) override;
    void Assign(const TzTag& aSource) override;
    // Recomputes the five display texts.
    void DoKeyNames();
    // The row of the templates page's register list.
    TagListRow registerListRow() const;
};

class TzTagTempModbus : public TzTagModbus {
public:
    explicit TzTagTempModbus(TzTemplate* owner);
    TzTemplate* Template = nullptr;
};

// Display texts of a Modbus tag.
std::string orderText(std::int32_t order);        // 2143 -> "BADC"
std::string regTypeText(std::int32_t regType);    // 2 -> "Входной регистр"
std::string valTypeText(std::int32_t valType);    // 12 -> "Бит4"
std::string valTypeShortText(std::int32_t valType);  // 0 -> "Вещ32"
std::string cmdText(std::int32_t cmd);            // 3 -> "Да (команда 3)"

}  // namespace linecraft
