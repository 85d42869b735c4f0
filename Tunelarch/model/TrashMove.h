#pragma once

#include <QString>

// Moves one file to the Trash (the freedesktop.org Trash: the user's own,
// "$XDG_DATA_HOME/Trash", or one at the top of the file's volume,
// ".Trash-<uid>" or ".Trash/<uid>"). Counts as done only when the file has
// left its folder for one of those; where the Trash cannot be set up the
// platform's move may still report success after putting the file into a
// "files" folder elsewhere (under the working directory): the file is then
// moved back, what that move left behind is removed, and the move fails.
// Returns false with the reason in `error`.
bool moveFileToTrash(const QString &path, QString *error);
