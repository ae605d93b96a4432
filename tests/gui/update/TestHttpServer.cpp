// A small HTTP/1.1 server on 127.0.0.1 for the update tests.
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace velotone::test {
namespace {

// Gives the reason phrase for the status line; a status without its own phrase gets a generic
// word, so any status a test sets still makes a well-formed line.
QByteArray Reason(int Status)
{
    switch (Status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

TTestHttpServer::TTestHttpServer()
{
    // Port 0 lets the system pick a free port, which BaseUrl reads back; without a listening
    // socket no update test can run, so a failure ends the run.
    if (!Server.listen(QHostAddress::LocalHost, 0))
        qFatal("test HTTP server: cannot listen on 127.0.0.1");
    connect(&Server, &QTcpServer::newConnection, this, &TTestHttpServer::OnConnection);
}

QString TTestHttpServer::BaseUrl() const
{
    return QString("http://127.0.0.1:%1").arg(Server.serverPort());
}

void TTestHttpServer::Set(const QString& Path, TTestResponse Response)
{
    Responses.insert(Path, std::move(Response));
}

// Counts the recorded requests for Path, repeats included; a request counts as soon as its headers
// arrive, even one that is never answered.
int TTestHttpServer::CountOf(const QString& Path) const
{
    int n = 0;
    for (const auto& r : Seen)
        n += r.Path == Path;
    return n;
}

void TTestHttpServer::OnConnection()
{
    // One newConnection signal can stand for several waiting clients, so the loop takes every
    // pending one.
    while (QTcpSocket* socket = Server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Each connection has its own buffer because a request can arrive over several readyRead
        // signals; bytes gather until the blank line that ends the headers, and any request body
        // is not read.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Lines are split on LF and trimming removes the CR left at each end, so "GET /a
            // HTTP/1.1" gives the path "/a".
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            buffer->clear();
            TTestRequest request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.Path = QString::fromLatin1(first.value(1));
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // colon > 0 skips lines that have no header name before a colon.
                if (colon > 0)
                    request.Headers.insert(
                        lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // The request is recorded before a response is chosen, so NoAnswer requests and
            // unknown paths appear in Requests and CountOf as well.
            Seen.append(request);

            TTestResponse response;
            if (Responses.contains(request.Path))
                response = Responses.value(request.Path);
            else
                response = { .Status = 404, .Body = "<!DOCTYPE html><html><body>Not Found</body></html>" };
            // OnRequest runs before the NoAnswer check, so a hook fires even for a request that
            // gets no answer.
            if (response.OnRequest)
                response.OnRequest();
            if (response.NoAnswer)
                return;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.Status) + " " + Reason(response.Status)
                + "\r\nContent-Type: application/octet-stream\r\n";
            if (!response.Location.isEmpty())
                out += "Location: " + response.Location + "\r\n";
            // A streamed answer has no Content-Length, and with "Connection: close" the client can
            // find its end only when the server closes.
            if (response.StreamBytes == 0)
                out += "Content-Length: " + QByteArray::number(response.Body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n";
            // A trickled answer sends its headers at once and then the whole Body one byte per
            // tick; SendBytes and StreamBytes play no part here.
            if (response.TrickleMs > 0) {
                socket->write(out);
                TrickleTo(socket, response.Body, response.TrickleMs, response.TrickleLimitMs);
                return;
            }
            // SendBytes can cut the body below the length the header announced, for example 1500
            // bytes of a 3000-byte body.
            out += response.SendBytes < 0 ? response.Body : response.Body.left(response.SendBytes);
            socket->write(out);
            if (response.StreamBytes > 0) {
                StreamTo(socket, response.StreamBytes);
                return;
            }
            // A stalling answer leaves the connection open, so only the client can end the
            // transfer.
            if (!response.Stall)
                socket->disconnectFromHost();
        });
    }
}

void TTestHttpServer::StreamTo(QTcpSocket* Socket, qint64 Left)
{
    // The remaining count is shared by the feeding lambda and the disconnect handler, which uses
    // it to tell a finished stream from one the client cut off.
    auto left = std::make_shared<qint64>(Left);
    auto feed = [this, Socket, left] {
        static const QByteArray Piece(64 * 1024, 'z');
        // Writes 64 KB pieces while less than 256 KB is still queued in the socket, then waits for
        // bytesWritten to call again, which keeps memory bounded however large Left is. 64 MB
        // takes 1024 pieces, and Streamed counts only the bytes actually handed to the socket.
        while (*left > 0 && Socket->bytesToWrite() < 256 * 1024
            && Socket->state() == QAbstractSocket::ConnectedState) {
            const qint64 n = std::min<qint64>(*left, Piece.size());
            Socket->write(Piece.constData(), n);
            *left -= n;
            Streamed += n;
        }
        if (*left == 0)
            Socket->disconnectFromHost();
    };
    connect(Socket, &QTcpSocket::bytesWritten, this, feed);
    connect(Socket, &QTcpSocket::disconnected, this, [this, left] {
        // The client closed while bytes were still to come, which counts as a hang-up.
        if (*left > 0)
            ++HangUps;
    });
    // The first call starts the flow; every later call comes from bytesWritten.
    feed();
}

void TTestHttpServer::TrickleTo(QTcpSocket* Socket, QByteArray Left, int StepMs, int LimitMs)
{
    // The timer is a child of the socket and its slot runs in the socket's context, so both end
    // when the socket is destroyed.
    auto* timer = new QTimer(Socket);
    auto left = std::make_shared<QByteArray>(std::move(Left));
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    connect(Socket, &QTcpSocket::disconnected, this, [this, left] {
        if (!left->isEmpty())
            ++HangUps;
    });
    connect(timer, &QTimer::timeout, Socket, [this, Socket, timer, left, since, LimitMs] {
        // The server ends a trickle when the body is used up or LimitMs has passed; at 50 ms a
        // byte with the default limit of 20000 ms, that is about 400 bytes at most.
        if (left->isEmpty() || since->elapsed() > LimitMs) {
            left->clear(); // the server's own end is no hang-up of the client
            timer->stop();
            Socket->disconnectFromHost();
            return;
        }
        Socket->write(left->left(1));
        left->remove(0, 1);
        ++Streamed;
    });
    timer->start(StepMs);
}

} // namespace velotone::test
