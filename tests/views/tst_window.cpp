// The window driven through its real QML against the real model, under the
// offscreen platform. Any QML warning fails the test that caused it.
//
// Screenshots: with TUNELARCH_SCREENSHOT_DIR set, screenshots() also writes
// PNGs of fixed states (three schemes, wide and narrow, a download in
// progress, the album-art view) and a sheet of every symbol into that folder.

#include "LoopbackServer.h"
#include "Mp3Fixtures.h"
#include "OffscreenScreen.h"
#include "QmlWindowTest.h"
#include "RecordingRevealer.h"
#include "ScreenProbes.h"
#include "ServiceFixtures.h"
#include "model/TunelarchModel.h"
#include "views/AppInfo.h"
#include "views/AppTheme.h"
#include "views/ImageProviders.h"
#include "views/Views.h"
#include "sources/ArtworkSearchWindowController.h"
#include "sources/ImageSearchHost.h"

#include <QDesktopServices>
#include <QDirIterator>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <memory>

namespace {

// Channels are printed as fractions with three decimals and alpha with two, so colours that round
// to the same text compare equal. For example, rgb(0, 0, 0, 0.14) prints as
// "0.000,0.000,0.000,0.14".
QString rgbText(const QColor &c)
{
    return QStringLiteral("%1,%2,%3,%4").arg(c.redF(), 0, 'f', 3).arg(c.greenF(), 0, 'f', 3)
        .arg(c.blueF(), 0, 'f', 3).arg(c.alphaF(), 0, 'f', 2);
}

// Alpha defaults to 1, so only colours meant to be translucent pass a fourth argument.
QColor rgb(double r, double g, double b, double a = 1)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Receives the web addresses the window asks the desktop to open.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    // Every URL is kept in arrival order, duplicates included. This lets a test count how many
    // times the same address was opened.
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this slot by the name "open" given to setUrlHandler, so it must stay
    // a slot under that name.
    void open(const QUrl &url) { opened << url; }
};

} // namespace

class WindowTest : public QmlWindowTest
{
    Q_OBJECT

    QColor textColour(QQuickItem *item)
    {
        // A button's label is its contentItem; a Text carries `color`.
        QObject *label = item->property("contentItem").value<QObject *>();
        // Falls back to the item itself when it has no contentItem, which covers plain Text items.
        return (label ? label : item)->property("color").value<QColor>();
    }

    // Colours are compared as #AARRGGBB text. Equality then works at 8-bit precision, and failures
    // print readable values.
    static QString argb(const QColor &c) { return c.name(QColor::HexArgb); }

    QString rowSymbol(QQuickItem *row, const char *symbolName)
    {
        QList<QQuickItem *> items;
        collect(row, QString::fromLatin1(symbolName), &items);
        // Gives an empty string when the row holds no item with that objectName, so a missing
        // symbol fails the comparison instead of crashing.
        return items.isEmpty() ? QString() : items.first()->property("name").toString();
    }

    // Waits for the theme selector to come to rest: its highlight under the
    // chosen scheme and every option's label in its final colour (the slide
    // takes 320 ms, the colours 280 ms; the cap is for a busy machine), then
    // for that to be drawn.
    bool selectorAtRest()
    {
        QQuickItem *highlight = one("themeHighlight");
        if (!highlight)
            return false;
        // The expected colours come from the model's current scheme, read once before polling.
        const AppTheme theme = AppTheme::make(m_model->colourScheme());
        const bool rest = QTest::qWaitFor([&] {
            for (const char *scheme : {"Normal", "Dark", "Green"}) {
                QQuickItem *option = one(QStringLiteral("scheme") + QString::fromLatin1(scheme));
                if (!option)
                    return false;
                // An option counts as chosen when its label text parses to the model's scheme.
                const bool chosen = fromRawValue<ColourSchemeChoice>(QString::fromLatin1(scheme)) == m_model->colourScheme();
                // The highlight rests 2 px to the right of the chosen option's x. While it is
                // still sliding, this returns false and the poll continues.
                if (chosen && highlight->x() != option->x() + 2)
                    return false;
                // The chosen option's label must be in the accent ink and every other label in the
                // scheme's muted colour.
                if (argb(textColour(option)) != argb(chosen ? accentInk() : theme.muted))
                    return false;
            }
            return true;
        }, 20000);
        // Waits for a frame to be drawn only after the items have reached their final values.
        return rest && settle();
    }

    QColor rowSymbolColour(QQuickItem *row, const char *symbolName)
    {
        QList<QQuickItem *> items;
        collect(row, QString::fromLatin1(symbolName), &items);
        // Gives an invalid QColor when the symbol is missing, so the argb comparison fails with a
        // visible value.
        return items.isEmpty() ? QColor() : items.first()->property("color").value<QColor>();
    }

private slots:
    void initTestCase()
    {
        // Collection starts once for the whole run. Each test's own warnings are then checked in
        // cleanup.
        startCollectingWarnings();
    }

    void init()
    {
        // Clears stored settings so a scheme or folder stored by one test cannot change how the
        // next window starts.
        QSettings().clear();
        // Restores the logo and version, which headerWorksWithoutALogo and footerShowsTheVersion
        // change.
        AppInfo::setLogoResource(QString::fromLatin1(AppConstants::logoResource));
        QCoreApplication::setApplicationVersion(QStringLiteral(TUNELARCH_VERSION));
        forgetWarnings();
    }

    void cleanup()
    {
        // The window is closed before the warnings are taken, so warnings raised while closing
        // also fail the test that caused them.
        closeWindow();
        ScreenProbes::expectNoWarnings(takeWarnings());
    }

    // ---- Themes -------------------------------------------------------------

