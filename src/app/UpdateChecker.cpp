/*
 * Polls a manifest on the maker's site and remembers the release it names only while that build is
 * newer than the local one. The timer and the interactive check both go through check(), which
 * leaves the transfer to fetch() and gets back a decoded manifest or nothing. Replies arrive later
 * from the event loop, so the callbacks hold a QPointer and test it before they touch the checker.
 */
#include "app/UpdateChecker.h"

#include "app/MakerSite.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace halvora::app {

UpdateChecker::UpdateChecker(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {
    // No disk cache is installed and none may be: every check must reach the site.
    m_network.setCache(nullptr);
    m_timer.setInterval(m_options.checkInterval);
    connect(&m_timer, &QTimer::timeout, this, [this] { check(); });
}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::start() {
    if (!m_options.site) return;
    // The timer first fires after a full interval, so the launch check needs its own call.
    check();
    m_timer.start();
}

QUrl UpdateChecker::downloadURL() const {
    return m_options.site ? downloadUrl(*m_options.site) : QUrl();
}

QByteArray UpdateChecker::userAgent() const {
    return "Halvora/" + QByteArray::number(static_cast<qlonglong>(m_options.localBuild));
}

// Equal values return early, so a daily check that finds the same release again does not notify.
void UpdateChecker::setAvailable(std::optional<RemoteVersion> version) {
    if (m_available == version) return;
    m_available = std::move(version);
    Q_EMIT availableChanged();
}

void UpdateChecker::check(Completion done) {
    if (!m_options.site) {
        // Keep the answer asynchronous like a real fetch, so callers see one behaviour.
        QTimer::singleShot(0, this, [done = std::move(done)] {
            if (done) done(false);
        });
        return;
    }
    fetch(manifestUrl(*m_options.site), [this, guard = QPointer<UpdateChecker>(this),
                                         done = std::move(done)](std::optional<RemoteVersion> remote) {
        if (!guard) return;
        const bool ok = remote.has_value();
        if (remote) {
            // With local build 41, a remote 41 or 40 clears an earlier offer and 42 is stored.
            if (m_options.localBuild >= remote->build)
                setAvailable(std::nullopt);
            else
                setAvailable(std::move(remote));
        }
        // Reports whether a manifest was fetched and decoded, not whether it is newer.
        if (done) done(ok);
    });
}

void UpdateChecker::fetch(const QUrl& url, FetchCompletion done) {
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Tell intermediaries as well: a proxy's stale copy would hide a release just the same.
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    request.setTransferTimeout(static_cast<int>(m_options.timeout.count()));
    // Redirects may move within https but never down to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    QNetworkReply* reply = m_network.get(request);
    // Shared by the three handlers below, which outlive this call.
    auto tooLarge = std::make_shared<bool>(false);
    const qint64 limit = m_options.maxBodyBytes;
    // A declared length refuses a large body early; a reply without one is caught by the progress
    // count below.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge, limit] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, tooLarge, limit](qint64 received, qint64) {
                // A body of exactly the limit passes: 65536 bytes are accepted by default, 65537
                // abort.
                if (received > limit && !*tooLarge) {
                    *tooLarge = true;
                    reply->abort();
                }
            });
    connect(reply, &QNetworkReply::finished, this, [reply, tooLarge, done = std::move(done)] {
        // The reply is still emitting this signal, so it is deleted later; its body can be read
        // until then.
        reply->deleteLater();
        std::optional<RemoteVersion> result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A reply that carries no HTTP status passes; with one, only 200 does.
        const bool statusOk = !status.isValid() || status.toInt() == 200;
        if (!*tooLarge && reply->error() == QNetworkReply::NoError && statusOk)
            result = parseManifest(reply->readAll());
        done(std::move(result));
    });
}

void UpdateChecker::checkInteractively(AlertPresenter present, UrlOpener open) {
    check([this, guard = QPointer<UpdateChecker>(this), present = std::move(present),
           open = std::move(open)](bool ok) {
        if (!guard) return;
        // Read after check() has updated it, so the alert shows this check's result.
        const UpdateAlert alert = updateAlertFor(ok, m_available, m_options.localShortVersion);
        const bool firstChosen = present(alert);
        if (alert.offersDownload && firstChosen && open) open(downloadURL());
    });
}

} // namespace halvora::app
