#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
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

// The screens open the folder dialog (in the window's colours, see
// ChooserDialogs). This chooser hands the request to them through a signal and
// waits for their answer: the window connects to `requested`, and calls
// answer() with the chosen folder or cancel() when the user backs out.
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

class QFileDialog;
class QPalette;

// The widget file dialogs behind the choosers. Unlike the Qt Quick dialogs
// they can make a folder, take several items at once and pick the folder
// they show. Each is application-modal, deletes itself when closed, and is
// drawn in the palette it is given (the window's colour scheme). The caller
// connects to the dialog's accepted()/rejected() and opens it with open().
namespace ChooserDialogs {

// One folder. "Create New Folder" is offered; "Choose" with nothing selected
// takes the folder shown, empty or not.
QFileDialog *folder(const QString &title, const QUrl &startFolder, const QPalette &palette);

// Several folders at once (Ctrl/Shift-click, Ctrl+A); "Choose" with nothing
// selected takes the folder shown.
QFileDialog *folders(const QString &title, const QUrl &startFolder, const QPalette &palette);

// Several MP3 files at once; ".mp3" in any letter case is shown.
QFileDialog *mp3Files(const QString &title, const QUrl &startFolder, const QPalette &palette);

// What a dialog of this namespace chose, as file URLs, in its order.
QList<QUrl> chosenUrls(const QFileDialog *dialog);

// The folder itself when it exists, else its nearest existing parent (a
// folder that does not exist yet opens the dialog as close to it as it can).
QUrl nearestExistingFolder(const QUrl &folder);

// Where the review choosers open: the last folder chosen in them during this
// run, else the user's Music folder, else the home folder.
QUrl reviewStartFolder();
void rememberReviewFolder(const QUrl &folder);

// The name filter of the MP3 chooser.
QStringList mp3NameFilters();

} // namespace ChooserDialogs
