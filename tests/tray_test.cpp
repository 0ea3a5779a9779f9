// The tray icon's record, its mouse messages, the popup menu and the close box.
#include "tray/tray_icon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fakes/fake_platform.h"

using namespace quillamar;
using namespace quillamar::testing;

namespace {

// Reads four bytes at offset at as a little-endian 32-bit value. The top byte is widened to 32
// bits before its 24-bit shift, so that shift happens on an unsigned value; the lower three bytes
// still fit after promotion to int.
std::uint32_t Get32(const platform::NotifyIconRecord& r, std::size_t at) {
    return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<std::uint32_t>(r[at + 3]) << 24;
}

TEST(TrayIconData, HeaderFieldsLittleEndian) {
    const auto record = BuildTrayIconData(0x00012345, 0xCAFE0001, "tip");
    // Each argument appears with its bytes reversed: 0x00012345 at offset 4 as 45 23 01 00, and
    // 0xCAFE0001 at offset 20 as 01 00 FE CA. The leading 88 matches the record's length: 24
    // header bytes plus the 64 tip bytes that the next tests read.
    const std::uint8_t header[24] = {88, 0, 0, 0, 0x45, 0x23, 0x01, 0, 1,    0,    0,    0,
                                     7,  0, 0, 0, 0,    2,    0,    0, 0x01, 0x00, 0xFE, 0xCA};
    EXPECT_EQ(std::memcmp(record.data(), header, sizeof header), 0);
}

TEST(TrayIconData, TipIsFollowedByOneNulThenSpaces) {
    const auto record = BuildTrayIconData(1, 2, "Quillamar - By www.quillamar.example");
    std::string tip(record.begin() + 24, record.end());
    // The tip text is 36 characters long, so one NUL and 27 spaces fill the 64-byte tip area.
    EXPECT_EQ(tip, std::string("Quillamar - By www.quillamar.example") + '\0' +
                       std::string(64 - 37, ' '));
}

TEST(TrayIconData, SixtyThreeCharacterTipEndsWithItsNulAndLongerTipsAreCut) {
    const std::string tip63(63, 'x');
    auto record = BuildTrayIconData(1, 2, tip63);
    // 63 characters plus the NUL fill the area exactly, which leaves no room for padding.
    EXPECT_EQ(std::string(record.begin() + 24, record.end()), tip63 + '\0');

    record = BuildTrayIconData(1, 2, std::string(70, 'y'));
    // A 70-character tip keeps only its first 64 characters, with no NUL after them.
    EXPECT_EQ(std::string(record.begin() + 24, record.end()), std::string(64, 'y'));
}

TEST(TrayIcon, AddedLastAtStartAndDeletedWithTheSameRecord) {
    Harness h;
    ASSERT_TRUE(h.Start());
    // This is read right after start, so it is the record sent with NIM_ADD; the same bytes must
    // come back with NIM_DELETE.
    const auto added = h.fake.lastRecord;
    EXPECT_EQ(Get32(added, 4), 0x1234u);
    EXPECT_EQ(Get32(added, 20), 0xABCDu);
    EXPECT_EQ(added, h.window.TrayIconData());
    // Close(1) ends the program and so returns false, while Close(0) elsewhere only hides the
    // window.
    EXPECT_FALSE(h.Close(1));
    EXPECT_EQ(h.fake.CallsStartingWith({"Shell", "WindowClosed"}),
              (std::vector<std::string>{"Shell_NotifyIconA(NIM_ADD)",
                                        "Shell_NotifyIconA(NIM_DELETE)", "WindowClosed"}));
    EXPECT_EQ(h.fake.lastRecord, added);
}

TEST(HandleTrayMessage, ActsOnlyOnPressDoubleClickAndRightPress) {
    // 513 focuses only a shown window, 515 shows only a hidden one, and 516 opens the menu in
    // either state; every other message leaves both the calls and the visibility untouched.
    const struct {
        std::int32_t message;
        bool shown;
        std::vector<std::string> calls;
        bool shownAfter;
    } cases[] = {
        {513, true, {"FocusWindow"}, true},
        {513, false, {}, false},
        {515, true, {}, true},
        {515, false, {"Show", "FocusWindow"}, true},
        {516, true, {"ShowPopupMenu"}, true},
        {516, false, {"ShowPopupMenu"}, false},
        {512, true, {}, true},
        {514, false, {}, false},
        {517, true, {}, true},
        {518, false, {}, false},
        {0, true, {}, true},
    };
    // Each case gets a fresh harness. Hiding goes through Close(0), and the call log is cleared
    // afterwards, so only the tray message's own calls are compared.
    for (const auto& c : cases) {
        Harness h;
        ASSERT_TRUE(h.Start());
        if (!c.shown) {
            ASSERT_TRUE(h.Close(0));
        }
        h.fake.calls.clear();
        ASSERT_TRUE(h.Tray(c.message));
        EXPECT_EQ(h.fake.calls, c.calls) << c.message << (c.shown ? " shown" : " hidden");
        EXPECT_EQ(h.fake.visible, c.shownAfter) << c.message;
    }
}

TEST(HandleTrayMessage, DoubleClickOnAHiddenWindowShowsIt) {
    Harness h;
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.Close(0));
    h.fake.calls.clear();
    // The press before the double-click adds no calls of its own and does not stop the
    // double-click from showing the window.
    ASSERT_TRUE(h.Tray(513));
    ASSERT_TRUE(h.Tray(515));
    EXPECT_EQ(h.fake.calls, (std::vector<std::string>{"Show", "FocusWindow"}));
}

