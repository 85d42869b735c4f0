#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Answers shaped like the catalogues' own, for tests that serve them from a
// LoopbackServer. Empty texts and unset values leave their member out.
namespace Fixture {

inline void put(QJsonObject &o, const char *key, const QString &value)
{
    if (!value.isEmpty())
        o.insert(QLatin1String(key), value);
}

// An artist-credit array of one credit per name; join phrases go between.
inline QJsonArray credits(const QStringList &names, const QStringList &joins = {})
{
    QJsonArray out;
    for (qsizetype i = 0; i < names.size(); ++i) {
        QJsonObject c{{"name", names[i]}};
        if (i < joins.size())
            c.insert("joinphrase", joins[i]);
        out.append(c);
    }
    return out;
}

// One release of a MusicBrainz recording-search answer.
struct Release {
    QString id;
    QString title;
    QString status = "Official";
    QString date;
    QString group;      // release-group id
    QString groupTitle;
    QString type = "Album";
    QStringList secondary;
    QString artist;     // release credit

    QJsonObject json() const
    {
        QJsonObject o;
        put(o, "id", id);
        put(o, "title", title);
        put(o, "status", status);
        put(o, "date", date);
        QJsonObject g;
        put(g, "id", group);
        put(g, "title", groupTitle);
        put(g, "primary-type", type);
        if (!secondary.isEmpty())
            g.insert("secondary-types", QJsonArray::fromStringList(secondary));
        o.insert("release-group", g);
        if (!artist.isEmpty())
            o.insert("artist-credit", credits({artist}));
        return o;
    }
};

// One recording of a MusicBrainz recording-search answer.
struct Recording {
    QString id;
    QString title;
    QString artist;     // recording credit
    std::optional<int> score = 100;
    std::optional<qint64> lengthMs;
    QList<Release> releases;

    QJsonObject json() const
    {
        QJsonObject o;
        put(o, "id", id);
        put(o, "title", title);
        if (score)
            o.insert("score", *score);
        if (lengthMs)
            o.insert("length", double(*lengthMs));
        if (!artist.isEmpty())
            o.insert("artist-credit", credits({artist}));
        QJsonArray rs;
        for (const Release &r : releases)
            rs.append(r.json());
        o.insert("releases", rs);
        return o;
    }
};

inline QByteArray search(const QList<Recording> &recordings)
{
    QJsonArray rs;
    for (const Recording &r : recordings)
        rs.append(r.json());
    return QJsonDocument(QJsonObject{{"created", "2026-01-01T00:00:00Z"}, {"count", rs.size()}, {"offset", 0},
                                     {"recordings", rs}})
        .toJson(QJsonDocument::Compact);
}

inline QByteArray genres(const QString &name, int count = 1)
{
    return QJsonDocument(QJsonObject{{"genres", QJsonArray{QJsonObject{{"name", name}, {"count", count}}}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace Fixture
