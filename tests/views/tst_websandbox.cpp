// Starting the web engine as root: the application must turn Chromium's
// sandbox off for root, and only for root.
//
// The end-to-end case runs this test program again as a child that starts
// the way the application does and opens a manual image search on a results
// page served from 127.0.0.1, in an environment without any of the sandbox
// switches the test runner sets.

#include "LoopbackServer.h"
#include "sources/ArtworkSearchWindowController.h"
#include "sources/ImageSearchHost.h"
#include "views/WebEngineSandbox.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Each flag, as the only argument, makes main run openImageSearch instead of the test suite.
// rootOpensAnImageSearchPage passes one of them when it starts this program again as a child.
const char *const openSearchPrepared = "--open-image-search";
const char *const openSearchUnprepared = "--open-image-search-without-preparing";

// The child: starts like the application, opens the image-search window and
// prints the loaded page's title. Exits 0 once the page has loaded.
int openImageSearch(int argc, char **argv, bool prepare)
{
    // The order matters. prepare() adjusts the environment before the engine starts, and
    // QtWebEngineQuick::initialize() has to run before the QApplication is constructed. Without
    // prepare() the child sees no QTWEBENGINE_DISABLE_SANDBOX at all, because the parent removes
    // it.
    if (prepare)
        WebEngineSandbox::prepare();
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);
    LoopbackServer server;
    // An immediately invoked lambda builds the response, so its headers can be set to HTML before
    // it is registered for /search.
    server.on(QStringLiteral("/search"), [] {
        LoopbackServer::Response page = LoopbackServer::text(
            "<!doctype html><html><head><title>Image results</title></head><body><p>results</p></body></html>");
        page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        return page;
    }());
    // Points searches at the loopback server instead of the real search host.
    ImageSearchHost::setSearchBaseForTesting(QUrl(server.base()));
    ArtworkSearchWindowController controller(
        QStringLiteral("Blue Train"), [](const QByteArray &, const QString &) {}, [] {});
    controller.show();
    QSignalSpy loaded(controller.page(), &QWebEnginePage::loadFinished);
    // Waits up to 20 s for the first loadFinished and also requires its ok argument to be true.
    // Either failure gives exit code 3.
    if (!loaded.wait(20000) || !loaded.first().first().toBool())
        return 3;
    std::printf("loaded: %s\n", qPrintable(controller.page()->title()));
    // stdout is a pipe here and so fully buffered. Flushing sends the line to the parent before
    // the process exits.
    std::fflush(stdout);
    return 0;
}

} // namespace

class WebSandboxTest : public QObject {
    Q_OBJECT

    QByteArray m_savedSandbox;
    // Kept apart from m_savedSandbox because qgetenv returns an empty array both for an unset
    // variable and for one set to nothing.
    bool m_hadSandbox = false;

private slots:
    // init and cleanup run around every test function and data row. Whatever a row does to the
    // variable is therefore undone before the next one.
    void init()
    {
        m_hadSandbox = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
        m_savedSandbox = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    }
    void cleanup()
    {
        if (m_hadSandbox)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", m_savedSandbox);
        else
            qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    }

    void sandboxIsOffForRootOnly_data()
    {
        QTest::addColumn<uint>("user");
        QTest::addColumn<QByteArray>("before"); // "<unset>" for no variable
        QTest::addColumn<QByteArray>("after");
        // uid 0 must set the variable to "1", and a "1" already present stays. Any other uid, such
        // as 1000 or 1, must leave it unset.
        QTest::newRow("root") << 0u << QByteArray("<unset>") << QByteArray("1");
        QTest::newRow("root, already switched off") << 0u << QByteArray("1") << QByteArray("1");
        QTest::newRow("a user") << 1000u << QByteArray("<unset>") << QByteArray("<unset>");
        QTest::newRow("another user") << 1u << QByteArray("<unset>") << QByteArray("<unset>");
    }
    void sandboxIsOffForRootOnly()
    {
        QFETCH(uint, user);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        if (before == "<unset>")
            qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        else
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", before);
        // Passes the row's user id in place of the real one, so every row runs whoever starts the
        // tests.
        WebEngineSandbox::prepare(uid_t(user));
        const QByteArray now = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")
            ? qgetenv("QTWEBENGINE_DISABLE_SANDBOX")
            : QByteArray("<unset>");
        QCOMPARE(now, after);
    }

    void rootOpensAnImageSearchPage_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("opens");
        QTest::newRow("started as the application starts") << QString::fromLatin1(openSearchPrepared) << true;
        // The fault itself: without the start-up step the engine refuses root.
        QTest::newRow("without the start-up step") << QString::fromLatin1(openSearchUnprepared) << false;
    }
    void rootOpensAnImageSearchPage()
    {
        if (geteuid() != 0)
            QSKIP("only a process started as root shows this");
        QFETCH(QString, mode);
        QFETCH(bool, opens);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removing the variable makes the child depend on prepare() alone.
        environment.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        // Starts this same binary with the mode flag, which main routes to openImageSearch.
        child.start(QCoreApplication::applicationFilePath(), {mode});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        // A page counts as opened only on a normal exit with code 0 and the printed title. On a
        // mismatch, the last 2000 bytes of stdout plus stderr become the failure message.
        const bool loaded = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
            && out.contains("loaded: Image results");
        QVERIFY2(loaded == opens, (out + err).right(2000).constData());
    }
};

int main(int argc, char **argv)
{
    // The flags are checked before any application object exists, because the child must build its
    // own QApplication after initialising the engine.
    if (argc > 1 && std::strcmp(argv[1], openSearchPrepared) == 0)
        return openImageSearch(argc, argv, true);
    if (argc > 1 && std::strcmp(argv[1], openSearchUnprepared) == 0)
        return openImageSearch(argc, argv, false);
    QCoreApplication app(argc, argv);
    WebSandboxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_websandbox.moc"
