// The action list: the stored choice, the dispatch at zero and "/sleepnow",
// and what follows a request that the system refused.
#include "power/action_choice.h"

#include <cstdlib>
#include <string_view>

#include "app/shutdown.h"
#include "app/text.h"
#include "power/cls_exit_windows.h"

namespace quillamar {

namespace {

constexpr std::string_view kSection = "Type";
constexpr std::string_view kKey = "ShutdownType";
constexpr std::string_view kDefaultAction = "Shutdown";

struct ActionRequest {
    std::string_view name;
    // What the request is called in a message to the user.
    std::string_view words;
    // What it does, as the warning before it says.
    std::string_view outcome;
    bool (*request)(clsExitWindows&);
};

// In list order. "Shutdown" asks for a power-off (8), not the plain shutdown (1).
constexpr ActionRequest kActionRequests[] = {
    {"Logoff", "Log off", "You will be logged off",
     [](clsExitWindows& w) { return w.ExitWindows(0); }},
    {"Reboot", "Restart", "The computer will restart",
     [](clsExitWindows& w) { return w.ExitWindows(2); }},
    {"Shutdown", "Power off", "The computer will be powered off",
     [](clsExitWindows& w) { return w.ExitWindows(8); }},
    {"Hibernate", "Hibernate", "The computer will hibernate",
     [](clsExitWindows& w) { return w.PutWindowsToSleep(kTrue, kFalse); }},
    {"Sleep", "Suspend", "The computer will be suspended",
     [](clsExitWindows& w) { return w.PutWindowsToSleep(kFalse, kTrue); }},
};

constexpr std::string_view kSleepNowWords = "Suspend";

} // namespace

std::optional<ActionPhrases> PhrasesFor(std::string_view actionName) {
    for (const ActionRequest& action : kActionRequests) {
        if (action.name == actionName) return ActionPhrases{action.words, action.outcome};
    }
    return std::nullopt;
}

std::string RefusalMessage(std::string_view action, const platform::PowerRefusal& refusal) {
    std::string message = std::string(action) + " was refused: ";
    message += refusal.reason.empty() ? "no reason was given" : refusal.reason;
    if (!refusal.errorName.empty()) message += " (" + refusal.errorName + ")";
    return message;
}

void Shutdown::SaveChosenAction() {
    // A failed write is skipped: the list keeps the selection, and the next
    // start restores whatever was last written.
    m_platform.settings.Write(std::string(kSettingsApplication), std::string(kSection),
                              std::string(kKey), Combo1Text());
}

void Shutdown::RestoreChosenAction() {
    const std::string stored = m_platform.settings.Read(std::string(kSettingsApplication),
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
    EndAfterRequest(exitWindows.PutWindowsToSleep(kFalse, kTrue), kSleepNowWords);
}

void Shutdown::RunChosenAction() {
    // Each test reads the list anew, exactly, letter case included.
    for (const ActionRequest& action : kActionRequests) {
        if (Combo1Text() != action.name) continue;
        clsExitWindows exitWindows(m_platform.power);
        EndAfterRequest(action.request(exitWindows), action.words);
    }
}

void Shutdown::EndAfterRequest(bool taken, std::string_view action) {
    if (taken) EndProgram(platform::kExitSuccess);
    const std::string message = RefusalMessage(action, m_platform.power.LastRefusal());
    // From here on the program only waits for the user to read why; nothing
    // the window reports may start anything new.
    m_ending = true;
    if (m_trayIconAdded) RemoveTrayIcon();
    m_platform.window.ShowRefusal(message);
    EndProgram(platform::kExitRefused);
}

void Shutdown::EndProgram(int exitStatus) {
    // A warning withdrawn a moment ago may still be on its way to the screen.
    if (m_warningShown) m_platform.warning->SettleBeforeEnd();
    m_platform.process.EndProgram(exitStatus);
    // The platform's end never returns; a call through the interface cannot
    // tell the compiler so.
    std::abort();
}

} // namespace quillamar
