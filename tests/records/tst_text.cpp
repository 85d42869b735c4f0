/*
 * Table-driven tests fix the Unicode rules of the Text helpers: regular-expression semantics,
 * trimming, counting and cutting by user-perceived characters or UTF-8 bytes, case- and
 * accent-insensitive folding and matching, canonical-equivalence comparison, and file-name
 * splitting. Each *_data slot declares columns and rows, and QtTest runs the slot of the same name
 * once per row, which reads the columns with QFETCH or the DATA macro. Many rows pair composed
 * text with decomposed text (e followed by U+0301), so each helper is checked against both
 * encodings of the same visible text.
 */
#include <QtTest>

#include "records/Text.h"

// A data column read where an expression is needed.
#define DATA(Type, name) (*static_cast<Type *>(QTest::qData(#name, ::qMetaTypeId<Type>())))

// Builds a QString from UTF-8 source text.
static QString u8(const char *s) { return QString::fromUtf8(s); }

class TextTest : public QObject
{
    Q_OBJECT
private slots:
    void patterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        QTest::newRow("nbsp and ideographic space are white space") << R"(^\s+$)" << u8("\u00a0\u3000") << true;
        QTest::newRow("word boundary after a non-ASCII letter") << R"(\bwörd\b)" << u8("ein wörd hier") << true;
        // \b treats accented letters and combining marks as word characters, so "hd" inside
        // "éhdé", or after e plus U+0301, has no boundary on either side.
        QTest::newRow("no boundary inside a word with accents") << R"(\bhd\b)" << u8("éhdé") << false;
        QTest::newRow("no boundary inside a decomposed letter") << R"(\bhd\b)" << u8("e\u0301hd") << false;
        // After a decomposed word, the following space still gives a boundary.
        QTest::newRow("boundary after a decomposed word") << R"(\bhd\b)" << u8("Cafe\u0301 hd") << true;
        QTest::newRow("combining mark is a word character") << R"(^\w+$)" << u8("Cafe\u0301") << true;
        QTest::newRow("\\w inside a class") << R"(^[\w ]+$)" << u8("Cafe\u0301 del") << true;
        QTest::newRow("\\W") << R"(\W)" << u8("Cafe\u0301") << false;
        QTest::newRow("\\B inside a word") << R"(a\Bb)" << "ab" << true;
        // \b stays literal after an escaped backslash, means backspace inside a character class,
        // and is left untouched between \Q and \E.
        QTest::newRow("escaped backslash before b is literal") << R"(^\\b$)" << R"(\b)" << true;
        QTest::newRow("[\\b] in a class is a backspace") << R"(^[\b]$)" << u8("\b") << true;
        QTest::newRow("quoted text untouched") << R"(^\Q\b\E$)" << R"(\b)" << true;
        // The dot matches neither the line separator U+2028 nor a bare carriage return.
        QTest::newRow("dot stops at a line separator") << R"(^a.b$)" << u8("a\u2028b") << false;
        QTest::newRow("dot stops at a carriage return") << R"(^a.b$)" << "a\rb" << false;
        // $ also matches just before a final newline, so "ab\n" still matches ^ab$.
        QTest::newRow("dollar before a final line break") << R"(^ab$)" << "ab\n" << true;
        // A leading (?i) applies to the whole pattern, and its case folding reaches non-ASCII
        // letters such as É.
        QTest::newRow("(?i) covers the whole pattern") << R"((?i)^abc$)" << "ABC" << true;
        QTest::newRow("case-sensitive without it") << R"(^abc$)" << "ABC" << false;
        QTest::newRow("non-ASCII case folding") << R"((?i)^ÉTÉ$)" << u8("été") << true;
    }
    void patterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, matches);
        // Checking validity first means a failing row shows whether the pattern itself was
        // rejected, not just that the text failed to match.
        QVERIFY(Text::regex(pattern).isValid());
        QCOMPARE(Text::contains(text, pattern), matches);
    }

    void replaceAllIsPlainText()
    {
        // A replacement holding a back-reference stays literal.
        QCOMPARE(Text::replaceAll("a1b2", R"(\d)", R"(\1)"), QString(R"(a\1b\1)"));
        // The two no-break spaces form one \s+ run and collapse into a single space. The ordinary
        // space after b is its own run and is replaced by a space too.
        QCOMPARE(Text::replaceAll(u8("a\u00a0\u00a0b c"), R"(\s+)", " "), QString("a b c"));
        // With no match, the input comes back unchanged.
        QCOMPARE(Text::replaceAll("abc", "x", "y"), QString("abc"));
    }

    void trims_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("all");        // white space and line breaks
        QTest::addColumn<QString>("spacesOnly"); // white space only
        QTest::addColumn<QString>("withDots");   // plus ".-"
        QTest::newRow("plain") << " a b " << "a b" << "a b" << "a b";
        QTest::newRow("nbsp and ideographic space") << u8("\u00a0\u3000a\u2003") << "a" << "a" << "a";
        // trimmedWhitespace strips only space-like characters, so text that begins and ends with
        // line breaks comes back whole, tab included.
        QTest::newRow("line breaks") << "\n\ta\r\n" << "a" << "\n\ta\r\n" << "a";
        QTest::newRow("line separator") << u8("\u2028a\u2029") << "a" << u8("\u2028a\u2029") << "a";
        // The characters in the extra argument are trimmed from both ends along with white space,
        // but the inner dot of "a.b" stays.
        QTest::newRow("named characters") << " .-a.b-. " << ".-a.b-." << ".-a.b-." << "a.b";
        QTest::newRow("only white space") << u8(" \u00a0 ") << "" << "" << "";
        // No variant trims U+200B.
        QTest::newRow("zero-width space is not white space") << u8("\u200ba") << u8("\u200ba") << u8("\u200ba")
                                                            << u8("\u200ba");
        QTest::newRow("emoji kept") << u8(" 🎵 ") << u8("🎵") << u8("🎵") << u8("🎵");
    }
    void trims()
    {
        QFETCH(QString, text);
        // Every row is checked against all three trims, so a single row shows how they differ on
        // the same input.
        QCOMPARE(Text::trimmed(text), DATA(QString, all));
        QCOMPARE(Text::trimmedWhitespace(text), DATA(QString, spacesOnly));
        QCOMPARE(Text::trimmed(text, u".-"), DATA(QString, withDots));
    }

    void lengthAndCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("cutAt");
        QTest::addColumn<QString>("cut");
        QTest::newRow("ascii") << "abcdef" << 6 << 3 << "abc";
        QTest::newRow("combining accent stays with its letter") << u8("abe\u0301cd") << 5 << 3 << u8("abe\u0301");
        // The emoji is one character even though it takes two UTF-16 units, so cutting at 3 keeps
        // it whole and cutting at 2 drops it.
        QTest::newRow("emoji at the boundary") << u8("ab😀cd") << 5 << 3 << u8("ab😀");
        QTest::newRow("emoji just past the boundary") << u8("ab😀cd") << 5 << 2 << "ab";
        // A joined family emoji, a two-letter flag and CR LF each count as one character.
        QTest::newRow("family emoji is one character") << u8("a👨\u200d👩\u200d👧b") << 3 << 2
                                                       << u8("a👨\u200d👩\u200d👧");
        QTest::newRow("flag is one character") << u8("🇳🇴x") << 2 << 1 << u8("🇳🇴");
        QTest::newRow("CR LF is one character") << "a\r\nb" << 3 << 2 << "a\r\n";
        // A cut past the end returns the whole text. A cut at zero, or any cut of empty text,
        // returns an empty string.
        QTest::newRow("cut beyond the end") << "abc" << 3 << 10 << "abc";
        QTest::newRow("cut at zero") << "abc" << 3 << 0 << "";
        QTest::newRow("empty") << "" << 0 << 5 << "";
    }
    void lengthAndCut()
    {
        QFETCH(QString, text);
        QFETCH(int, cutAt);
        QCOMPARE(Text::length(text), qsizetype(DATA(int, length)));
        QCOMPARE(Text::left(text, cutAt), DATA(QString, cut));
    }

    void cutToBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<QString>("cut");
        QTest::newRow("fits") << "abc" << 3 << "abc";
        QTest::newRow("ascii cut") << "abcdef" << 4 << "abcd";
        // 夜 takes 3 bytes in UTF-8, so an 8-byte limit holds two of them (6 bytes); a third would
        // need 9.
        QTest::newRow("CJK cut between characters") << u8("夜夜夜") << 8 << u8("夜夜");
        // "a" plus a 4-byte emoji is 5 bytes, which is over 4, and the emoji is never split, so
        // only "a" is left.
        QTest::newRow("emoji not split") << u8("a😀") << 4 << "a";
        QTest::newRow("accent not split") << u8("ae\u0301") << 3 << "a";
        QTest::newRow("nothing fits") << u8("😀") << 3 << "";
    }
    void cutToBytes()
    {
        QFETCH(QString, text);
        QFETCH(int, maxBytes);
        const QString cut = Text::leftUtf8Bytes(text, maxBytes);
        QCOMPARE(cut, DATA(QString, cut));
        // Whatever the expected text, the result must stay within the byte limit.
        QVERIFY(cut.toUtf8().size() <= maxBytes);
    }

    void folding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("case") << "Night DRIVE" << "night drive";
        // fold lower-cases and removes accents from composed and decomposed text alike.
        QTest::newRow("composed accents") << u8("Café Ánna") << "cafe anna";
        QTest::newRow("decomposed accents") << u8("Cafe\u0301 A\u0301nna") << "cafe anna";
        // Letters with no canonical decomposition, such as Ø and ß, are only lower-cased.
        QTest::newRow("letters without decomposition stay") << u8("Øre Straße") << u8("øre straße");
        // Greek is lower-cased and the accented capital loses its accent.
        QTest::newRow("non-Latin script lower-cased") << u8("ΝΎΧΤΑ") << u8("νυχτα");
        QTest::newRow("emoji untouched") << u8("A😀") << u8("a😀");
    }
    void folding()
    {
        QFETCH(QString, text);
        QCOMPARE(Text::fold(text), DATA(QString, folded));
    }

    void foldedRemoval_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QString>("result");
        QTest::newRow("ignores case") << "ANNA LEE Night" << "anna lee" << " Night";
        // Matching runs on folded text but removes the span from the original, so case and accents
        // in either argument are ignored.
        QTest::newRow("ignores accents in the text") << u8("Ánna Lee - Night") << "Anna Lee" << " - Night";
        QTest::newRow("ignores accents in the needle") << "Anna Lee - Night" << u8("Ánna Lee") << " - Night";
        // In decomposed text, the combining accent belongs to the matched span and is removed with
        // its letter.
        QTest::newRow("decomposed text: accent removed with its letter") << u8("A\u0301nna Lee x") << "anna lee"
                                                                         << " x";
        // Every occurrence is removed, including those inside words.
        QTest::newRow("every occurrence, inside words") << "Banana Split" << "a" << "Bnn Split";
        QTest::newRow("emoji around a match") << u8("😀ab😀") << "AB" << u8("😀😀");
        QTest::newRow("no match") << "Night" << "day" << "Night";
        // An empty needle removes nothing.
        QTest::newRow("empty needle") << "Night" << "" << "Night";
        // Only the matched span is removed: the no-break space before it stays, and the result is
        // not trimmed.
        QTest::newRow("nbsp kept") << u8("a\u00a0b") << "b" << u8("a\u00a0");
    }
    void foldedRemoval()
    {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        QCOMPARE(Text::removeFolded(text, needle), DATA(QString, result));
    }

    void foldedMatchesMapToTheOriginal()
    {
        const QString text = u8("xA\u0301Bx");
        const auto matches = Text::foldedMatches(text, "ab");
        QCOMPARE(matches.size(), 1);
        QCOMPARE(text.mid(matches[0].first, matches[0].second - matches[0].first), u8("A\u0301B"));
        QVERIFY(Text::containsFolded(u8("Night Drive (Radio Édit)"), "radio edit"));
        QVERIFY(!Text::containsFolded("Night Drive", "radio edit"));
    }

    void sameText_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("equal") << "Night.mp3" << "Night.mp3" << true;
        // sameText treats canonically equivalent forms as equal, but unlike fold it keeps case and
        // accents significant.
        QTest::newRow("NFD against NFC") << u8("Cafe\u0301.mp3") << u8("Café.mp3") << true;
        QTest::newRow("letter case counts") << "night.mp3" << "Night.mp3" << false;
        QTest::newRow("accent counts") << "Cafe.mp3" << u8("Café.mp3") << false;
    }
    void sameText()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        // Both argument orders are checked, so the comparison must be symmetric.
        QCOMPARE(Text::sameText(a, b), DATA(bool, same));
        QCOMPARE(Text::sameText(b, a), DATA(bool, same));
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("extension");
        QTest::newRow("simple") << "Night Drive.mp3" << "Night Drive" << "mp3";
        // The extension is only what follows the last dot; earlier dots stay in the stem.
        QTest::newRow("dots inside keep all before the last") << "Mr. Anna - 1.5.mp3" << "Mr. Anna - 1.5" << "mp3";
        QTest::newRow("no extension") << "track01" << "track01" << "";
        // A name whose only dot is its first character has no extension.
        QTest::newRow("hidden file") << ".hidden" << ".hidden" << "";
        QTest::newRow("empty") << "" << "" << "";
    }
    void fileNames()
    {
        QFETCH(QString, name);
        QCOMPARE(Text::fileStem(name), DATA(QString, stem));
        QCOMPARE(Text::fileExtension(name), DATA(QString, extension));
    }

    void lastPathComponent()
    {
        QCOMPARE(Text::lastPathComponent(QUrl::fromLocalFile("/music/a b/Night Drive.mp3")),
                 QString("Night Drive.mp3"));
        // A trailing slash is ignored, so the folder name is returned.
        QCOMPARE(Text::lastPathComponent(QUrl::fromLocalFile("/music/Album/")), QString("Album"));
        // A decomposed name is returned as stored, not recomposed.
        const QString nfd = u8("Cafe\u0301.mp3");
        QCOMPARE(Text::lastPathComponent(QUrl::fromLocalFile("/m/" + nfd)), nfd);
    }
};

QTEST_GUILESS_MAIN(TextTest)
#include "tst_text.moc"
