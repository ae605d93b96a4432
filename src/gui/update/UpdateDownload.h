#pragma once
// The update server's HTTP side: whether the server answers at all, copying a resource into a file
// in chunks of up to 2048 bytes, and fetching a small resource (the version file, a signature) into
// memory. Requests bypass every cache and follow redirects only within the same server (scheme,
// host and port). Every transfer has a size limit and a deadline for the whole of it. Each call
// waits in a local event loop, so the window stays responsive; Cancel ends the wait of the call in
// progress and makes later calls fail until ResetCancel. Thread: [main].

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace velotone {

// What one transfer may take: a body larger than MaxBytes fails as soon as it is announced or
// exceeded, and so does a transfer still running DeadlineMs after its request.
struct TTransferLimit {
    qint64 MaxBytes;
    int DeadlineMs;
};

class TUpdateHttp {
public:
    // StallTimeoutMs: a transfer that receives nothing for this long fails.
    explicit TUpdateHttp(int StallTimeoutMs = 30000);
    ~TUpdateHttp();
    TUpdateHttp(const TUpdateHttp&) = delete;
    TUpdateHttp& operator=(const TUpdateHttp&) = delete;

    // True when the server's response headers for Url arrive within WaitMs (any HTTP status).
    bool ServerReachable(const QUrl& Url, int WaitMs);

    // Copies the resource into Dest; true when a 2xx answer arrived whole with at least one byte.
    // A body that begins with "<!" (an HTML page such as an error page), an error, a failed read or
    // a short body leave Dest as it was (written through a temporary file that replaces it at the end).
    bool DownloadFile(const QUrl& Url, const QString& Dest, TTransferLimit Limit);

    // The whole body of a 2xx answer within Limit; nothing otherwise.
    std::optional<QByteArray> FetchSmall(const QUrl& Url, TTransferLimit Limit);

    void Cancel();
    void ResetCancel() { CancelRequested = false; }
    bool Cancelled() const { return CancelRequested; }

private:
    enum class TFetchEnd { Complete, Failed, Stopped, Cancelled };
    // Runs a GET and hands the body of a 2xx answer to OnChunk in pieces of up to 2048 bytes;
    // OnChunk returns false to stop the transfer.
    TFetchEnd Fetch(const QUrl& Url, TTransferLimit Limit,
        const std::function<bool(const char* Data, qint64 Size)>& OnChunk);
    QNetworkRequest Request(const QUrl& Url) const;

    std::unique_ptr<QNetworkAccessManager> Net;
    int StallTimeoutMs;
    bool CancelRequested = false;
    QPointer<QNetworkReply> Current;
    QEventLoop* CurrentLoop = nullptr;
};

} // namespace velotone
