#include "ui/InterfaceLanguage.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

namespace halvora::ui {

namespace {
settings::Relauncher processRelauncher() {
    settings::Relauncher r;
    r.openNewInstance = [](std::function<void()> done) {
        // The program's own path and arguments, never anything read from settings or the page.
        // The new instance waits for this one to quit before it claims the single-instance
        // socket; otherwise it would hand its launch to the instance that is going away.
        QProcess process;
        process.setProgram(QCoreApplication::applicationFilePath());
        process.setArguments(QCoreApplication::arguments().mid(1));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kReplacesInstanceVariable),
                           QString::number(QCoreApplication::applicationPid()));
        process.setProcessEnvironment(environment);
        process.startDetached();
        done();
    };
    r.terminate = [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); };
    return r;
}
} // namespace

InterfaceLanguage::InterfaceLanguage(QObject* parent)
    : QObject(parent)
    , m_language(std::make_unique<settings::AppLanguage>(processRelauncher())) {
    m_current = QString::fromStdString(m_language->current());
}

InterfaceLanguage::~InterfaceLanguage() = default;

bool InterfaceLanguage::set(const QString& code) {
    return !m_language->set(code.toStdString());
}

void InterfaceLanguage::relaunch() {
    m_language->relaunch();
}

} // namespace halvora::ui
