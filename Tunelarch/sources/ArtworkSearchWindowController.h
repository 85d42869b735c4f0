#pragma once

#include "records/Records.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class QLabel;
class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWidget;

// Shows the public image search for one query and turns images on its
// results page into validated image bytes with a short text about where each
// came from. A manual search (automatic limit 0) is shown in a window for the
// user to click the right cover; an automatic one never leaves the screen and
// hands back up to `automaticLimit` distinct images.
//
// Only pages of the image search's own site get the page scripts, and only
// clicks of the user count as picks. A load that fails (no connection, an
// HTTP error status, a page of another site) is no result: an automatic
// search then ends at once with no images, a manual window says that the
// page could not be loaded. A picture much smaller than the thumbnail it was
// picked for (a lazily loaded page's placeholder) is no image either.
//
// Everything runs on the main thread. Callbacks may delete the controller
// (prefer deleteLater); nothing of it is touched after a callback that did.
// `onClose` is called on every close of the window and by every cancel().
class ArtworkSearchWindowController : public QObject
{
    Q_OBJECT

public:
    using SelectionHandler = std::function<void(const QByteArray &data, const QString &context)>;
    using AutomaticResultsHandler = std::function<void(const QList<GoogleArtworkResult> &results)>;
    using CloseHandler = std::function<void()>;

    // Starts loading the results page at once.
    ArtworkSearchWindowController(const QString &query, qint64 automaticLimit, SelectionHandler onSelection,
                                  AutomaticResultsHandler onAutomaticResults, CloseHandler onClose,
                                  QObject *parent = nullptr);
    // A manual search.
    ArtworkSearchWindowController(const QString &query, SelectionHandler onSelection, CloseHandler onClose,
                                  QObject *parent = nullptr);
    ~ArtworkSearchWindowController() override;

    // The page script, injected unchanged into every frame.
    static QString selectionScript();
    // The main frame's limit script for `limit`.
    static QString limitScript(qint64 limit);

    // Loads the results page for `query`.
    void showSearch(const QString &query);
    // Creates the window on first use, or brings it forward. Needs a
    // QApplication (the window holds a web view widget). Where the web-view
    // module cannot be used, the window says so in place of the page.
    void show();
    // Receives every message the page script posts.
    void userContentController(const QVariant &message);
    // The bytes of one candidate address (an http or https address of a
    // public host, or a data address), validated; fails with TunelarchError.
    QFuture<QByteArray> loadImage(const QString &address);
    // `data` unchanged when it is a usable image; throws TunelarchError.
    static QByteArray validate(const QByteArray &data);
    // The window is closing (the user closed it, or a pick finished).
    void windowWillClose();
    // Ends the search from the owner's side: loading stops, the window
    // closes, an image pick or collection under way is dropped, and only
    // `onClose` follows.
    void cancel();

    qint64 automaticLimit() const { return m_automaticLimit; }
    QString searchQuery() const { return m_searchQuery; }
    QString instruction() const { return m_instruction; }
    bool loading() const { return m_loading; }
    bool automaticFinished() const { return m_automaticFinished; }
    QWebEnginePage *page() const;
    QWidget *window() const;

    static constexpr qsizetype maximumImageBytes = 15'728'640;
    static constexpr const char *handlerName = "tunelarchArtwork";

private:
    void installScripts();
    bool isSearchedSite(const QUrl &url) const;
    void judgeLoad(const QWebEngineLoadingInfo &info);
    void removeScriptMessageHandler();
    void setInstruction(const QString &text);
    void notifyClose();
    void runManualPick(QStringList urls, QString context, QSize shown);
    void tryManualAddress(QStringList urls, qsizetype index, QString context, QSize shown);
    void runAutomaticCollection(QVariantList results);
    void collectAutomaticResult(std::shared_ptr<struct AutomaticCollection> collection);
    void finishAutomaticCollection(std::shared_ptr<struct AutomaticCollection> collection);
    void watchImage(const QString &address, QSize shown, std::function<void(std::optional<QByteArray>)> done);
    QString contextFor(const QVariant &context) const;

    SelectionHandler m_onSelection;
    AutomaticResultsHandler m_onAutomaticResults;
    CloseHandler m_onClose;
    qint64 m_automaticLimit = 0;
    QString m_searchQuery;
    QString m_instruction;
    bool m_loading = false;
    bool m_automaticFinished = false;
    bool m_handlerRegistered = false;
    bool m_cancelled = false;
    // The window was shown without a web view: its module cannot be used.
    bool m_withoutView = false;
    // What the last load of the page came to.
    enum class PageState { loading, ready, failed };
    PageState m_pageState = PageState::loading;
    QUrl m_searchBase;

    QPointer<QWebEnginePage> m_page;
    QPointer<QWebChannel> m_channel;
    QPointer<QObject> m_handler;
    // The automatic search's own view, never on screen.
    QPointer<QWidget> m_hiddenView;
    QPointer<QWidget> m_window;
    QPointer<QLabel> m_label;
};
