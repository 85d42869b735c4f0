#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <array>
#include <exception>
#include <optional>
#include <utility>

// The plain value records every part of Tunelarch passes around. They are
// values: copying one copies it; they carry no locks and may cross threads.

struct TrackInfo {
    QString artist;
    QString title;
    QString album;
    QString albumArtist;
    QString genre;
    QString releaseDate;

    friend bool operator==(const TrackInfo &, const TrackInfo &) = default;
};

struct CoverMatch {
    QByteArray data;
    QString sourceContext;
    QString artist;
    QString title;
    QString album;
    QString albumArtist;
    QString genre;
    QString releaseDate;
    QString recordingID;
    QString releaseID;
    QString releaseGroupID;
};

struct MetadataMatch {
    QString artist;
    QString title;
    QString album;
    QString albumArtist;
    QString genre;
    QString releaseDate;
    QString recordingID;
    QString releaseID;
    QString releaseGroupID;
};

struct GoogleArtworkResult {
    QByteArray data;
    QString context;
};

// One row of the download list. Build with designated initialisers; `eta`,
// `technicalDetails`, `complete` and `failed` have defaults, the rest are given.
struct DownloadItem {
    QString id;
    QString title;
    QString stage;
    std::optional<double> progress;
    QString eta;
    std::optional<QUrl> fileURL;
    QString technicalDetails;
    bool complete = false;
    bool failed = false;
};

// One result row after a download or a save. Every row gets a fresh id.
struct ArtworkResult {
    ArtworkResult(QString file, QString detail, bool updated)
        : id(QUuid::createUuid()), file(std::move(file)), detail(std::move(detail)), updated(updated) {}

    QUuid id;
    QString file;
    QString detail;
    bool updated = false;
};

struct DownloadFinishingResult {
    QUrl sourceFile;
    QUrl file;
    QString detail;
    bool needsReview = false;
};

enum class AppView { download, artwork };
enum class ColourSchemeChoice { normal, dark, green };
enum class FilenameChoice { original, suggested, custom };
enum class ArtworkLookupState { pending, audited, checking, searching, ready, noMatch, unchanged, stopped };
enum class BatchFilter { all, attention, metadata, artwork, filenames, duplicates, longTracks, complete };
enum class DuplicateKind { exact, likely };

// Text values of the enumerations that have them: the texts the screens show.
namespace EnumText {
template <typename E> struct Table;

template <> struct Table<AppView> {
    static constexpr bool listed = true; // has `id` and `allCases`
    static constexpr std::array<std::pair<AppView, const char *>, 2> cases{{
        {AppView::download, "Download audio"}, {AppView::artwork, "Find album art"}}};
};
template <> struct Table<ColourSchemeChoice> {
    static constexpr bool listed = true; // has `id` and `allCases`
    static constexpr std::array<std::pair<ColourSchemeChoice, const char *>, 3> cases{{
        {ColourSchemeChoice::normal, "Normal"}, {ColourSchemeChoice::dark, "Dark"},
        {ColourSchemeChoice::green, "Green"}}};
};
template <> struct Table<FilenameChoice> {
    static constexpr bool listed = true; // has `id` and `allCases`
    static constexpr std::array<std::pair<FilenameChoice, const char *>, 3> cases{{
        {FilenameChoice::original, "Original"}, {FilenameChoice::suggested, "Suggested"},
        {FilenameChoice::custom, "Custom"}}};
};
template <> struct Table<BatchFilter> {
    static constexpr bool listed = true; // has `id` and `allCases`
    static constexpr std::array<std::pair<BatchFilter, const char *>, 8> cases{{
        {BatchFilter::all, "All"}, {BatchFilter::attention, "Needs attention"},
        {BatchFilter::metadata, "Missing metadata"}, {BatchFilter::artwork, "Artwork"},
        {BatchFilter::filenames, "Filenames"}, {BatchFilter::duplicates, "Duplicates"},
        {BatchFilter::longTracks, "Long tracks"}, {BatchFilter::complete, "Complete"}}};
};
template <> struct Table<DuplicateKind> {
    static constexpr bool listed = false;
    static constexpr std::array<std::pair<DuplicateKind, const char *>, 2> cases{{
        {DuplicateKind::exact, "Exact duplicate"}, {DuplicateKind::likely, "Likely duplicate"}}};
};
} // namespace EnumText

template <typename E> QString rawValue(E value)
{
    for (const auto &[c, text] : EnumText::Table<E>::cases)
        if (c == value)
            return QString::fromUtf8(text);
    return {};
}

// The case whose text equals `text` exactly (case-sensitive, untrimmed).
template <typename E> std::optional<E> fromRawValue(const QString &text)
{
    for (const auto &[c, t] : EnumText::Table<E>::cases)
        if (text == QString::fromUtf8(t))
            return c;
    return std::nullopt;
}

// Every case in declaration order (not for DuplicateKind).
template <typename E>
    requires EnumText::Table<E>::listed
QList<E> allCases()
{
    QList<E> out;
    for (const auto &[c, text] : EnumText::Table<E>::cases)
        out.append(c);
    return out;
}

// The identity of a case when the screens list them: its text value.
template <typename E>
    requires EnumText::Table<E>::listed
QString id(E value)
{
    return rawValue(value);
}

// The system's one error type: a complete sentence meant for the user.
class TunelarchError : public std::exception {
public:
    explicit TunelarchError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    QString errorDescription() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};
