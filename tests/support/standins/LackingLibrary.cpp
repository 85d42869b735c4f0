// A stand-in for each library and module the application opens at first use
// (media/LazyLibrary.h), for the tests of what the application does where one
// lacks what it needs. It holds the functions the application looks up in
// each, but one of every library's (the web-view module's only one among
// them), and each function it holds ends the process at once: a test sees
// any call into a library the application should have left alone.

#include <cstdlib>

#define STAND_IN(name) \
    extern "C" __attribute__((visibility("default"))) void name() { std::abort(); }

// GIO, without g_file_trash.
STAND_IN(g_vfs_get_local)
STAND_IN(g_vfs_get_file_for_path)
STAND_IN(g_io_error_quark)
STAND_IN(g_clear_error)
STAND_IN(g_object_unref)

// libcurl, without curl_global_init.
STAND_IN(curl_easy_init)
STAND_IN(curl_easy_setopt)
STAND_IN(curl_easy_getinfo)
STAND_IN(curl_easy_cleanup)
STAND_IN(curl_easy_strerror)
STAND_IN(curl_multi_init)
STAND_IN(curl_multi_add_handle)
STAND_IN(curl_multi_remove_handle)
STAND_IN(curl_multi_perform)
STAND_IN(curl_multi_poll)
STAND_IN(curl_multi_info_read)
STAND_IN(curl_multi_cleanup)
STAND_IN(curl_slist_append)
STAND_IN(curl_slist_free_all)

// Tesseract, without TessBaseAPIRecognize; and OpenMP's setting, which the
// application looks up beside it.
STAND_IN(TessBaseAPICreate)
STAND_IN(TessBaseAPIDelete)
STAND_IN(TessBaseAPISetVariable)
STAND_IN(TessBaseAPIInit2)
STAND_IN(TessBaseAPISetPageSegMode)
STAND_IN(TessBaseAPISetImage)
STAND_IN(TessBaseAPISetSourceResolution)
STAND_IN(TessBaseAPIGetIterator)
STAND_IN(TessResultIteratorGetUTF8Text)
STAND_IN(TessResultIteratorNext)
STAND_IN(TessResultIteratorDelete)
STAND_IN(TessDeleteText)
STAND_IN(TessBaseAPIClear)
STAND_IN(TessBaseAPIEnd)
STAND_IN(omp_set_max_active_levels)

// libavformat, without av_dict_get.
STAND_IN(avformat_open_input)
STAND_IN(avformat_find_stream_info)
STAND_IN(avformat_close_input)
STAND_IN(av_log_set_level)

// The playback module, without tunelarchHasSoundOutput.
STAND_IN(tunelarchMakePlaybackPlayer)

// The web-view module's one function, tunelarchMakeWebView, is left out.
