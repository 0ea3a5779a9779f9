// The notification-area icon on Qt: Shell_NotifyIconA realised with a
// QSystemTrayIcon, and its activations turned into Windows mouse messages.
#pragma once

#include <QIcon>
#include <QSystemTrayIcon>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell_notify.h"

class QMenu;

namespace quillamar::qt {

// The Windows mouse messages an activation stands for, in order. A
// StatusNotifierItem host reports one activation per click and never a
// double-click, so a click is a press followed by a double-click: that is
// what shows a hidden window on every desktop.
std::vector<std::int32_t> TrayMessagesFor(QSystemTrayIcon::ActivationReason reason);

// The tip text of an icon record: the NUL-terminated ANSI text at its offset.
std::string TipOfRecord(const platform::NotifyIconRecord& record);

class QtShellNotify : public platform::ShellNotify {
public:
    QtShellNotify(QIcon icon, QMenu* hostMenu);
    ~QtShellNotify() override;

    // Where the icon's mouse messages go; set before the icon is added.
    void SetMessageHandler(std::function<void(std::int32_t)> handler) {
        m_handler = std::move(handler);
    }
    void Shell_NotifyIconA(std::uint32_t message,
                           const platform::NotifyIconRecord& record) override;

    // True while an icon exists and a tray is there to show it.
    bool IconShown() const;
    QSystemTrayIcon* TrayIcon() const { return m_trayIcon.get(); }

private:
    void Activated(QSystemTrayIcon::ActivationReason reason);

    QIcon m_icon;
    QMenu* m_hostMenu;
    std::function<void(std::int32_t)> m_handler;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    // Owns the pending message deliveries: they die with this object.
    QObject m_messageContext;
};

} // namespace quillamar::qt
