#pragma once

// An X server of a test's own (Xvfb), for what only a real display shows:
// drawing with OpenGL, the platform's own start. It picks a free display,
// and is stopped with the object.
//
//     XServer server(QStringLiteral("2000x2000x24"));
//     if (!server.start())
//         QSKIP(qPrintable(server.whyNot()));
//     environment.insert("DISPLAY", server.display());

#include "WorkCaps.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class XServer {
public:
    explicit XServer(QString screen) : m_screen(std::move(screen)) {}
    ~XServer()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(WorkCaps::toolStarts(1).ms()))
            m_server.kill();
        m_server.waitForFinished(WorkCaps::toolStarts(1).ms());
    }

    // Whether a server is up. Where none is installed or none could be
    // started, whyNot() says so; a server that started but never gave its
    // display number is a failure of its own (timedOut()).
    bool start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            m_whyNot = QStringLiteral("no X server here");
            return false;
        }
        // The server writes the number of the display it took.
        m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), m_screen});
        QByteArray number;
        const bool answered = QTest::qWaitFor([&] {
            m_server.waitForReadyRead(100);
            number += m_server.readAllStandardOutput();
            return number.contains('\n') || m_server.state() == QProcess::NotRunning;
        }, WorkCaps::toolStarts(1).ms());
        if (!answered) {
            m_timedOut = true;
            m_whyNot = QStringLiteral("the X server gave no display");
            return false;
        }
        if (!number.contains('\n')) {
            m_whyNot = QStringLiteral("no X server could be started here");
            return false;
        }
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return true;
    }

    QString display() const { return m_display; }
    QString whyNot() const { return m_whyNot; }
    bool timedOut() const { return m_timedOut; }

private:
    QString m_screen;
    QProcess m_server;
    QString m_display;
    QString m_whyNot;
    bool m_timedOut = false;
};
