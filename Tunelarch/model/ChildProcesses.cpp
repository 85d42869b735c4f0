#include "model/ChildProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {
// Parent of every process, from /proc/<pid>/stat ("pid (comm) state ppid ...";
// comm may hold spaces and parentheses, so read after the last ')').
QHash<pid_t, pid_t> parentsOfAll()
{
    QHash<pid_t, pid_t> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 2)
            continue;
        parents.insert(pid, pid_t(fields.at(1).toInt()));
    }
    return parents;
}

bool runs(pid_t pid, const QString &canonicalTool)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> args = file.readAll().split('\0');
    // The tool itself, or an interpreter running it as its script.
    for (int i = 0; i < std::min<qsizetype>(2, args.size()); ++i) {
        const QString arg = QString::fromLocal8Bit(args.at(i));
        if (!arg.isEmpty() && QFileInfo(arg).canonicalFilePath() == canonicalTool)
            return true;
    }
    return false;
}

} // namespace

int endChildProcessesRunning(const QString &executablePath)
{
    const QString tool = QFileInfo(executablePath).canonicalFilePath();
    if (tool.isEmpty())
        return 0;
    const pid_t self = getpid();
    // Stop the tool runs first, so that no process of theirs can start another
    // one (or leave an orphan behind) while the family is gathered; then the
    // whole family is ended at once.
    QList<pid_t> family;
    const QHash<pid_t, pid_t> first = parentsOfAll();
    for (auto it = first.cbegin(); it != first.cend(); ++it)
        if (it.value() == self && runs(it.key(), tool) && ::kill(it.key(), SIGSTOP) == 0)
            family.append(it.key());
    if (family.isEmpty())
        return 0;
    for (;;) {
        const QHash<pid_t, pid_t> parents = parentsOfAll();
        QList<pid_t> found;
        for (auto it = parents.cbegin(); it != parents.cend(); ++it)
            if (family.contains(it.value()) && !family.contains(it.key()) && !found.contains(it.key()))
                found.append(it.key());
        if (found.isEmpty())
            break;
        for (pid_t pid : found) {
            ::kill(pid, SIGSTOP);
            family.append(pid);
        }
    }
    int signalled = 0;
    for (pid_t pid : family)
        if (::kill(pid, SIGKILL) == 0)
            ++signalled;
    return signalled;
}
