#pragma once

#include "media/ProcessGuard.h"

#include <QString>

// What a save that failed tells the user: the cause in words a user
// understands, naming the file by its own name, never a tool's line, an
// errno text alone or the save's working names.
namespace ArtworkService::Save {

// A file's or folder's name as the messages quote it: “Song.mp3”.
QString quoted(const QString &name);

// The system's own description of an errno value, as part of a sentence
// ("no such file or directory").
QString described(int code);

// A failure of the system's (an errno value) while saving the file named
// `name`, as one sentence. `reading`: the file could not be opened to be read.
QString systemFailureMessage(int code, const QString &name, bool reading = false);

// The cause of a failure (an errno value) as a clause: "the disk is full".
// `sticky`: the folder lets only a file's owner rename or remove it.
QString reasonOf(int code, bool sticky = false);

// A rename step that failed with the errno value `code`: the fixed opening
// and the reason. `sticky`: the folder lets only a file's owner rename it.
QString renameFailedMessage(int code, bool sticky = false);

// A rewrite in place that failed with `code` and whose old bytes could not
// be put back: they are kept in the same folder as `kept` (empty: under a
// hidden name).
QString notPutBackMessage(int code, const QString &name, const QString &kept);

// A rewrite in place of the file named `name` refused before the file was
// touched: had the app stopped halfway, its old bytes would not have come
// back (`refused` says why).
QString unprotectedMessage(const QString &name, const ProcessGuard::PutBack &refused);

// Another program changed the file named `name` while its new bytes were
// written into it: its old bytes are kept in the same folder as `kept`
// (empty: under a hidden name).
QString changedWhileWrittenMessage(const QString &name, const QString &kept);

// ffmpeg could not read the file named `name` for a reason of its own.
QString undecodableMessage(const QString &name);

} // namespace ArtworkService::Save
