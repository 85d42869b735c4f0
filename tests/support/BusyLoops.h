#pragma once

// Loops that keep processors busy beside a benchmark, as other work on a
// shared machine does: each spins on a thread of its own until stop() or the
// end of the object.
//
//     BusyLoops busy(8);
//     ... measure ...
//     busy.stop();

#include <atomic>
#include <thread>
#include <vector>

class BusyLoops
{
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i)
            m_loops.emplace_back([this] {
                volatile unsigned long n = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    n = n + 1;
            });
    }
    ~BusyLoops() { stop(); }
    BusyLoops(const BusyLoops &) = delete;
    BusyLoops &operator=(const BusyLoops &) = delete;

    void stop()
    {
        m_stop = true;
        for (std::thread &loop : m_loops)
            loop.join();
        m_loops.clear();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_loops;
};
