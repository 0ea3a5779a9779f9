// The main window "Shutdown": the state of its controls and every handler the
// window layer raises. All behaviour lives here; the platform layers only
// mirror the state into widgets and report the user's actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/layout.h"
#include "platform/keep_awake.h"
#include "platform/process.h"
#include "platform/settings_store.h"
#include "platform/shell_notify.h"
#include "platform/warning_notice.h"
#include "platform/window_layer.h"
#include "platform/windows_power.h"

namespace quillamar {

using platform::Field;

// The platform objects the window works through; they outlive it.
struct Platform {
    platform::WindowLayer& window;
    platform::Process& process;
    platform::SettingsStore& settings;
    platform::WindowsPower& power;
    platform::ShellNotify& shell;
    // Where the last-chance warning shows; none: it never can, and the
    // window shows instead.
    platform::WarningNotice* warning = nullptr;
    // What keeps the machine awake while counting; none: nothing does.
    platform::KeepAwake* keepAwake = nullptr;
};

// What became of a request from outside the window (a script, the warning).
enum class ControlResult {
    Done,
    // Stop or postpone with no countdown running.
    NotCounting,
    // Start while a countdown runs.
    AlreadyCounting,
    // A time that is no time, or that reads zero.
    BadTime,
    // Postponing a count that never reaches zero.
    NeverEnds,
    // Minutes outside 1 to kMaxPostponeMinutes.
    BadMinutes,
    // The program is ending (a refusal is shown).
    Ending,
};

// Truth values as the handlers exchange them: -1 true, 0 false.
constexpr std::int16_t kTrue = -1;
constexpr std::int16_t kFalse = 0;

// The application the per-user settings are stored under: the chosen action
// and the warning's setting.
constexpr std::string_view kSettingsApplication = "Quillamar";

// Close reason of the user's own close command on the window frame.
constexpr int kCloseByUser = 0;

// Mouse messages of the tray icon, in Windows numbering.
constexpr std::int32_t kTrayLeftDown = 513;
constexpr std::int32_t kTrayLeftDoubleClick = 515;
constexpr std::int32_t kTrayRightDown = 516;
// A click on the icon's balloon (NIN_BALLOONUSERCLICK).
constexpr std::int32_t kTrayBalloonClick = 1029;

// The one line that tells the user why a request did not happen:
// "<action> was refused: <reason> (<error name>)".
std::string RefusalMessage(std::string_view action, const platform::PowerRefusal& refusal);

class Shutdown {
public:
    explicit Shutdown(Platform platform);

    // Notifications from the window layer.
    // Runs the start-up sequence before the window first shows.
    void OnLoad();
    // A character typed into a field, before it takes effect; 0 discards it.
    void OnKeyPress(Field field, std::int16_t& keyCode);
    // The field's text after the user's own edit took effect.
    void OnTextEdited(Field field, const std::string& text);
    // Before the focus leaves a field for another control; -1 keeps it there.
    void OnValidate(Field field, std::int16_t& cancel);
    void OnGotFocus(Field field);
    void OnMouseDown(Field field);
    void OnCommand1Click();
    void OnTimer1Tick();
    // The user selected the list entry at index.
    void OnCombo1Select(int index);
    // Before the window closes; cancel = true refuses the close.
    void OnQueryClose(int reason, bool& cancel);
    // After a close that went on.
    void OnTerminate();
    // Pointer moves over the window, in twips; on Windows they carry the tray messages.
    void OnMouseMove(double xTwips);
    void OnMnuShowClick();
    void OnMnuExitClick();
    // The user chose Stop in the last-chance warning.
    void OnWarningStop();
    // The user chose to postpone in the last-chance warning.
    void OnWarningPostpone();
    // The platform learned after the fact that the warning could not be shown.
    void OnWarningUnavailable();

    // A mouse message of the tray icon, in Windows numbering.
    void HandleTrayMessage(std::int32_t message);

    // Control from outside the window: another start of the program, a
    // script. Each does what the window's own controls would.
    // Shows the window (from the tray or minimised) with the focus.
    void OnActivate();
    // Starts a countdown of time, read as the command line's "h[:m[:s]]"
    // with missing parts 0; nothing changes unless it starts.
    ControlResult StartCountdownAt(const std::string& time);
    // Stops the running countdown, as its button does.
    ControlResult StopRunningCountdown();
    // Adds minutes to the running countdown; the fields then read as a tick
    // writes them, and the warning is due again for the new zero.
    ControlResult Postpone(std::int64_t minutes);

