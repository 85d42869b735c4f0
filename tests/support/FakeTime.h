#pragma once

#include "sources/Seams.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <chrono>
#include <cmath>

#include <chrono>

// Replaces the lookups' pauses and clock for one test: every pause is
// recorded instead of slept and moves the fake clock forward by its length.
// Uninstalls itself (Seams::reset()) when destroyed.
class FakeTime
{
public:
    using Clock = std::chrono::steady_clock;

    FakeTime()
    {
        ArtworkService::Seams::setPauser([this](double s) {
            QMutexLocker lock(&m_mutex);
            m_pauses.append(s);
            m_now += span(s);
        });
        ArtworkService::Seams::setClock([this] {
            QMutexLocker lock(&m_mutex);
            return m_now;
        });
    }
    ~FakeTime()
    {
        ArtworkService::Seams::setPauser({});
        ArtworkService::Seams::setClock({});
    }
    FakeTime(const FakeTime &) = delete;
    FakeTime &operator=(const FakeTime &) = delete;

    QList<double> pauses() const
    {
        QMutexLocker lock(&m_mutex);
        return m_pauses;
    }
    // The pauses rounded to milliseconds, for exact comparison.
    QList<double> roundedPauses() const
    {
        QList<double> out;
        for (double p : pauses())
            out.append(std::round(p * 1000.0) / 1000.0);
        return out;
    }
    void clearPauses()
    {
        QMutexLocker lock(&m_mutex);
        m_pauses.clear();
    }
    void advance(double seconds)
    {
        QMutexLocker lock(&m_mutex);
        m_now += span(seconds);
    }

private:
    static Clock::duration span(double s)
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    }

    mutable QMutex m_mutex;
    QList<double> m_pauses;
    Clock::time_point m_now = Clock::now();
};
