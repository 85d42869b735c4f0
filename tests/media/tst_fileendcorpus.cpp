// The corpus of the end-tag fuzz target (tests/fuzz), replayed: every input
// kept there holds what FileEndCheck says must hold, so each run of the suite
// goes over the cases fuzzing found (stray bytes and "TAG"s inside the last
// frame, tags holding frames, frames cut short before a tag, ...).

#include "FileEndCheck.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class FileEndCorpusTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(FileEndCheck::prepare()); }

    void holds_data()
    {
        QTest::addColumn<QByteArray>("input");
        const QDir corpus(qEnvironmentVariable("TUNELARCH_SOURCE_DIR") + QStringLiteral("/tests/fuzz/corpus"));
        const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
        QVERIFY2(names.size() >= 20, qPrintable(corpus.path()));
        for (const QString &name : names) {
            QFile file(corpus.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QTest::newRow(qPrintable(name)) << file.readAll();
        }
    }

    void holds()
    {
        QFETCH(QByteArray, input);
        const QString failure = FileEndCheck::check(input);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

QTEST_GUILESS_MAIN(FileEndCorpusTest)
#include "tst_fileendcorpus.moc"