    void themesHoldTheTable_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QList<QColor>>("colours");
        // The eight colours are listed in the order background, backgroundEnd, panel, field, text,
        // muted, border, accent, which matches the list built in themesHoldTheTable.
        QTest::newRow("normal") << int(ColourSchemeChoice::normal) << QList<QColor>{
            rgb(0.957, 0.949, 0.925), rgb(0.902, 0.918, 0.925), rgb(0.992, 0.988, 0.973), rgb(0.902, 0.914, 0.918),
            rgb(0.09, 0.106, 0.118), rgb(0.345, 0.376, 0.396), rgb(0, 0, 0, 0.14), rgb(0.969, 0.545, 0.078)};
        QTest::newRow("dark") << int(ColourSchemeChoice::dark) << QList<QColor>{
            rgb(0.063, 0.075, 0.086), rgb(0.09, 0.106, 0.125), rgb(0.125, 0.145, 0.169), rgb(0.09, 0.106, 0.125),
            rgb(0.961, 0.961, 0.953), rgb(0.682, 0.71, 0.737), rgb(1, 1, 1, 0.11), rgb(0.969, 0.545, 0.078)};
        QTest::newRow("green") << int(ColourSchemeChoice::green) << QList<QColor>{
            rgb(0.067, 0.086, 0.071), rgb(0.102, 0.129, 0.106), rgb(0.161, 0.212, 0.169), rgb(0.102, 0.129, 0.106),
            rgb(0.933, 0.945, 0.933), rgb(0.769, 0.796, 0.776), rgb(1, 1, 1, 0.14), rgb(1.0, 0.525, 0.039)};
    }

    void themesHoldTheTable()
    {
        QFETCH(int, choice);
        QFETCH(QList<QColor>, colours);
        // The data stores the scheme as an int, and it is cast back to the enum here.
        const AppTheme theme = AppTheme::make(ColourSchemeChoice(choice));
        const QList<QColor> actual{theme.background, theme.backgroundEnd, theme.panel, theme.field,
                                   theme.text, theme.muted, theme.border, theme.accent};
        for (int i = 0; i < colours.size(); ++i)
            QCOMPARE(rgbText(actual[i]), rgbText(colours[i]));
        // Only the border is translucent.
        for (int i = 0; i < actual.size(); ++i)
            QCOMPARE(actual[i].alphaF() < 1, i == 6);
        // QML asks by the scheme's text; the theme it gets is the same.
        ThemeCatalogue catalogue;
        // The catalogue is the entry point QML uses with the scheme's raw text. It must give
        // exactly the theme that make() gives for the enum value.
        QCOMPARE(catalogue.make(rawValue(ColourSchemeChoice(choice))), theme);
        // The accent ink is one fixed colour, checked in every row.
        QCOMPARE(rgbText(catalogue.accentInkColour()), rgbText(rgb(0.1, 0.067, 0.043)));
    }

    void accentsAndInk()
    {
        QCOMPARE(AppTheme::make(ColourSchemeChoice::normal).accent, AppTheme::make(ColourSchemeChoice::dark).accent);
        QVERIFY(AppTheme::make(ColourSchemeChoice::green).accent != AppTheme::make(ColourSchemeChoice::dark).accent);
        // Anything that is not normal or green takes the dark row.
        ThemeCatalogue catalogue;
        // An unknown text such as "Purple" falls through to the dark row instead of failing.
        QCOMPARE(catalogue.make(QStringLiteral("Purple")), AppTheme::make(ColourSchemeChoice::dark));
    }

    // ---- Start-up -----------------------------------------------------------

    void startsWithTheStoredSchemeAndReady_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("scheme");
        // Stored values map as follows: nothing stored gives Normal, "standard" gives Dark, and
        // "tactical" gives Green. "Dark" with a capital letter is not recognised and gives Normal,
        // so matching is case-sensitive.
        QTest::newRow("nothing stored") << QVariant() << "Normal";
        QTest::newRow("dark") << QVariant("dark") << "Dark";
        QTest::newRow("standard") << QVariant("standard") << "Dark";
        QTest::newRow("green") << QVariant("green") << "Green";
        QTest::newRow("tactical") << QVariant("tactical") << "Green";
        QTest::newRow("capitalised") << QVariant("Dark") << "Normal";
    }

    void startsWithTheStoredSchemeAndReady()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, scheme);
        // An invalid QVariant leaves the key absent instead of storing an empty value.
        if (stored.isValid())
            QSettings().setValue(TunelarchModel::colourSchemeKey, stored);
        QVERIFY(openWindow());

        QCOMPARE(m_window->title(), QStringLiteral("Tunelarch"));
        QCOMPARE(m_window->size(), QSize(760, 840));
        QCOMPARE(m_window->minimumSize(), QSize(640, 700));

        // fromRawValue returns an optional. It is dereferenced unchecked because every row's
        // expected scheme is one of the three valid names.
        const AppTheme theme = AppTheme::make(*fromRawValue<ColourSchemeChoice>(scheme));
        QCOMPARE(argb(m_window->color()), argb(theme.background));
        // The selected option's label must be drawn in the accent ink.
        QCOMPARE(argb(textColour(one("scheme" + scheme))), argb(accentInk()));
        QCOMPARE(one("statusText")->property("text").toString(), QStringLiteral("Ready"));
        QVERIFY(one("downloadPanel"));
        QCOMPARE(one("segmentDownloadaudio")->property("selected").toBool(), true);
        // The default folder is a subfolder named Tunelarch in the standard download location. The
        // folder need not exist.
        QCOMPARE(one("outputFolderText")->property("text").toString(),
                 QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).filePath("Tunelarch"));
    }

    // ---- Header and footer --------------------------------------------------

    void themeSelectorSwitchesAndStoresTheScheme()
    {
        QVERIFY(openWindow());
        QQuickItem *normal = one("schemeNormal");
        QQuickItem *dark = one("schemeDark");
        QQuickItem *highlight = one("themeHighlight");
        QVERIFY(normal && dark && highlight);
        // The selector is 112 units wide and splits evenly between its options.
        QCOMPARE(one("themeSelector")->width(), 112.0);
        QCOMPARE(normal->width(), dark->width());
        QCOMPARE(highlight->x(), normal->x() + 2);

        // Counts every colourSchemeChanged emission, including the second click on the same option
        // further down.
        QSignalSpy changes(m_model, &TunelarchModel::colourSchemeChanged);
        click(dark);
        QCOMPARE(m_model->colourScheme(), ColourSchemeChoice::dark);
        // QTRY_COMPARE polls until the stored value matches or the default timeout runs out.
        QTRY_COMPARE(QSettings().value(TunelarchModel::colourSchemeKey).toString(), QStringLiteral("dark"));
        const AppTheme darkTheme = AppTheme::make(ColourSchemeChoice::dark);
        QCOMPARE(argb(m_window->color()), argb(darkTheme.background));
        QCOMPARE(argb(one("statusText")->property("color").value<QColor>()), argb(darkTheme.muted));
        // The highlight slides over to the new option; the colours follow.
        QTRY_COMPARE(highlight->x(), dark->x() + 2);
        QTRY_COMPARE(argb(textColour(dark)), argb(accentInk()));
        QTRY_COMPARE(argb(textColour(normal)), argb(darkTheme.muted));

        expectControlPalette(darkTheme);

        // Choosing the selected option again stores it again.
        click(dark);
        // Two emissions: the first click on Dark and the repeated one. A click on the already
        // chosen option still emits and stores.
        QCOMPARE(changes.count(), 2);
        click(one("schemeGreen"));
        QTRY_COMPARE(QSettings().value(TunelarchModel::colourSchemeKey).toString(), QStringLiteral("green"));
        QCOMPARE(argb(m_window->color()), argb(AppTheme::make(ColourSchemeChoice::green).background));
        expectControlPalette(AppTheme::make(ColourSchemeChoice::green));
        click(normal);
        expectControlPalette(AppTheme::make(ColourSchemeChoice::normal));
    }

private:
    // The controls' palette, on the window and as a control inherits it,
    // follows the scheme, its disabled colours too.
    void expectControlPalette(const AppTheme &theme)
    {
        ThemeCatalogue catalogue;
        // Disabled text is the muted colour faded against the panel. The same faded() call gives
        // the disabled button and highlight colours from field and accent.
        const QColor fadedText = catalogue.faded(theme.muted, theme.panel);
        // The window's palette and the palette inherited by prepareButton are both checked, so a
        // control that does not inherit the window's palette fails.
        for (QObject *holder : {static_cast<QObject *>(m_window), static_cast<QObject *>(one("prepareButton"))}) {
            QVERIFY(holder);
            QObject *palette = holder->property("palette").value<QObject *>();
            QVERIFY(palette);
            QObject *disabled = palette->property("disabled").value<QObject *>();
            QVERIFY(disabled);
            // Each entry pairs a palette group object with the role names read from it as QObject
            // properties. The disabled group is a child object of the palette.
            const QList<std::pair<QObject *, QList<std::pair<const char *, QColor>>>> expected{
                {palette, {{"window", theme.background}, {"windowText", theme.text}, {"base", theme.field},
                           {"button", theme.field}, {"buttonText", theme.text}, {"highlight", theme.accent},
                           {"highlightedText", accentInk()}, {"placeholderText", theme.muted}, {"link", theme.accent}}},
                {disabled, {{"buttonText", fadedText}, {"text", fadedText}, {"button", catalogue.faded(theme.field, theme.panel)},
                            {"highlight", catalogue.faded(theme.accent, theme.panel)}}}};
            // Each role is checked separately. The failure message names the holder, the role, and
            // the actual and expected colours.
            for (const auto &[group, roles] : expected)
                for (const auto &[role, colour] : roles)
                    QVERIFY2(argb(group->property(role).value<QColor>()) == argb(colour),
                             qPrintable(QStringLiteral("%1 %2: %3, not %4").arg(holder->objectName(), QString::fromLatin1(role),
                                                                                argb(group->property(role).value<QColor>()), argb(colour))));
        }
    }

