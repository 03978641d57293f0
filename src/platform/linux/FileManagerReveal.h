#pragma once

#include "audio/controller/DesktopServices.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace halvora::platform {

/// Shows a file selected in the desktop's file manager through the freedesktop FileManager1
/// interface (ShowItems) on the session bus; when no file manager answers, opens the file's
/// folder with the desktop opener instead. Paths travel as D-Bus arguments or as one process
/// argument, never through a shell. GUI thread; the D-Bus call does not block.
class FileManagerReveal : public QObject, public controller::FileReveal {
    Q_OBJECT
public:
    explicit FileManagerReveal(QDBusConnection bus = QDBusConnection::sessionBus(),
                               QString opener = QStringLiteral("xdg-open"), QObject* parent = nullptr);

    void reveal(const std::filesystem::path& file) override;

    enum class Outcome { fileManager, opener, failed };
    Q_ENUM(Outcome)

Q_SIGNALS:
    /// How the last request was served.
    void finished(halvora::platform::FileManagerReveal::Outcome outcome);

private:
    void openFolder(const QString& folder);

    QDBusConnection m_bus;
    QString m_opener;
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> m_pending;
};

} // namespace halvora::platform
