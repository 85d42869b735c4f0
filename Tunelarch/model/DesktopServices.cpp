#include "model/DesktopServices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

void DesktopFileRevealer::reveal(const QUrl &file)
{
    static const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/FileManager1"), service, QStringLiteral("ShowItems"));
        call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
        bus.asyncCall(call);
        return;
    }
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
