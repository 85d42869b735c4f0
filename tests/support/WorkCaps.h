#pragma once

// How long a test waits for work before it gives up, derived from the work:
// the tool starts, requests, page loads and pauses it takes.
//
//     QVERIFY(finished.wait(WorkCaps::toolStarts(2 * perFile).requests(3).ms()));
//     QTRY_COMPARE_WITH_TIMEOUT(rows.size(), 1, WorkCaps::toolStarts(6).ms());
//
// A wait ends as soon as its condition holds, so the cap costs nothing while
// a test passes: it only decides how long a broken test takes to say so. The
// figures are those of a machine that runs other work beside the tests (loads
// of 15 to 27 on 8 cores, where a process start takes 2 s and more), not of a
// quiet one. Parallel work (the audit's queue, several requests at once) is
// still counted one after another.
//
// A QTRY_..._WITH_TIMEOUT that fails waits as long again to report when its
// condition would have held; for the largest caps a QTest::qWaitFor does
// not. The CTest time-out of a test binary (tests/CMakeLists.txt, 900 s)
// stays the last resort above them.
namespace WorkCaps {

// Every wait's allowance for the test's own start of the work: threads to be
// scheduled, the event loop to come round, the model to answer.
inline constexpr int baseMs = 20000;
// One start of a program (ffmpeg, ffprobe, yt-dlp, a command of a stand-in
// script, the application or its guard), or its end once it is told to stop.
inline constexpr int toolStartMs = 3000;
// One request to a loopback server, its answer read.
inline constexpr int requestMs = 2000;
// One page loaded and laid out by the web engine.
inline constexpr int pageLoadMs = 15000;
// The local audit of one file: the tools that read its tags, its picture,
// its length and its stream's details.
inline constexpr int toolStartsPerAuditedFile = 4;
// The rewrite of one file when changes are applied: ffmpeg, or a stand-in
// script, its commands and the ffmpeg it runs.
inline constexpr int toolStartsPerSavedFile = 4;
// The finishing of one downloaded file: its probes, the rewrite and the
// probes that check it, and the catalogue searches for its tags.
inline constexpr int toolStartsPerFinishedDownload = 12;
inline constexpr int requestsPerFinishedDownload = 12;

class Work {
public:
    constexpr Work toolStarts(int n) const { return with(n * toolStartMs); }
    constexpr Work auditedFiles(int n) const { return toolStarts(n * toolStartsPerAuditedFile); }
    constexpr Work savedFiles(int n) const { return toolStarts(n * toolStartsPerSavedFile); }
    constexpr Work finishedDownloads(int n) const
    {
        return toolStarts(n * toolStartsPerFinishedDownload).requests(n * requestsPerFinishedDownload);
    }
    constexpr Work requests(int n) const { return with(n * requestMs); }
    constexpr Work pageLoads(int n) const { return with(n * pageLoadMs); }
    // Time the work spends waiting by design (a service's pacing, a stand-in's
    // sleep, audio played in real time): counted twice over.
    constexpr Work pausesMs(int ms) const { return with(2 * ms); }
    constexpr int ms() const { return baseMs + m_ms; }

private:
    constexpr Work with(int ms) const
    {
        Work w = *this;
        w.m_ms += ms;
        return w;
    }
    int m_ms = 0;
};

constexpr Work toolStarts(int n) { return Work().toolStarts(n); }
constexpr Work auditedFiles(int n) { return Work().auditedFiles(n); }
constexpr Work savedFiles(int n) { return Work().savedFiles(n); }
constexpr Work finishedDownloads(int n) { return Work().finishedDownloads(n); }
constexpr Work requests(int n) { return Work().requests(n); }
constexpr Work pageLoads(int n) { return Work().pageLoads(n); }
constexpr Work pausesMs(int ms) { return Work().pausesMs(ms); }
// In-process work only: threads and the event loop.
constexpr int inProcessMs() { return Work().ms(); }

} // namespace WorkCaps
