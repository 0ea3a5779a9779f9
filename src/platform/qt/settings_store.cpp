// QSettings-backed settings store (see settings_store.h).
#include "settings_store.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace quillamar::qt {

namespace {

// $XDG_CONFIG_HOME/<application>/<application>.conf
QSettings OpenStore(const std::string& application) {
    const QString name = QString::fromStdString(application);
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, name, name);
}

// Only a regular file, or none yet, is opened: QSettings reads the file as it
// opens it, and a named pipe there would block that read for ever (a device
// might never end). Anything else reads as no stored choice.
bool StoreUsable(const std::string& application) {
    const QString name = QString::fromStdString(application);
    const QFileInfo file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         '/' + name + '/' + name + QStringLiteral(".conf"));
    return !file.exists() || file.isFile();
}

QString EntryName(const std::string& section, const std::string& key) {
    return QString::fromStdString(section) + '/' + QString::fromStdString(key);
}

std::string OverrideName(const std::string& application, const std::string& section,
                         const std::string& key) {
    return application + '/' + section + '/' + key;
}

} // namespace

void QtSettingsStore::OverrideForThisRun(const std::string& application, const std::string& section,
                                         const std::string& key, const std::string& value) {
    m_overrides[OverrideName(application, section, key)] = value;
}

std::string QtSettingsStore::Read(const std::string& application, const std::string& section,
                                  const std::string& key) {
    const auto overridden = m_overrides.find(OverrideName(application, section, key));
    if (overridden != m_overrides.end()) return overridden->second;
    if (!StoreUsable(application)) return {};
    QSettings store = OpenStore(application);
    if (store.status() != QSettings::NoError) return {};
    return store.value(EntryName(section, key)).toString().toStdString();
}

bool QtSettingsStore::Write(const std::string& application, const std::string& section,
                            const std::string& key, const std::string& value) {
    if (!StoreUsable(application)) return false;
    QSettings store = OpenStore(application);
    if (!store.isWritable()) return false;
    store.setValue(EntryName(section, key), QString::fromStdString(value));
    // The program may end at once after this write: it must be on disk now.
    store.sync();
    return store.status() == QSettings::NoError;
}

} // namespace quillamar::qt
