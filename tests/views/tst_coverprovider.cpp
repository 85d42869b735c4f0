#include "model/CoverStore.h"
#include "views/CoverImageProvider.h"

#include "TestImages.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QtTest>

#include <memory>
#include <optional>

// Defaults to red, as solidJpeg does.
static QByteArray jpeg(int w, int h, QColor colour = Qt::red) { return solidJpeg(w, h, colour); }

class CoverProviderTest : public QObject
{
    Q_OBJECT
private slots:
    void sameBufferSameKeyAndNewBuffersNewKeys()
    {
        CoverStore &store = CoverStore::shared();
        const QByteArray a = jpeg(8, 8);
        const QByteArray shared = a;
        // `shared` shares the implicitly shared buffer of `a`, while this constructor allocates a
        // new one, so equal bytes still get a different key.
        const QByteArray copy(a.constData(), a.size()); // equal bytes, another buffer
        const QString key = store.keyFor(a);
        QVERIFY(!key.isEmpty());
        QCOMPARE(store.keyFor(shared), key);
        QVERIFY(store.keyFor(copy) != key);
        QCOMPARE(store.sourceFor(a), "image://covers/" + key);
        // An empty array gets no key.
        QCOMPARE(store.keyFor(QByteArray()), QString());
        QCOMPARE(*store.bytes(key), a);
    }

    void pruneDropsOnlyCoversNoCardHolds()
    {
        CoverStore &store = CoverStore::shared();
        QByteArray kept = jpeg(9, 9);
        QString droppedKey;
        {
            const QByteArray gone = jpeg(10, 10, Qt::blue);
            // The buffer is freed at the end of this block, so only its key stays registered and
            // prune() can drop it; `kept` is still alive and keeps its entry.
            droppedKey = store.keyFor(gone);
        }
        const QString keptKey = store.keyFor(kept);
        store.prune();
        QVERIFY(!store.bytes(droppedKey).has_value());
        QVERIFY(store.bytes(keptKey).has_value());
        // A buffer registered again after pruning gets a fresh key.
        const QByteArray again = jpeg(10, 10, Qt::blue);
        QVERIFY(store.keyFor(again) != droppedKey);
    }

    void decodesOnceScaledAndCached()
    {
        const QByteArray bytes = jpeg(500, 500);
        const QString key = CoverStore::shared().keyFor(bytes);
        CoverImageProvider provider;
        QSize size;
        // `size` receives the size of the image handed back, here the one asked for.
        const QImage first = provider.requestImage(key, &size, QSize(120, 120));
        QCOMPARE(size, QSize(120, 120));
        QCOMPARE(first.size(), QSize(120, 120));
        const QImage second = provider.requestImage(key, &size, QSize(120, 120));
        // The same cacheKey means the cached QImage came back.
        QCOMPARE(second.cacheKey(), first.cacheKey()); // no second decode
        const QImage full = provider.requestImage(key, &size, QSize());
        QCOMPARE(full.size(), QSize(500, 500));
        // A zero height keeps the aspect ratio: 500x500 scaled to a width of 50 gives 50x50.
        const QImage byWidth = provider.requestImage(key, &size, QSize(50, 0));
        QCOMPARE(byWidth.size(), QSize(50, 50));
    }

    void refusesUnknownKeysGarbageAndOversizedImages()
    {
        // The first argument is the pixel limit of 1 MiB the test relies on below.
        CoverImageProvider provider(1024 * 1024, 1);
        QSize size;
        QVERIFY(provider.requestImage("no-such-key", &size, QSize()).isNull());
        const QByteArray garbage("not an image at all");
        // Bytes that are no image still get a key, but decoding them fails.
        QVERIFY(provider.requestImage(CoverStore::shared().keyFor(garbage), &size, QSize()).isNull());
        const QByteArray big = jpeg(1200, 1200); // 5.5 MiB of pixels against a 1 MiB limit
        QVERIFY(provider.requestImage(CoverStore::shared().keyFor(big), &size, QSize()).isNull());
    }

    // A cover the store drops leaves the cache of decoded images, at every
    // size; the others stay, and a provider gone no longer hears of prunes.
    void prunedCoversLeaveTheCache()
    {
        auto provider = std::make_unique<CoverImageProvider>();
        // Held in an optional so reset() can free the buffer mid-test while `kept` lives on.
        std::optional<QByteArray> gone = jpeg(40, 40, Qt::green);
        const QByteArray kept = jpeg(40, 40, Qt::yellow);
        const QString goneKey = CoverStore::shared().keyFor(*gone);
        const QString keptKey = CoverStore::shared().keyFor(kept);
        QSize size;
        QVERIFY(!provider->requestImage(goneKey, &size, QSize(20, 20)).isNull());
        QVERIFY(!provider->requestImage(goneKey, &size, QSize()).isNull());
        QVERIFY(!provider->requestImage(keptKey, &size, QSize(20, 20)).isNull());
        // The gone cover at 20x20 and at full size, and the kept one at 20x20: three entries.
        QCOMPARE(provider->cachedImages(), 3);
        gone.reset();
        CoverStore::shared().prune();
        // Both sizes of the pruned cover left; only the kept 20x20 image stays.
        QCOMPARE(provider->cachedImages(), 1);
        QVERIFY(provider->requestImage(goneKey, &size, QSize(20, 20)).isNull());
        provider.reset();
        const QByteArray later = jpeg(8, 8);
        // The copy is a temporary whose buffer is gone at once, so the prune below has an entry to
        // drop after the provider is deleted.
        CoverStore::shared().keyFor(QByteArray(later.constData(), later.size()));
        CoverStore::shared().prune(); // must not reach the deleted provider
    }
};

int main(int argc, char **argv)
{
    // The application object is made first so Qt's image handling, with its JPEG reader, is set up
    // for the tests.
    QGuiApplication app(argc, argv);
    CoverProviderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_coverprovider.moc"
