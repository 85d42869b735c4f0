#include "media/LazyLibrary.h"

#include <QtGlobal>

#include <dlfcn.h>

LazyLibrary::LazyLibrary(const char *soname) : m_soname(soname)
{
    m_handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (!m_handle)
        qWarning("Could not load %s: %s", soname, dlerror());
}

void *LazyLibrary::symbol(const char *name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

bool LazyLibrary::complete() const
{
    if (isLoaded() && !m_missing.isEmpty())
        qWarning("%s lacks %s", m_soname, m_missing.join(", ").constData());
    return isLoaded() && m_missing.isEmpty();
}
