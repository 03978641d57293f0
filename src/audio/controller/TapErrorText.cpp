#include "audio/controller/TapErrorText.h"

#include <QCoreApplication>

namespace halvora::controller {

namespace {
struct TapErrorTexts {
    Q_DECLARE_TR_FUNCTIONS(TapError)
};

// The steps the engine names in its errors (the app tap's five, the recording file's two). The
// engine is Qt-free and keeps them as plain English; these markers put them in the catalogue
// under the context the description looks them up in.
[[maybe_unused]] constexpr const char* kStepNames[] = {
    QT_TRANSLATE_NOOP("TapError", "Create process tap"),
    QT_TRANSLATE_NOOP("TapError", "Unsupported tap format"),
    QT_TRANSLATE_NOOP("TapError", "Create aggregate device"),
    QT_TRANSLATE_NOOP("TapError", "Create IOProc"),
    QT_TRANSLATE_NOOP("TapError", "Start device"),
    QT_TRANSLATE_NOOP("TapError", "Create recording file"),
    QT_TRANSLATE_NOOP("TapError", "Set recording format"),
};
} // namespace

QString tapErrorText(const engine::TapError& error) {
    // A step without a translation (or an unknown one) comes back as the English name.
    const QString step = QCoreApplication::translate("TapError", error.step.c_str());
    //: %1 is the step that failed, %2 the platform's status code
    return TapErrorTexts::tr("%1 failed (OSStatus %2)").arg(step, QString::number(error.status));
}

} // namespace halvora::controller
