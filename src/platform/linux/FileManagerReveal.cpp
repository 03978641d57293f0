#include "platform/linux/FileManagerReveal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>
#include <QUrl>

namespace halvora::platform {

Q_DECLARE_LOGGING_CATEGORY(lcDesktop)

namespace {
// A file manager that is installed but slow to start still answers well within this.
constexpr int kCallTimeoutMs = 5000;
} // namespace

FileManagerReveal::FileManagerReveal(QDBusConnection bus, QString opener, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_opener(std::move(opener)) {}

void FileManagerReveal::reveal(const std::filesystem::path& file) {
    const QString path = QString::fromStdString(file.string());
    const QString folder = QFileInfo(path).absolutePath();
    if (!m_bus.isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    auto& watcher = m_pending.emplace_back(
        std::make_unique<QDBusPendingCallWatcher>(m_bus.asyncCall(call, kCallTimeoutMs)));
    QDBusPendingCallWatcher* raw = watcher.get();
    connect(raw, &QDBusPendingCallWatcher::finished, this, [this, raw, folder] {
        const QDBusPendingReply<> reply = *raw;
        // A watcher must not be destroyed inside its own signal; let it go once this returns.
        QTimer::singleShot(0, this, [this, raw] {
            std::erase_if(m_pending, [raw](const auto& w) { return w.get() == raw; });
        });
        if (reply.isError()) {
            qCInfo(lcDesktop) << "file manager did not show the file:" << reply.error().message();
            openFolder(folder);
            return;
        }
        Q_EMIT finished(Outcome::fileManager);
    });
}

void FileManagerReveal::openFolder(const QString& folder) {
    // The folder is one argument of the opener; no shell ever sees it.
    const bool started = QProcess::startDetached(m_opener, {folder});
    if (!started) qCWarning(lcDesktop) << "could not start" << m_opener;
    Q_EMIT finished(started ? Outcome::opener : Outcome::failed);
}

} // namespace halvora::platform
