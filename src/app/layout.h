// The main window's fixed layout and texts, in twips (1/1440 inch), shared by
// every platform layer so both builds show the same window.
#pragma once

#include <array>
#include <string_view>

namespace quillamar::layout {

struct Rect {
    int left;
    int top;
    int width;
    int height;
};

constexpr std::string_view kMakerAddress = "www.quillamar.example";
// The title and the tray tip read the same, but the tip is its own constant:
// it must stay within 63 characters.
constexpr std::string_view kWindowTitle = "Quillamar - By www.quillamar.example";
constexpr std::string_view kTrayTip = "Quillamar - By www.quillamar.example";

constexpr int kClientWidth = 5415;
constexpr int kClientHeight = 765;
constexpr int kTwipsPerInch = 1440;

constexpr std::string_view kFontFace = "Verdana";
constexpr double kFontPoints = 6.75;
constexpr int kFontWeight = 700;

constexpr Rect kCombo1{3840, 420, 1455, 300};
constexpr Rect kTxtSeconds{3840, 60, 375, 270};
constexpr Rect kTxtMinutes{2730, 60, 375, 270};
constexpr Rect kTxtHours{1620, 60, 375, 270};
constexpr Rect kCommand1{4350, 60, 945, 270};
constexpr Rect kLabel4{60, 90, 990, 180};
constexpr Rect kLabel3{3150, 90, 660, 180};
constexpr Rect kLabel2{2040, 90, 645, 180};
constexpr Rect kLabel1{1110, 90, 480, 180};

constexpr std::string_view kLabel4Caption = "Shutdown in:";
constexpr std::string_view kLabel3Caption = "Seconds:";
constexpr std::string_view kLabel2Caption = "Minutes:";
constexpr std::string_view kLabel1Caption = "Hours:";
// What screen readers call the list, for which the window shows no label,
// and the fields, where a platform does not take it from the label before them.
constexpr std::string_view kCombo1AccessibleName = "Action at zero";
constexpr std::string_view kTxtHoursAccessibleName = "Hours";
constexpr std::string_view kTxtMinutesAccessibleName = "Minutes";
constexpr std::string_view kTxtSecondsAccessibleName = "Seconds";

constexpr int kFieldTypingLimit = 2;
constexpr int kTimerIntervalMs = 1000;

constexpr std::string_view kStartCaption = "Start";
constexpr std::string_view kStopCaption = "Stop";
constexpr std::string_view kMenuCaption = "Main";
constexpr std::string_view kMenuShowCaption = "Show Window";
constexpr std::string_view kMenuExitCaption = "Exit";

// The list's entries in list order; also the action names.
constexpr std::array<std::string_view, 5> kActionNames{"Logoff", "Reboot", "Shutdown", "Hibernate",
                                                       "Sleep"};

} // namespace quillamar::layout
