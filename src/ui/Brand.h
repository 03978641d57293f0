#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace halvora::ui {

// The product colours (sRGB). The gradient runs cyan → violet from the leading to the trailing edge.
class Brand : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor cyan READ cyan CONSTANT)
    Q_PROPERTY(QColor violet READ violet CONSTANT)
    Q_PROPERTY(QColor pink READ pink CONSTANT)

public:
    using QObject::QObject;
    static QColor cyan() { return QColor::fromRgbF(0.25f, 0.85f, 0.96f, 1.0f); }
    static QColor violet() { return QColor::fromRgbF(0.65f, 0.30f, 0.94f, 1.0f); }
    static QColor pink() { return QColor::fromRgbF(0.96f, 0.36f, 0.62f, 1.0f); }
};

} // namespace halvora::ui