TEST(PointerMove, DecodesTwipsWithTheScreensTwipsPerPixel) {
    const struct {
        double twipsPerPixel;
        double xTwips;
        bool opensMenu;
    } cases[] = {
        {15, 516 * 15, true},     {12, 516 * 12, true},
        {15, 5415, false},                                   // the window's own surface
        {15, 516 * 15 + 7, true}, {15, 516 * 15 + 8, false}, // rounds to the nearest
        {10, 5160, true},
    };
    // OnMouseMove gets its position in twips and divides by the screen's twips per pixel, rounding
    // to the nearest pixel. 7747/15 ≈ 516.47 gives 516 and opens the menu, while 7748/15 ≈ 516.53
    // gives 517 and does not. Only 516, the value that opens the menu in HandleTrayMessage, opens
    // it here.
    for (const auto& c : cases) {
        Harness h;
        h.fake.twipsPerPixel = c.twipsPerPixel;
        ASSERT_TRUE(h.Start());
        h.fake.calls.clear();
        ASSERT_TRUE(h.Run([&] { h.window.OnMouseMove(c.xTwips); }));
        EXPECT_EQ(!h.fake.CallsStartingWith({"ShowPopupMenu"}).empty(), c.opensMenu)
            << c.twipsPerPixel << " " << c.xTwips;
    }
}

TEST(CloseBox, HidesAndTheCountdownGoesOnToTheAction) {
    Harness h;
    ASSERT_TRUE(h.Start("0:0:3"));
    ASSERT_TRUE(h.Close(0));
    EXPECT_FALSE(h.fake.visible);
    EXPECT_TRUE(h.fake.iconShown);
    EXPECT_EQ(h.window.Command1Tag(), "1");
    // The window is hidden, the icon still shows and the count is still running with tag "1". Two
    // ticks leave one second, and the third reaches zero, ends the run and makes the power
    // request.
    ASSERT_TRUE(h.Tick(2));
    EXPECT_FALSE(h.Tick());
    EXPECT_EQ(h.fake.CallsStartingWith({"ExitWindowsEx"}),
              std::vector<std::string>{"ExitWindowsEx(12, 0xffffffff)"});
}

TEST(PopupMenu, ShowWindowShowsOnlyAHiddenWindow) {
    Harness h;
    ASSERT_TRUE(h.Start());
    // onPopup runs while the menu is up and stands in for choosing its Show Window item; on a
    // shown window it adds no Show or FocusWindow.
    h.fake.onPopup = [&] { h.window.OnMnuShowClick(); };
    h.fake.calls.clear();
    ASSERT_TRUE(h.Tray(516));
    EXPECT_EQ(h.fake.calls, std::vector<std::string>{"ShowPopupMenu"});

    ASSERT_TRUE(h.Close(0));
    h.fake.calls.clear();
    ASSERT_TRUE(h.Tray(516));
    EXPECT_EQ(h.fake.calls, (std::vector<std::string>{"ShowPopupMenu", "Show", "FocusWindow"}));
}

TEST(PopupMenu, ExitDuringACountdownDeletesTheIconAndRequestsNothing) {
    Harness h;
    ASSERT_TRUE(h.Start("0:0:5"));
    h.fake.onPopup = [&] { h.window.OnMnuExitClick(); };
    // Tray returns false because Exit ends the program. The pending countdown makes no
    // ExitWindowsEx or SetSystem call, and EndProgram comes instead of WindowClosed.
    EXPECT_FALSE(h.Tray(516));
    EXPECT_EQ(h.fake.CallsStartingWith(
                  {"Shell", "EndProgram", "ExitWindowsEx", "SetSystem", "WindowClosed"}),
              (std::vector<std::string>{"Shell_NotifyIconA(NIM_ADD)",
                                        "Shell_NotifyIconA(NIM_DELETE)", "EndProgram"}));
}

} // namespace
