/*
 * Checks the basic record types: enumeration cases convert to and from their display text, records
 * have field defaults and value equality, the error type carries its message, and Text::regex
 * understands Unicode. QtTest runs each private slot as a separate test, and the slots share no
 * state.
 */
#include <QtTest>

#include "records/Records.h"
#include "records/Text.h"

class RecordsTest : public QObject
{
    Q_OBJECT
private slots:
    void enumerationTexts()
    {
        // Lookup by display text is exact, so a change of case or a trailing space gives
        // std::nullopt rather than a near match.
        QCOMPARE(fromRawValue<AppView>("Download audio"), std::optional(AppView::download));
        QCOMPARE(fromRawValue<AppView>("download audio"), std::nullopt);
        QCOMPARE(fromRawValue<AppView>("Download audio "), std::nullopt);
        // allCases returns the cases in a fixed order, and these checks pin that order down.
        QCOMPARE(allCases<ColourSchemeChoice>(),
                 (QList{ColourSchemeChoice::normal, ColourSchemeChoice::dark, ColourSchemeChoice::green}));
        const auto filters = allCases<BatchFilter>();
        QCOMPARE(filters.size(), 8);
        QCOMPARE(filters.first(), BatchFilter::all);
        QCOMPARE(filters.last(), BatchFilter::complete);
        QCOMPARE(rawValue(BatchFilter::attention), QString("Needs attention"));
        QCOMPARE(rawValue(DuplicateKind::likely), QString("Likely duplicate"));
        QCOMPARE(fromRawValue<DuplicateKind>("Exact duplicate"), std::optional(DuplicateKind::exact));
        QCOMPARE(id(FilenameChoice::custom), QString("Custom"));
        // The id of this case feeds back through fromRawValue to the same case.
        QCOMPARE(fromRawValue<BatchFilter>(id(BatchFilter::longTracks)), std::optional(BatchFilter::longTracks));
    }

    void recordDefaultsAndIdentity()
    {
        DownloadItem item{.id = "job:abc", .title = "T", .stage = "Queued", .progress = std::nullopt,
                          .fileURL = std::nullopt};
        QVERIFY(item.eta.isEmpty());
        QVERIFY(item.technicalDetails.isEmpty());
        QVERIFY(!item.complete);
        QVERIFY(!item.failed);

        ArtworkResult a("x.mp3", "Saved", true), b("x.mp3", "Saved", true);
        // Two results built from identical arguments still get distinct ids, so id cannot serve as
        // a content key.
        QVERIFY(a.id != b.id);

        TrackInfo t1{"A", "Song", "Al", "AA", "Pop", "2020"};
        TrackInfo t2 = t1;
        QCOMPARE(t1, t2);
        t2.title = "song";
        // Equality compares field by field and is case-sensitive: changing only the case of the
        // title breaks it.
        QVERIFY(!(t1 == t2));
    }

    void errorDescriptionIsTheMessage()
    {
        try {
            throw TunelarchError("The media tool failed.");
        } catch (const TunelarchError &e) {
            QCOMPARE(e.errorDescription(), QString("The media tool failed."));
            // what() gives the same message as UTF-8 bytes for handlers that catch std::exception.
            QCOMPARE(QString::fromUtf8(e.what()), QString("The media tool failed."));
        }
    }

    void patternsKnowUnicodeWhiteSpace()
    {
        // \s has to match the no-break and ideographic spaces, not only ASCII white space.
        QVERIFY(Text::regex(R"(^\s+$)").match(QString::fromUtf8("\u00a0\u3000")).hasMatch());
        QVERIFY(Text::regex(R"((?i)^abc$)").match("ABC").hasMatch());
        QVERIFY(Text::regex(R"(\bwörd\b)").match(QString::fromUtf8("ein wörd hier")).hasMatch());
    }
};

// QTEST_GUILESS_MAIN runs the slots without a GUI application. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