private slots:
    void footerShowsTheVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("shown");
        // Both rows expect the same footer text, so an empty application version must not change
        // what the footer shows.
        QTest::newRow("own version") << QStringLiteral(TUNELARCH_VERSION) << "Version 1.12.0";
        QTest::newRow("no version") << QString() << "Version 1.12.0";
    }

    void footerShowsTheVersion()
    {
        QFETCH(QString, version);
        QFETCH(QString, shown);
        // Set before the window opens, so the window is created with this application version.
        QCoreApplication::setApplicationVersion(version);
        QVERIFY(openWindow());
        QCOMPARE(one("versionText")->property("text").toString(), shown);
    }

    void logoAndMakerLinkOpenTheMakersSite()
    {
        UrlSink sink;
        // https links go to the sink's open slot instead of the desktop.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
        QVERIFY(openWindow());
        QQuickItem *logo = one("logoLink");
        QVERIFY(logo);
        QCOMPARE(QSizeF(logo->width(), logo->height()), QSizeF(50, 50));
        click(logo);
        click(one("makerLink"));
        // The handler is removed before the sink, a local, goes out of scope, so later tests never
        // reach a destroyed object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // The logo and the maker link each open the same address, so the list holds it twice.
        QCOMPARE(sink.opened, (QList<QUrl>{QUrl("https://tunelarch.app"), QUrl("https://tunelarch.app")}));
        QCOMPARE(AppInfo().makerHelp(), QStringLiteral("Open tunelarch.app"));
    }

    void headerWorksWithoutALogo()
    {
        // Points at a resource that does not exist. The header must then drop the logo link but
        // still show the theme selector.
        AppInfo::setLogoResource(QStringLiteral(":/Tunelarch/images/no-such-logo.png"));
        QVERIFY(openWindow());
        QVERIFY(shown("logoLink").isEmpty());
        QVERIFY(one("themeSelector"));
    }

    // ---- Central layout and switcher ----------------------------------------

    void arrangementFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        // The boundary is 960: at 959 the layout is narrow and at 960 it is wide.
        QTest::newRow("959") << 959 << false;
        QTest::newRow("960") << 960 << true;
        QTest::newRow("1600") << 1600 << true;
    }

    void arrangementFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        QVERIFY(openWindow(QSize(width, 840)));
        // one() gives null when no such item is shown, so bool() says whether each arrangement
        // exists.
        QCOMPARE(bool(one("wideArrangement")), wide);
        QCOMPARE(bool(one("narrowArrangement")), !wide);
        QCOMPARE(bool(one("introduction")), wide);
        QCOMPARE(bool(one("compactIntroduction")), !wide);
        // The wide introduction is capped at 300 units wide. In the narrow layout the work panel
        // is capped at 760.
        if (wide)
            QVERIFY(one("introduction")->width() <= 300);
        else
            QVERIFY(one("workPanel")->width() <= 760);
    }

    void introductionsFollowTheView()
    {
        QVERIFY(openWindow(QSize(1100, 840)));
        QCOMPARE(one("introductionEyebrow")->property("text").toString(), QStringLiteral("AUDIO DOWNLOAD UTILITY"));
        m_model->setSelectedView(AppView::artwork);
        QVERIFY(settle());
        QCOMPARE(one("introductionEyebrow")->property("text").toString(), QStringLiteral("LOCAL MUSIC LIBRARY"));
        QCOMPARE(one("introductionHeadline")->property("text").toString(), QStringLiteral("Find the cover.\nFix the file."));

        // Resizing to 800 switches to the narrow layout, where the compact introduction takes over
        // and shows the current view's symbol.
        m_window->resize(800, 840);
        QVERIFY(settle());
        QCOMPARE(one("compactIntroductionTile")->property("symbol").toString(),
                 QStringLiteral("photo.on.rectangle.angled"));
        // The compact introduction stands only while the review list is empty.
        ArtworkCandidate card;
        // A candidate with only a source file is enough to make the review list non-empty.
        card.sourceURL = QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp3"));
        m_model->artworkCandidatesModel()->insertAtTop({card});
        QVERIFY(settle());
        // The compact introduction stays hidden in both views while the list has an entry. Once
        // cleared it returns with the download view's symbol.
        QVERIFY(shown("compactIntroduction").isEmpty());
        m_model->setSelectedView(AppView::download);
        QVERIFY(settle());
        QVERIFY(shown("compactIntroduction").isEmpty());
        m_model->artworkCandidatesModel()->clear();
        QVERIFY(settle());
        QCOMPARE(one("compactIntroductionTile")->property("symbol").toString(), QStringLiteral("arrow.down"));
    }

    void switcherChangesTheViewAlsoWhileBusy()
    {
        QVERIFY(openWindow());
        // The view switcher must keep working during a run. Clicking changes the view but leaves
        // the model busy.
        m_model->setBusy(true);
        QVERIFY(settle());
        click(one("segmentFindalbumart"));
        QCOMPARE(m_model->selectedView(), AppView::artwork);
        QVERIFY(m_model->busy());
        QVERIFY(settle());
        QVERIFY(shown("downloadPanel").isEmpty());
        QVERIFY(one("statusPanel"));
        QCOMPARE(argb(textColour(one("segmentFindalbumart"))), argb(accentInk()));

        // The spy starts after the first switch, so the single count is the switch back to
        // download.
        QSignalSpy changes(m_model, &TunelarchModel::selectedViewChanged);
        click(one("segmentDownloadaudio"));
        QCOMPARE(m_model->selectedView(), AppView::download);
        QVERIFY(settle());
        QVERIFY(one("downloadPanel"));
        QCOMPARE(changes.count(), 1);
    }

    // ---- Download form ------------------------------------------------------

    void clearButtonFollowsTheForm()
    {
        QVERIFY(openWindow());
        QQuickItem *clear = one("clearDownloadButton");
        QVERIFY(clear);
        QVERIFY(!clear->isEnabled());
        const AppTheme theme = AppTheme::make(ColourSchemeChoice::normal);
        // A disabled Clear label is drawn at about 45 % opacity, within 0.01.
        QVERIFY(qAbs(textColour(clear).alphaF() - 0.45) < 0.01);

        click(one("linkField"));
        // typeText goes to the focused field, and the model's URL follows it one keystroke at a
        // time.
        typeText(QStringLiteral("x"));
        QCOMPARE(m_model->youtubeURL(), QStringLiteral("x"));
        QVERIFY(clear->isEnabled());
        QCOMPARE(argb(textColour(clear)), argb(theme.accent));
        // Removing the only character empties the form again, which disables the button.
        QTest::keyClick(m_window, Qt::Key_Backspace);
        QCOMPARE(m_model->youtubeURL(), QString());
        QVERIFY(!clear->isEnabled());

        // Result rows alone make the form non-empty.
        m_model->setResults({ArtworkResult(QStringLiteral("a.mp3"), QStringLiteral("Saved"), true)});
        QVERIFY(clear->isEnabled());
        click(clear);
        QCOMPARE(m_model->status(), QStringLiteral("Ready for a new download."));
        QCOMPARE(m_model->results().size(), 0);
        QVERIFY(!clear->isEnabled());

        // A link of spaces is not empty.
        click(one("linkField"));
        // Two spaces are kept as typed, so the form counts as filled.
        typeText(QStringLiteral("  "));
        QVERIFY(clear->isEnabled());
    }

    void prepareRefusesALinkThatIsNotAccepted_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("empty") << QString();
        QTest::newRow("other host") << QStringLiteral("https://vimeo.com/123");
        QTest::newRow("no scheme") << QStringLiteral("youtube");
    }

    void prepareRefusesALinkThatIsNotAccepted()
    {
        QFETCH(QString, link);
        QVERIFY(openWindow());
        // The empty row types nothing and presses Prepare on the untouched field.
        if (!link.isEmpty()) {
            click(one("linkField"));
            typeText(link);
        }
        QCOMPARE(m_model->youtubeURL(), link);
        click(one("prepareButton"));
        // The refusal sets the status at once. The status text on screen follows only after
        // settle().
        QCOMPARE(m_model->status(), QStringLiteral("Paste a valid YouTube or YouTube Music link."));
        QVERIFY(settle());
        QCOMPARE(one("statusText")->property("text").toString(), QStringLiteral("Paste a valid YouTube or YouTube Music link."));
        // A refused link never starts a run.
        QVERIFY(!m_model->busy());
    }

    void returnInTheLinkFieldStartsNothing()
    {
        QVERIFY(openWindow());
        click(one("linkField"));
        typeText(QStringLiteral("https://youtu.be/abc"));
        // Return in the field must not start a download. The status stays "Ready" and the model
        // stays idle.
        QTest::keyClick(m_window, Qt::Key_Return);
        QCOMPARE(m_model->status(), QStringLiteral("Ready"));
        QVERIFY(!m_model->busy());
    }

    void musicNoteFollowsTheLink()
    {
        QVERIFY(openWindow());
        QVERIFY(shown("musicModeNote").isEmpty());
        // The note appears only for the music host. After it goes, the download panel's implicit
        // height shrinks.
        m_model->setYoutubeURL(QStringLiteral("https://music.youtube.com/watch?v=abc"));
        QVERIFY(settle());
        QVERIFY(one("musicModeNote"));
        const qreal withNote = one("downloadPanel")->implicitHeight();
        m_model->setYoutubeURL(QStringLiteral("https://www.youtube.com/watch?v=abc"));
        QVERIFY(settle());
        QVERIFY(shown("musicModeNote").isEmpty());
        // The form closes up where the note was.
        QVERIFY(one("downloadPanel")->implicitHeight() < withNote);
    }

    void whileBusyOnlyTheFieldAndFolderWork()
    {
        QVERIFY(openWindow());
        m_model->setYoutubeURL(QStringLiteral("https://youtu.be/abc"));
        m_model->setBusy(true);
        QVERIFY(settle());
        // During a run, Prepare and Clear are disabled, but the link field and the folder button
        // still accept input.
        QVERIFY(!one("prepareButton")->isEnabled());
        QVERIFY(!one("clearDownloadButton")->isEnabled());
        // Disabled by the run, yet drawn in the colours of a filled form.
        QCOMPARE(argb(textColour(one("clearDownloadButton"))), argb(AppTheme::make(ColourSchemeChoice::normal).accent));
        QVERIFY(one("linkField")->isEnabled());
        QVERIFY(one("changeFolderButton")->isEnabled());
        // Clicks on the disabled buttons must change neither the link nor the status.
        click(one("prepareButton"));
        click(one("clearDownloadButton"));
        QCOMPARE(m_model->youtubeURL(), QStringLiteral("https://youtu.be/abc"));
        QCOMPARE(m_model->status(), QStringLiteral("Ready"));
        click(one("linkField"));
        // End moves the cursor past the existing text, so typing "d" turns ".../abc" into
        // ".../abcd".
        QTest::keyClick(m_window, Qt::Key_End);
        typeText(QStringLiteral("d"));
        QCOMPARE(m_model->youtubeURL(), QStringLiteral("https://youtu.be/abcd"));
    }

    QFileDialog *openFolderDialog()
    {
        click(one("changeFolderButton"));
        // Gives the dialog found by its objectName. The result can be null, which the callers
        // check.
        return ScreenProbes::openFileDialog(QStringLiteral("outputFolderDialog"));
    }

    // The output-folder chooser as a user drives it: it opens at the folder
    // (or its nearest existing parent), Cancel changes nothing, a new folder
    // made in it is taken, and "Choose" inside an empty folder takes the
    // folder shown.
    void changeOpensTheFolderDialog()
    {
        // The temporary folder holds an empty subfolder used by the last step. Everything is
        // removed when root goes out of scope.
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("Empty")));
        QVERIFY(openWindow());

        // A QPointer becomes null once the dialog is destroyed, which QTRY_VERIFY(!dialog) waits
        // for after each button press.
        QPointer<QFileDialog> dialog = openFolderDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Choose where Tunelarch saves MP3s"));
        // The output folder does not exist yet: the dialog opens at its nearest parent.
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // When the Downloads folder exists the dialog opens there, because its Tunelarch subfolder
        // does not exist yet. Otherwise it opens at the home folder.
        const QString nearest = QFileInfo(downloads).isDir() ? downloads : QDir::homePath();
        QCOMPARE(QDir::cleanPath(dialog->directory().absolutePath()), QDir::cleanPath(nearest));
        ScreenProbes::pressDialogButton(dialog, QStringLiteral("Cancel"));
        QTRY_VERIFY(!dialog);
        // Cancel stores nothing.
        QVERIFY(!QSettings().contains(TunelarchModel::outputFolderKey));

        // A folder made in the dialog, named, and chosen.
        dialog = openFolderDialog();
        QVERIFY(dialog);
        ScreenProbes::goTo(dialog, root.path());
        // The dialog's own New Folder button is found by objectName and must be visible and
        // enabled.
        auto *newFolder = dialog->findChild<QAbstractButton *>(QStringLiteral("newFolderButton"));
        QVERIFY(newFolder && newFolder->isVisible() && newFolder->isEnabled());
        QTest::mouseClick(newFolder, Qt::LeftButton);
        // Waits until focus is on a line edit whose parent is not the dialog itself. That is the
        // editor opened for the new folder's name, not the dialog's file-name field.
        QTRY_VERIFY(QApplication::focusWidget() && qobject_cast<QLineEdit *>(QApplication::focusWidget())
                    && QApplication::focusWidget()->parent() != dialog);
        QLineEdit *name = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        // Selecting all first makes the typed name replace the default one.
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Mixes"));
        QTest::keyClick(name, Qt::Key_Return);
        // Return commits the name. The test then waits for the folder to appear on disk before
        // choosing it.
        QTRY_VERIFY(QFileInfo(root.filePath(QStringLiteral("Mixes"))).isDir());
        ScreenProbes::pressDialogButton(dialog, QStringLiteral("Choose"));
        // The chosen folder must reach the model, the stored setting and the path shown in the
        // window.
        QTRY_COMPARE(m_model->outputFolderPath(), root.filePath(QStringLiteral("Mixes")));
        QTRY_COMPARE(QSettings().value(TunelarchModel::outputFolderKey).toString(), root.filePath(QStringLiteral("Mixes")));
        QVERIFY(settle());
        QCOMPARE(one("outputFolderText")->property("text").toString(), root.filePath(QStringLiteral("Mixes")));
        QTRY_VERIFY(!dialog);

        // It opens at the chosen folder; inside an empty folder "Choose" takes that folder.
        dialog = openFolderDialog();
        QVERIFY(dialog);
        // The dialog reopens at the folder just chosen.
        QCOMPARE(QDir::cleanPath(dialog->directory().absolutePath()), root.filePath(QStringLiteral("Mixes")));
        ScreenProbes::goTo(dialog, root.path());
        QAbstractItemView *list = ScreenProbes::fileList(dialog);
        // At least two entries, Mixes and Empty, must be listed before the test clicks one of
        // them.
        QVERIFY(ScreenProbes::shownNames(dialog, 2).size() >= 2);
        const QModelIndex empty = ScreenProbes::shownIndex(dialog, QStringLiteral("Empty"));
        QVERIFY(empty.isValid());
        const QPoint onEmpty = list->visualRect(empty).center();
        // A single click followed by a double click enters Empty, which the dialog's directory
        // then reports.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, onEmpty);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, onEmpty);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onEmpty);
        QTRY_COMPARE(QDir::cleanPath(dialog->directory().absolutePath()), root.filePath(QStringLiteral("Empty")));
        // Nothing is selected inside the empty folder, so Choose takes the folder the dialog
        // shows.
        ScreenProbes::pressDialogButton(dialog, QStringLiteral("Choose"));
        QTRY_COMPARE(m_model->outputFolderPath(), root.filePath(QStringLiteral("Empty")));
        QTRY_VERIFY(!dialog);
    }

    // The dialog is drawn in the window's scheme: every text of its path bar,
    // list, name field and buttons stands out from what it is drawn on.
    void folderDialogIsReadableInEveryScheme_data() { ScreenProbes::addSchemeRows(); }

    void folderDialogIsReadableInEveryScheme()
    {
        QFETCH(QString, scheme);
        QVERIFY(openWindow());
        // The scheme is set by its text before the dialog opens, so the dialog is built in that
        // scheme.
        m_model->setScheme(scheme);
        QPointer<QFileDialog> dialog = openFolderDialog();
        QVERIFY(dialog);
        const AppTheme theme = AppTheme::make(*fromRawValue<ColourSchemeChoice>(scheme));
        // The dialog's window colour is the scheme's panel colour.
        QCOMPARE(dialog->palette().color(QPalette::Window), theme.panel);
        // These are object names of the widgets inside QFileDialog. Each must exist and be
        // readable on its own palette.
        for (const char *name : {"lookInCombo", "listView", "fileNameEdit", "sidebar", "buttonBox"}) {
            auto *widget = dialog->findChild<QWidget *>(QString::fromLatin1(name));
            QVERIFY2(widget, name);
            const QPalette p = widget->palette();
            // Each text role is paired with the role it is drawn on, and every pair must reach a
            // contrast of at least 4.5.
            for (auto [text, ground] : {std::pair{QPalette::Text, QPalette::Base},
                                        std::pair{QPalette::ButtonText, QPalette::Button},
                                        std::pair{QPalette::WindowText, QPalette::Window},
                                        std::pair{QPalette::HighlightedText, QPalette::Highlight}})
                QVERIFY2(ScreenProbes::contrast(p.color(text), p.color(ground)) >= 4.5,
                         qPrintable(QStringLiteral("%1: %2 on %3").arg(name, p.color(text).name(), p.color(ground).name())));
        }
        // And as drawn: the path bar's text stands out from its face.
        auto *path = dialog->findChild<QWidget *>(QStringLiteral("lookInCombo"));
        const QImage drawn = path->grab().toImage();
        // The palette check is repeated on drawn pixels. The area is inset 4 px on each edge and
        // 24 px from the right.
        QVERIFY2(ScreenProbes::labelContrast(drawn, drawn.rect().adjusted(4, 4, -24, -4)) >= 4.5,
                 qPrintable(QString::number(ScreenProbes::labelContrast(drawn, drawn.rect().adjusted(4, 4, -24, -4)))));
        // reject() closes the dialog without choosing, and the QPointer then confirms it was
        // destroyed.
        dialog->reject();
        QTRY_VERIFY(!dialog);
    }

    // ---- Keyboard ---------------------------------------------------------------

    // Every control Tab reaches shows a focus ring in the text colour that
    // stands out from what is around it, in each scheme.
    void tabShowsFocusOnEveryControl_data() { ScreenProbes::addSchemeRows(); }

    void tabShowsFocusOnEveryControl()
    {
        QFETCH(QString, scheme);
        // Stored values are lower case, so the row's scheme is lowered before it is stored and the
        // window opens in it.
        QSettings().setValue(TunelarchModel::colourSchemeKey, scheme.toLower());
        QVERIFY(openWindow(QSize(1180, 860)));
        // The link makes "Clear download" enabled, so Tab can reach it.
        m_model->setYoutubeURL(QStringLiteral("https://youtu.be/abc")); // "Clear download" can be pressed
        QVERIFY(selectorAtRest());
        // The frame without focus is the baseline each focused frame is compared against.
        const QImage unfocused = m_window->grabWindow();

        QStringList reached;
        // Tab is pressed at most 30 times. The loop stops early once a name comes round again,
        // which means focus has cycled.
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(m_window, Qt::Key_Tab);
            QVERIFY(settle());
            QQuickItem *focused = m_window->activeFocusItem();
            QVERIFY(focused);
            const QString name = focused->objectName();
            if (reached.contains(name))
                break; // round again
            reached << name;
            const QImage image = m_window->grabWindow();
            ScreenProbes::expectFocusRing(focused, image, unfocused);
        }
        // Each of these controls must have been reached in the cycle. A failure prints the names
        // in the order Tab reached them.
        for (const char *name : {"logoLink", "schemeNormal", "schemeDark", "schemeGreen", "segmentDownloadaudio",
                                 "segmentFindalbumart", "clearDownloadButton", "linkField", "changeFolderButton",
                                 "prepareButton", "makerLink"})
            QVERIFY2(reached.contains(QString::fromLatin1(name)), qPrintable(reached.join(QLatin1Char(' '))));
    }

    // Return and Space press the button that has the keyboard focus.
    void returnAndSpacePressTheFocusedButton()
    {
        QVERIFY(openWindow(QSize(1180, 860)));
        // Presses Tab up to 30 times until the named item has focus. It returns whether that
        // happened, so a control Tab cannot reach fails the QVERIFY.
        auto tabTo = [&](const QString &name) {
            for (int i = 0; i < 30 && (!m_window->activeFocusItem() || m_window->activeFocusItem()->objectName() != name); ++i)
                QTest::keyClick(m_window, Qt::Key_Tab);
            return m_window->activeFocusItem() && m_window->activeFocusItem()->objectName() == name;
        };
        QVERIFY(tabTo("schemeDark"));
        QTest::keyClick(m_window, Qt::Key_Return);
        QCOMPARE(m_model->colourScheme(), ColourSchemeChoice::dark);
        QVERIFY(tabTo("schemeGreen"));
        QTest::keyClick(m_window, Qt::Key_Space);
        QCOMPARE(m_model->colourScheme(), ColourSchemeChoice::green);
        QVERIFY(tabTo("segmentFindalbumart"));
        // The keypad Enter key must act like Return.
        QTest::keyClick(m_window, Qt::Key_Enter);
        QCOMPARE(m_model->selectedView(), AppView::artwork);
        QVERIFY(tabTo("segmentDownloadaudio"));
        QTest::keyClick(m_window, Qt::Key_Return);
        QCOMPARE(m_model->selectedView(), AppView::download);
        QVERIFY(tabTo("changeFolderButton"));
        QTest::keyClick(m_window, Qt::Key_Return);
        // Return on the folder button opens the same dialog a click does, and Cancel leaves it
        // unchanged.
        QPointer<QFileDialog> dialog = ScreenProbes::openFileDialog(QStringLiteral("outputFolderDialog"));
        QVERIFY(dialog);
        ScreenProbes::pressDialogButton(dialog, QStringLiteral("Cancel"));
        QTRY_VERIFY(!dialog);
    }

    // Escape and Ctrl+W close the image-search window as its close button does.
    void keysCloseTheImageSearchWindow_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }

    void keysCloseTheImageSearchWindow()
    {
        QFETCH(QKeySequence, keys);
        LoopbackServer server;
        // A results page with no images, so the search window loads without offering anything.
        server.on(QStringLiteral("/search"), LoopbackServer::text("<html><body><p>No results</p></body></html>"));
        ImageSearchHost::setSearchBaseForTesting(QUrl(server.base()));
        // Incremented by the controller's last callback. The test expects exactly one call per key
        // sequence.
        int closed = 0;
        auto controller = std::make_unique<ArtworkSearchWindowController>(
            QStringLiteral("Rain Study"), [](const QByteArray &, const QString &) {}, [&closed] { ++closed; });
        controller->show();
        QWidget *window = controller->window();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The window is activated so the key sequence reaches it.
        window->activateWindow();
        QTest::keySequence(window, keys);
        QTRY_COMPARE(closed, 1);
        QVERIFY(!window->isVisible());
        // The controller is destroyed before the search base is reset, so no request is made
        // against the cleared base.
        controller.reset();
        ImageSearchHost::setSearchBaseForTesting(QUrl());
        // The web view has no graphics under the offscreen platform and says so.
        QStringList warnings = takeWarnings();
        // Only these two known messages are dropped. Any other warning still fails the test.
        warnings.removeIf([](const QString &w) {
            return w.startsWith(QStringLiteral("No suitable graphics backend found"))
                || w.startsWith(QStringLiteral("WebEngineContext used before QtWebEngineCore::initialize() or OpenGL context creation failed"));
        });
        ScreenProbes::expectNoWarnings(warnings);
    }

    // The whole road of one download, driven from the form: the real yt-dlp
    // (behind a stand-in that swaps the YouTube link for a song served from
    // 127.0.0.1 and answers searches with nothing), the real ffmpeg, and the
    // catalogues on a loopback server that knows nothing.
    void formDrivesAWholeDownload()
    {
        QTemporaryDir work;
        const QString song = work.filePath(QStringLiteral("song.mp3"));
        Mp3Fixtures::Spec spec;
        // The fixture MP3 carries artist and title tags, which give the file's identity in the
        // review that follows.
        spec.tags = {{"artist", "Loopback Artist"}, {"title", "Loopback Song"}};
        QVERIFY(Mp3Fixtures::writeMp3(song, spec));
        QFile songFile(song);
        QVERIFY(songFile.open(QIODevice::ReadOnly));
        LoopbackServer media;
        // The route has a literal space. The URL handed to the script below carries it as %20.
        media.on(QStringLiteral("/media/Loopback Song.mp3"), LoopbackServer::bytes(songFile.readAll(), "audio/mpeg"));
        LoopbackServer catalogues;
        // Catalogue lookups go to a server with no routes, so every lookup finds nothing.
        pointServicesAt(catalogues);
        forgetLookupState();
        // The pause between lookups is replaced by one that returns at once. It is reset once the
        // audit has finished.
        ArtworkService::Seams::setPauser([](double) {});

        // An executable named yt-dlp is written into ~/.local/bin.
        const QString bin = QDir::homePath() + QStringLiteral("/.local/bin");
        QVERIFY(QDir().mkpath(bin));
        QFile standIn(bin + QStringLiteral("/yt-dlp"));
        QVERIFY(standIn.open(QIODevice::WriteOnly));
        standIn.write("#!/bin/sh\n"
                      "for a do case \"$a\" in ytsearch*) echo '{\"entries\": []}'; exit 0;; esac; done\n"
                      "for a do shift; case \"$a\" in https://youtu.be/*) set -- \"$@\" '"
                      + media.url(QStringLiteral("/media/Loopback%20Song.mp3")).toString().toUtf8()
                      + "';; *) set -- \"$@\" \"$a\";; esac; done\n"
                        "exec /usr/bin/yt-dlp \"$@\"\n");
        standIn.close();
        // Owner read, write and execute, so the script can be run.
        standIn.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QVERIFY(openWindow(QSize(760, 1400)));
        QTemporaryDir output;
        m_model->setOutputFolder(QUrl::fromLocalFile(output.path()));
        QStringList statuses;
        // Every status is recorded in order, so the last two can be checked after the run.
        const QMetaObject::Connection recording =
            connect(m_model, &TunelarchModel::statusChanged, this, [&] { statuses << m_model->status(); });
        // The scope guard disconnects on any exit from the test. Without it, the lambda could run
        // after the locals it captures have gone.
        const auto stopRecording = qScopeGuard([&] { disconnect(recording); });
        QSignalSpy audited(m_model, &TunelarchModel::localAuditFinished);
        click(one("linkField"));
        typeText(QStringLiteral("https://youtu.be/tunelarch01"));
        click(one("prepareButton"));
        QVERIFY(m_model->busy());
        // The run starts synchronously: busy and this status are set before the click returns.
        QCOMPARE(m_model->status(), QStringLiteral("Reading the link and preparing the best audio…"));
        QVERIFY(settle());
        QVERIFY(!one("prepareButton")->isEnabled());
        QVERIFY(one("statusSpinner"));

        // The download ends, then the local audit of the file it handed over.
        QTRY_VERIFY_WITH_TIMEOUT(audited.count() == 1, 120000);
        ArtworkService::Seams::reset();
        QVERIFY(!m_model->busy());
        QCOMPARE(m_model->downloadItems().size(), 1);
        QVERIFY(m_model->downloadItems().first().complete);
        // The catalogues know nothing, so the one file still needs review.
        const QString summary = QStringLiteral("Saved 1 MP3s; 1 still need review in Find album art. Added to Find album "
                                               "art; running the local review audit…");
        const QString audit =
            QStringLiteral("Audit complete: 1 need attention; 0 appear complete. No online searches have started.");
        // The summary and the audit result must be the last two statuses. Earlier progress
        // statuses may vary in number.
        QVERIFY2(statuses.size() >= 2 && statuses.mid(statuses.size() - 2) == (QStringList{summary, audit}),
                 qPrintable(statuses.join('\n')));
        // The finished file went to the review list and the window switched to it.
        QCOMPARE(m_model->selectedView(), AppView::artwork);
        QCOMPARE(m_model->artworkCandidates().size(), 1);
        QVERIFY(settle());
        QVERIFY(shown("downloadPanel").isEmpty());
        QCOMPARE(one("segmentFindalbumart")->property("selected").toBool(), true);
        QVERIFY(shown("downloadRow").isEmpty());

        // Back in the download view the finished row offers its file.
        click(one("segmentDownloadaudio"));
        QVERIFY(settle());
        const auto rows = shown("downloadRow");
        QCOMPARE(rows.size(), 1);
        // Back in the download view, the finished row shows no progress but offers to reveal its
        // file.
        QVERIFY(!shownWithin(rows.first(), "downloadRowProgress"));
        QVERIFY(shownWithin(rows.first(), "revealButton"));
        QCOMPARE(one("statusText")->property("text").toString(), audit);
        // Writes a PNG only when TUNELARCH_SCREENSHOT_DIR is set.
        saveScreenshot(QStringLiteral("normal-narrow-download-finished"));
    }

    // ---- Status panel -------------------------------------------------------

    void downloadRowsShowTheirState()
    {
        QList<QUrl> revealed;
        QVERIFY(openWindow(QSize(760, 1600))); // every row in view
        // The revealer records every revealed URL into the local list instead of opening a file
        // manager.
        m_model->setFileRevealer(std::make_unique<RecordingRevealer>(&revealed));
        const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/Artist - Done.mp3"));
        // Five states: running with progress, waiting with no progress, failed, finished with a
        // file, and finished but failed.
        m_model->setDownloadItems({
            DownloadItem{.id = "job:a", .title = "Running", .stage = "Downloading", .progress = 0.5, .eta = "12 s left"},
            DownloadItem{.id = "job:b", .title = "Waiting", .stage = "Waiting", .progress = std::nullopt},
            DownloadItem{.id = "job:c", .title = "Gone", .stage = "Unavailable", .progress = 0.0, .failed = true},
            DownloadItem{.id = "job:d", .title = "Done", .stage = "Ready", .progress = 1.0, .fileURL = file,
                         .technicalDetails = "MP3 · 320 kbit/s", .complete = true},
            DownloadItem{.id = "job:e", .title = "Needs review", .stage = "Saved", .progress = 1.0,
                         .complete = true, .failed = true},
        });
        // A result row is set too, to show that the download view lists only download rows.
        m_model->setResults({ArtworkResult(QStringLiteral("x.mp3"), QStringLiteral("Saved"), true)});
        QVERIFY(settle());

        const auto rows = shown("downloadRow");
        QCOMPARE(rows.size(), 5);
        QVERIFY(shown("resultRow").isEmpty());
        const AppTheme theme = AppTheme::make(ColourSchemeChoice::normal);
        // Running and waiting rows show a muted arrow, and a failed row an accent arrow. A
        // finished row shows a success-green check, and one that finished but failed an accent
        // exclamation mark.
        const QStringList symbols{"arrow.down.circle", "arrow.down.circle", "arrow.down.circle",
                                  "checkmark.circle.fill", "exclamationmark.circle.fill"};
        const QList<QColor> colours{theme.muted, theme.muted, theme.accent, successGreen(), theme.accent};
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rowSymbol(rows[i], "downloadRowSymbol"), symbols[i]);
            QCOMPARE(argb(rowSymbolColour(rows[i], "downloadRowSymbol")), argb(colours[i]));
        }
        // Progress: a bar with a value, a spinner without one, nothing once closed.
        QVERIFY(shownWithin(rows[0], "downloadRowProgress"));
        QVERIFY(!shownWithin(rows[0], "downloadRowSpinner"));
        QVERIFY(shownWithin(rows[1], "downloadRowSpinner"));
        QVERIFY(!shownWithin(rows[1], "downloadRowProgress"));
        for (int i : {2, 3, 4}) {
            QVERIFY(!shownWithin(rows[i], "downloadRowProgress"));
            QVERIFY(!shownWithin(rows[i], "downloadRowSpinner"));
        }
        // Only the running row shows a time estimate, and only the finished row shows technical
        // details.
        QVERIFY(shownWithin(rows[0], "downloadRowEta"));
        QVERIFY(!shownWithin(rows[1], "downloadRowEta"));
        QVERIFY(shownWithin(rows[3], "downloadRowDetails"));
        QVERIFY(!shownWithin(rows[0], "downloadRowDetails"));
        // Only a finished row with a file can be revealed.
        for (int i : {0, 1, 2, 4})
            QVERIFY(!shownWithin(rows[i], "revealButton"));
        QList<QQuickItem *> reveal;
        collect(rows[3], QStringLiteral("revealButton"), &reveal);
        QCOMPARE(reveal.size(), 1);
        click(reveal.first());
        // Revealing passes the row's own file URL to the revealer exactly once.
        QCOMPARE(revealed, QList<QUrl>{file});
    }

    void downloadViewScrollsItsRows()
    {
        // Twelve rows in a 700-unit-high window make the central scroll area's content more than
        // 300 units taller than the area itself.
        QVERIFY(openWindow(QSize(760, 700)));
        QList<DownloadItem> items;
        for (int i = 0; i < 12; ++i)
            items << DownloadItem{.id = QStringLiteral("job:%1").arg(i), .title = QStringLiteral("Row %1").arg(i),
                                  .stage = "Waiting", .progress = std::nullopt};
        m_model->setDownloadItems(items);
        QVERIFY(settle());
        QQuickItem *scroll = one("centralScroll");
        QVERIFY(scroll);
        QVERIFY(scroll->property("contentHeight").toDouble() > scroll->height() + 300);
        QCOMPARE(shown("downloadRow").size(), 12);
    }

    void rowsFollowTheViewAndClearResults()
    {
        QVERIFY(openWindow());
        m_model->setDownloadItems({DownloadItem{.id = "job:a", .title = "Row", .stage = "Ready", .progress = 1.0,
                                                .complete = true}});
        m_model->setResults({ArtworkResult(QStringLiteral("a.mp3"), QStringLiteral("Saved"), true),
                             ArtworkResult(QStringLiteral("b.mp3"), QStringLiteral("Disk full"), false)});
        m_model->setSelectedView(AppView::artwork);
        QVERIFY(settle());
        // The album-art view never lists download rows.
        QVERIFY(shown("downloadRow").isEmpty());
        const auto results = shown("resultRow");
        QCOMPARE(results.size(), 2);
        QCOMPARE(rowSymbol(results[0], "resultRowSymbol"), QStringLiteral("checkmark.circle.fill"));
        QCOMPARE(rowSymbol(results[1], "resultRowSymbol"), QStringLiteral("exclamationmark.circle.fill"));
        QCOMPARE(argb(rowSymbolColour(results[1], "resultRowSymbol")), argb(AppTheme::make(ColourSchemeChoice::normal).accent));

        // While busy the button stays but cannot be pressed.
        m_model->setBusy(true);
        QVERIFY(settle());
        QVERIFY(!one("clearResultsButton")->isEnabled());
        click(one("clearResultsButton"));
        QCOMPARE(m_model->results().size(), 2);
        m_model->setBusy(false);
        QVERIFY(settle());

        // In the album-art view the button clears only results. The download rows survive and keep
        // the button shown.
        click(one("clearResultsButton"));
        QCOMPARE(m_model->results().size(), 0);
        QCOMPARE(m_model->downloadItems().size(), 1);
        QVERIFY(settle());
        QVERIFY(shown("resultRow").isEmpty());
        QVERIFY(one("clearResultsButton")); // the download rows remain
        QCOMPARE(m_model->status(), QStringLiteral("Ready"));

        m_model->setSelectedView(AppView::download);
        QVERIFY(settle());
        QCOMPARE(shown("downloadRow").size(), 1);
        // In the download view the same button clears the download rows. With nothing left to
        // clear, the button disappears.
        click(one("clearResultsButton"));
        QCOMPARE(m_model->downloadItems().size(), 0);
        QVERIFY(settle());
        QVERIFY(shown("clearResultsButton").isEmpty());
    }

    void spinnerShowsForLongWork_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("audit");
        QTest::addColumn<bool>("search");
        QTest::addColumn<bool>("lookup");
        QTest::addColumn<bool>("spinner");
        // Busy, an audit or an artwork search each show the spinner. A metadata lookup on its own
        // does not.
        QTest::newRow("idle") << false << false << false << false << false;
        QTest::newRow("busy") << true << false << false << false << true;
        QTest::newRow("audit") << false << true << false << false << true;
        QTest::newRow("search") << false << false << true << false << true;
        QTest::newRow("metadata lookup only") << false << false << false << true << false;
    }

    void spinnerShowsForLongWork()
    {
        QFETCH(bool, busy);
        QFETCH(bool, audit);
        QFETCH(bool, search);
        QFETCH(bool, lookup);
        QFETCH(bool, spinner);
        QVERIFY(openWindow());
        m_model->setBusy(busy);
        m_model->setAuditActive(audit);
        m_model->setArtworkSearchActive(search);
        if (lookup)
            m_model->insertMetadataLookupID(QUuid::createUuid());
        QVERIFY(settle());
        QCOMPARE(bool(one("statusSpinner")), spinner);
    }

    void longStatusWraps()
    {
        QVERIFY(openWindow());
        m_model->setResults({ArtworkResult(QStringLiteral("a.mp3"), QStringLiteral("Saved"), true)});
        // Twenty repeats give a line far wider than the window, which must wrap onto several
        // lines.
        m_model->setStatus(QString(QStringLiteral("A long status line ")).repeated(20));
        QVERIFY(settle());
        QQuickItem *status = one("statusText");
        QVERIFY(status->property("lineCount").toInt() > 1);
        QQuickItem *clear = one("clearResultsButton");
        // The Clear button's right edge must be at or beyond the status text's right edge. The
        // text wraps instead of pushing the button out of the row.
        QVERIFY(clear->mapToScene(QPointF(clear->width(), 0)).x()
                >= status->mapToScene(QPointF(status->width(), 0)).x());
    }

    // ---- Symbols -------------------------------------------------------------

    void everySymbolNameUsedResolves()
    {
        // Every text given to a symbol (`symbol:` or `name:`, with the lines
        // of a conditional that continue it) names one of our drawings.
        static const QRegularExpression start(QStringLiteral("^\\s*(symbol|name)\\s*:(.*)$"));
        // A line opening with ?, :, || or && continues the previous symbol or name binding. For
        // example, a ternary split over three lines adds both of its quoted names.
        static const QRegularExpression continuation(QStringLiteral("^\\s*(\\?|:|\\|\\||&&)"));
        static const QRegularExpression literal(QStringLiteral("\"([^\"]*)\""));
        QStringList used;
        // The iterator is not recursive, so only QML files directly in the :/Tunelarch resource
        // folder are read.
        QDirIterator files(QStringLiteral(":/Tunelarch"), {QStringLiteral("*.qml")}, QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (int i = 0; i < lines.size(); ++i) {
                const auto match = start.match(lines[i]);
                if (!match.hasMatch())
                    continue;
                QString statement = match.captured(2);
                // Continuation lines are appended and i is advanced past them, so they are not
                // scanned again as new statements.
                while (i + 1 < lines.size() && continuation.match(lines[i + 1]).hasMatch())
                    statement += lines[++i];
                for (auto it = literal.globalMatch(statement); it.hasNext();)
                    used << it.next().captured(1);
            }
        }
        used.removeDuplicates();
        // Each of these names must be used somewhere, which catches a symbol removed from the QML.
        for (const char *expected : {"arrow.down", "arrow.down.to.line", "folder", "music.note", "xmark.circle.fill",
                                     "arrow.down.circle", "checkmark.circle.fill", "exclamationmark.circle.fill",
                                     "photo.on.rectangle.angled"})
            QVERIFY2(used.contains(QString::fromLatin1(expected)), expected);
        // Every quoted name found must map to a symbol resource.
        for (const QString &name : std::as_const(used))
            QVERIFY2(!SymbolImageProvider::resourcePath(name).isEmpty(), qPrintable(name));
    }

    void everyWindowHasItsOwnModel()
    {
        QVERIFY(openWindow());
        QQmlApplicationEngine second;
        // A second engine is installed and loaded the same way. Its root must expose a model
        // object of its own.
        Views::install(second);
        second.load(QUrl(QStringLiteral("qrc:/Tunelarch/Main.qml")));
        QCOMPARE(second.rootObjects().size(), 1);
        auto *other = qobject_cast<TunelarchModel *>(second.rootObjects().first()->property("model").value<QObject *>());
        QVERIFY(other && other != m_model);
        // A status set on the first window's model must leave the second model at "Ready".
        m_model->setStatus(QStringLiteral("First window"));
        QCOMPARE(other->status(), QStringLiteral("Ready"));
    }

    void symbolsPaintInTheirColour()
    {
        SymbolImageProvider provider;
        const QStringList names = SymbolImageProvider::knownSymbols();
        QVERIFY(names.size() >= 9);
        for (const QString &name : names) {
            QSize size;
            // An image request is "name/colour". For "ff8800", every pixel with alpha above 200
            // must have red within 3 of 0xff, green within 3 of 0x88, and blue at most 3.
            const QImage image = provider.requestImage(name + "/ff8800", &size, QSize(32, 32));
            QCOMPARE(size, QSize(32, 32));
            int painted = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (pixel.alpha() > 200) {
                        ++painted;
                        QVERIFY(qAbs(pixel.red() - 0xff) <= 3 && qAbs(pixel.green() - 0x88) <= 3 && pixel.blue() <= 3);
                    }
                }
            // More than 20 such pixels are required, so a blank image fails even though it has no
            // wrong colours.
            QVERIFY2(painted > 20, qPrintable(name));
        }
        // Filled symbols keep their mark as a hole: the middle of the cross is clear.
        QSize size;
        // An eight-digit colour carries alpha first. "ff000000" is opaque black, so the ring at
        // (24, 6) is fully opaque while the centre (24, 24) is clear.
        const QImage cross = provider.requestImage("xmark.circle.fill/ff000000", &size, QSize(48, 48));
        QCOMPARE(cross.pixelColor(24, 24).alpha(), 0);
        QCOMPARE(cross.pixelColor(24, 6).alpha(), 255);
        // Translucent colours stay translucent.
        const QImage faint = provider.requestImage("square/80000000", &size, QSize(24, 24));
        QVERIFY(qAbs(faint.pixelColor(4, 12).alpha() - 128) < 20);

        // An unknown name logs this exact warning and gives a null image.
        QTest::ignoreMessage(QtWarningMsg, "Unknown symbol \"no.such.symbol\"");
        QVERIFY(provider.requestImage("no.such.symbol/000000", &size, QSize(16, 16)).isNull());
        // Drops whatever the collector holds, so cleanup does not count this expected warning
        // against the test.
        forgetWarnings();
    }

    // ---- Screenshots ----------------------------------------------------------

    void screenshots_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("state");
        // Six idle rows, one per scheme in wide and narrow layouts, followed by states that are
        // drawn only once.
        for (const QString scheme : {"Normal", "Dark", "Green"}) {
            QTest::addRow("%s-wide", qPrintable(scheme.toLower())) << scheme << QSize(1180, 860) << "idle";
            QTest::addRow("%s-narrow", qPrintable(scheme.toLower())) << scheme << QSize(760, 840) << "idle";
        }
        QTest::addRow("normal-wide-busy") << "Normal" << QSize(1180, 900) << "busy";
        QTest::addRow("dark-narrow-busy") << "Dark" << QSize(760, 900) << "busy";
        QTest::addRow("green-narrow-music") << "Green" << QSize(760, 840) << "music";
        QTest::addRow("dark-narrow-artwork") << "Dark" << QSize(760, 840) << "artwork";
        QTest::addRow("normal-folder-dialog") << "Normal" << QSize(760, 840) << "folder";
        QTest::addRow("dark-folder-dialog") << "Dark" << QSize(760, 840) << "folder";
        QTest::addRow("green-folder-dialog") << "Green" << QSize(760, 840) << "folder";
    }

    void screenshots()
    {
        QFETCH(QString, scheme);
        QFETCH(QSize, size);
        QFETCH(QString, state);
        QVERIFY(openWindow(size));
        // The scheme is set after the window opens, so each screenshot also covers a scheme
        // change.
        m_model->setScheme(scheme);
        if (state == "busy") {
            m_model->setYoutubeURL(QStringLiteral("https://www.youtube.com/playlist?list=PLtunelarch"));
            m_model->setBusy(true);
            m_model->setStatus(QStringLiteral("Downloading 2 of 4 from “Evening Sessions”…"));
            m_model->setDownloadItems({
                DownloadItem{.id = "j:1", .title = "Nils Frahm - Says", .stage = "Finished", .progress = 1.0,
                             .fileURL = QUrl::fromLocalFile("/tmp/Nils Frahm - Says.mp3"),
                             .technicalDetails = "MP3 · 320 kbit/s · 44.1 kHz · 8:41 · 20.1 MB", .complete = true},
                DownloadItem{.id = "j:2", .title = "Ólafur Arnalds - Saman (Official Audio)", .stage = "Downloading audio",
                             .progress = 0.42, .eta = "About 12 s left"},
                DownloadItem{.id = "j:3", .title = "Jon Hopkins - Emerald Rush", .stage = "Waiting", .progress = std::nullopt},
                DownloadItem{.id = "j:4", .title = "Private video", .stage = "Unavailable", .progress = 0.0, .failed = true},
            });
        } else if (state == "music") {
            m_model->setYoutubeURL(QStringLiteral("https://music.youtube.com/watch?v=tunelarch"));
        } else if (state == "artwork") {
            m_model->setSelectedView(AppView::artwork);
        } else if (state == "folder") {
            // For the folder dialog, the dialog is grabbed instead of the window, and the test
            // returns before the window capture.
            QVERIFY(settle());
            QPointer<QFileDialog> dialog = openFolderDialog();
            QVERIFY(dialog);
            dialog->resize(760, 480);
            // Waits for the resize to take effect before grabbing.
            QTRY_COMPARE(dialog->size(), QSize(760, 480));
            const QString folder = qEnvironmentVariable("TUNELARCH_SCREENSHOT_DIR");
            if (!folder.isEmpty()) {
                QDir().mkpath(folder);
                QVERIFY(dialog->grab().save(QDir(folder).filePath(QString::fromLatin1(QTest::currentDataTag()) + ".png")));
            }
            dialog->reject();
            QTRY_VERIFY(!dialog);
            return;
        }
        QVERIFY(selectorAtRest());
        const QImage image = m_window->grabWindow();
        // The grab is in device pixels. At a ratio of 2, a 760 × 840 window gives a 1520 × 1680
        // image.
        QCOMPARE(image.size(), size * m_window->devicePixelRatio());
        const QString folder = qEnvironmentVariable("TUNELARCH_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            QVERIFY(image.save(QDir(folder).filePath(QString::fromLatin1(QTest::currentDataTag()) + ".png")));
            // The symbol sheet is written only once, with the normal-wide row.
            if (QString::fromLatin1(QTest::currentDataTag()) == "normal-wide")
                QVERIFY(symbolSheet().save(QDir(folder).filePath("symbols.png")));
        }
    }

