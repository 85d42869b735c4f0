#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <memory>

class QThread;
class LoopbackServerWorker;

// A small HTTP/1.1 server on 127.0.0.1 for tests, shaped like whatever web
// service the test stands in for. It listens on an ephemeral port and runs on
// its own thread, so a test may make blocking requests (libcurl) from the test
// thread while the server answers. Every connection carries one request and
// is closed after the answer ("Connection: close").
//
//     LoopbackServer server;
//     server.on("/ws/2/recording/", LoopbackServer::json(R"({"recordings":[]})"));
//     server.enqueue("/busy", {LoopbackServer::status(503), LoopbackServer::status(503),
//                              LoopbackServer::text("ok")});
//     ... request server.url("/busy") ...
//     QCOMPARE(server.count("/busy"), 3);
//     server.requests()[0].header("User-Agent");
//
// Host names: every name under ".localhost" (for example
// "musicbrainz.org.localhost") reaches 127.0.0.1 through libcurl without DNS;
// url() and base() take such a host so tests can keep the real host names
// inside the address.
//
// Which answer a request gets, first rule that applies:
//   1. the handler set with setHandler(), when it returns an answer;
//   2. the queue of the request's path (enqueue()): its first answer is taken
//      off, except that the last one stays and answers every later request;
//   3. the answer set with on() for the path;
//   4. 404 with an empty body.
// The path compared is the decoded path without the query.
class LoopbackServer
{
public:
    struct Response {
        int status = 200;
        QByteArray body;
        // Extra header lines; Content-Length and Connection are always sent.
        QList<QPair<QByteArray, QByteArray>> headers;
        // Wait this long after the request arrived before answering at all.
        int delayMs = 0;
        // Never answer: the connection stays open and silent until the client
        // gives up (or the server is destroyed).
        bool stall = false;
        // When above 0: send the headers at once, then one body byte every
        // trickleMs milliseconds (the transfer is slow but never idle).
        int trickleMs = 0;
        // Announce this Content-Length instead of the body's size (to test a
        // client that must stop early on a large announced size); -1 = size of body.
        qint64 announcedLength = -1;
        // Send the headers as "Transfer-Encoding: chunked" without any length.
        bool chunked = false;
    };

    struct Request {
        QByteArray method;
        QString path;          // decoded path, no query
        QByteArray target;     // the request target exactly as sent (path and encoded query)
        QByteArray rawQuery;   // the encoded query, without "?"
        QUrlQuery query;       // the query, for reading items
        QList<QPair<QByteArray, QByteArray>> headers; // in the order sent, names as sent
        qint64 arrivedMs = 0;  // steady clock (clockMs()) when the request was complete
        qint64 answeredMs = 0; // when the last byte of the answer was written (0: never answered)

        // The value of the first header with this name (case-insensitive), or a null array.
        QByteArray header(const QByteArray &name) const;
        // The decoded value of a query item, or a null string.
        QString item(const QString &name) const;
    };

    using Handler = std::function<std::optional<Response>(const Request &)>;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    quint16 port() const;
    // "http://" + host + ":" + port, no trailing slash.
    QString base(const QString &host = QStringLiteral("127.0.0.1")) const;
    // base(host) + path; path must begin with "/" and may carry a query.
    QUrl url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const;

    // Rules (thread-safe; may be changed while requests run).
    void on(const QString &path, const Response &response);
    void enqueue(const QString &path, const QList<Response> &responses);
    // Called on the server's thread for every request; return std::nullopt
    // to fall through to the other rules.
    void setHandler(Handler handler);
    void clearRules();

    // The log of every request, in order of arrival.
    QList<Request> requests() const;
    QList<Request> requests(const QString &path) const;
    int count() const;
    int count(const QString &path) const;
    void clearLog();

    // Milliseconds of a steady clock shared by all servers in the process;
    // compare with arrivedMs / answeredMs.
    static qint64 clockMs();

    // Building answers.
    static Response status(int code, const QByteArray &body = {});
    static Response json(const QByteArray &body, int code = 200);
    static Response text(const QByteArray &body, int code = 200);
    static Response bytes(const QByteArray &body, const QByteArray &contentType = "image/jpeg");
    static Response redirect(const QString &location, int code = 302);

private:
    friend class LoopbackServerWorker;
    std::optional<Response> answerFor(const Request &request);
    int logRequest(const Request &request);
    void markAnswered(int index);

    mutable QMutex m_mutex;
    Handler m_handler;
    QHash<QString, Response> m_fixed;
    QHash<QString, QList<Response>> m_queues;
    QList<Request> m_log;

    QThread *m_thread = nullptr;
    LoopbackServerWorker *m_worker = nullptr;
    quint16 m_port = 0;
};
