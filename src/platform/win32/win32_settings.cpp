// The settings store on Win32: HKEY_CURRENT_USER\Software\<application>\<section>,
// one REG_SZ value per key; a REG_DWORD reads as its decimal text.
#include "platform/win32/win32_settings.h"

#include <windows.h>

#include <cstring>

namespace quillamar::win32 {

namespace {

// Far above any action name; a longer value is not one of ours, and is
// refused without being read.
constexpr DWORD kMaxValueBytes = 4096;

std::string KeyPath(const std::string& application, const std::string& section) {
    return "Software\\" + application + "\\" + section;
}

} // namespace

std::string RegistrySettings::Read(const std::string& application, const std::string& section,
                                   const std::string& key) {
    HKEY hkey = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyPath(application, section).c_str(), 0, KEY_QUERY_VALUE,
                      &hkey) != ERROR_SUCCESS) {
        return {};
    }
    // Anything but a string of sensible length or a plain DWORD is not a value
    // this program reads (binary or multi-string, a runaway string): it reads
    // as no value, never as part of one. A DWORD where a name belongs reads as
    // digits, which are no name.
    std::string value(kMaxValueBytes, '\0');
    DWORD type = 0;
    DWORD size = kMaxValueBytes;
    const LSTATUS status = RegQueryValueExA(hkey, key.c_str(), nullptr, &type,
                                            reinterpret_cast<BYTE*>(value.data()), &size);
    RegCloseKey(hkey);
    if (status != ERROR_SUCCESS || size > value.size()) return {};
    // A number as the registry editor writes one reads as its decimal digits.
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, value.data(), sizeof number);
        return std::to_string(number);
    }
    if (type != REG_SZ) return {};
    // Stored strings may carry their terminating NUL, or several; text after
    // a NUL means the value is not a plain string.
    value.resize(size);
    const auto end = value.find_last_not_of('\0');
    value.resize(end == std::string::npos ? 0 : end + 1);
    if (value.find('\0') != std::string::npos) return {};
    return value;
}

bool RegistrySettings::Write(const std::string& application, const std::string& section,
                             const std::string& key, const std::string& value) {
    HKEY hkey = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, KeyPath(application, section).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &hkey, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    bool ok =
        RegSetValueExA(hkey, key.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
    // The program may end at once after a write (a power request at zero).
    ok = RegFlushKey(hkey) == ERROR_SUCCESS && ok;
    RegCloseKey(hkey);
    return ok;
}

} // namespace quillamar::win32
