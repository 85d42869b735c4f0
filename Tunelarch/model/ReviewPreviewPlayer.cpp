#include "model/ReviewPreviewPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTimer>

#include <cmath>
#include <optional>

namespace {

class MediaPreviewPlayer final : public PreviewPlayer {
public:
    MediaPreviewPlayer()
    {
        m_player.setAudioOutput(&m_output);
        m_seekRetry.setInterval(20);
        connect(&m_seekRetry, &QTimer::timeout, this, [this] { applyPendingSeek(); });
        connect(&m_player, &QMediaPlayer::durationChanged, this, &PreviewPlayer::durationChanged);
        connect(&m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &text) {
            if (error == QMediaPlayer::NoError)
                return;
            reportFailure(text);
        });
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            switch (status) {
            case QMediaPlayer::LoadedMedia:
            case QMediaPlayer::BufferedMedia:
                m_loaded = true;
                if (m_pendingPosition)
                    applyPendingSeek();
                break;
            case QMediaPlayer::EndOfMedia:
                emit reachedEnd();
                break;
            case QMediaPlayer::InvalidMedia:
                reportFailure(m_player.errorString());
                break;
            default:
                break;
            }
        });
    }

    ~MediaPreviewPlayer() override
    {
        disconnect(&m_player, nullptr, this, nullptr);
        m_player.stop();
    }

    void load(const QUrl &file) override
    {
        m_loaded = false;
        m_failed = false;
        m_pendingPosition.reset();
        m_seekRetry.stop();
        m_player.setSource(file);
    }
    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    void stop() override { m_player.stop(); }
    bool isPlaying() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }

    double currentTime() const override
    {
        if (m_pendingPosition)
            return *m_pendingPosition;
        return double(m_player.position()) / 1000.0;
    }

    void setCurrentTime(double seconds) override
    {
        m_pendingPosition = seconds;
        m_seekTries = 0;
        if (m_loaded)
            applyPendingSeek();
    }

    double duration() const override { return double(m_player.duration()) / 1000.0; }

private:
    // A stopped pipeline ignores seeks, and one still changing state drops
    // them, so the position is set again until the player reports it.
    void applyPendingSeek()
    {
        if (!m_pendingPosition)
            return;
        if (m_player.playbackState() == QMediaPlayer::StoppedState)
            m_player.pause();
        const qint64 target = qint64(*m_pendingPosition * 1000.0);
        m_player.setPosition(target);
        if (std::abs(m_player.position() - target) <= 30 || ++m_seekTries > 100) {
            m_pendingPosition.reset();
            m_seekRetry.stop();
        } else if (!m_seekRetry.isActive()) {
            m_seekRetry.start();
        }
    }

    void reportFailure(const QString &text)
    {
        if (m_failed)
            return;
        m_failed = true;
        emit failed(text.isEmpty() ? QStringLiteral("The file could not be played.") : text);
    }

    QMediaPlayer m_player;
    QAudioOutput m_output;
    std::optional<double> m_pendingPosition;
    QTimer m_seekRetry;
    int m_seekTries = 0;
    bool m_loaded = false;
    bool m_failed = false;
};

} // namespace

std::unique_ptr<PreviewPlayer> makeMediaPreviewPlayer()
{
    return std::make_unique<MediaPreviewPlayer>();
}
