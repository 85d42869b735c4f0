// The web-view module (sources/webview/WebView.h).

#include "sources/webview/WebView.h"

#include <QWebEngineView>

#include <type_traits>

extern "C" Q_DECL_EXPORT QWidget *tunelarchMakeWebView(QWebEnginePage *page)
{
    auto *view = new QWebEngineView;
    view->setPage(page);
    return view;
}

// As the application binds it.
static_assert(std::is_same_v<decltype(tunelarchMakeWebView), WebView::MakeView>);
