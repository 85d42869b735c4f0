/*
 * Implements the two desktop services and the widget dialogs. DesktopFileRevealer asks the
 * FileManager1 D-Bus service to show a file, and otherwise opens the file's folder.
 * QmlFolderChooser parks the done callback, emits requested, and hands the answer or a cancel back
 * to it once. The ChooserDialogs helpers all start from baseDialog: folders builds on folder, and
 * mp3Files stands on its own. chosenUrls reads the choice back, and a file-scope URL remembers the
 * last review folder for reviewStartFolder.
 */
#include "model/DesktopServices.h"

#include "sources/ScreenRoom.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QAbstractItemView>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QListView>
#include <QPalette>
#include <QStandardPaths>
#include <QTreeView>

void DesktopFileRevealer::reveal(const QUrl &file)
{
    static const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // ShowItems is sent only when a file manager owns the service name on the session bus;
    // otherwise the fallback below runs.
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/FileManager1"), service, QStringLiteral("ShowItems"));
        // ShowItems takes a list of URIs and a startup id, which is left empty here.
        call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
        // asyncCall does not wait for the file manager's reply.
        bus.asyncCall(call);
        return;
    }
    // Fallback: the folder holding the file, so /music/a.mp3 opens /music.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
}

void QmlFolderChooser::chooseFolder(const QString &title, const QUrl &startFolder,
                                    std::function<void(std::optional<QUrl>)> done)
{
    // A second request while one is open replaces it; the first counts as cancelled.
    if (m_done)
        cancel();
    m_done = std::move(done);
    emit requested(title, startFolder);
}

void QmlFolderChooser::answer(const QUrl &folder)
{
    // The callback is taken out before it runs. A callback that calls chooseFolder again therefore
    // keeps its new one. An empty URL counts as cancelled.
    auto done = std::exchange(m_done, {});
    if (done)
        done(folder.isEmpty() ? std::nullopt : std::optional<QUrl>(folder));
}

void QmlFolderChooser::cancel()
{
    auto done = std::exchange(m_done, {});
    if (done)
        done(std::nullopt);
}

namespace ChooserDialogs {

namespace {

// Held only in memory for this run.
QUrl g_lastReviewFolder;

QFileDialog *baseDialog(const QString &title, const QUrl &startFolder, const QPalette &palette)
{
    // No parent: the dialog lives until it is closed, and WA_DeleteOnClose then deletes it.
    auto *dialog = new QFileDialog;
    // The widget dialog, also where the desktop offers a native one: only it
    // can be drawn in the window's colours and keeps the same controls everywhere.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(title);
    dialog->setPalette(palette);
    dialog->setDirectoryUrl(nearestExistingFolder(startFolder));
    // On a small or highly scaled screen the dialog, frame and buttons
    // included, still fits.
    ScreenRoom::keepWithinScreen(dialog);
    return dialog;
}

void allowSeveral(QFileDialog *dialog)
{
    // The views are looked up by these object names; a view that is not found keeps its own
    // selection mode.
    for (const char *name : {"listView", "treeView"})
        if (auto *view = dialog->findChild<QAbstractItemView *>(QString::fromLatin1(name)))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

} // namespace

QFileDialog *folder(const QString &title, const QUrl &startFolder, const QPalette &palette)
{
    QFileDialog *dialog = baseDialog(title, startFolder, palette);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    // A folder just made (and named) with "Create New Folder" is the one
    // selected, so that "Choose" takes it.
    if (auto *files = dialog->findChild<QFileSystemModel *>())
        QObject::connect(files, &QFileSystemModel::fileRenamed, dialog,
                         [dialog](const QString &path, const QString &, const QString &newName) {
                             // Only a rename inside the folder being shown selects the new name.
                             if (QDir(path) == dialog->directory())
                                 dialog->selectFile(newName);
                         });
    return dialog;
}

QFileDialog *folders(const QString &title, const QUrl &startFolder, const QPalette &palette)
{
    QFileDialog *dialog = folder(title, startFolder, palette);
    allowSeveral(dialog);
    return dialog;
}

QFileDialog *mp3Files(const QString &title, const QUrl &startFolder, const QPalette &palette)
{
    QFileDialog *dialog = baseDialog(title, startFolder, palette);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilters(mp3NameFilters());
    // Name filters match in any letter case: "UPPER.MP3" is shown too.
    dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
    return dialog;
}

QList<QUrl> chosenUrls(const QFileDialog *dialog)
{
    QList<QUrl> urls;
    // Empty entries are dropped from the list.
    for (const QString &path : dialog->selectedFiles())
        if (!path.isEmpty())
            urls << QUrl::fromLocalFile(path);
    return urls;
}

QUrl nearestExistingFolder(const QUrl &folder)
{
    // A non-local URL cannot be checked on disk and is returned as given.
    if (!folder.isLocalFile())
        return folder;
    QString path = QDir::cleanPath(folder.toLocalFile());
    // Walks up one parent at a time: for /a/b/c with only /a existing, it tries /a/b/c, then /a/b,
    // and stops at /a.
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        // The root's parent is itself, which ends the walk when no level exists.
        if (parent == path)
            break;
        path = parent;
    }
    // When no existing folder was reached, the original URL comes back unchanged.
    return QFileInfo(path).isDir() ? QUrl::fromLocalFile(path) : folder;
}

QUrl reviewStartFolder()
{
    // The remembered folder is used only while it still exists as a folder.
    if (g_lastReviewFolder.isValid() && QFileInfo(g_lastReviewFolder.toLocalFile()).isDir())
        return g_lastReviewFolder;
    // The Music location may be empty or not created yet; either case falls through to the home
    // folder.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QFileInfo(music).isDir())
        return QUrl::fromLocalFile(music);
    return QUrl::fromLocalFile(QDir::homePath());
}

void rememberReviewFolder(const QUrl &folder)
{
    g_lastReviewFolder = folder;
}

QStringList mp3NameFilters()
{
    return {QStringLiteral("MP3 files (*.mp3)")};
}

} // namespace ChooserDialogs
