#pragma once

#include <atomic>
#include <memory>

// Lets background work give up its web requests once nobody waits for their
// results. While a Scope holds a token on a thread, every request made there
// ends as soon as the token is cancelled: before it waits for its MusicBrainz
// turn (so it takes none), between attempts, in a pause and during the
// transfer. It then fails with ArtworkService::TransportError
// "The request was cancelled.", which callers take as any failure.
namespace RequestCancel {

class Token {
public:
    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_cancelled{false};
};

// Puts `token` in force on the calling thread until the scope ends.
class Scope {
public:
    explicit Scope(std::shared_ptr<Token> token);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    std::shared_ptr<Token> m_token;
    Token *m_previous = nullptr;
};

// Whether the token in force on the calling thread is cancelled.
bool cancelled();

} // namespace RequestCancel
