#pragma once
// The messages the polling thread sends its owner, by number, and the
// reasons carried with message 1035. The numbers stay those the owner's
// window procedure has always used, so that tools and logs can name them.

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

// Message numbers.
inline constexpr int kMsgLoopReport = 1035;       // a device or console report; reason below
inline constexpr int kMsgCommandAnswer = 1037;    // an asynchronous command answer
inline constexpr int kMsgSearchProgress = 1064;   // progress of the queued search of all addresses
inline constexpr int kMsgStatisticAnswer = 1724;  // a statistics frame answered directly

// Reasons of kMsgLoopReport.
inline constexpr int kReasonDeviceLost = 10;
inline constexpr int kReasonDeviceFound = 11;
inline constexpr int kReasonFalseDevice = 12;
inline constexpr int kReasonNewEvent = 14;
inline constexpr int kReasonAnalogue = 15;      // an analogue zone report (OnNewADC)
inline constexpr int kReasonAnalogueType = 16;  // a zone's device type (OnNewTypeEventADC); value = the type
inline constexpr int kReasonBadLoop = 20;
inline constexpr int kReasonConsoleEvent = 25;
inline constexpr int kReasonKeyCodeRead = 50;
// The line's port could not be opened again after it failed (reported once
// per failure, at the first failed reopen) and opened again afterwards.
inline constexpr int kReasonPortFailed = 60;
inline constexpr int kReasonPortBack = 61;

// One message as it crosses the owner channel. The data is a copy: the
// owner may keep it after the call.
struct OwnerMessage {
    int message = kMsgLoopReport;
    int reason = 0;
    std::uint8_t address = 0;
    // kReasonBadLoop: the loop kind (LoopInterface); kMsgStatisticAnswer:
    // the zone number.
    int value = 0;
    // kReasonNewEvent / kReasonKeyCodeRead: the answer bytes (checksum last).
    std::vector<std::uint8_t> bytes;
    // kReasonAnalogue: the zone, its event number and event type (-2 device
    // lost, -3 false device), and the owner's data for the zone.
    int zone = 0;
    int numEvent = 0;
    int typeEvent = 0;
    std::vector<std::uint8_t> data;
    int lData = 0;
    // kReasonPortFailed / kReasonPortBack: the device path (empty for a
    // transport without one) and the system's words for what went wrong.
    std::string path;
    std::string error;
};

}  // namespace protocol
