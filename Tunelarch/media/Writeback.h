#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// Has the kernel start writing a file to the disk while another process is
// still writing it (a few megabytes at a time, without waiting), so that the
// fsync that makes the finished file durable has little left to wait for.
// Works from the moment the file exists until stop() or the destructor.
class Writeback {
public:
    explicit Writeback(const QString &path);
    ~Writeback();
    Writeback(const Writeback &) = delete;
    Writeback &operator=(const Writeback &) = delete;

    void stop();

private:
    void run(const QByteArray &path);

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopped = false;
    std::thread m_thread;
};
