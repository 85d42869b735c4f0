#pragma once

#include <sys/types.h>

// Chromium, inside Qt WebEngine, refuses to run as root with its sandbox on:
// the process dies as soon as the first web page starts the engine. Started
// as root (as on a fresh machine), the application therefore runs the engine
// without its sandbox; for every other user the sandbox stays on.
namespace WebEngineSandbox {

// Call once, before the application object and before the web engine is
// initialised: for the root user (an effective user id of 0) it turns the
// sandbox off through QTWEBENGINE_DISABLE_SANDBOX, unless the environment
// already says so; for anyone else it changes nothing.
void prepare(uid_t effectiveUser);
// The same for this process's effective user.
void prepare();

}
