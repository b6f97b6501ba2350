#pragma once
// TzTag: one named value of a device, with its OPC quality, limits and dead
// band, and the description of how it is read (Teral or Modbus fields).

#include <cstdint>
#include <string>
#include <vector>

namespace driver {

class TzDevice;

// Not-set limits and dead band (2^31 - 1, not 2^31).
inline constexpr double kEmptyNumber = 2147483647.0;

// OPC DA quality codes.
inline constexpr std::uint16_t kQualityGood = 192;
inline constexpr std::uint16_t kQualityBad = 0;
inline constexpr std::uint16_t kQualityWaiting = 32;
inline constexpr std::uint16_t kQualityDeviceFailure = 12;
inline constexpr std::uint16_t kQualitySensorFailure = 16;

// The smallest published change of a tag without a dead band.
inline constexpr double kMinimalDeadBand = 0.0001;

enum class TzTagMode { tmAll, tmRequest, tmResponse };

class TzTag {
public:
    TzTag() = default;

    double Value() const noexcept { return fValue; }
    double OPCValue() const noexcept { return fOPCValue; }
    std::uint16_t Quality() const noexcept { return fQuality; }

    // A NaN is ignored. The value is clamped to [MinValue, MaxValue], stored,
    // and the quality becomes good; IsChanged is set when it moved from the
    // last published value by the dead band or more.
    void SetValue(double value);
    // A read came back without this tag's value: the value becomes the empty
    // number, which the tag lists send as "never read" (quality 0), instead
    // of "waiting for initial data" for ever.
    void SetNoValue();
    // IsChanged is set when the code differs.
    void SetQuality(std::uint16_t quality);
    // Copies the description (not the state) of a template's prototype tag.
    void AssignFrom(const TzTag& prototype);

    std::string GUID;
    std::string UID;
    std::string OPCName;
    std::string OPCAddr;
    bool Enabled = true;
    TzTagMode Mode = TzTagMode::tmAll;
    TzDevice* Device = nullptr;

    // Teral description.
    std::string Direction;  // "input", "output" or "tag"
    std::string aType;      // "analog", "discret", "spec", "any", "cmd", ...
    int Index = 0;
    int ID = 0;
    int CmdIndex = 0;
    int DataSize = 0;
    int DataType = 0;
    std::vector<std::uint8_t> Data{0};
    bool CanRead = true;
    bool CanWrite = true;
    int MemMode = 0;

    bool IsNeed = false;
    bool IsLast = false;
    bool IsChanged = true;

    double Radius = kEmptyNumber;
    double MinValue = -kEmptyNumber;
    double MaxValue = kEmptyNumber;

    // Modbus description.
    int Reg = 0;
    int RegType = 0;
    int ValType = 0;
    int Count = 0;
    int ReadCmd = 0;
    int WriteCmd = 0;
    int Offset = 0;
    int SegSize = 0;
    int Group = 0;
    std::string Order;
    std::vector<std::uint8_t> OrderMas;
    int BitPos = -1;

    // Order and its digits as bytes (0 for a non-digit).
    void SetOrder(std::string order);

private:
    double fValue = 0;
    double fOPCValue = 0;
    std::uint16_t fQuality = kQualityWaiting;
};

}  // namespace driver
