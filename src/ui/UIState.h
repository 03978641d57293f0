#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace halvora::ui {

// The panel's page switch: while `showSettings` is true the panel shows the settings page instead
// of the mixer. The status menu sets it; the header's page button toggles it.
class UIState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)

public:
    explicit UIState(QObject* parent = nullptr)
        : QObject(parent) {}

    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool show) {
        if (m_showSettings == show) return;
        m_showSettings = show;
        Q_EMIT showSettingsChanged();
    }
    Q_INVOKABLE void toggle() { setShowSettings(!m_showSettings); }

Q_SIGNALS:
    void showSettingsChanged();

private:
    bool m_showSettings = false;
};

} // namespace halvora::ui
