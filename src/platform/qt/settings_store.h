// The per-user settings store on Linux: QSettings in its native format, one
// file per application under $XDG_CONFIG_HOME (~/.config by default).
#pragma once

#include <map>

#include "platform/settings_store.h"

namespace quillamar::qt {

class QtSettingsStore : public platform::SettingsStore {
public:
    std::string Read(const std::string& application, const std::string& section,
                     const std::string& key) override;
    bool Write(const std::string& application, const std::string& section, const std::string& key,
               const std::string& value) override;

    // From now on Read gives value for this one entry, whatever the file
    // holds; nothing is written. For an option that sets it for one run.
    void OverrideForThisRun(const std::string& application, const std::string& section,
                            const std::string& key, const std::string& value);

private:
    // "application/section/key" -> value
    std::map<std::string, std::string> m_overrides;
};

} // namespace quillamar::qt
