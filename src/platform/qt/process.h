// Process services on Linux: the argument text, the single-instance lock, the
// immediate end of the program and its end after the main loop.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "platform/process.h"

class QLockFile;

namespace quillamar::qt {

// Where the single-instance lock lives: $XDG_RUNTIME_DIR, or a private
// per-user directory under the temporary directory when it is unset (the
// per-user cache directory when that one is not ours alone).
QString LockDirectory();

// Ends the process with exitStatus once the main loop is over and every
// object of ours is gone, leaving out Qt's own teardown (see process.cpp).
[[noreturn]] void EndWithoutQtTeardown(int exitStatus);

class QtProcess : public platform::Process {
public:
    QtProcess(std::string argumentText, QString lockPath);
    ~QtProcess() override;

    std::string CommandLine() override { return m_argumentText; }
    // Takes the lock when it is free and holds it for the process's lifetime;
    // a lock left by a copy that died is taken over.
    bool PreviousInstance() override;
    // Calls Activate on the running copy's application object on the session
    // bus, handing on the activation token this start was given.
    void ShowRunningCopy() override;
    [[noreturn]] void EndProgram(int exitStatus) override;

private:
    std::string m_argumentText;
    QString m_lockPath;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace quillamar::qt
