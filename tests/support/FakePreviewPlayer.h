#pragma once

#include "model/ReviewPreviewPlayer.h"
#include "model/TunelarchModel.h"

#include <QList>
#include <QPointer>

#include <memory>

// A preview player that does at once what it is told; a test moves its clock
// (`time`), finishes its loading or makes it fail. One that `stalls` is told
// to play but its sound never starts.
class FakePreviewPlayer : public PreviewPlayer
{
public:
    QUrl file;
    bool playing = false;
    bool stopped = false;
    bool stalls = false;
    double time = 0;
    double length = 0;

    void load(const QUrl &f) override { file = f; }
    void play() override
    {
        playing = true;
        if (!stalls)
            emit started();
    }
    void pause() override { playing = false; }
    void stop() override
    {
        playing = false;
        stopped = true;
    }
    bool isPlaying() const override { return playing; }
    double currentTime() const override { return time; }
    void setCurrentTime(double seconds) override { time = seconds; }
    double duration() const override { return length; }

    // The file has loaded and is this long.
    void finishLoading(double seconds)
    {
        length = seconds;
        emit durationChanged();
    }
    void fail(const QString &why) { emit failed(why); }
    void end() { emit reachedEnd(); }
};

// Gives a model fake preview players and lists the ones it made, oldest
// first. The players belong to the model; the list may outlive this object.
//
//     FakePlayers made(model);
//     model.togglePlayback(id);
//     QVERIFY(made.size() == 1 && made.last()->playing);
class FakePlayers
{
public:
    explicit FakePlayers(TunelarchModel &model)
        : m_made(std::make_shared<QList<QPointer<FakePreviewPlayer>>>()), m_stalling(std::make_shared<bool>(false))
    {
        model.setPreviewPlayerFactory([made = m_made, stalling = m_stalling] {
            auto player = std::make_unique<FakePreviewPlayer>();
            player->stalls = *stalling;
            made->append(player.get());
            return std::unique_ptr<PreviewPlayer>(std::move(player));
        });
    }

    // The players made from now on stall (or not).
    void setStalling(bool stalls) { *m_stalling = stalls; }

    qsizetype size() const { return m_made->size(); }
    // Null once the model has let the player go.
    FakePreviewPlayer *operator[](qsizetype i) const { return m_made->at(i); }
    FakePreviewPlayer *last() const { return m_made->isEmpty() ? nullptr : m_made->last().data(); }

private:
    std::shared_ptr<QList<QPointer<FakePreviewPlayer>>> m_made;
    std::shared_ptr<bool> m_stalling;
};
