// The settings store on Win32: HKEY_CURRENT_USER\Software\<application>\<section>,
// one REG_SZ value per key; a REG_DWORD reads as its decimal text.
#pragma once

#include <string>

#include "platform/settings_store.h"

namespace quillamar::win32 {

class RegistrySettings final : public platform::SettingsStore {
public:
    std::string Read(const std::string& application, const std::string& section,
                     const std::string& key) override;
    bool Write(const std::string& application, const std::string& section, const std::string& key,
               const std::string& value) override;
};

} // namespace quillamar::win32
