#pragma once

#include "app/UpdateManifest.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace halvora::app {

// Asks the maker's site at start and then daily whether a newer build exists. `available` is what
// the panel header turns into an update button; the status menu's check always ends in an alert.
// Main thread only; the network load is asynchronous and its result arrives on the main thread.
class UpdateChecker : public QObject {
    Q_OBJECT
    // The version string of the newer release, empty while none is known.
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY availableChanged)
    Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY availableChanged)
    Q_PROPERTY(QUrl downloadURL READ downloadURL CONSTANT)

public:
    struct Options {
        // Home page of the maker's site, already validated; absent turns all checks into failures.
        std::optional<QUrl> site;
        std::int64_t localBuild = 0;
        QString localShortVersion;
        std::chrono::milliseconds timeout{15'000};
        std::chrono::milliseconds checkInterval{std::chrono::hours{24}};
        // A manifest is a few dozen bytes; a larger body is refused rather than read into memory.
        qint64 maxBodyBytes = 64 * 1024;
    };

    using Completion = std::function<void(bool fetchedAndDecoded)>;
    using FetchCompletion = std::function<void(std::optional<RemoteVersion>)>;
    // Shows one alert modally; returns true when its first button was chosen.
    using AlertPresenter = std::function<bool(const UpdateAlert&)>;
    using UrlOpener = std::function<void(const QUrl&)>;

    explicit UpdateChecker(Options options, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // First check at once, then one every `checkInterval`. Without a site nothing is scheduled.
    void start();
    bool isScheduled() const { return m_timer.isActive(); }

    // Fetches the manifest; `available` becomes the remote version when its build is newer than the
    // local one and absent otherwise. A failed fetch leaves `available` as it was.
    void check(Completion done = {});
    void fetch(const QUrl& url, FetchCompletion done);
    // The status menu's check: runs `check`, then presents the alert; "Download" opens the download page.
    void checkInteractively(AlertPresenter present, UrlOpener open);

    std::optional<RemoteVersion> available() const { return m_available; }
    // For the demonstration data of the screenshot mode, which shows the header without a network.
    void setAvailable(std::optional<RemoteVersion> version);
    QString availableVersion() const { return m_available ? m_available->version : QString(); }
    bool hasUpdate() const { return m_available.has_value(); }
    QUrl downloadURL() const;
    QByteArray userAgent() const;
    const Options& options() const { return m_options; }

Q_SIGNALS:
    void availableChanged();

private:
    Options m_options;
    std::optional<RemoteVersion> m_available;
    QNetworkAccessManager m_network;
    QTimer m_timer;
};

} // namespace halvora::app
