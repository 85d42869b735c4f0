#pragma once

#include <QByteArray>

#include <unistd.h>

namespace ProgramFiles {

// A file that comes with the program, `name`: beside this executable (an
// installed application), or else at `built`, where the build put it (null
// when there is no such place). Empty when neither can be used as `access`
// mode `mode` (R_OK, X_OK) asks.
QByteArray companion(const char *name, const char *built, int mode = R_OK);

} // namespace ProgramFiles
