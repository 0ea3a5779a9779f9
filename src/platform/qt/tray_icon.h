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

// How Qt shows a tray icon in this process.
enum class TrayProtocol {
    // No tray Qt can reach on this platform: no icon is made.
    None,
    // An icon window embedded in an X11 tray; the host reports double-clicks.
    XEmbed,
    // An item on the session bus that the host draws itself; one activation
    // per click, never a double-click.
    StatusNotifierItem,
};

// The protocol Qt picks, by Qt's own rule: StatusNotifierItem when the
// session bus has a watcher that says a host is registered, else the X11 tray
// where the platform is X11, else none. Qt asks once per process; so does this.
TrayProtocol TrayProtocolInUse();
TrayProtocol ChooseTrayProtocol(bool statusNotifierHostRegistered, const QString& platformName);

// The Windows mouse messages an activation stands for, in order. Where the
// host reports double-clicks a click is a press alone; where it cannot, one
// activation must stand for both, or no click could ever show a hidden window.
std::vector<std::int32_t> TrayMessagesFor(QSystemTrayIcon::ActivationReason reason,
                                          TrayProtocol protocol);

// The tip text of an icon record: the NUL-terminated ANSI text at its offset.
std::string TipOfRecord(const platform::NotifyIconRecord& record);

class QtShellNotify : public platform::ShellNotify {
public:
    // The protocol is asked for when the icon is first added.
    QtShellNotify(QIcon icon, QMenu* hostMenu,
                  std::function<TrayProtocol()> protocol = TrayProtocolInUse);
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
    std::function<TrayProtocol()> m_protocolInUse;
    TrayProtocol m_protocol = TrayProtocol::None;
    std::function<void(std::int32_t)> m_handler;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    // Owns the pending message deliveries: they die with this object.
    QObject m_messageContext;
};

} // namespace quillamar::qt
