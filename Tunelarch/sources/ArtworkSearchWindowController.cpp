#include "sources/ArtworkSearchWindowController.h"

#include "media/LazyLibrary.h"
#include "sources/ImageSearchHost.h"
#include "sources/PublicAddress.h"
#include "sources/ScreenRoom.h"
#include "sources/WebRequest.h"
#include "sources/webview/WebView.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QFile>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLabel>
#include <QPromise>
#include <QScreen>
#include <QSet>
#include <QThreadPool>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QShortcut>

#include <cmath>

static void initArtworkSearchResources()
{
    Q_INIT_RESOURCE(artwork_search);
}

namespace {

// The web-view module, opened at the first image search.
struct WebViewModule {
    // Null where the module cannot be used.
    WebView::MakeView *make = nullptr;
    // Why, then.
    QString problem;
};

const WebViewModule &webViewModule()
{
    static const WebViewModule module = [] {
        static LazyLibrary library(LazyLibrary::Module{"libtunelarch-webview.so", TUNELARCH_WEBVIEW_MODULE});
        WebViewModule out;
        WebView::MakeView *function = nullptr;
        library.bind(function, WebView::makeViewName);
        if (library.complete())
            out.make = function;
        out.problem = library.problem();
        return out;
    }();
    return module;
}

// A web view showing `page`, from the web-view module; null where the module
// cannot be used.
QWidget *newWebView(QWebEnginePage *page)
{
    const WebViewModule &module = webViewModule();
    return module.make ? module.make(page) : nullptr;
}

const QString invalidAddress = QStringLiteral("Invalid image address.");
const QString refusedDownload = QStringLiteral("The image host refused the download.");
const QString unusableImage = QStringLiteral("The selected result was not a usable image.");
const QString defaultInstruction = QStringLiteral("Click the correct image to select it for this MP3");
const QString loadingInstruction = QStringLiteral("Loading and checking that image\u2026");
const QString failedInstruction = QStringLiteral("That result could not be loaded. Try another image.");
const QString pageFailedInstruction = QStringLiteral("The image search page could not be loaded.");

// The object the page script posts to. It only forwards.
class ArtworkMessageHandler : public QObject
{
    Q_OBJECT
public:
    ArtworkMessageHandler(std::function<void(const QVariant &)> deliver, QObject *parent)
        : QObject(parent), m_deliver(std::move(deliver))
    {
    }
    Q_INVOKABLE void postMessage(const QVariant &message) { m_deliver(message); }

private:
    std::function<void(const QVariant &)> m_deliver;
};

// The search window. Closing it reports to the controller; it is hidden, not
// destroyed, when closed.
class ArtworkSearchWindow : public QWidget
{
public:
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        event->accept();
        if (onClose) {
            auto handler = onClose;
            handler();
        }
    }
};

QString readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Scripts run only in documents of the searched site: its own pages, never
// the browser's error page or a page of another site the search led to.
QWebEngineScript makeScript(const QString &name, const QString &source, bool subFrames, const QString &sitePattern)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(QStringLiteral("// ==UserScript==\n// @match ") + sitePattern
                         + QStringLiteral("\n// ==/UserScript==\n") + source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(subFrames);
    return script;
}

// Standard Base64 and nothing else: no white space, line breaks, URL-safe
// letters or missing padding.
std::optional<QByteArray> strictBase64(const QString &text)
{
    if (text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
                            || c == u'+' || c == u'/';
        const bool padding = c == u'=' && i >= text.size() - 2 && (i == text.size() - 1 || text.at(i + 1) == u'=');
        if (!letter && !padding)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// A pool of the image search's own, never deleted (work may still run at exit).
QThreadPool *ownPool(int threads)
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(threads);
    pool->setExpiryTimeout(10'000);
    return pool;
}

// Checks of picked images: their own threads, so that they never wait behind
// blocking work elsewhere in the global pool.
QThreadPool *validationPool()
{
    static QThreadPool *pool = ownPool(2);
    return pool;
}

// Downloads of picked images: each blocks its thread for at most the
// request's wait (20 s). A few searches collect at once, one image each.
QThreadPool *imageDownloadPool()
{
    static QThreadPool *pool = ownPool(8);
    return pool;
}

// The address pattern of every page of the site at `base`.
QString sitePattern(const QUrl &base)
{
    QString pattern = base.scheme().toLower() + QStringLiteral("://") + base.host().toLower();
    if (base.port() != -1)
        pattern += QLatin1Char(':') + QString::number(base.port());
    return pattern + QStringLiteral("/*");
}

int defaultPort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1);
}

