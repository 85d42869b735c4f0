#include "views/WebEngineSandbox.h"

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>

namespace WebEngineSandbox {

void prepare(uid_t effectiveUser)
{
    if (effectiveUser != 0)
        return;
    // Qt WebEngine passes --no-sandbox to Chromium whenever this is set.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", QByteArray("1"));
}

void prepare() { prepare(geteuid()); }

}
