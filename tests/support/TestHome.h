#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// A home of the test's own for the whole run: HOME, XDG_DATA_HOME (with the
// freedesktop Trash in it), XDG_CONFIG_HOME (settings), XDG_CACHE_HOME and
// XDG_RUNTIME_DIR all point into one temporary folder, on one file system, so
// nothing of the user's is read or changed. Make it first thing in main(),
// before the application object.
//
//     int main(int argc, char **argv)
//     {
//         TestHome home;
//         QCoreApplication app(argc, argv);
//         ...
//     }
class TestHome
{
public:
    TestHome()
    {
        if (!m_root.isValid())
            qFatal("Could not make a temporary home for the test");
        for (const char *sub : {"home", "data", "config", "cache", "runtime"})
            QDir().mkpath(m_root.filePath(QString::fromLatin1(sub)));
        qputenv("HOME", m_root.filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_DATA_HOME", m_root.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_CACHE_HOME", m_root.filePath(QStringLiteral("cache")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_root.filePath(QStringLiteral("runtime")).toUtf8());
        QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The temporary folder that holds the home and the XDG folders.
    QString path() const { return m_root.path(); }
    // Where the home Trash keeps its files and their .trashinfo records.
    static QString trashFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash"); }

private:
    QTemporaryDir m_root;
};