// The longest Base64 text whose bytes can still pass validation.
constexpr qsizetype maximumBase64Length = (ArtworkSearchWindowController::maximumImageBytes + 2) / 3 * 4;

// Lists from the page arrive as variant lists; a C++ caller may pass a
// string list.
QStringList textList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    QStringList texts;
    for (const QVariant &item : value.toList()) {
        if (item.typeId() != QMetaType::QString)
            return {};
        texts.append(item.toString());
    }
    return texts;
}

bool isTextList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return true;
    if (value.typeId() != QMetaType::QVariantList)
        return false;
    for (const QVariant &item : value.toList())
        if (item.typeId() != QMetaType::QString)
            return false;
    return true;
}

// The size a result's thumbnail is shown at on the page, as the page script
// reports it; empty when the message does not say.
QSize shownSize(const QVariantMap &result)
{
    auto number = [&result](const char *key) {
        const QVariant value = result.value(QString::fromLatin1(key));
        bool ok = false;
        const double n = value.toDouble(&ok);
        return ok && std::isfinite(n) && n > 0 && n < 100'000 ? int(n) : 0;
    };
    return QSize(number("width"), number("height"));
}

// A picture less than half the size its thumbnail is shown at, both ways,
// is a stand-in (a 1 x 1 or 2 x 2 placeholder), not the thumbnail's picture.
bool standsInFor(const QByteArray &data, const QSize &shown)
{
    if (shown.width() <= 0 || shown.height() <= 0)
        return false;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QSize size = reader.size();
    if (!size.isValid()) {
        buffer.seek(0);
        QImageReader decoder(&buffer);
        size = decoder.read().size();
    }
    return size.width() * 2 < shown.width() && size.height() * 2 < shown.height();
}

} // namespace

struct AutomaticCollection {
    QVariantList results;
    qsizetype index = 0;
    QStringList urls;
    qsizetype urlIndex = 0;
    QString context;
    QSize shown;
    QList<GoogleArtworkResult> taken;
    QSet<QByteArray> takenBytes;
};


ArtworkSearchWindowController::ArtworkSearchWindowController(const QString &query, qint64 automaticLimit,
                                                             SelectionHandler onSelection,
                                                             AutomaticResultsHandler onAutomaticResults,
                                                             CloseHandler onClose, QObject *parent)
    : QObject(parent),
      m_onSelection(std::move(onSelection)),
      m_onAutomaticResults(onAutomaticResults ? std::move(onAutomaticResults)
                                              : AutomaticResultsHandler([](const QList<GoogleArtworkResult> &) {})),
      m_onClose(std::move(onClose)),
      m_automaticLimit(automaticLimit),
      m_searchQuery(query),
      m_instruction(defaultInstruction)
{
    initArtworkSearchResources();
    m_searchBase = ImageSearchHost::searchBase();
    m_page = new QWebEnginePage();
    // A failed load shows nothing rather than the browser's own error page.
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    installScripts();
    connect(m_page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo &info) { judgeLoad(info); });

    m_channel = new QWebChannel(m_page);
    QPointer<ArtworkSearchWindowController> self(this);
    m_handler = new ArtworkMessageHandler([self](const QVariant &message) {
        if (self)
            self->userContentController(message);
    }, m_channel);
    m_channel->registerObject(QString::fromLatin1(handlerName), m_handler);
    m_handlerRegistered = true;
    m_page->setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);

    // An automatic search renders in a web view of its own that never
    // reaches the screen, so the results page lays out at 1200 x 900, is
    // visible and animates at the normal rate, as it would for a user.
    if (m_automaticLimit > 0 && qobject_cast<QApplication *>(QCoreApplication::instance())) {
        if (QWidget *view = newWebView(m_page)) {
            view->setAttribute(Qt::WA_DontShowOnScreen);
            view->setAttribute(Qt::WA_QuitOnClose, false);  // never keeps the application running
            view->resize(1200, 900);
            view->show();
            m_hiddenView = view;
        }
    }

    showSearch(query);
}

