// The per-user settings store on Linux: QSettings in its native format, one
// file per application under $XDG_CONFIG_HOME (~/.config by default).
#pragma once

#include "platform/settings_store.h"

namespace quillamar::qt {

class QtSettingsStore : public platform::SettingsStore {
public:
    std::string Read(const std::string& application, const std::string& section,
                     const std::string& key) override;
    bool Write(const std::string& application, const std::string& section, const std::string& key,
               const std::string& value) override;
};

} // namespace quillamar::qt
