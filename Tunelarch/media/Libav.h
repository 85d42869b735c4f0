#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

// ffmpeg's libavformat, as the app's own readings of a file use it (the
// tags ffmpeg reads for a save's check, the audio packets its demuxer hands
// over): loaded when a reading first needs it (media/LazyLibrary.h), once for
// all of them.
struct Libav {
    decltype(av_find_input_format) *findInputFormat = nullptr;
    decltype(avformat_open_input) *openInput = nullptr;
    decltype(avformat_find_stream_info) *findStreamInfo = nullptr;
    decltype(avformat_close_input) *closeInput = nullptr;
    decltype(av_read_frame) *readFrame = nullptr;
    decltype(av_packet_alloc) *packetAlloc = nullptr;
    decltype(av_packet_free) *packetFree = nullptr;
    decltype(av_packet_unref) *packetUnref = nullptr;
    decltype(av_dict_get) *dictGet = nullptr;
    // Whether the library is there with every function above; none is
    // called otherwise.
    bool ready = false;
};

const Libav &libav();
