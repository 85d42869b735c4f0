#include "views/ModelActions.h"

#include <QMetaObject>

void ModelActions::downloadAudio(QObject *model) const
{
    if (model && !QMetaObject::invokeMethod(model, "downloadAudio"))
        qWarning("The model cannot start a download");
}
