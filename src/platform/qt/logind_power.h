// The six Windows security and power calls realised on Linux: requests to
// systemd-logind on the system bus, or printed lines in a dry run.
#pragma once

#include <QString>
#include <QVariantList>

#include <cstdio>
#include <string>

#include "platform/windows_power.h"

class QDBusMessage;

namespace quillamar::qt {

class LogindPower : public platform::WindowsPower {
public:
    // dryRun: no request at all; each one is printed to out instead, with what
    // logind says of it (its Can* answer, or whether it knows the session).
    explicit LogindPower(bool dryRun, std::FILE* out = stdout, int timeoutMs = kDefaultTimeoutMs);

    // logind authorises through polkit: the privilege steps need no call.
    platform::WinHandle GetCurrentProcess() override;
    void OpenProcessToken(platform::WinHandle process, std::uint32_t desiredAccess,
                          platform::WinHandle& token) override;
    void LookupPrivilegeValueA(const char* systemName, const char* name,
                               platform::Luid& luid) override;
    void AdjustTokenPrivileges(platform::WinHandle token, std::int32_t disableAll,
                               const platform::TokenPrivileges& newState,
                               std::uint32_t bufferLength, platform::TokenPrivileges& previousState,
                               std::uint32_t& returnLength) override;
    void CloseHandle(platform::WinHandle handle) override;
    // Power-off (flags 8 or 1), reboot (2) or the end of the session logind
    // resolves as "auto" for us (0, the log-off): our own session, else the
    // user's graphical one.
    bool ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) override;
    // Suspend flag 0 hibernates, anything else suspends.
    bool SetSystemPowerState(std::uint32_t suspend, std::uint32_t force) override;
    platform::PowerRefusal LastRefusal() override { return m_lastRefusal; }

    // The user's words for an error of logind or of the bus; errorText is
    // used for the errors that have no words of their own.
    static std::string ReasonFor(const QString& errorName, const QString& errorText, int timeoutMs);

    static constexpr int kDefaultTimeoutMs = 5000;

private:
    struct Request {
        QString method;
        QVariantList args;
        QString shownArgs;
        // The Can* method that tells whether the request would be taken; empty
        // for the log-off, whose session is looked up instead.
        QString question;
        // What a blocking inhibitor has to cover to hold the request up.
        QString inhibited;
    };

    bool Make(const Request& request);
    void PrintDryRun(const Request& request);
    QString DryRunAnswer(const Request& request);
    // Who holds a blocking inhibitor on what, with their reason; empty when
    // nobody does or logind cannot tell.
    QString BlockingInhibitor(const QString& what);
    QDBusMessage Call(const QString& method, const QVariantList& args);

    bool m_dryRun;
    std::FILE* m_out;
    int m_timeoutMs;
    platform::PowerRefusal m_lastRefusal;
};

} // namespace quillamar::qt