ArtworkSearchWindowController::ArtworkSearchWindowController(const QString &query, SelectionHandler onSelection,
                                                             CloseHandler onClose, QObject *parent)
    : ArtworkSearchWindowController(query, 0, std::move(onSelection), nullptr, std::move(onClose), parent)
{
}

ArtworkSearchWindowController::~ArtworkSearchWindowController()
{
    // The window may be in the middle of its own close, and the view in it
    // shows the page: both go later, the window first.
    if (m_window) {
        static_cast<ArtworkSearchWindow *>(m_window.data())->onClose = nullptr;
        m_window->hide();
        m_window->deleteLater();
    }
    if (m_hiddenView) {
        m_hiddenView->hide();
        m_hiddenView->deleteLater();
    }
    if (m_page) {
        m_page->triggerAction(QWebEnginePage::Stop);
        m_page->deleteLater();
    }
}

QString ArtworkSearchWindowController::selectionScript()
{
    initArtworkSearchResources();
    return readResource(QStringLiteral(":/tunelarch/sources/artwork-selection.js"));
}

QString ArtworkSearchWindowController::limitScript(qint64 limit)
{
    return QStringLiteral("window.tunelarchAutomaticLimit = ") + QString::number(limit) + QStringLiteral(";");
}

void ArtworkSearchWindowController::installScripts()
{
    QWebEngineScriptCollection &scripts = m_page->scripts();
    const QString site = sitePattern(m_searchBase);
    // The channel exists in the main frame only; frames inside the page get
    // no poster, so their clicks stay theirs.
    scripts.insert(makeScript(QStringLiteral("tunelarch-webchannel"),
                              readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")), false, site));
    scripts.insert(makeScript(QStringLiteral("tunelarch-bridge"),
                              readResource(QStringLiteral(":/tunelarch/sources/artwork-bridge.js")), false, site));
    scripts.insert(makeScript(QStringLiteral("tunelarch-limit"), limitScript(m_automaticLimit), false, site));
    scripts.insert(makeScript(QStringLiteral("tunelarch-selection"), selectionScript(), true, site));
}

bool ArtworkSearchWindowController::isSearchedSite(const QUrl &url) const
{
    return url.scheme().compare(m_searchBase.scheme(), Qt::CaseInsensitive) == 0
           && url.host().compare(m_searchBase.host(), Qt::CaseInsensitive) == 0
           && defaultPort(url) == defaultPort(m_searchBase);
}

void ArtworkSearchWindowController::judgeLoad(const QWebEngineLoadingInfo &info)
{
    if (m_cancelled)
        return;
    bool good = false;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        m_pageState = PageState::loading;
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus: {
        const bool httpSuccess = info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain
                                 || (info.errorCode() >= 200 && info.errorCode() <= 299);
        good = !info.isErrorPage() && httpSuccess && isSearchedSite(info.url());
        break;
    }
    case QWebEngineLoadingInfo::LoadStoppedStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // No connection, an HTTP error status, no page at all.
        good = false;
        break;
    }
    if (good) {
        m_pageState = PageState::ready;
        if (!m_loading && (m_instruction == failedInstruction || m_instruction == pageFailedInstruction))
            setInstruction(defaultInstruction);
        return;
    }
    m_pageState = PageState::failed;
    if (m_automaticLimit <= 0) {
        // The page is what failed, not an image: no image can be tried on it.
        if (!m_loading)
            setInstruction(pageFailedInstruction);
        return;
    }
    // The search has no results to offer: it ends with none, so that the
    // owner can turn to its other sources at once.
    if (m_automaticFinished || !m_handlerRegistered)
        return;
    m_automaticFinished = true;
    m_loading = true;
    QMetaObject::invokeMethod(this, [this] { runAutomaticCollection({}); }, Qt::QueuedConnection);
}

void ArtworkSearchWindowController::showSearch(const QString &query)
{
    QUrl address = m_searchBase;
    address.setPath(QStringLiteral("/search"));
    QUrlQuery items;
    items.addQueryItem(QStringLiteral("tbm"), QStringLiteral("isch"));
    items.addQueryItem(QStringLiteral("q"), QString::fromLatin1(QUrl::toPercentEncoding(query)));
    address.setQuery(items.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (m_page)
        m_page->load(address);
}

void ArtworkSearchWindowController::show()
{
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qWarning("The image-search window needs a QApplication.");
        return;
    }
    if (m_hiddenView) {
        // The page moves to the window's view.
        delete m_hiddenView.data();
    }
    auto *window = new ArtworkSearchWindow;
    QPointer<ArtworkSearchWindowController> self(this);
    window->onClose = [self] {
        if (self)
            self->windowWillClose();
    };
    window->setWindowTitle(QStringLiteral("Choose album artwork"));
    // Escape and the desktop's close keys (Ctrl+W) close it, as the close button does.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    auto *closeKeys = new QShortcut(QKeySequence::Close, window);
    for (QShortcut *shortcut : {escape, closeKeys}) {
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
    window->setMinimumSize(640, 500);
    window->resize(900, 720);

    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(8);
    auto *label = new QLabel(m_instruction);
    QFont font = QApplication::font();
    font.setPointSize(13);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedHeight(24);
    label->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(label);
    if (QWidget *view = newWebView(m_page)) {
        layout->addWidget(view, 1);
    } else {
        // Nothing to click: the window says why instead of showing an empty
        // page, and keeps saying it.
        m_withoutView = true;
        m_instruction = QStringLiteral("The image search cannot be shown: ") + webViewModule().problem
            + QLatin1Char('.');
        label->setText(m_instruction);
        label->setWordWrap(true);
        label->setMaximumHeight(QWIDGETSIZE_MAX);
        layout->addStretch(1);
    }

    if (QScreen *screen = window->screen()) {
        QRect frame(QPoint(0, 0), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    // Where the screen has less room than these sizes, frame included, the
    // window takes what there is.
    ScreenRoom::keepWithinScreen(window);
    m_window = window;
    m_label = label;
    window->show();
    window->raise();
    window->activateWindow();
}

QWebEnginePage *ArtworkSearchWindowController::page() const
{
    return m_page;
}

QWidget *ArtworkSearchWindowController::window() const
{
    return m_window;
}

void ArtworkSearchWindowController::setInstruction(const QString &text)
{
    if (m_withoutView)
        return;
    m_instruction = text;
    if (m_label)
        m_label->setText(text);
}

QString ArtworkSearchWindowController::contextFor(const QVariant &context) const
{
    QStringList parts;
    if (context.typeId() == QMetaType::QString && !context.toString().isEmpty())
        parts.append(context.toString());
    if (!m_searchQuery.isEmpty())
        parts.append(m_searchQuery);
    return parts.join(QStringLiteral(" | "));
}

void ArtworkSearchWindowController::userContentController(const QVariant &message)
{
    // Nothing counts from a page that did not load as the searched site's.
    if (!m_handlerRegistered || m_pageState == PageState::failed)
        return;
    const bool isMap = message.typeId() == QMetaType::QVariantMap;
    const QVariantMap body = isMap ? message.toMap() : QVariantMap();
    const QVariant automatic = body.value(QStringLiteral("automatic"));
    if (automatic.typeId() == QMetaType::Bool && automatic.toBool()) {
        if (m_automaticLimit <= 0 || m_automaticFinished || m_loading)
            return;
        const QVariant results = body.value(QStringLiteral("results"));
        if (results.typeId() != QMetaType::QVariantList)
            return;
        const QVariantList list = results.toList();
        for (const QVariant &item : list)
            if (item.typeId() != QMetaType::QVariantMap)
                return;
        m_automaticFinished = true;
        m_loading = true;
        QMetaObject::invokeMethod(this, [this, list] { runAutomaticCollection(list); }, Qt::QueuedConnection);
        return;
    }

    if (m_loading || !isMap)
        return;
    const QStringList urls = textList(body.value(QStringLiteral("urls")));
    if (urls.isEmpty())
        return;
    const QString context = contextFor(body.value(QStringLiteral("context")));
    const QSize shown = shownSize(body);
    m_loading = true;
    setInstruction(loadingInstruction);
    QMetaObject::invokeMethod(this, [this, urls, context, shown] { runManualPick(urls, context, shown); },
                              Qt::QueuedConnection);
}

void ArtworkSearchWindowController::runManualPick(QStringList urls, QString context, QSize shown)
{
    tryManualAddress(std::move(urls), 0, std::move(context), shown);
}

void ArtworkSearchWindowController::tryManualAddress(QStringList urls, qsizetype index, QString context, QSize shown)
{
    if (index >= urls.size()) {
        m_loading = false;
        // Another image would fail as well where no request can be made.
        const QString network = ArtworkService::networkProblem();
        setInstruction(network.isEmpty() ? failedInstruction : network);
        return;
    }
    const QString address = urls.at(index);
    watchImage(address, shown, [this, urls, index, context, shown](std::optional<QByteArray> data) {
        if (m_cancelled)
            return;
        if (!data) {
            tryManualAddress(urls, index + 1, context, shown);
            return;
        }
        QPointer<ArtworkSearchWindowController> self(this);
        auto handler = m_onSelection;
        if (handler)
            handler(*data, context);
        if (!self)
            return;
        if (m_window)
            m_window->close();
    });
}

void ArtworkSearchWindowController::runAutomaticCollection(QVariantList results)
{
    auto collection = std::make_shared<AutomaticCollection>();
    collection->results = std::move(results);
    collectAutomaticResult(collection);
}

void ArtworkSearchWindowController::collectAutomaticResult(std::shared_ptr<AutomaticCollection> collection)
{
    // Cancelled: the owner wants nothing more from this search.
    if (m_cancelled)
        return;
    AutomaticCollection &c = *collection;
    if (c.urlIndex == 0 && c.urls.isEmpty()) {
        // Start the next result that has a list of addresses.
        while (c.index < c.results.size()) {
            const QVariantMap result = c.results.at(c.index).toMap();
            const QVariant urls = result.value(QStringLiteral("urls"));
            if (isTextList(urls) && !textList(urls).isEmpty()) {
                c.urls = textList(urls);
                c.context = contextFor(result.value(QStringLiteral("context")));
                c.shown = shownSize(result);
                break;
            }
            ++c.index;
        }
        if (c.index >= c.results.size()) {
            finishAutomaticCollection(collection);
            return;
        }
    }
    if (c.urlIndex >= c.urls.size()) {
        // Every address of this result failed or repeated an earlier image.
        ++c.index;
        c.urls.clear();
        c.urlIndex = 0;
        collectAutomaticResult(collection);
        return;
    }
    const QString address = c.urls.at(c.urlIndex);
    watchImage(address, c.shown, [this, collection](std::optional<QByteArray> data) {
        if (m_cancelled)
            return;
        AutomaticCollection &c = *collection;
        if (!data || c.takenBytes.contains(*data)) {
            ++c.urlIndex;
            collectAutomaticResult(collection);
            return;
        }
        c.takenBytes.insert(*data);
        c.taken.append(GoogleArtworkResult{*data, c.context});
        if (c.taken.size() >= m_automaticLimit) {
            finishAutomaticCollection(collection);
            return;
        }
        ++c.index;
        c.urls.clear();
        c.urlIndex = 0;
        collectAutomaticResult(collection);
    });
}

void ArtworkSearchWindowController::finishAutomaticCollection(std::shared_ptr<AutomaticCollection> collection)
{
    removeScriptMessageHandler();
    // Nothing more to see on the page: it need not render any more.
    if (m_hiddenView)
        m_hiddenView->hide();
    auto handler = m_onAutomaticResults;
    const QList<GoogleArtworkResult> results = collection->taken;
    if (handler)
        handler(results);
}

void ArtworkSearchWindowController::removeScriptMessageHandler()
{
    if (!m_handlerRegistered)
        return;
    m_handlerRegistered = false;
    if (m_channel && m_handler)
        m_channel->deregisterObject(m_handler);
}

void ArtworkSearchWindowController::notifyClose()
{
    auto handler = m_onClose;
    if (handler)
        handler();
}

void ArtworkSearchWindowController::windowWillClose()
{
    removeScriptMessageHandler();
    notifyClose();
}

void ArtworkSearchWindowController::cancel()
{
    m_cancelled = true;
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
    if (m_hiddenView)
        m_hiddenView->hide();
    removeScriptMessageHandler();
    if (m_window) {
        // Detached first: closing it now or later reports nothing more.
        static_cast<ArtworkSearchWindow *>(m_window.data())->onClose = nullptr;
        m_window->close();
    }
    notifyClose();
}

QByteArray ArtworkSearchWindowController::validate(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > maximumImageBytes)
        throw TunelarchError(unusableImage);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (reader.read().isNull())
        throw TunelarchError(unusableImage);
    return data;
}

// Runs `done` later, from the event loop, with the validated bytes or
// nothing; never while a network reply is still on the stack. A stand-in
// for a thumbnail shown at `shown` counts as nothing.
void ArtworkSearchWindowController::watchImage(const QString &address, QSize shown,
                                               std::function<void(std::optional<QByteArray>)> done)
{
    QFuture<QByteArray> future = loadImage(address);
    auto *watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, shown, done = std::move(done)] {
        std::optional<QByteArray> data;
        const QFuture<QByteArray> finished = watcher->future();
        watcher->deleteLater();
        if (!finished.isCanceled() && finished.resultCount() > 0) {
            try {
                data = finished.result();
            } catch (...) {
                data.reset();
            }
        }
        if (data && standsInFor(*data, shown))
            data.reset();
        QMetaObject::invokeMethod(this, [done, data] { done(data); }, Qt::QueuedConnection);
    });
    watcher->setFuture(future);
}

QFuture<QByteArray> ArtworkSearchWindowController::loadImage(const QString &address)
{
    auto promise = std::make_shared<QPromise<QByteArray>>();
    QFuture<QByteArray> future = promise->future();
    promise->start();
    auto fail = [promise](const QString &message) {
        promise->setException(std::make_exception_ptr(TunelarchError(message)));
        promise->finish();
    };
    // Decoding a large image takes a while: it runs off the main thread, and
    // the result comes back through the future.
    auto succeed = [promise](const QByteArray &data) {
        validationPool()->start([promise, data] {
            try {
                promise->addResult(validate(data));
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
    };

    if (address.startsWith(QStringLiteral("data:image/")) && address.contains(u',')) {
        const QString payload = address.mid(address.indexOf(u',') + 1);
        if (payload.size() > maximumBase64Length) {
            fail(unusableImage);
            return future;
        }
        if (const std::optional<QByteArray> bytes = strictBase64(payload)) {
            succeed(*bytes);
            return future;
        }
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!PublicAddress::hasWebScheme(url)) {
        fail(invalidAddress);
        return future;
    }

    // Through the shared client: its time-outs (no byte for 18 s, 20 s in
    // all), one attempt, and every address it connects to checked, on every
    // hop of a redirect.
    imageDownloadPool()->start([promise, url] {
        auto failWith = [&promise](const QString &message) {
            promise->setException(std::make_exception_ptr(TunelarchError(message)));
            promise->finish();
        };
        ArtworkService::SingleAnswer answer;
        try {
            answer = ArtworkService::requestOnce(url, maximumImageBytes, ArtworkService::Destinations::PublicOnly);
        } catch (const TunelarchError &error) {
            return failWith(error.message());
        }
        if (answer.refusal == ArtworkService::SingleAnswer::Refusal::address)
            return failWith(invalidAddress);
        if (answer.refusal == ArtworkService::SingleAnswer::Refusal::scheme)
            return failWith(refusedDownload);
        if (answer.error)
            return failWith(answer.error->message());  // the transport's own failure
        if (answer.status == 0)
            return failWith(QStringLiteral("The request timed out."));
        if (answer.status < 200 || answer.status > 299)
            return failWith(refusedDownload);
        if (!answer.body)
            return failWith(unusableImage);  // larger than any usable image
        try {
            promise->addResult(validate(*answer.body));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

#include "ArtworkSearchWindowController.moc"
