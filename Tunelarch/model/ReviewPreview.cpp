// Review workflow: preview playback. One player for the whole list; the
// position is mirrored into the published fields by a 0.25 s timer.

#include "model/TunelarchModel.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace {
// Drops a player without deleting it from inside one of its own signals.
void discardPlayer(std::unique_ptr<PreviewPlayer> &player, QObject *listener)
{
    if (!player)
        return;
    // Cutting the old player's connections first means the stop() below, and anything the player
    // emits afterwards, no longer reaches the model's handlers.
    QObject::disconnect(player.get(), nullptr, listener, nullptr);
    player->stop();
    // release() hands the player to Qt's deferred deletion, so when this runs from inside the
    // player's own signal (failed, then previewFailed, then stopPlayback) the emitter is not
    // destroyed while it is still emitting.
    player.release()->deleteLater();
}
} // namespace

void TunelarchModel::setPreviewPlayerFactory(PreviewPlayerFactory factory)
{
    // loadPreview calls the stored factory without checking it, so one must be set before any row
    // is previewed.
    m_previewPlayerFactory = std::move(factory);
}

void TunelarchModel::loadPreview(const ArtworkCandidate &card, bool play)
{
    std::unique_ptr<PreviewPlayer> player = m_previewPlayerFactory();
    PreviewPlayer *raw = player.get();
    // Every handler captures the raw pointer and compares it with m_audioPlayer, so signals from a
    // player that has since been replaced are ignored; previewFailed repeats the same check for
    // failures.
    connect(raw, &PreviewPlayer::failed, this, [this, raw](const QString &description) {
        previewFailed(raw, description);
    });
    connect(raw, &PreviewPlayer::reachedEnd, this, [this, raw] {
        if (raw == m_audioPlayer.get())
            stopPlayback();
    });
    connect(raw, &PreviewPlayer::durationChanged, this, [this, raw] {
        if (raw == m_audioPlayer.get() && raw->duration() > 0)
            setPlaybackDuration(raw->duration());
    });
    connect(raw, &PreviewPlayer::started, this, [this, raw] {
        if (raw == m_audioPlayer.get())
            m_previewStartLimit.stop();
    });
    // The new player loads before the old one is dropped; since the interface reports failures
    // only after the failing call returns, any failed() arrives once m_audioPlayer already holds
    // this player.
    raw->load(card.sourceURL);
    discardPlayer(m_audioPlayer, this);
    m_audioPlayer = std::move(player);
    // A preview loaded without playing, by a seek, fails silently until playLoadedPreview turns
    // reporting on.
    m_previewReportsFailure = false;
    m_previewStartLimit.stop();
    m_previewFileName = card.currentFileName();
    setPlaybackID(card.id);
    // Usually 0 at this point; the durationChanged handler publishes the length once the player
    // knows it.
    setPlaybackDuration(raw->duration());
    if (play) {
        // Only a preview that plays at once restarts at 0; a seek-loaded one keeps the position
        // that seekPlayback sets right after.
        setPlaybackTime(0);
        playLoadedPreview();
    } else {
        setIsPlaying(false);
    }
}

void TunelarchModel::playLoadedPreview()
{
    // From here on the player's failures are the user's to know, and the
    // sound has its time to start.
    m_previewReportsFailure = true;
    // QTimer takes an int interval, so the limit is capped at the largest int in milliseconds; the
    // started handler in loadPreview stops this timer once sound begins.
    m_previewStartLimit.start(int(std::min<qint64>(m_previewStartLimitMs, std::numeric_limits<int>::max())));
    m_audioPlayer->play();
    setIsPlaying(true);
    startPlaybackTimer();
}

