#include "media/LazyLibrary.h"

#include "media/ProgramFiles.h"

#include <QtGlobal>

#include <dlfcn.h>

LazyLibrary::LazyLibrary(const char *soname) : m_soname(soname)
{
    open();
}

LazyLibrary::LazyLibrary(Module module) : m_soname(ProgramFiles::companion(module.name, module.built))
{
    if (m_soname.isEmpty())
        m_soname = module.name;
    open();
}

void LazyLibrary::open()
{
    m_handle = dlopen(m_soname.constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!m_handle)
        qWarning("Could not load %s: %s", m_soname.constData(), dlerror());
}

void *LazyLibrary::symbol(const char *name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

bool LazyLibrary::complete() const
{
    if (isLoaded() && !m_missing.isEmpty())
        qWarning("%s lacks %s", m_soname.constData(), m_missing.join(", ").constData());
    return isLoaded() && m_missing.isEmpty();
}
