// The main window's control state, its notifications and the start-up sequence.
#include "app/shutdown.h"

#include <optional>
#include <string_view>

#include "app/layout.h"
#include "app/text.h"

namespace quillamar {

Shutdown::Shutdown(Platform platform) : m_platform(platform) {}

Shutdown::TextField& Shutdown::FieldState(Field field) {
    switch (field) {
    case Field::Hours: return m_txtHours;
    case Field::Minutes: return m_txtMinutes;
    case Field::Seconds: break;
    }
    return m_txtSeconds;
}

const std::string& Shutdown::FieldText(Field field) const {
    return const_cast<Shutdown*>(this)->FieldState(field).text;
}

bool Shutdown::FieldEnabled(Field field) const {
    return const_cast<Shutdown*>(this)->FieldState(field).enabled;
}

void Shutdown::SetFieldText(Field field, const std::string& text, bool mirror) {
    FieldState(field).text = text;
    if (mirror) m_platform.window.ShowFieldText(field, text);
    // The rule runs nested, before the assignment returns, even when this
    // assignment came from inside the same rule.
    if (field != Field::Hours) RunChangeRule(field);
}

void Shutdown::SetFieldEnabled(Field field, bool enabled) {
    FieldState(field).enabled = enabled;
    m_platform.window.SetFieldEnabled(field, enabled);
}

void Shutdown::SetCommand1(const std::string& caption, const std::string& tag) {
    m_command1Caption = caption;
    m_platform.window.SetButtonCaption(caption);
    m_command1Tag = tag;
}

void Shutdown::SetTimer1Enabled(bool enabled) {
    m_timer1Enabled = enabled;
    m_platform.window.SetTimerEnabled(enabled);
}

std::string Shutdown::Combo1Text() const {
    if (m_combo1Index < 0) return {};
    return std::string(layout::kActionNames[static_cast<std::size_t>(m_combo1Index)]);
}

bool Shutdown::SetCombo1Text(const std::string& text) {
    for (std::size_t i = 0; i < layout::kActionNames.size(); ++i) {
        if (layout::kActionNames[i] == text) {
            m_combo1Index = static_cast<int>(i);
            m_platform.window.ShowListSelection(m_combo1Index);
            return true;
        }
    }
    return false;
}

void Shutdown::OnLoad() {
    platform::Process& process = m_platform.process;
    if (process.PreviousInstance()) {
        // Whoever started us again is looking for the running count: that
        // copy shows its window. Nothing else is done here.
        process.ShowRunningCopy();
        EndProgram(platform::kExitSuccess);
    }

    // Reset however the sequence ends; it may unwind from a pending-event run.
    struct Loading {
        bool& flag;
        explicit Loading(bool& f) : flag(f) { flag = true; }
        ~Loading() { flag = false; }
    } loading(m_loading);

    RestoreChosenAction();
    ReadWarningSetting();
    ReadKeepAwakeSetting();

    if (!process.CommandLine().empty() && LowerCase(process.CommandLine()) != "/sleepnow") {
        // Three separate steps: a missing part leaves its field as it is and
        // the next step still runs. The command line is read afresh each time.
        const Field fields[] = {Field::Hours, Field::Minutes, Field::Seconds};
        for (std::size_t i = 0; i < 3; ++i) {
            if (const auto part = SplitPart(process.CommandLine(), ':', i)) {
                SetFieldText(fields[i], *part);
            }
        }
        m_platform.window.DoEvents();
        OnCommand1Click();
    }

    HandleSleepNowSwitch();
    AddTrayIcon();
    // A time from the command line may start with less left than the
    // setting: its warning waits for the icon that a balloon needs.
    CheckWarning();
}

void Shutdown::OnKeyPress(Field field, std::int16_t& keyCode) {
    FilterTypedCharacter(field, keyCode);
}

void Shutdown::OnTextEdited(Field field, const std::string& text) {
    // The widget already shows what the user typed; only what the rules
    // change goes back to it.
    SetFieldText(field, text, false);
}

void Shutdown::OnValidate(Field field, std::int16_t& cancel) { CheckFieldOnLeave(field, cancel); }

void Shutdown::OnGotFocus(Field field) { SelectWholeText(field); }

void Shutdown::OnMouseDown(Field field) { SelectWholeText(field); }

void Shutdown::OnCombo1Select(int index) {
    if (index < 0 || index >= static_cast<int>(layout::kActionNames.size())) return;
    m_combo1Index = index;
    SaveChosenAction();
}

} // namespace quillamar
