#include "model/ReviewPreviewPlayer.h"

#include "media/LazyLibrary.h"
#include "media/playback/Playback.h"

#include <QMetaObject>

namespace {

// The playback module, opened at the first preview or question about the
// sound output.
struct PlaybackModule {
    Playback::MakePlayer *makePlayer = nullptr;
    Playback::HasSoundOutput *hasSoundOutput = nullptr;
    bool ready = false;
    // Why it cannot be used, when it cannot.
    QString problem;
};

const PlaybackModule &playbackModule()
{
    // A function-local static is initialised once, on the first call, and C++ makes that
    // initialisation thread-safe.
    static const PlaybackModule module = [] {
        PlaybackModule out;
        // The library object is static too, so it lives for the whole process and the bound
        // function pointers stay usable.
        static LazyLibrary library(LazyLibrary::Module{"libtunelarch-playback.so", TUNELARCH_PLAYBACK_MODULE});
        library.bind(out.makePlayer, Playback::makePlayerName);
        library.bind(out.hasSoundOutput, Playback::hasSoundOutputName);
        out.ready = library.complete();
        out.problem = library.problem();
        return out;
    }();
    return module;
}

// The module's player behind the application's interface.
class ModulePreviewPlayer final : public PreviewPlayer {
public:
    ModulePreviewPlayer(Playback::MakePlayer *make, SoundOutput output)
    {
        // Each callback captures this and re-emits the module's report as the matching
        // PreviewPlayer signal.
        const Playback::Events events{
            [this] { emit durationChanged(); },
            [this] { emit started(); },
            [this](const QString &description) { emit failed(description); },
            [this] { emit reachedEnd(); },
        };
        // The module's flag is true only for SoundOutput::required.
        m_player.reset(make(&events, output == SoundOutput::required));
    }

    void load(const QUrl &file) override { m_player->load(file); }
    void play() override { m_player->play(); }
    void pause() override { m_player->pause(); }
    void stop() override { m_player->stop(); }
    bool isPlaying() const override { return m_player->isPlaying(); }
    double currentTime() const override { return m_player->currentTime(); }
    void setCurrentTime(double seconds) override { m_player->setCurrentTime(seconds); }
    double duration() const override { return m_player->duration(); }

private:
    std::unique_ptr<Playback::Player> m_player;
};

// Where the module cannot be used: every play fails, saying why, and nothing
// of the module is called.
class MissingPreviewPlayer final : public PreviewPlayer {
public:
    explicit MissingPreviewPlayer(const QString &problem)
        : m_reason(QStringLiteral("The audio player cannot be used: ") + problem + QLatin1Char('.'))
    {
    }

    void load(const QUrl &) override { m_time = 0; }
    void play() override
    {
        // The failure is queued, so it arrives after play() returns, as the interface requires;
        // meanwhile a position set by setCurrentTime still reads back.
        QMetaObject::invokeMethod(this, [this] { emit failed(m_reason); }, Qt::QueuedConnection);
    }
    void pause() override {}
    void stop() override {}
    bool isPlaying() const override { return false; }
    double currentTime() const override { return m_time; }
    void setCurrentTime(double seconds) override { m_time = seconds; }
    // A zero length makes the model fall back to the card's audited length when seeking.
    double duration() const override { return 0; }

private:
    const QString m_reason;
    double m_time = 0;
};

} // namespace

bool hasSoundOutput()
{
    const PlaybackModule &module = playbackModule();
    // The module's function is called only when the module is ready.
    return module.ready && module.hasSoundOutput();
}

std::unique_ptr<PreviewPlayer> makeMediaPreviewPlayer(SoundOutput output)
{
    const PlaybackModule &module = playbackModule();
    if (!module.ready)
        return std::make_unique<MissingPreviewPlayer>(module.problem);
    return std::make_unique<ModulePreviewPlayer>(module.makePlayer, output);
}
