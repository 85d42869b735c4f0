#include "views/AppInfo.h"

#include <QCoreApplication>
#include <QImageReader>

namespace {
QString &logoPath()
{
    static QString path = QString::fromLatin1(AppConstants::logoResource);
    return path;
}
}

AppInfo::AppInfo(QObject *parent) : QObject(parent)
{
    m_version = QCoreApplication::applicationVersion();
    if (m_version.isEmpty())
        m_version = QString::fromLatin1(AppConstants::fallbackVersion);
    QImageReader reader(logoPath());
    if (!logoPath().isEmpty() && reader.canRead() && !reader.read().isNull())
        m_logoSource = logoPath().startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + logoPath())
                                                               : QUrl::fromLocalFile(logoPath());
}

QString AppInfo::makerName() const { return QString::fromLatin1(AppConstants::makerName); }

QUrl AppInfo::makerURL() const { return QUrl(QString::fromLatin1(AppConstants::makerAddress)); }

QString AppInfo::makerHelp() const { return QStringLiteral("Open ") + makerURL().host(); }

void AppInfo::setLogoResource(const QString &path) { logoPath() = path; }
