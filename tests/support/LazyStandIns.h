#pragma once

#include "media/LazyLibrary.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QtTest>

#include <vector>

// What the tests point a library or module the application opens at first
// use (media/LazyLibrary.h) at, with LazyLibrary::standInForTesting: a file
// that is not there, or a stand-in that lacks one function of each and ends
// the process on any call into it (support/standins/LackingLibrary.cpp).
// Each library is opened once a process, so a test does it in a child
// process of its own, before anything opens that library.
namespace LazyStandIns {

// The names the application opens them under.
inline const QByteArray gio = TUNELARCH_GIO_SONAME;
inline const QByteArray curl = TUNELARCH_CURL_SONAME;
inline const QByteArray tesseract = TUNELARCH_TESSERACT_SONAME;
inline const QByteArray libavformat = TUNELARCH_LIBAVFORMAT_SONAME;
inline const QByteArray playbackModule = "libtunelarch-playback.so";
inline const QByteArray webViewModule = "libtunelarch-webview.so";

// The stand-ins, by the word a test row names them with.
inline QByteArray file(const QByteArray &kind)
{
    if (kind == "lacking")
        return TUNELARCH_LACKING_STAND_IN;
    return "/nonexistent/tunelarch-stand-in/missing.so";
}

// The rows of a table over both stand-ins, in the column "standIn".
inline void addRows()
{
    QTest::addColumn<QByteArray>("standIn");
    QTest::newRow("missing") << QByteArray("missing");
    QTest::newRow("lacking a function") << QByteArray("lacking");
}

// The end of the sentence LazyLibrary::problem() gives for the library
// `name` pointed at the stand-in of `kind`, which lacks `function`.
inline QString problem(const QByteArray &name, const QByteArray &kind, const QString &function)
{
    return kind == "lacking" ? QString::fromUtf8(name) + QStringLiteral(" is of a version this app cannot use (it lacks ")
            + function + QLatin1Char(')')
                             : QString::fromUtf8(name) + QStringLiteral(" is missing or cannot be loaded");
}

// Whether this process is a child run of its test binary for one row, set
// up by Arguments below.
inline bool &inChild()
{
    static bool child = false;
    return child;
}

// The command line of a test binary whose rows may run in children of their
// own: "--stand-in <name> <kind>" before the test's own arguments opens the
// library or module `name` from the stand-in `kind` ("missing", "lacking")
// and makes this process such a child; the test's own arguments are left.
class Arguments {
public:
    Arguments(int argc, char **argv) : m_values(argv, argv + argc)
    {
        if (argc >= 4 && qstrcmp(argv[1], "--stand-in") == 0) {
            LazyLibrary::standInForTesting(argv[2], file(argv[3]));
            inChild() = true;
            m_values.erase(m_values.begin() + 1, m_values.begin() + 4);
        }
        m_count = int(m_values.size());
        m_values.push_back(nullptr);
    }
    int &count() { return m_count; }
    char **values() { return m_values.data(); }

private:
    std::vector<char *> m_values;
    int m_count = 0;
};

// How a child run of this test binary ended.
struct Child {
    bool ended = false;  // within the cap
    bool crashed = false; // killed by a signal (a call into a stand-in)
    int exitCode = -1;
    QStringList lines;   // its standard output
};

// Runs this test binary again with `arguments` and waits up to `capMs`.
inline Child runSelf(const QStringList &arguments, int capMs,
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    Child out;
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(capMs)) {
        child.kill();
        child.waitForFinished(10000);
        return out;
    }
    out.ended = true;
    out.crashed = child.exitStatus() == QProcess::CrashExit;
    out.exitCode = child.exitCode();
    out.lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return out;
}

// Runs the current row of the current test function in a child of this test
// binary with `name` opened from the stand-in `kind`, and tells whether it
// passed there, within `capMs`, without a call into a stand-in (a crash).
inline bool passesInChild(const QByteArray &name, const QByteArray &kind, int capMs)
{
    const QString function = QString::fromUtf8(QTest::currentTestFunction());
    const QString row = QString::fromUtf8(QTest::currentDataTag());
    const Child child = runSelf({QStringLiteral("--stand-in"), QString::fromUtf8(name), QString::fromUtf8(kind),
                                 function + QLatin1Char(':') + row},
                                capMs);
    const QString passed = QStringLiteral("PASS   : ")
        + QString::fromUtf8(QTest::testObject()->metaObject()->className()) + QStringLiteral("::") + function
        + QLatin1Char('(') + row + QLatin1Char(')');
    if (!child.ended || child.crashed || child.exitCode != 0 || !child.lines.contains(passed)) {
        qWarning("The child %s:\n%s", !child.ended ? "did not end" : child.crashed ? "crashed" : "failed",
                 qPrintable(child.lines.join(QLatin1Char('\n'))));
        return false;
    }
    return true;
}

} // namespace LazyStandIns