    static std::int16_t iswithin(const std::int16_t& var, const std::uint8_t& min,
                                 const std::uint8_t& max);

    // The controls' state, for the platform layers and tests.
    const std::string& FieldText(Field field) const;
    bool FieldEnabled(Field field) const;
    const std::string& Command1Caption() const { return m_command1Caption; }
    const std::string& Command1Tag() const { return m_command1Tag; }
    bool Timer1Enabled() const { return m_timer1Enabled; }
    std::string Combo1Text() const;
    int Combo1Index() const { return m_combo1Index; }
    const platform::NotifyIconRecord& TrayIconData() const { return m_trayIconData; }
    bool Running() const { return m_command1Tag == "1"; }
    // Whole seconds left until zero; empty when not counting, or when the
    // count as it stands never reaches zero.
    std::optional<double> SecondsLeft() const;
    // Whether the icon is on the tray now: added, and not deleted since.
    bool TrayIconAdded() const { return m_trayIconAdded; }
    // Minutes the warning's postpone adds, 0 for no postpone, as read at start.
    int PostponeMinutes() const { return m_postponeMinutes; }
    bool KeepsAwake() const { return m_keepAwake; }
    // The warning's lead time in seconds, 0 for none, as read at start.
    int WarningSeconds() const { return m_warningSeconds; }
    bool WarningOpen() const { return m_warningOpen; }

private:
    struct TextField {
        std::string text = "0";
        bool enabled = true;
    };

    // Control state setters: each mirrors into the window layer, and setting a
    // field's text runs its change rule before returning.
    void SetFieldText(Field field, const std::string& text, bool mirror = true);
    void SetFieldEnabled(Field field, bool enabled);
    void SetCommand1(const std::string& caption, const std::string& tag);
    void SetTimer1Enabled(bool enabled);
    // Selects the entry that reads exactly text; false and no change otherwise.
    bool SetCombo1Text(const std::string& text);
    TextField& FieldState(Field field);

    // Countdown clock.
    void StartCountdown();
    void StopCountdown();
    void RunChangeRule(Field field);

    // Time field input rules.
    void FilterTypedCharacter(Field field, std::int16_t& keyCode);
    void CheckFieldOnLeave(Field field, std::int16_t& cancel);
    void SelectWholeText(Field field);

    // Action choice.
    void SaveChosenAction();
    void RestoreChosenAction();
    void HandleSleepNowSwitch();
    void RunChosenAction();
    // Ends the program after the request named by action. One the system
    // refused is said first: the icon (if added) goes, the reason is shown,
    // and the program ends with the refusal's exit status.
    [[noreturn]] void EndAfterRequest(bool taken, std::string_view action);
    // Ends the program at once, once no warning is left behind.
    [[noreturn]] void EndProgram(int exitStatus);

    // The last-chance warning.
    void ReadWarningSetting();
    // Keeping the machine awake while counting.
    void ReadKeepAwakeSetting();
    void HoldAwake();
    void ReleaseAwake();
    // Asks for the warning when the time left has come down to the setting.
    void CheckWarning();
    void WithdrawWarning();
    // Where no warning can show, the hidden window shows the count instead.
    void ShowWindowInstead();

    // Tray presence.
    // Shows the window and gives it the focus when it is hidden; nothing when shown.
    void ShowHiddenWindow();
    void AddTrayIcon();
    void RemoveTrayIcon();
    std::int16_t WindowVisibility();

    Platform m_platform;
    TextField m_txtHours;
    TextField m_txtMinutes;
    TextField m_txtSeconds;
    std::string m_command1Caption{layout::kStartCaption};
    std::string m_command1Tag = "0";
    bool m_timer1Enabled = false;
    int m_combo1Index = -1;
    platform::NotifyIconRecord m_trayIconData{};
    bool m_trayIconAdded = false;
    // Set once a refused request is being reported: the program is ending.
    bool m_ending = false;
    // Set while the start-up sequence runs: the window is not shown yet.
    bool m_loading = false;
    int m_warningSeconds = 0;
    // Set by each start, cleared once the warning was asked for.
    bool m_warningArmed = false;
    bool m_warningOpen = false;
    // Set once a warning was shown: it must be gone before the program is.
    bool m_warningShown = false;
    int m_postponeMinutes = 0;
    bool m_keepAwake = true;
    bool m_awakeHeld = false;
};

} // namespace quillamar
