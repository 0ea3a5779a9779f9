// The per-user application settings store.
#pragma once

#include <string>

namespace quillamar::platform {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The stored text, or the empty text when there is none or it cannot be read.
    virtual std::string Read(const std::string& application, const std::string& section,
                             const std::string& key) = 0;
    // Creates or replaces the entry and makes it durable before returning, because
    // the program may end at once afterwards. False when it could not be written.
    virtual bool Write(const std::string& application, const std::string& section,
                       const std::string& key, const std::string& value) = 0;
};

} // namespace quillamar::platform
