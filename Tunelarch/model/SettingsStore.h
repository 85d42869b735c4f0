#pragma once

#include <QString>
#include <QVariant>

// The settings kept between runs, in the user's settings file (QSettings with
// the application's names). A choice counts at once: from the moment it is
// stored, value() gives it to every reader in the process, a new window's
// model included. It reaches the file a moment later, off the calling thread,
// since writing the file ends in an fsync that a busy disk can hold for a
// second.
//
// The file ends with the last choice of each key by construction: one write
// runs at a time, and each write takes, when it starts, the newest choice of
// every key not yet in the file, so an older choice is never written after a
// newer one of the same key, however the writes are scheduled.
namespace SettingsStore {

// The newest choice for `key` made in this process, else what the file holds
// (an invalid QVariant when it holds nothing).
QVariant value(const QString &key);

// Records `value` as the choice for `key` and has it written to the file.
void store(const QString &key, const QString &value);

// Blocks until every choice stored so far is in the file.
void waitForWrites();

} // namespace SettingsStore
