#pragma once

#include "records/ArtworkCandidate.h"
#include "records/Records.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QUrl>
#include <QUuid>

#include <optional>

// What the local audit learns about one file, read off the main thread and
// copied into its card on the main thread.
struct LocalAuditResult {
    QUuid id;
    qint64 revision = 0;
    QUrl file;
    TrackInfo info;
    std::optional<QByteArray> artwork;
    bool requiresRewrite = false;
    bool needsReplacement = false;
    double duration = 0;
    qint64 size = 0;
    qint64 bitrate = 0;
    qint64 sampleRate = 0;
    QString codec;
    qint64 bitDepth = 0;
    QString digest;
    TrackInfo cleaned;
};

namespace ReviewAudit {

// Runs every local probe on `file` (blocking; call off the main thread).
// Never throws: unreadable tags fall back to the file's name as title.
LocalAuditResult auditFile(const QUrl &file, const QUuid &id, qint64 revision);

// A long recording without an album is a "Full Set": at 1200 s or more, a
// blank album becomes "Full Set"; the other fields stay.
void applyFullSetRule(TrackInfo &cleaned, double duration);

// Writes an audit result into its card.
void applyAuditResult(ArtworkCandidate &card, const LocalAuditResult &result);

// Audit results on their way to the main thread. The audit jobs put them in
// as they finish; the main thread takes out whatever has gathered and applies
// it as one batch, so a burst of results costs the screen one update instead
// of one per file. Thread-safe.
class ResultInbox {
public:
    // Adds a result. True when no delivery is pending yet: the caller must
    // then arrange one (a call of take() on the main thread).
    bool put(LocalAuditResult result);
    // The oldest result; none once the inbox is empty, which also ends the
    // pending delivery (the next put() asks for a new one).
    std::optional<LocalAuditResult> take();
    // Drops every result (a delivery already arranged then finds nothing).
    void clear();

private:
    QMutex m_mutex;
    QList<LocalAuditResult> m_results;
    qsizetype m_next = 0;
    bool m_deliveryPending = false;
};

} // namespace ReviewAudit
