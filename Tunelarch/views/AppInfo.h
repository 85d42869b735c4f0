#pragma once

#include <QObject>
#include <QQuickImageProvider>
#include <QString>
#include <QUrl>

// Who makes Tunelarch, its version and its logo, for the header and footer.
namespace AppConstants {
inline constexpr const char *makerName = "Tunelarch";
inline constexpr const char *makerAddress = "https://tunelarch.app";
// Shown when the application carries no version of its own.
inline constexpr const char *fallbackVersion = "1.12.0";
inline constexpr const char *logoResource = ":/Tunelarch/images/hv-logo.png";
}

class AppInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString makerName READ makerName CONSTANT)
    Q_PROPERTY(QUrl makerURL READ makerURL CONSTANT)
    Q_PROPERTY(QString makerHelp READ makerHelp CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QUrl logoSource READ logoSource CONSTANT)

public:
    explicit AppInfo(QObject *parent = nullptr);

    QString makerName() const;
    QUrl makerURL() const;
    // "Open " and the web site's host name.
    QString makerHelp() const;
    // The application's version, or the fallback when it has none.
    QString version() const { return m_version; }
    // The logo's address ("image://logo/", see LogoImageProvider), empty
    // when the picture is missing or cannot be read.
    QUrl logoSource() const { return m_logoSource; }

    // Where the logo is looked for; tests point it elsewhere.
    static void setLogoResource(const QString &path);

private:
    QString m_version;
    QUrl m_logoSource;
};

// Serves "image://logo/": the logo, scaled to fit the requested size. An
// Image reading the picture itself would load every image plugin there is,
// and what they link, to ask each whether it reads PNG, before the window's
// first frame; the logo is read as the PNG it is.
class LogoImageProvider : public QQuickImageProvider {
public:
    LogoImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

