// Identifiers of the main window's class, controls and menu items, shared by
// the Win32 layer and the tests that drive the program from outside.
#pragma once

namespace quillamar::win32 {

constexpr const char* kWindowClassName = "QuillamarShutdownWindow";
// Registered by every copy: sent by a second start, it asks the copy that
// runs to show its window.
constexpr const char* kShowWindowMessageName = "Quillamar.Shutdown.ShowWindow";
// Set on the window of the copy that runs, once it is past its start-up: the
// only window a second start asks. A copy that is still starting, a second
// start among them, has a window of the same class but cannot answer yet.
constexpr const char* kRunningCopyProperty = "Quillamar.Shutdown.RunningCopy";

constexpr int kIdTxtHours = 101;
constexpr int kIdTxtMinutes = 102;
constexpr int kIdTxtSeconds = 103;
constexpr int kIdCommand1 = 104;
constexpr int kIdCombo1 = 105;
constexpr int kIdLabel1 = 111;
constexpr int kIdLabel2 = 112;
constexpr int kIdLabel3 = 113;
constexpr int kIdLabel4 = 114;
// Never shown: it names the list for screen readers, as the window shows no
// label for it (layout::kCombo1AccessibleName).
constexpr int kIdCombo1Label = 115;

constexpr int kIdMnuShow = 201;
constexpr int kIdMnuExit = 202;

constexpr unsigned kTimer1Id = 1;

} // namespace quillamar::win32
