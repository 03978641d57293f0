#pragma once

#include "model/settings/AppLanguage.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace halvora::ui {

// Set for a relaunched instance to the process id of the instance it replaces, which is still
// quitting when the new one starts.
inline constexpr char kReplacesInstanceVariable[] = "HALVORA_REPLACES_PID";

// The settings page's language picker: the stored interface language, read when the page is
// created; a pick stores it, and the translation follows after a relaunch.
class InterfaceLanguage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// "system", "en" or "pl", as stored when this object was created.
    Q_PROPERTY(QString current READ current CONSTANT)

public:
    explicit InterfaceLanguage(QObject* parent = nullptr);
    ~InterfaceLanguage() override;

    QString current() const { return m_current; }
    /// Stores the choice; false when the preferences file could not be written.
    Q_INVOKABLE bool set(const QString& code);
    /// Starts a new instance of the program with the same arguments, then quits this one.
    Q_INVOKABLE void relaunch();

private:
    std::unique_ptr<settings::AppLanguage> m_language;
    QString m_current;
};

} // namespace halvora::ui
