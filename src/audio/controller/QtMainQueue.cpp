#include "audio/controller/QtMainQueue.h"

#include <QMetaObject>

namespace halvora::controller {

QtMainQueue::QtMainQueue(QObject* context)
    : m_context(context) {}

void QtMainQueue::post(std::function<void()> task) {
    // QPointer reads are not synchronised with the context's destruction; the context is the
    // application object or lives as long as the backend that posts, so it outlives every post.
    QObject* context = m_context.data();
    if (context == nullptr) return;
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

} // namespace halvora::controller
