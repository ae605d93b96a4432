// A small HTTP/1.1 server on 127.0.0.1 for the update tests.
#include "TestHttpServer.h"

#include <QTcpSocket>

namespace velotone::test {
namespace {

// Gives the reason phrase for the status line. Statuses the tests do not use get the generic
// "Status".
QByteArray Reason(int Status)
{
    switch (Status) {
    case 200:
        return "OK";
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
    // Port 0 lets the system choose a free port, and BaseUrl reads the chosen one back.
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

int TTestHttpServer::CountOf(const QString& Path) const
{
    int n = 0;
    for (const auto& r : Seen)
        n += r.Path == Path;
    return n;
}

void TTestHttpServer::OnConnection()
{
    while (QTcpSocket* socket = Server.nextPendingConnection()) {
        // Each socket deletes itself once its connection closes, from either side.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The buffer is shared by the lambda's copies, so a request that arrives over several
        // reads is put together in one place.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // Nothing is answered until the blank line that ends the headers has arrived. A body
            // sent with the request is never read.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Splitting on '\n' leaves a '\r' at the end of each line, and trimmed removes it
            // below.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            buffer->clear();
            TTestRequest request;
            // A request line such as "GET /x HTTP/1.1" splits on spaces, and its second word is
            // the path. A query string stays in the path, so it is part of the key looked up in
            // Responses.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.Path = QString::fromLatin1(first.value(1));
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // colon > 0 skips lines that have no name before a colon.
                if (colon > 0)
                    request.Headers.insert(
                        lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // The request is recorded before any answer, so a NoAnswer request still counts in
            // CountOf.
            Seen.append(request);

            TTestResponse response;
            if (Responses.contains(request.Path))
                response = Responses.value(request.Path);
            else
                response = { .Status = 404, .Body = "<!DOCTYPE html><html><body>Not Found</body></html>" };
            if (response.OnRequest)
                response.OnRequest();
            if (response.NoAnswer)
                return;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.Status) + " " + Reason(response.Status)
                + "\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                + QByteArray::number(response.Body.size()) + "\r\nConnection: close\r\n\r\n";
            // Content-Length has already announced the whole body, so a partial send looks like a
            // body cut short to the client.
            out += response.SendBytes < 0 ? response.Body : response.Body.left(response.SendBytes);
            socket->write(out);
            // With Stall the socket stays open after the partial body, so the client waits for
            // bytes that never come.
            if (!response.Stall)
                socket->disconnectFromHost();
        });
    }
}

} // namespace velotone::test
