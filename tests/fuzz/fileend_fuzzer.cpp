// libFuzzer target: the end-tag handling of a save under arbitrary bytes
// before, inside and after a real encoder's audio (see FileEndCheck.h). Built
// apart from the app, with clang and its sanitizers (CMakeLists.txt here);
// its corpus is replayed in every test run by media_fileendcorpus.

#include "FileEndCheck.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    if (!FileEndCheck::prepare()) {
        std::fprintf(stderr, "cannot make the encoders' audio (ffmpeg and ffprobe on PATH?)\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString failure = FileEndCheck::check(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        std::abort();
    }
    return 0;
}
