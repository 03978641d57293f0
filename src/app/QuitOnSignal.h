#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace halvora::app {

// Turns SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl+C, a closed terminal) into a normal
// quit of the event loop, so the controller shuts down and a pending settings save is written
// instead of the process just vanishing. The handler only writes one byte to a pipe; the quit
// itself happens on the main thread.
//
// Until start-up hands over to the event loop (start-up may wait on a slow file system or a
// device), and for a second signal while the first one's quit is still pending, no loop would
// act on the byte: the signal then ends the program as it would without a handler. Start-up has
// nothing to save yet.
class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

    /// Start-up is over and the event loop runs next: from now on a signal quits it normally.
    void handOverToEventLoop();

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace halvora::app
