#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the update tests. It runs in the test's own thread (the
// code under test waits in local event loops, which serve it too) and answers each path with a
// response the test sets: a status and a body, a body cut short, a stall, no answer at all, a
// redirect, a body that streams on and on, or one that trickles in a byte at a time. Whatever
// streams or trickles stops by itself after a bound, so a client that never gives up still ends.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

namespace velotone::test {

struct TTestResponse {
    int Status = 200;
    QByteArray Body;
    // Bytes of Body actually sent (-1: all); Content-Length still announces the whole body.
    qsizetype SendBytes = -1;
    // Keep the connection open after sending instead of closing it.
    bool Stall = false;
    // Read the request and never answer.
    bool NoAnswer = false;
    // Runs when the request has arrived, before the answer goes out.
    std::function<void()> OnRequest;
    // "Location" for a redirect status (301, 302, 307).
    QByteArray Location;
    // After Body (and without Content-Length): filler bytes in 64 KB pieces, up to this many in all.
    qint64 StreamBytes = 0;
    // Body goes out one byte per TrickleMs; the server gives up after TrickleLimitMs.
    int TrickleMs = 0;
    int TrickleLimitMs = 20000;
};

struct TTestRequest {
    QString Path;
    QHash<QByteArray, QByteArray> Headers; // names in lower case
};

class TTestHttpServer final : public QObject {
public:
    TTestHttpServer();
    // "http://127.0.0.1:<port>"
    QString BaseUrl() const;
    void Set(const QString& Path, TTestResponse Response);
    // Paths without a response get a 404 error page that begins with "<!DOCTYPE".
    const QList<TTestRequest>& Requests() const { return Seen; }
    int CountOf(const QString& Path) const;
    // Bytes of streamed or trickled bodies that went out, and how many of those answers the
    // client cut off before the server had sent all.
    qint64 BytesStreamed() const { return Streamed; }
    int ClientHangUps() const { return HangUps; }

private:
    void OnConnection();
    void StreamTo(QTcpSocket* Socket, qint64 Left);
    void TrickleTo(QTcpSocket* Socket, QByteArray Left, int StepMs, int LimitMs);

    QTcpServer Server;
    QHash<QString, TTestResponse> Responses;
    QList<TTestRequest> Seen;
    qint64 Streamed = 0;
    int HangUps = 0;
};

} // namespace velotone::test
