/*
 * Opens a library with dlopen when it is constructed, first checking a mutex-guarded table of
 * substitute files keyed by the library's name. Symbol lookups, the list of missing functions and
 * the text returned by problem() all read the handle and name that open fixes there.
 */
#include "media/LazyLibrary.h"

#include "media/ProgramFiles.h"

#include <QHash>
#include <QMutex>
#include <QtGlobal>

#include <dlfcn.h>

#include <optional>

namespace {

// Guards the substitute table, so that a lookup and a registration never run at once.
QMutex standInLock;
// Name → the file opened in its place (standInForTesting).
QHash<QByteArray, QByteArray> &standIns()
{
    // A function-local static, so the table exists before any static LazyLibrary built during
    // start-up looks it up.
    static QHash<QByteArray, QByteArray> files;
    return files;
}

std::optional<QByteArray> standInFor(const QByteArray &name)
{
    const QMutexLocker locker(&standInLock);
    const auto it = standIns().constFind(name);
    if (it == standIns().cend())
        return std::nullopt;
    return *it;
}

} // namespace

LazyLibrary::LazyLibrary(const char *soname) : m_name(soname), m_soname(soname)
{
    open();
}

LazyLibrary::LazyLibrary(Module module)
    : m_name(module.name), m_soname(ProgramFiles::companion(module.name, module.built))
{
    // When companion gives nothing, the bare module name goes to dlopen, which then searches the
    // system's library path.
    if (m_soname.isEmpty())
        m_soname = module.name;
    open();
}

void LazyLibrary::open()
{
    // The substitute is looked up by m_name, not by the file companion picked. Because open runs
    // only from the constructors, a substitute registered after construction has no effect on that
    // library.
    if (const std::optional<QByteArray> standIn = standInFor(m_name))
        m_soname = *standIn;
    m_handle = dlopen(m_soname.constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!m_handle)
        qWarning("Could not load %s: %s", m_soname.constData(), dlerror());
}

void *LazyLibrary::symbol(const char *name) const
{
    // With no handle, every lookup yields null, so each bind on an unloaded library also lands in
    // m_missing.
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

bool LazyLibrary::complete() const
{
    if (isLoaded() && !m_missing.isEmpty())
        qWarning("%s lacks %s", m_soname.constData(), m_missing.join(", ").constData());
    return isLoaded() && m_missing.isEmpty();
}

QString LazyLibrary::problem() const
{
    const QString name = QString::fromUtf8(m_name);
    if (!isLoaded())
        return name + QStringLiteral(" is missing or cannot be loaded");
    if (!m_missing.isEmpty())
        return name + QStringLiteral(" is of a version this app cannot use (it lacks ")
            + QString::fromUtf8(m_missing.join(", ")) + QLatin1Char(')');
    return {};
}

void LazyLibrary::standInForTesting(const QByteArray &name, const QByteArray &path)
{
    const QMutexLocker locker(&standInLock);
    if (path.isEmpty())
        standIns().remove(name);
    else
        standIns().insert(name, path);
}
