#include "media/Writeback.h"

#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often the file is looked at, and how much new data is worth a start.
constexpr std::chrono::milliseconds interval(40);
constexpr off_t step = 4 << 20;

} // namespace

Writeback::Writeback(const QString &path)
{
    m_thread = std::thread([this, name = QFile::encodeName(path)] { run(name); });
}

Writeback::~Writeback()
{
    stop();
}

void Writeback::stop()
{
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_stopped = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Writeback::run(const QByteArray &path)
{
    int fd = -1;
    off_t started = 0;
    std::unique_lock<std::mutex> locker(m_lock);
    while (!m_wake.wait_for(locker, interval, [this] { return m_stopped; })) {
        if (fd < 0)
            fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size - started < step)
            continue;
        // Only starts the writing; what is being written stays dirty.
        ::sync_file_range(fd, started, info.st_size - started, SYNC_FILE_RANGE_WRITE);
        started = info.st_size;
    }
    if (fd >= 0)
        ::close(fd);
}
