// The action list: the stored choice, the dispatch at zero and "/sleepnow".
#include <string_view>

#include "app/shutdown.h"
#include "app/text.h"
#include "power/cls_exit_windows.h"

namespace quillamar {

namespace {

constexpr std::string_view kApplication = "Quillamar";
constexpr std::string_view kSection = "Type";
constexpr std::string_view kKey = "ShutdownType";
constexpr std::string_view kDefaultAction = "Shutdown";

struct ActionRequest {
    std::string_view name;
    void (*request)(clsExitWindows&);
};

// In list order. "Shutdown" asks for a power-off (8), not the plain shutdown (1).
constexpr ActionRequest kActionRequests[] = {
    {"Logoff", [](clsExitWindows& w) { w.ExitWindows(0); }},
    {"Reboot", [](clsExitWindows& w) { w.ExitWindows(2); }},
    {"Shutdown", [](clsExitWindows& w) { w.ExitWindows(8); }},
    {"Hibernate", [](clsExitWindows& w) { w.PutWindowsToSleep(kTrue, kFalse); }},
    {"Sleep", [](clsExitWindows& w) { w.PutWindowsToSleep(kFalse, kTrue); }},
};

} // namespace

void Shutdown::SaveChosenAction() {
    // A failed write is skipped: the list keeps the selection, and the next
    // start restores whatever was last written.
    m_platform.settings.Write(std::string(kApplication), std::string(kSection), std::string(kKey),
                              Combo1Text());
}

void Shutdown::RestoreChosenAction() {
    const std::string stored = m_platform.settings.Read(std::string(kApplication),
                                                        std::string(kSection), std::string(kKey));
    SetCombo1Text(stored);
    m_platform.window.DoEvents();
    if (Combo1Text().empty()) {
        SetCombo1Text(std::string(kDefaultAction));
        m_platform.window.DoEvents();
    }
}

void Shutdown::HandleSleepNowSwitch() {
    if (LowerCase(m_platform.process.CommandLine()) != "/sleepnow") return;
    clsExitWindows exitWindows(m_platform.power);
    exitWindows.PutWindowsToSleep(kFalse, kTrue);
    m_platform.process.EndProgram();
}

void Shutdown::RunChosenAction() {
    // Each test reads the list anew, exactly, letter case included.
    for (const ActionRequest& action : kActionRequests) {
        if (Combo1Text() != action.name) continue;
        clsExitWindows exitWindows(m_platform.power);
        action.request(exitWindows);
        m_platform.process.EndProgram();
    }
}

} // namespace quillamar
