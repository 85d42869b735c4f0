#pragma once

#include <QByteArrayList>
#include <QString>

// A system library opened when it is first needed instead of with the
// program. Every library the program is linked to is loaded, with all that
// it needs in turn, before main() runs, and its symbols join the scope that
// each library loaded later (the window's platform and graphics drivers
// among them) is bound against: ffmpeg's libavformat alone brings about
// ninety libraries and Tesseract thirty more, which made the window's first
// frame half as slow again. Opened here, a library keeps its symbols to
// itself; it stays loaded until the process ends.
//
//     static LazyLibrary library(TUNELARCH_TESSERACT_SONAME);
//     library.bind(functions.create, "TessBaseAPICreate");
//     ...
//     functions.ready = library.complete();
//     functions.problem = library.problem();
//
// A library that cannot be opened, or lacks one function it is bound for, is
// never called into: its user tells, where the user meets it, what
// problem() says.
//
// The soname is the file name the linker records ("libtesseract.so.5"); the
// build finds it for the library the headers belong to (CMakeLists.txt).
class LazyLibrary {
public:
    explicit LazyLibrary(const char *soname);
    // A module of this program's own, `name` ("libtunelarch-playback.so"):
    // beside the executable (an installed application), or else at `built`,
    // where the build put it.
    struct Module {
        const char *name;
        const char *built;
    };
    explicit LazyLibrary(Module module);
    LazyLibrary(const LazyLibrary &) = delete;
    LazyLibrary &operator=(const LazyLibrary &) = delete;

    bool isLoaded() const { return m_handle != nullptr; }

    // The function `name` of the library or of one that it needs, or null
    // when there is none: for a function the caller can do without, which it
    // checks before every call. One the library is of no use without is
    // bound instead.
    template <typename Function>
    Function *function(const char *name) const
    {
        return reinterpret_cast<Function *>(symbol(name));
    }
    // Points `pointer` at the function `name`, noting it when there is none.
    template <typename Function>
    void bind(Function *&pointer, const char *name)
    {
        pointer = function<Function>(name);
        if (!pointer)
            m_missing.append(name);
    }
    // Whether the library is loaded and every function bound was found;
    // says which were not.
    bool complete() const;
    // Why the library cannot be used, as the end of a sentence for the user:
    // "libgio-2.0.so.0 is missing or cannot be loaded", or "... is of a
    // version this app cannot use (it lacks g_file_trash)". Empty when
    // complete().
    QString problem() const;

    // Test seam: a library made after this call for `name` (a soname, or a
    // module's name) opens the file `path` instead; an empty path ends that.
    // Not meant for application code.
    static void standInForTesting(const QByteArray &name, const QByteArray &path);

private:
    void *symbol(const char *name) const;

    void open();

    // What the library is called (its soname, or the module's name), and the
    // file opened for it.
    QByteArray m_name;
    QByteArray m_soname;
    void *m_handle = nullptr;
    QByteArrayList m_missing;
};
