#pragma once

#include <QByteArrayList>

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
    // when there is none.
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

private:
    void *symbol(const char *name) const;

    void open();

    QByteArray m_soname;
    void *m_handle = nullptr;
    QByteArrayList m_missing;
};
