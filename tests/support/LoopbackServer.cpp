/*
 * Runs the test HTTP server. A worker object, moved onto a thread of its own, owns the listening
 * socket and every connection. It reads each request head, asks the owning LoopbackServer which
 * answer applies, logs the request and writes the answer. The owner's rules and log are shared
 * between the test thread and the server thread, guarded by one mutex, and the worker reaches them
 * only through answerFor, logRequest and markAnswered. The constructor blocks until the worker
 * listens, and the destructor blocks until the worker and its sockets are deleted on their own
 * thread.
 */
#include "LoopbackServer.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace {

// Text for the status line; a code not listed here, such as 418, is sent as "418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// Lives on the server's thread; owns the listening socket and the connections.
class LoopbackServerWorker : public QObject
{
public:
    explicit LoopbackServerWorker(LoopbackServer *owner) : m_owner(owner) {}

    // Port 0 lets the system pick a free ephemeral port, and 0 comes back on failure. Called on
    // the worker's thread so the QTcpServer, a child of the worker, lives there.
    quint16 listen()
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        // Several connections may be pending by the time the slot runs, so all of them are drained
        // in one call.
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                accept(socket);
        });
        return m_server->serverPort();
    }

private:
    // The buffer and the handled flag sit in shared pointers captured by the readyRead lambda, so
    // each connection keeps its own. Only the head up to the blank line is parsed; any body bytes
    // are read and dropped.
    void accept(QTcpSocket *socket)
    {
        // As a child of the worker, a socket still open when the worker is deleted (a stalled one,
        // say) is deleted with it.
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        auto handled = std::make_shared<bool>(false);
        // Frees the socket once the client hangs up or the answer's disconnectFromHost completes.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, handled] {
            buffer->append(socket->readAll());
            if (*handled)
                return;
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                // A head with no blank line after more than 1 << 20 = 1048576 bytes aborts the
                // connection instead of buffering without end.
                if (buffer->size() > 1 << 20)
                    socket->abort();
                return;
            }
            *handled = true;
            // The flag is set first, so bytes arriving later are appended but never start a second
            // answer.
            handle(socket, buffer->left(end));
        });
    }

    // For a first line "GET /a%20b?x=1 HTTP/1.1" this gives method "GET", target "/a%20b?x=1",
    // rawQuery "x=1" and path "/a b". Splitting on '\n' and trimming drops each '\r'. A header
    // line with no colon, or one that starts with a colon, is skipped.
    void handle(QTcpSocket *socket, const QByteArray &head)
    {
        LoopbackServer::Request request;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        const qsizetype q = request.target.indexOf('?');
        const QByteArray rawPath = q < 0 ? request.target : request.target.left(q);
        request.rawQuery = q < 0 ? QByteArray() : request.target.mid(q + 1);
        request.path = QUrl::fromPercentEncoding(rawPath);
        request.query = QUrlQuery(QString::fromLatin1(request.rawQuery));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        request.arrivedMs = LoopbackServer::clockMs();

        // With no rule matching, the answer is 404 with an empty body.
        const LoopbackServer::Response response =
            m_owner->answerFor(request).value_or(LoopbackServer::status(404));
        // Logged after the answer is chosen, so a handler never sees the request it is answering
        // in requests(). The index is kept so the answer time can be stamped on this entry.
        const int index = m_owner->logRequest(request);

        // A stalled connection is never written to; it lives until the client disconnects or the
        // worker is destroyed.
        if (response.stall)
            return;
        // During a delay the client may hang up and the socket be deleted; the guard then turns
        // send into a no-op.
        QPointer<QTcpSocket> guard(socket);
        auto send = [this, guard, response, index] {
            if (guard)
                respond(guard, response, index);
        };
        if (response.delayMs > 0)
            QTimer::singleShot(response.delayMs, socket, send);
        else
            send();
    }

    // Content-Length is announcedLength when it is 0 or more: with announcedLength 1000000 and a
    // 10-byte body, the client is promised 1000000 bytes but gets only 10.
    void respond(QTcpSocket *socket, const LoopbackServer::Response &response, int index)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                          + reasonPhrase(response.status) + "\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        if (response.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: "
                    + QByteArray::number(response.announcedLength >= 0 ? response.announcedLength
                                                                       : response.body.size())
                    + "\r\n";
        head += "Connection: close\r\n\r\n";

        // answeredMs is stamped only once the socket's write buffer is empty. If bytes remain,
        // finish waits on bytesWritten and removes that connection once the buffer has drained;
        // the shared pointer lets the lambda reach its own connection.
        auto finish = [this, socket, index] {
            auto markWhenFlushed = [this, socket, index] {
                if (socket->bytesToWrite() == 0) {
                    m_owner->markAnswered(index);
                    socket->disconnectFromHost();
                    return true;
                }
                return false;
            };
            if (!markWhenFlushed()) {
                auto once = std::make_shared<QMetaObject::Connection>();
                *once = QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                                         [markWhenFlushed, once](qint64) {
                                             if (markWhenFlushed())
                                                 QObject::disconnect(*once);
                                         });
            }
        };

        // The headers are flushed at once, then one body byte goes out per tick: a 3-byte body at
        // trickleMs 100 takes three ticks to send and a fourth to finish, about 400 ms. The timer
        // is a child of the socket, so it dies with it.
        if (response.trickleMs > 0 && !response.chunked) {
            socket->write(head);
            socket->flush();
            auto position = std::make_shared<qsizetype>(0);
            auto *timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket,
                             [socket, timer, position, body = response.body, finish] {
                                 if (*position >= body.size()) {
                                     timer->stop();
                                     finish();
                                     return;
                                 }
                                 socket->write(body.mid(*position, 1));
                                 socket->flush();
                                 ++*position;
                             });
            timer->start(response.trickleMs);
            return;
        }

        socket->write(head);
        if (response.chunked) {
            // Chunks of 64 KiB, each preceded by its size in lowercase hex: a 100000-byte body
            // goes as "10000" (65536 bytes), then "86a0" (34464 bytes), then the terminating "0"
            // chunk.
            constexpr qsizetype piece = 64 * 1024;
            for (qsizetype at = 0; at < response.body.size(); at += piece) {
                const QByteArray part = response.body.mid(at, piece);
                socket->write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
            }
            socket->write("0\r\n\r\n");
        } else {
            socket->write(response.body);
        }
        socket->flush();
        finish();
    }

    LoopbackServer *m_owner;
    QTcpServer *m_server = nullptr;
};

