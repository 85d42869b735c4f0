#include <QtGlobal>

// Keeps the views library's resources linked into static builds.
void tunelarchInitViewResources()
{
    Q_INIT_RESOURCE(views);
}
