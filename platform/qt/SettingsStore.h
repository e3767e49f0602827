// SPDX-License-Identifier: MIT
// The per-user settings store: text values addressed by application, section and key. On Linux
// it is an INI file under the user's configuration folder (~/.config/<application>/
// <application>.conf), on Windows the user's registry.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tessmoor {

// The text stored under the key, or the default's decimal text when the key is absent. Nothing
// when the store cannot be read or holds something other than a text under the key.
std::optional<QString> GetSetting(const QString& application, const QString& section,
                                  const QString& key, qint16 defaultValue);

// Creates or replaces the value. False when the store could not be written.
bool SaveSetting(const QString& application, const QString& section, const QString& key,
                 const QString& text);

}  // namespace tessmoor
