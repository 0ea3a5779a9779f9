// QSettings-backed settings store (see settings_store.h).
#include "settings_store.h"

#include <QSettings>

namespace quillamar::qt {

namespace {

// $XDG_CONFIG_HOME/<application>/<application>.conf
QSettings OpenStore(const std::string& application) {
    const QString name = QString::fromStdString(application);
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, name, name);
}

QString EntryName(const std::string& section, const std::string& key) {
    return QString::fromStdString(section) + '/' + QString::fromStdString(key);
}

} // namespace

std::string QtSettingsStore::Read(const std::string& application, const std::string& section,
                                  const std::string& key) {
    QSettings store = OpenStore(application);
    if (store.status() != QSettings::NoError) return {};
    return store.value(EntryName(section, key)).toString().toStdString();
}

bool QtSettingsStore::Write(const std::string& application, const std::string& section,
                            const std::string& key, const std::string& value) {
    QSettings store = OpenStore(application);
    if (!store.isWritable()) return false;
    store.setValue(EntryName(section, key), QString::fromStdString(value));
    // The program may end at once after this write: it must be on disk now.
    store.sync();
    return store.status() == QSettings::NoError;
}

} // namespace quillamar::qt
