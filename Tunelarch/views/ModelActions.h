#pragma once

#include <QObject>

// Model operations the screens call that the model does not offer to QML
// itself; each forwards to the window's model.
class ModelActions : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts a download from the form's link (TunelarchModel::downloadAudio).
    Q_INVOKABLE void downloadAudio(QObject *model) const;
};
