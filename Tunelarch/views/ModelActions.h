#pragma once

#include <QObject>
#include <QUrl>
#include <QVariant>

class QPalette;
class QQuickItem;
struct AppTheme;

// Small helpers the screens need around the model's operations: the file
// dialogs of the output folder and of the review list, drawn in the window's
// colour scheme.
class ModelActions : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The folder itself when it exists, else its nearest existing parent, so
    // that a folder dialog opens as close to it as it can (the output folder
    // is only created by the first download).
    Q_INVOKABLE QUrl existingFolder(const QUrl &folder) const;

    // Answers a request of the model's folder chooser (its `requested`
    // signal) with the folder dialog: the chosen folder, or a cancel.
    Q_INVOKABLE void chooseFolder(QObject *folderChooser, const QString &title, const QUrl &startFolder,
                                  const QVariant &scheme, QQuickItem *from) const;

    // The review list's two choosers: several MP3 files, or several folders.
    // What the user chooses goes to the model's findArtwork().
    Q_INVOKABLE void chooseReviewFiles(QObject *model, const QVariant &scheme, QQuickItem *from) const;
    Q_INVOKABLE void chooseReviewFolders(QObject *model, const QVariant &scheme, QQuickItem *from) const;

    // The widget palette of a scheme, for dialogs drawn beside the window.
    static QPalette palette(const AppTheme &theme);
};
