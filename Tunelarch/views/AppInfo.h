#pragma once

#include <QObject>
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
    // The logo's address, empty when the picture is missing or cannot be read.
    QUrl logoSource() const { return m_logoSource; }

    // Where the logo is looked for; tests point it elsewhere.
    static void setLogoResource(const QString &path);

private:
    QString m_version;
    QUrl m_logoSource;
};
