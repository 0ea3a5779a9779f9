// Control of the window from outside it: another start of the program, a
// script on the bus, a choice in the warning. Each does exactly what the
// window's own controls would, through the same rules.
#include <array>

#include "app/shutdown.h"
#include "app/text.h"
#include "countdown/number_text.h"
#include "countdown/warning.h"

namespace quillamar {

void Shutdown::OnActivate() {
    if (m_ending) return;
    if (WindowVisibility() == kFalse) m_platform.window.SetWindowVisible(true);
    m_platform.window.FocusWindow();
}

ControlResult Shutdown::StartCountdownAt(const std::string& time) {
    if (m_ending) return ControlResult::Ending;
    if (Running()) return ControlResult::AlreadyCounting;
    // Read as the command line is, but checked before any field changes:
    // a time that cannot start leaves the window as it was.
    std::array<std::string, 3> parts;
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i] = SplitPart(time, ':', i).value_or("0");
        if (!IsNumericText(parts[i])) return ControlResult::BadTime;
        joined += parts[i];
    }
    const auto value = ReadWholeNumber(joined);
    if (!value || *value == 0) return ControlResult::BadTime;

    const Field fields[] = {Field::Hours, Field::Minutes, Field::Seconds};
    for (std::size_t i = 0; i < parts.size(); ++i)
        SetFieldText(fields[i], parts[i]);
    OnCommand1Click();
    return Running() ? ControlResult::Done : ControlResult::BadTime;
}

ControlResult Shutdown::StopRunningCountdown() {
    if (m_ending) return ControlResult::Ending;
    if (!Running()) return ControlResult::NotCounting;
    OnCommand1Click();
    return ControlResult::Done;
}

} // namespace quillamar