void TunelarchModel::previewStartTimedOut()
{
    if (!m_audioPlayer)
        return;
    // The limit is rounded up to whole seconds, at least 1: 1500 ms gives "2 seconds", 1000 ms
    // gives "1 second", and 0 ms also gives "1 second".
    const qint64 seconds = std::max<qint64>(1, (m_previewStartLimitMs + 999) / 1000);
    previewFailed(m_audioPlayer.get(), QStringLiteral("Playback did not start within %1 second%2.")
                                           .arg(seconds)
                                           .arg(seconds == 1 ? QString() : QStringLiteral("s")));
}

void TunelarchModel::previewFailed(PreviewPlayer *player, const QString &description)
{
    // Reports from a player that is no longer the current one are dropped.
    if (player != m_audioPlayer.get())
        return;
    // Both values are read before stopPlayback, which clears the flag and discards the player.
    const bool report = m_previewReportsFailure;
    const QString name = m_previewFileName;
    stopPlayback();
    if (report)
        setStatus(QStringLiteral("Could not preview %1: %2").arg(name, description));
}

void TunelarchModel::togglePlayback(const QUuid &id)
{
    const std::optional<ArtworkCandidate> card = m_candidates->card(id);
    if (!card)
        return;
    // The loaded row toggles between pause and play and keeps its position; any other row replaces
    // the current preview.
    if (m_playbackID == id && m_audioPlayer) {
        if (m_audioPlayer->isPlaying()) {
            m_previewStartLimit.stop();
            m_audioPlayer->pause();
            setIsPlaying(false);
        } else {
            // Also a row loaded by a seek: from now on it is played.
            playLoadedPreview();
        }
        return;
    }
    // The current preview goes first, so a row whose file cannot be opened leaves nothing loaded.
    stopPlayback();
    // A file that cannot be opened fails at once; one that cannot be decoded
    // reports later, through previewFailed().
    QFile file(card->sourceURL.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        setStatus(QStringLiteral("Could not preview %1: %2").arg(card->currentFileName(), file.errorString()));
        return;
    }
    // The file is opened only to test that it can be read; the player opens it itself.
    file.close();
    loadPreview(*card, true);
}

