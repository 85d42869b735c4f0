#pragma once

#include "records/Records.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <stdexcept>

// Reading the catalogues' JSON answers and building their addresses.
namespace ArtworkService {

// A body that is not JSON. Its message is the JSON reader's own description.
class JsonError : public std::runtime_error {
public:
    explicit JsonError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }
    QString errorDescription() const { return m_message; }

private:
    QString m_message;
};

namespace CatalogueAnswers {

// Parses a whole body as one JSON document; throws JsonError when it is not one.
QJsonValue parse(const QByteArray &body);

// Typed members: a member of another JSON type counts as absent.
QString text(const QJsonObject &object, const QString &key);              // "" when absent
std::optional<QString> optionalText(const QJsonObject &object, const QString &key);
std::optional<qint64> integer(const QJsonObject &object, const QString &key); // whole numbers only
std::optional<double> number(const QJsonObject &object, const QString &key);
QJsonObject object(const QJsonObject &object, const QString &key);       // {} when absent
// An array all of whose elements are objects (texts); absent when any is not.
std::optional<QList<QJsonObject>> objectArray(const QJsonObject &object, const QString &key);
std::optional<QStringList> textArray(const QJsonObject &object, const QString &key);
QList<QJsonObject> objects(const QJsonObject &object, const QString &key); // [] when absent
QStringList texts(const QJsonObject &object, const QString &key);          // [] when absent

// An address: base + path + "?" + the items, every name and value
// percent-encoded (only letters, digits and "-._~" stay as they are).
QUrl address(const QString &base, const QString &path, const QList<QPair<QString, QString>> &items = {});
// An identifier made safe for one path segment; nothing when it cannot be one.
std::optional<QString> pathSegment(const QString &identifier);

// --- MusicBrainz ------------------------------------------------------------

// A search value for a quoted query term: backslashes doubled, then every
// double quote preceded by a backslash.
QString escaped(const QString &text);

// The text of an artist-credit array: every credit's name and join phrase in
// order, joined without separator, trimmed.
QString creditText(const QJsonObject &owner);

// The recording search, path "/ws/2/recording/" with query, fmt=json and limit.
QUrl recordingSearch(const QString &query, int limit);

// The recordings of a search answer: [] when the answer is not an object or
// has no "recordings" array of objects.
QList<QJsonObject> recordings(const QJsonValue &answer);

// One release of a recording as catalogue facts (genre left empty): album is
// the release's title, else its group's, else empty; album artist the release
// credit, else the recording credit.
MetadataMatch releaseMatch(const QJsonObject &recording, const QJsonObject &release);

// Release facts the scorers compare.
QString releaseStatus(const QJsonObject &release);
QString primaryType(const QJsonObject &release);
bool isCompilation(const QJsonObject &release);

} // namespace CatalogueAnswers
} // namespace ArtworkService
