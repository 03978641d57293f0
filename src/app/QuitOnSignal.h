#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace halvora::app {

// Turns SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl+C, a closed terminal) into a normal
// quit of the event loop, so the controller shuts down and a pending settings save is written
// instead of the process just vanishing. The handler only writes one byte to a pipe; the quit
// itself happens on the main thread.
class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace halvora::app
