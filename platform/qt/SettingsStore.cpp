// SPDX-License-Identifier: MIT
#include "platform/qt/SettingsStore.h"

#include <QSettings>
#include <QVariant>

namespace tessmoor {

namespace {

// The native format keeps the store where users and their tools expect it; the application
// serves as organization too, so that the file is <application>/<application>.conf.
QSettings OpenStore(const QString& application) {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, application, application);
}

QString KeyPath(const QString& section, const QString& key) {
    return section + QLatin1Char('/') + key;
}

}  // namespace

std::optional<QString> GetSetting(const QString& application, const QString& section,
                                  const QString& key, qint16 defaultValue) {
    QSettings store = OpenStore(application);
    if (store.status() != QSettings::NoError) {
        return std::nullopt;
    }
    const QVariant value = store.value(KeyPath(section, key));
    if (store.status() != QSettings::NoError) {
        return std::nullopt;
    }
    if (!value.isValid()) {
        return QString::number(defaultValue);
    }
    // An INI value with commas comes back as a list, one written by hand as @Variant(...) as
    // whatever it encodes: neither is a text of ours.
    if (value.metaType().id() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

bool SaveSetting(const QString& application, const QString& section, const QString& key,
                 const QString& text) {
    QSettings store = OpenStore(application);
    store.setValue(KeyPath(section, key), text);
    store.sync();
    return store.status() == QSettings::NoError;
}

}  // namespace tessmoor
