#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A file whose reading waits until the test lets it: a named pipe, whose
// reader's open waits for a writer. Released, the reading under way ends
// (it reads as empty) and the file is a plain empty one from then on, so
// that no later reader waits either. Released when it goes, at the latest.
class HeldFile
{
public:
    explicit HeldFile(const QString &path) : m_path(path)
    {
        m_held = ::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0;
    }
    ~HeldFile() { release(); }
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    bool isHeld() const { return m_held; }
    const QString &path() const { return m_path; }

    bool release()
    {
        if (!m_held)
            return true;
        m_held = false;
        const QByteArray name = QFile::encodeName(m_path);
        // Opened both ways, a pipe opens at once and lets a reader's open
        // return; closed, the reader reads its end.
        const int pipe = ::open(name.constData(), O_RDWR | O_NONBLOCK);
        QFile plain(m_path + QStringLiteral(".plain"));
        const bool written = plain.open(QIODevice::WriteOnly);
        plain.close();
        const bool renamed = written && ::rename(QFile::encodeName(plain.fileName()).constData(), name.constData()) == 0;
        if (pipe >= 0)
            ::close(pipe);
        return renamed;
    }

private:
    QString m_path;
    bool m_held = false;
};
