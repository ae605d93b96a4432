#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the update tests. It runs in the test's own thread (the
// code under test waits in local event loops, which serve it too) and answers each path with a
// response the test sets: a status and a body, a body cut short, a stall, or no answer at all.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>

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

private:
    void OnConnection();

    QTcpServer Server;
    QHash<QString, TTestResponse> Responses;
    QList<TTestRequest> Seen;
};

} // namespace velotone::test
