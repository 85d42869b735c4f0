#pragma once

#include <QString>

// Moves one file to the Trash through GIO's own implementation of the desktop
// Trash (what the file managers use): the user's Trash, or the one at the top
// of the file's volume, created when missing, with a .trashinfo record whose
// path is escaped as the format wants. Always the local file system's own
// implementation: no desktop session, bus or helper daemon is involved.
// Blocks: call it off the main thread. Returns false with the reason in
// `error`, one sentence naming the file by its own name; the file then stays
// where it was. Where GIO cannot be opened or lacks a function it is used
// through, nothing of it is called and the reason says so.
bool moveFileToTrash(const QString &path, QString *error);
