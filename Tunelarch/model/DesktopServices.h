#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The two desktop services the model asks for: a folder dialog and showing a
// file in the file manager. Both sit behind small interfaces so that tests can
// put fakes in their place (TunelarchModel::setFolderChooser/setFileRevealer).

// Asks the user for one folder. `done` is called exactly once, on the main
// thread, with the chosen folder or nothing when the user cancelled; it may be
// called before chooseFolder returns.
class FolderChooser
{
public:
    virtual ~FolderChooser() = default;
    virtual void chooseFolder(const QString &title, const QUrl &startFolder,
                              std::function<void(std::optional<QUrl>)> done) = 0;
};

// Shows one file, selected, in the file manager. Fire and forget.
class FileRevealer
{
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const QUrl &file) = 0;
};

// The desktop's file manager over D-Bus (org.freedesktop.FileManager1
// ShowItems); without one, the file's folder is opened instead.
class DesktopFileRevealer : public FileRevealer
{
public:
    void reveal(const QUrl &file) override;
};

// The folder dialog lives in QML (QtQuick.Dialogs). This chooser hands the
// request to the screens through a signal and waits for their answer: the
// window's FolderDialog connects to `requested`, and calls answer() with the
// chosen folder or cancel() when the user backs out.
class QmlFolderChooser : public QObject, public FolderChooser
{
    Q_OBJECT
public:
    using QObject::QObject;
    void chooseFolder(const QString &title, const QUrl &startFolder,
                      std::function<void(std::optional<QUrl>)> done) override;

    bool pending() const { return bool(m_done); }
    Q_INVOKABLE void answer(const QUrl &folder);
    Q_INVOKABLE void cancel();

signals:
    void requested(const QString &title, const QUrl &startFolder);

private:
    std::function<void(std::optional<QUrl>)> m_done;
};