// Linear scan in the order sent; the first match wins, and no match gives a null array.
QByteArray LoopbackServer::Request::header(const QByteArray &name) const
{
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

QString LoopbackServer::Request::item(const QString &name) const
{
    if (!query.hasQueryItem(name))
        return {};
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// BlockingQueuedConnection runs listen() on the already started thread and waits for it, so m_port
// is set before the constructor returns.
LoopbackServer::LoopbackServer()
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("LoopbackServer"));
    m_worker = new LoopbackServerWorker(this);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    QMetaObject::invokeMethod(m_worker, [this] { m_port = m_worker->listen(); },
                              Qt::BlockingQueuedConnection);
    if (m_port == 0)
        qFatal("LoopbackServer: could not listen on 127.0.0.1");
}

// The worker and its sockets belong to the server thread, so they are deleted there, and only then
// is the thread told to quit and awaited.
LoopbackServer::~LoopbackServer()
{
    QMetaObject::invokeMethod(m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

quint16 LoopbackServer::port() const { return m_port; }

QString LoopbackServer::base(const QString &host) const
{
    return QStringLiteral("http://%1:%2").arg(host).arg(m_port);
}

QUrl LoopbackServer::url(const QString &path, const QString &host) const
{
    return QUrl(base(host) + path);
}

void LoopbackServer::on(const QString &path, const Response &response)
{
    QMutexLocker lock(&m_mutex);
    m_fixed.insert(path, response);
}

void LoopbackServer::enqueue(const QString &path, const QList<Response> &responses)
{
    QMutexLocker lock(&m_mutex);
    m_queues[path].append(responses);
}

void LoopbackServer::setHandler(Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_handler = std::move(handler);
}

void LoopbackServer::clearRules()
{
    QMutexLocker lock(&m_mutex);
    m_handler = {};
    m_fixed.clear();
    m_queues.clear();
}

QList<LoopbackServer::Request> LoopbackServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_log;
}

QList<LoopbackServer::Request> LoopbackServer::requests(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    QList<Request> out;
    for (const Request &r : m_log)
        if (r.path == path)
            out.append(r);
    return out;
}

int LoopbackServer::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_log.size());
}

// Built on requests(path), so it copies the matching entries under the lock before counting them.
int LoopbackServer::count(const QString &path) const { return int(requests(path).size()); }

void LoopbackServer::clearLog()
{
    QMutexLocker lock(&m_mutex);
    m_log.clear();
}

qint64 LoopbackServer::clockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The handler is copied under the lock and called without it, so a handler may call on(),
// requests() or count() without deadlocking on the non-recursive mutex.
std::optional<LoopbackServer::Response> LoopbackServer::answerFor(const Request &request)
{
    Handler handler;
    {
        QMutexLocker lock(&m_mutex);
        handler = m_handler;
    }
    if (handler)
        if (auto answer = handler(request))
            return answer;
    QMutexLocker lock(&m_mutex);
    auto queue = m_queues.find(request.path);
    // With [503, 503, ok] queued, successive requests get 503, 503, ok, ok, and so on: the last
    // answer is copied, never taken off.
    if (queue != m_queues.end() && !queue->isEmpty())
        return queue->size() > 1 ? queue->takeFirst() : queue->first();
    auto fixed = m_fixed.constFind(request.path);
    if (fixed != m_fixed.constEnd())
        return *fixed;
    return std::nullopt;
}

// Returns the new entry's index for markAnswered. After a clearLog the range check there drops an
// index that is now past the end.
int LoopbackServer::logRequest(const Request &request)
{
    QMutexLocker lock(&m_mutex);
    m_log.append(request);
    return int(m_log.size() - 1);
}

void LoopbackServer::markAnswered(int index)
{
    QMutexLocker lock(&m_mutex);
    if (index >= 0 && index < m_log.size())
        m_log[index].answeredMs = clockMs();
}

// The base for json, text and bytes, which each add a Content-Type header to it.
LoopbackServer::Response LoopbackServer::status(int code, const QByteArray &body)
{
    Response r;
    r.status = code;
    r.body = body;
    return r;
}

LoopbackServer::Response LoopbackServer::json(const QByteArray &body, int code)
{
    Response r = status(code, body);
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return r;
}

LoopbackServer::Response LoopbackServer::text(const QByteArray &body, int code)
{
    Response r = status(code, body);
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
    return r;
}

LoopbackServer::Response LoopbackServer::bytes(const QByteArray &body, const QByteArray &contentType)
{
    Response r = status(200, body);
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray(contentType)));
    return r;
}

// The location is sent as UTF-8 in a Location header with an empty body.
LoopbackServer::Response LoopbackServer::redirect(const QString &location, int code)
{
    Response r = status(code);
    r.headers.append(qMakePair(QByteArray("Location"), location.toUtf8()));
    return r;
}
