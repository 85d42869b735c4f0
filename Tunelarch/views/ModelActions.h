#pragma once

#include <QObject>
#include <QUrl>

// Model operations the screens call that the model does not offer to QML
// itself; each forwards to the window's model.
class ModelActions : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts a download from the form's link (TunelarchModel::downloadAudio).
    Q_INVOKABLE void downloadAudio(QObject *model) const;

    // The folder itself when it exists, else its nearest existing parent, so
    // that a folder dialog opens as close to it as it can (the output folder
    // is only created by the first download).
    Q_INVOKABLE QUrl existingFolder(const QUrl &folder) const;
};