private:
    void saveScreenshot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("TUNELARCH_SCREENSHOT_DIR");
        // Without TUNELARCH_SCREENSHOT_DIR this does nothing, so ordinary runs write no files.
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        QVERIFY(m_window->grabWindow().save(QDir(folder).filePath(name + ".png")));
    }

    static QImage symbolSheet()
    {
        SymbolImageProvider provider;
        const QStringList names = SymbolImageProvider::knownSymbols();
        const int cell = 120, columns = 6;
        // The row count rounds up. For 13 symbols, (13 + 5) / 6 = 3 rows give a 720 × 360 sheet.
        QImage sheet(columns * cell, int((names.size() + columns - 1) / columns) * cell, QImage::Format_ARGB32);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        QFont font(QString::fromLatin1(Views::textFamily));
        font.setPixelSize(10);
        painter.setFont(font);
        for (int i = 0; i < names.size(); ++i) {
            // Cell i sits at column i % 6 and row i / 6, each cell 120 px square.
            const QPoint origin((i % columns) * cell, (i / columns) * cell);
            QSize size;
            // A 48 px copy is centred horizontally (36 + 48 + 36 = 120), with a 16 px copy below
            // it and the symbol's name centred at the bottom.
            painter.drawImage(origin + QPoint(36, 12), provider.requestImage(names[i] + "/17191e", &size, QSize(48, 48)));
            painter.drawImage(origin + QPoint(8, 70), provider.requestImage(names[i] + "/f78b14", &size, QSize(16, 16)));
            painter.drawText(QRect(origin + QPoint(0, 92), QSize(cell, 20)), Qt::AlignCenter, names[i]);
        }
        return sheet;
    }
};

int main(int argc, char **argv)
{
    // A screen with room for the window at its default size.
    OffscreenScreen screen(QSize(1920, 1200));
    return QmlWindowTest::run<WindowTest>(argc, argv);
}

#include "tst_window.moc"
