#include "media/Libav.h"

extern "C" {
#include <libavutil/log.h>
}

#include "media/LazyLibrary.h"

const Libav &libav()
{
    static const Libav loaded = [] {
        static LazyLibrary library(TUNELARCH_LIBAVFORMAT_SONAME);
        Libav l;
        library.bind(l.findInputFormat, "av_find_input_format");
        library.bind(l.openInput, "avformat_open_input");
        library.bind(l.findStreamInfo, "avformat_find_stream_info");
        library.bind(l.closeInput, "avformat_close_input");
        library.bind(l.readFrame, "av_read_frame");
        library.bind(l.packetAlloc, "av_packet_alloc");
        library.bind(l.packetFree, "av_packet_free");
        library.bind(l.packetUnref, "av_packet_unref");
        library.bind(l.dictGet, "av_dict_get");
        decltype(av_log_set_level) *setLogLevel = nullptr;
        library.bind(setLogLevel, "av_log_set_level");
        l.ready = library.complete();
        // What ffmpeg says as it reads (a picture that does not decode, the
        // bytes it skips between frames) is no part of its reading.
        if (l.ready)
            setLogLevel(AV_LOG_QUIET);
        return l;
    }();
    return loaded;
}