void TunelarchModel::seekPlayback(const QUuid &id, double fraction)
{
    std::optional<ArtworkCandidate> card = m_candidates->card(id);
    if (m_playbackID != id) {
        // Unlike togglePlayback, a missing card or unreadable file here sets no status; the seek
        // simply does nothing.
        if (!card)
            return;
        QFile file(card->sourceURL.toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            return;
        file.close();
        // The running timer, if any, goes on and mirrors the new player.
        loadPreview(*card, false);
    }
    // Returns when no player holds this row after the load step.
    if (!m_audioPlayer || m_playbackID != id)
        return;
    // Until the player knows the length, the audit's length stands in.
    const double length = m_audioPlayer->duration() > 0 ? m_audioPlayer->duration() : (card ? card->duration : 0);
    // A fraction of 0.5 on a 200 s track seeks to 100 s, and 1.3 is clamped to 200 s; with no
    // length known both bounds are 0. max(0, length) keeps the upper bound from falling below the
    // lower one.
    m_audioPlayer->setCurrentTime(std::clamp(fraction * length, 0.0, std::max(0.0, length)));
    // The published time is read back from the player rather than copied from the request.
    setPlaybackTime(m_audioPlayer->currentTime());
}

void TunelarchModel::skipPlayback(const QUuid &id, double seconds)
{
    // An unloaded row is first loaded at its start, so skipping 15 s on it lands at 15 s.
    if (m_playbackID != id)
        seekPlayback(id, 0);
    if (!m_audioPlayer || m_playbackID != id)
        return;
    const std::optional<ArtworkCandidate> card = m_candidates->card(id);
    const double length = m_audioPlayer->duration() > 0 ? m_audioPlayer->duration() : (card ? card->duration : 0);
    // The result is clamped to the track: at 10 s, a skip of -15 lands on 0.
    m_audioPlayer->setCurrentTime(std::clamp(m_audioPlayer->currentTime() + seconds, 0.0, std::max(0.0, length)));
    setPlaybackTime(m_audioPlayer->currentTime());
}

void TunelarchModel::stopPlayback()
{
    // The player is stopped and scheduled for deletion before the timers and published fields are
    // reset.
    discardPlayer(m_audioPlayer, this);
    m_playbackTimer.stop();
    m_previewStartLimit.stop();
    m_previewReportsFailure = false;
    setPlaybackID(std::nullopt);
    setPlaybackTime(0);
    setPlaybackDuration(0);
    setIsPlaying(false);
}

void TunelarchModel::startPlaybackTimer()
{
    m_playbackTimer.start();
}

void TunelarchModel::playbackTimerTick()
{
    if (!m_audioPlayer) {
        m_playbackTimer.stop();
        return;
    }
    // The end test below allows 0.1 s of slack: with a 180 s length, a stopped player at 179.95 s
    // unloads the preview.
    const double now = m_audioPlayer->currentTime();
    const double length = m_audioPlayer->duration();
    const bool playing = m_audioPlayer->isPlaying();
    setPlaybackTime(now);
    // A zero length is not published, so a length already set by loadPreview or the
    // durationChanged handler is not wiped while the player does not report one.
    if (length > 0)
        setPlaybackDuration(length);
    setIsPlaying(playing);
    // A preview that ran to its end unloads itself; a paused one stays.
    if (!playing && length > 0 && now >= length - 0.1)
        stopPlayback();
}

double TunelarchModel::playbackFraction(const QUuid &id) const
{
    // For example, 45 s of 180 s gives 0.25; any other row, or an unknown length, gives 0.
    if (m_playbackID == id && m_playbackDuration > 0)
        return m_playbackTime / m_playbackDuration;
    return 0;
}

QString TunelarchModel::playbackTimeText(const QUuid &id) const
{
    const bool loaded = m_playbackID == id;
    double length = m_playbackDuration;
    // Rows that are not loaded show 0 elapsed against the card's audited length, e.g. "0:00 ·
    // -3:05" for 185 s.
    if (!loaded) {
        const std::optional<ArtworkCandidate> card = m_candidates->card(id);
        length = card ? card->duration : 0;
    }
    const double elapsed = loaded ? m_playbackTime : 0;
    // The remaining time never goes below zero when the position overshoots the length.
    return timeString(elapsed) + QStringLiteral(" · -") + timeString(std::max(0.0, length - elapsed));
}

QString TunelarchModel::timeString(double seconds)
{
    return ReviewRules::timeString(seconds);
}

double TunelarchModel::currentPlaybackFraction() const
{
    // With no row loaded the fraction is 0.
    return m_playbackID ? playbackFraction(*m_playbackID) : 0;
}

QString TunelarchModel::currentPlaybackTimeText() const
{
    // With nothing loaded a null id is passed, which takes the not-loaded branch of
    // playbackTimeText.
    return m_playbackID ? playbackTimeText(*m_playbackID) : playbackTimeText(QUuid());
}

void TunelarchModel::togglePlayback(const QString &id)
{
    // An id that parseCardID rejects does nothing here; the query overloads below return 0 or the
    // null-id text for it.
    if (const auto uuid = parseCardID(id))
        togglePlayback(*uuid);
}

void TunelarchModel::seekPlayback(const QString &id, double fraction)
{
    if (const auto uuid = parseCardID(id))
        seekPlayback(*uuid, fraction);
}

void TunelarchModel::skipPlayback(const QString &id, double seconds)
{
    if (const auto uuid = parseCardID(id))
        skipPlayback(*uuid, seconds);
}

double TunelarchModel::playbackFraction(const QString &id) const
{
    const auto uuid = parseCardID(id);
    return uuid ? playbackFraction(*uuid) : 0;
}

QString TunelarchModel::playbackTimeText(const QString &id) const
{
    return playbackTimeText(parseCardID(id).value_or(QUuid()));
}
