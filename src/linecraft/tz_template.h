#pragma once
// Device templates as the configurator keeps them: TzTemplate with its Teral
// and Modbus families, and TemplateList, the loaded templates (both
// protocols) that devices are built from.
//
// The list owns its templates (shared, so that a device's weak link sees a
// removed template as gone). Template files are read with the encoding-aware
// reader of common/xml_doc.h (no document type, size capped) and Modbus
// templates are written with a temporary file renamed over the old one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "linecraft/insp_object.h"
#include "linecraft/tz_tag.h"

namespace linecraft {

class TzDevice;

class TzTemplate : public TzInspObject, public std::enable_shared_from_this<TzTemplate> {
public:
    std::filesystem::path Filename;
    std::int32_t aProtokol = 0;  // 1 Teral, 3 Modbus
    std::string aName;
    std::int32_t aVer = 0;
    std::string aXML;  // the template element as loaded
    std::string ImgData;
    std::int32_t ImgIndx = -1;
    std::vector<std::unique_ptr<TzTag>> Tags;

    virtual TzTag* AddTag() = 0;
    void RemoveTag(const TzTag* aTag);
    virtual void Sort() {}
    virtual bool LoadFromXml(pugi::xml_node root) = 0;
    virtual bool LoadTag(pugi::xml_node node) = 0;
    virtual bool SaveToFile(const std::filesystem::path& aFilename);
    virtual std::int32_t GetImgIndex() const = 0;
    // Builds the device's tags from this template.
    virtual bool AssignTo(TzDevice* aDevice) = 0;
    // The smallest ID not below aStartID that no tag uses.
    std::int32_t GenID(std::int32_t aStartID) const;
};

class TzTemplateTeral : public TzTemplate {
public:
    TzTemplateTeral();
    std::int32_t aType = 0;
    std::int32_t AICount = 0;
    std::int32_t AOCount = 0;
    std::int32_t DICount = 0;
    std::int32_t DOCount = 0;

    void VarsToKeys() override;
    void KeysToVars() override;
    TzTag* AddTag() override;
    bool LoadFromXml(pugi::xml_node root) override;
    bool LoadTag(pugi::xml_node node) override;
    std::int32_t GetImgIndex() const override;
    bool AssignTo(TzDevice* aDevice) override;
};

class TzTemplateModbus : public TzTemplate {
public:
    TzTemplateModbus();

    void VarsToKeys() override;
    TzTag* AddTag() override;
    // By register, ascending; equal registers keep their order.
    void Sort() override;
    bool LoadFromXml(pugi::xml_node root) override;
    bool LoadTag(pugi::xml_node node) override;
    bool SaveToFile(const std::filesystem::path& aFilename) override;
    std::int32_t GetImgIndex() const override;
    bool AssignTo(TzDevice* aDevice) override;
    // The template document as SaveToFile writes it (UTF-8).
    std::string document() const;
};

class TemplateList {
public:
    const std::vector<std::shared_ptr<TzTemplate>>& items() const noexcept { return items_; }
    // The first template with exactly this name (case matters) and version.
    std::shared_ptr<TzTemplate> FindTemplate(const std::string& aName, std::int32_t aVer) const;
    void add(std::shared_ptr<TzTemplate> t) { items_.push_back(std::move(t)); }
    void remove(const TzTemplate* t);
    void clear() { items_.clear(); }

    // Loads one template file and adds it: the root must be `template` with
    // an integer `proto` (1 or 3), a `name` and an integer `ver`, and no
    // template of that name and version may be loaded already. Null when
    // refused (`why` says why, for a person).
    std::shared_ptr<TzTemplate> loadFile(const std::filesystem::path& file, std::string* why = nullptr);

private:
    std::vector<std::shared_ptr<TzTemplate>> items_;
};

}  // namespace linecraft
