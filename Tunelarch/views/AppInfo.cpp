/*
 * Gives the QML header and footer the maker's name and site, the version and the logo address, and
 * serves the logo as a PNG scaled to the size QML asks for. The logo path is process-wide, and
 * setLogoResource can redirect it before an AppInfo is made.
 */
#include "views/AppInfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>

namespace {
// A function-local static, so setLogoResource changes the path for every later read.
QString &logoPath()
{
    static QString path = QString::fromLatin1(AppConstants::logoResource);
    return path;
}

// The logo, scaled to fit `bounds` when it is valid; null when it is
// missing or cannot be read.
QImage readLogo(const QSize &bounds = {})
{
    QFile file(logoPath());
    if (logoPath().isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&file, "png");
    // Format detection is off, so only the PNG reader is consulted.
    reader.setAutoDetectImageFormat(false);
    if (bounds.isValid() && reader.size().isValid())
        reader.setScaledSize(reader.size().scaled(bounds, Qt::KeepAspectRatio));
    return reader.read();
}
}

AppInfo::AppInfo(QObject *parent) : QObject(parent)
{
    m_version = QCoreApplication::applicationVersion();
    if (m_version.isEmpty())
        m_version = QString::fromLatin1(AppConstants::fallbackVersion);
    // The logo is decoded once at full size only to learn whether it can be read. An unreadable
    // logo leaves logoSource empty.
    if (!readLogo().isNull())
        m_logoSource = QUrl(QStringLiteral("image://logo/"));
}

QString AppInfo::makerName() const { return QString::fromLatin1(AppConstants::makerName); }

QUrl AppInfo::makerURL() const { return QUrl(QString::fromLatin1(AppConstants::makerAddress)); }

QString AppInfo::makerHelp() const { return QStringLiteral("Open ") + makerURL().host(); }

void AppInfo::setLogoResource(const QString &path) { logoPath() = path; }

QImage LogoImageProvider::requestImage(const QString &, QSize *size, const QSize &requestedSize)
{
    // Each request reads and decodes the file again; nothing is cached here.
    const QImage image = readLogo(requestedSize);
    if (size)
        *size = image.size();
    return image;
}

