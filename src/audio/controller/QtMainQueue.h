#pragma once

#include "audio/hal/MainQueue.h"

#include <QObject>
#include <QPointer>

namespace halvora::controller {

/// The main queue of a Qt program: every task becomes a queued invocation on the thread of the
/// context object (the GUI thread). post() may be called from any thread and never runs the
/// task before it returns. Tasks posted after the context object is gone are dropped.
class QtMainQueue final : public hal::MainQueue {
public:
    /// `context` must live on the thread that is to run the tasks.
    explicit QtMainQueue(QObject* context);
    void post(std::function<void()> task) override;

private:
    QPointer<QObject> m_context;
};

} // namespace halvora::controller
