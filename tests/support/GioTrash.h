#pragma once

#include <QString>

// What GIO itself says when it is asked to move the file at `path` to the
// Trash, asked as the application asks (the local file system's own Trash);
// empty when it moved the file. A test's independent word on why a Trash
// refused a file.
QString gioTrashRefusal(const QString &path);
