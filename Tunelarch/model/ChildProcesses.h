#pragma once

#include <QString>

// Ends this process's running children that run `executablePath` (directly or
// as the script of an interpreter), together with everything they started.
// Returns how many processes were signalled.
int endChildProcessesRunning(const QString &executablePath);
