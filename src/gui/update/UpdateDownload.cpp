// The update server's HTTP side: reachability, downloads into files, small fetches into memory.
#include "gui/update/UpdateDownload.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

#include "common/Log.h"

namespace velotone {
namespace {

// The desktop's proxy settings (http_proxy, https_proxy, no_proxy), for this manager only.
class TSystemProxyFactory final : public QNetworkProxyFactory {
public:
    // Answers each query with the platform's proxy list for that URL.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& Query) override
    {
        return systemProxyForQuery(Query);
    }
};

// The hourglass while a download runs.
class TWaitCursor {
public:
    // Shown is true only under a QGuiApplication; under a plain QCoreApplication no cursor is set,
    // and so the destructor restores nothing.
    TWaitCursor()
        : Shown(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    {
        if (Shown)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~TWaitCursor()
    {
        if (Shown)
            QGuiApplication::restoreOverrideCursor();
    }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    bool Shown;
};

// 64 KiB: the most a reply buffers ahead of the reads.
constexpr qint64 ReadBufferBytes = 64 * 1024;

// Disconnecting first keeps the finished signal that abort emits from reaching the handlers of a
// call that is returning; abort then ends the transfer before the reply is deleted.
struct TReplyDeleter {
    void operator()(QNetworkReply* Reply) const
    {
        Reply->disconnect();
        Reply->abort();
        delete Reply;
    }
};
using TReplyPtr = std::unique_ptr<QNetworkReply, TReplyDeleter>;

// 0 until the response headers have arrived, and also for failures with no HTTP answer, such as a
// refused connection.
int HttpStatus(const QNetworkReply& Reply)
{
    const QVariant status = Reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

bool Is2xx(int Status)
{
    return Status >= 200 && Status <= 299;
}

std::string Text(const QString& S)
{
    return S.toStdString();
}

} // namespace

TUpdateHttp::TUpdateHttp(int StallTimeoutMs)
    : Net(std::make_unique<QNetworkAccessManager>())
    , StallTimeoutMs(StallTimeoutMs)
{
    Net->setProxyFactory(new TSystemProxyFactory); // the manager owns it
    Net->setCache(nullptr);
}

TUpdateHttp::~TUpdateHttp() = default;

QNetworkRequest TUpdateHttp::Request(const QUrl& Url) const
{
    QNetworkRequest request(Url);
    // Always from the network and never saved; the no-cache headers ask proxies on the way not to
    // answer from their own caches either.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    // The body as stored: byte counts match Content-Length, and the installer's signature covers
    // exactly what arrives.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setHeader(
        QNetworkRequest::UserAgentHeader, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // A transfer fails when no bytes move for StallTimeoutMs; the deadline for the whole transfer
    // is separate and is kept in Fetch.
    request.setTransferTimeout(StallTimeoutMs);
    // A redirect to another server would let whoever answers first choose where we download from.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    return request;
}

// The flag is set first, so the caller sees it when it resumes after loop.exec; Current is a
// QPointer, so a reply that has already been deleted is null and is skipped.
void TUpdateHttp::Cancel()
{
    CancelRequested = true;
    if (Current)
        Current->abort();
    if (CurrentLoop)
        CurrentLoop->quit();
}

// Waits only for the status line and headers, so a 404 or a 500 still counts as reachable; the
// body of the GET is never read and is dropped with the reply.
bool TUpdateHttp::ServerReachable(const QUrl& Url, int WaitMs)
{
    if (CancelRequested)
        return false;
    QEventLoop loop;
    TReplyPtr reply(Net->get(Request(Url)));
    reply->setReadBufferSize(ReadBufferBytes); // the body is not read here
    bool headers = false;
    auto answered = [&] {
        // The wait ends on the first signal that finds a status code.
        if (HttpStatus(*reply) != 0) {
            headers = true;
            loop.quit();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, answered);
    // A connection that fails without any answer still ends the wait here, with headers left
    // false.
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, [&] {
        answered();
        loop.quit();
    });
    QTimer::singleShot(WaitMs, &loop, &QEventLoop::quit);
    // Current and CurrentLoop let Cancel reach this wait; both are cleared before the loop goes
    // out of scope.
    Current = reply.get();
    CurrentLoop = &loop;
    loop.exec();
    CurrentLoop = nullptr;
    Current = nullptr;
    if (!headers)
        LogFmt("Update server not reachable: %s (%s)", Text(Url.toString()).c_str(),
            Text(reply->errorString()).c_str());
    // A server that answered just as Cancel was called still counts as not reached.
    return headers && !CancelRequested;
}

// OnChunk sees only bytes of a 2xx answer, and never more than Limit.MaxBytes of them in all.
TUpdateHttp::TFetchEnd TUpdateHttp::Fetch(
    const QUrl& Url, TTransferLimit Limit, const std::function<bool(const char* Data, qint64 Size)>& OnChunk)
{
    if (CancelRequested)
        return TFetchEnd::Cancelled;
    QEventLoop loop;
    TReplyPtr reply(Net->get(Request(Url)));
    // The network side reads ahead of us only this far: however fast the server sends, no more
    // than this waits in memory while the limit is checked.
    reply->setReadBufferSize(ReadBufferBytes);
    // stopped marks an end that this call chose: a limit, the deadline, or OnChunk returning
    // false.
    bool stopped = false;
    qint64 received = 0;
    const std::string url = Text(Url.toString());
    auto refuse = [&](const char* Why, long long Bytes) {
        LogFmt("Download of %s refused: %s (%lld bytes, at most %lld allowed)", url.c_str(), Why, Bytes,
            static_cast<long long>(Limit.MaxBytes));
        stopped = true;
        reply->abort();
        loop.quit();
    };
    // Called on each readyRead and once more after the loop, for bytes still buffered.
    auto drain = [&] {
        // Only the body of a success counts; an error page is never handed on.
        if (stopped || !Is2xx(HttpStatus(*reply)))
            return;
        char chunk[2048];
        while (reply->bytesAvailable() > 0) {
            const qint64 n = reply->read(chunk, sizeof chunk);
            if (n <= 0)
                break;
            received += n;
            // The chunk that crosses the limit is not handed on: with MaxBytes 4096 and full
            // chunks, received reaches 6144 on the third chunk, which is refused, so OnChunk has
            // seen 4096 bytes.
            if (received > Limit.MaxBytes) {
                refuse("too large", received);
                return;
            }
            // No log here: the caller knows why it stopped and logs that itself.
            if (!OnChunk(chunk, n)) {
                stopped = true;
                reply->abort();
                return;
            }
        }
    };
    // A body announced larger than the limit is not even started.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!stopped && Is2xx(HttpStatus(*reply)) && length.isValid() && length.toLongLong() > Limit.MaxBytes)
            refuse("announced too large", length.toLongLong());
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // However slowly the bytes come, the transfer as a whole ends by the deadline.
    QTimer::singleShot(Limit.DeadlineMs, &loop, [&] {
        if (stopped)
            return;
        LogFmt("Download of %s abandoned: not complete after %d ms", url.c_str(), Limit.DeadlineMs);
        stopped = true;
        reply->abort();
        loop.quit();
    });
    Current = reply.get();
    CurrentLoop = &loop;
    // A reply that has already finished would not signal finished again, and the loop would then
    // wait until the deadline.
    if (!reply->isFinished())
        loop.exec();
    CurrentLoop = nullptr;
    Current = nullptr;
    // Bytes still buffered when finished ended the wait, or when the reply finished before the
    // loop ran, are handed on here.
    if (!CancelRequested && !stopped && reply->error() == QNetworkReply::NoError)
        drain();

    if (CancelRequested)
        return TFetchEnd::Cancelled;
    if (stopped)
        return TFetchEnd::Stopped;
    const int status = HttpStatus(*reply);
    if (reply->error() != QNetworkReply::NoError || !Is2xx(status)) {
        LogFmt("Download of %s failed: HTTP %d, %s", Text(Url.toString()).c_str(), status,
            Text(reply->errorString()).c_str());
        return TFetchEnd::Failed;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A body cut short, say 900 bytes received of 1000 announced, is Failed even though the status
    // was 2xx.
    if (length.isValid() && length.toLongLong() != received) {
        LogFmt("Download of %s failed: %lld of %lld bytes", Text(Url.toString()).c_str(),
            static_cast<long long>(received), length.toLongLong());
        return TFetchEnd::Failed;
    }
    return TFetchEnd::Complete;
}

// QSaveFile writes to a temporary file, and only commit replaces Dest with it.
bool TUpdateHttp::DownloadFile(const QUrl& Url, const QString& Dest, TTransferLimit Limit)
{
    TWaitCursor cursor;
    QSaveFile out(Dest);
    if (!out.open(QIODevice::WriteOnly)) {
        LogFmt("Download: cannot write %s (%s)", Text(Dest).c_str(), Text(out.errorString()).c_str());
        return false;
    }
    qint64 total = 0;
    QByteArray head;
    bool htmlPage = false;
    bool writeFailed = false;
    // The two bytes may come in different chunks, so head keeps collecting until it has two.
    const TFetchEnd end = Fetch(Url, Limit, [&](const char* Data, qint64 Size) {
        // The first two bytes of the body tell an HTML page ("<!DOCTYPE", "<!--") from the file.
        if (head.size() < 2) {
            // Takes at most the bytes still missing: a 1-byte first chunk adds 1, and the next
            // chunk adds 1 more before the test runs again.
            head.append(Data, std::min<qint64>(Size, 2 - head.size()));
            if (head == "<!") {
                htmlPage = true;
                return false;
            }
        }
        if (out.write(Data, Size) != Size) {
            writeFailed = true;
            return false;
        }
        total += Size;
        return true;
    });
    if (htmlPage)
        LogFmt("Download of %s refused: an HTML page", Text(Url.toString()).c_str());
    if (writeFailed)
        LogFmt("Download: writing %s failed (%s)", Text(Dest).c_str(), Text(out.errorString()).c_str());
    // An empty 2xx body leaves total at 0 and fails here, even though Fetch calls it Complete.
    if (end != TFetchEnd::Complete || total == 0) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        LogFmt("Download: cannot save %s (%s)", Text(Dest).c_str(), Text(out.errorString()).c_str());
        return false;
    }
    return true;
}

// body never grows past Limit.MaxBytes, because Fetch refuses the chunk that would cross it; an
// empty 2xx body comes back as an empty array.
std::optional<QByteArray> TUpdateHttp::FetchSmall(const QUrl& Url, TTransferLimit Limit)
{
    QByteArray body;
    const TFetchEnd end = Fetch(Url, Limit, [&](const char* Data, qint64 Size) {
        body.append(Data, Size);
        return true;
    });
    if (end != TFetchEnd::Complete)
        return std::nullopt;
    return body;
}

} // namespace velotone
