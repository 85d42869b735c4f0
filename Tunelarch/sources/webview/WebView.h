#pragma once

// The image-search window's web views, made by a module of their own
// (libtunelarch-webview.so) that the first image search opens: Qt WebEngine's
// widgets and the libraries they bring (Qt Quick Widgets, Qt Print Support)
// are then loaded, and bound, only by a search, not before every start's
// first frame (see media/LazyLibrary.h). Only this function crosses from
// the module.

class QWebEnginePage;
class QWidget;

namespace WebView {

// A new web view (a QWebEngineView) showing `page`, without a parent.
using MakeView = QWidget *(QWebEnginePage *page);
inline constexpr const char *makeViewName = "tunelarchMakeWebView";

} // namespace WebView
