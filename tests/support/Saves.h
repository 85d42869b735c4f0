#pragma once

#include "records/Records.h"

#include <QString>
#include <QUrl>
#include <QtTest>

#include <optional>

// A save in a test: ArtworkService::commit with its TunelarchError caught,
// so that a save that fails fails the row it belongs to with the save's own
// message, instead of ending the test binary as an unhandled exception:
//
//     QVERIFY_SAVED(std::nullopt, QUrl::fromLocalFile(source), QUrl::fromLocalFile(source), tags, true);
namespace Saves {

// The message of the save's failure; empty when it went through.
QString failure(const std::optional<CoverMatch> &cover, const QUrl &source, const QUrl &destination,
                const TrackInfo &tags, bool updateTags);

} // namespace Saves

#define QVERIFY_SAVED(...)                                                                                             \
    do {                                                                                                               \
        const QString saveFailure = Saves::failure(__VA_ARGS__);                                                       \
        QVERIFY2(saveFailure.isEmpty(), qPrintable(QStringLiteral("the save failed: ") + saveFailure));               \
    } while (false)
