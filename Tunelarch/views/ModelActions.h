#pragma once

#include <QObject>
#include <QUrl>

// Small helpers the screens need around the model's operations.
class ModelActions : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The folder itself when it exists, else its nearest existing parent, so
    // that a folder dialog opens as close to it as it can (the output folder
    // is only created by the first download).
    Q_INVOKABLE QUrl existingFolder(const QUrl &folder) const;
};
