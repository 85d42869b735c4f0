/*
 * Performs the process-wide setup of the QML views: the resources, the types of the "Tunelarch"
 * 1.0 module, and the bundled fonts made the default. It also adds the per-engine image providers.
 * Each process-wide step is guarded by its own function-local static flag, so repeat calls do
 * nothing. registerTypes and loadFonts both initialise the resources themselves, so either may run
 * first.
 */
#include "views/Views.h"

#include "model/TunelarchModel.h"
#include "views/AppInfo.h"
#include "views/AppTheme.h"
#include "views/CoverImageProvider.h"
#include "views/ImageProviders.h"
#include "views/ListKeeper.h"
#include "views/ModelActions.h"
#include "views/ReviewScreen.h"
#include "views/WindowRoom.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>

static void initialiseResources()
{
    // The resources are initialised at most once, whichever caller reaches this first.
    static bool done = false;
    if (done)
        return;
    done = true;
    Q_INIT_RESOURCE(views);
    Q_INIT_RESOURCE(fonts);
}

namespace Views {

void initialise()
{
    registerTypes();
    loadFonts();
}

void registerTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    initialiseResources();

    // The window's root view creates its own model.
    qmlRegisterType<TunelarchModel>("Tunelarch", 1, 0, "TunelarchModel");
    qmlRegisterType<WindowRoom>("Tunelarch", 1, 0, "WindowRoom");
    qmlRegisterType<ListKeeper>("Tunelarch", 1, 0, "ListKeeper");
    // These can be named as property types in QML, but creating one there fails with the given
    // message.
    qmlRegisterUncreatableType<DownloadItemListModel>("Tunelarch", 1, 0, "DownloadItemListModel",
                                                       QStringLiteral("Owned by the model"));
    qmlRegisterUncreatableType<ArtworkResultListModel>("Tunelarch", 1, 0, "ArtworkResultListModel",
                                                        QStringLiteral("Owned by the model"));
    qmlRegisterUncreatableType<ArtworkCandidateListModel>("Tunelarch", 1, 0, "ArtworkCandidateListModel",
                                                           QStringLiteral("Owned by the model"));
    qmlRegisterUncreatableType<QmlFolderChooser>("Tunelarch", 1, 0, "QmlFolderChooser",
                                                  QStringLiteral("Owned by the model"));
    // The engine calls each factory once and owns the object it returns.
    qmlRegisterSingletonType<ThemeCatalogue>("Tunelarch", 1, 0, "Themes",
                                             [](QQmlEngine *, QJSEngine *) -> QObject * {
                                                 return new ThemeCatalogue;
                                             });
    qmlRegisterSingletonType<ModelActions>("Tunelarch", 1, 0, "ModelActions",
                                           [](QQmlEngine *, QJSEngine *) -> QObject * { return new ModelActions; });
    qmlRegisterSingletonType<ReviewScreen>("Tunelarch", 1, 0, "ReviewScreen",
                                           [](QQmlEngine *, QJSEngine *) -> QObject * { return new ReviewScreen; });
    qmlRegisterSingletonType<AppInfo>("Tunelarch", 1, 0, "AppInfo", [](QQmlEngine *, QJSEngine *) -> QObject * {
        return new AppInfo;
    });
}

void loadFonts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    initialiseResources();

    // Loaded in name order. A font that fails only warns, and startup continues.
    const auto fonts = QDir(QStringLiteral(":/Tunelarch/fonts")).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &font : fonts)
        if (QFontDatabase::addApplicationFont(font.filePath()) < 0)
            qWarning("Could not load the font %s", qPrintable(font.fileName()));
    // Set after the fonts are added, so the "Inter" family resolves to the bundled files at 13 px.
    QFont font(QString::fromLatin1(textFamily));
    font.setPixelSize(13);
    QGuiApplication::setFont(font);
}

void install(QQmlEngine &engine)
{
    // The engine takes ownership of each provider; a second engine needs its own call.
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    engine.addImageProvider(QStringLiteral("shadow"), new ShadowImageProvider);
    engine.addImageProvider(QStringLiteral("covers"), new CoverImageProvider);
    engine.addImageProvider(QStringLiteral("logo"), new LogoImageProvider);
    // Closing the last window quits. The items still being built for it (the
    // cards beyond the list's edges) would only hold up the quit, one slice
    // of building after another, so no more are built.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::connect(gui, &QGuiApplication::lastWindowClosed, &engine, [&engine, gui] {
            // Only if the app really quits here; otherwise incubation continues for windows opened
            // later.
            if (gui->quitOnLastWindowClosed())
                engine.setIncubationController(nullptr);
        });
}

} // namespace Views
