#include "audio/controller/TapErrorText.h"

#include <QCoreApplication>

#include <string_view>

namespace halvora::controller {

namespace {
struct TapErrorTexts {
    Q_DECLARE_TR_FUNCTIONS(TapError)
};

/// What the user reads for each step the engine names in its errors (the app tap's five, the
/// recording file's two): what could not be done, in words. The engine is Qt-free and keeps the
/// steps as plain English, with the platform's status code, for the log.
struct StepText {
    std::string_view step;
    const char* text;
};

constexpr StepText kStepTexts[] = {
    {"Create process tap", QT_TRANSLATE_NOOP("TapError", "Could not take over the app's sound.")},
    {"Unsupported tap format",
     QT_TRANSLATE_NOOP("TapError", "The app's sound comes in a format that cannot be processed.")},
    {"Create aggregate device", QT_TRANSLATE_NOOP("TapError", "Could not connect the app to its output device.")},
    {"Create IOProc", QT_TRANSLATE_NOOP("TapError", "Could not start processing the app's sound.")},
    {"Start device", QT_TRANSLATE_NOOP("TapError", "Could not start the output device.")},
    {"Create recording file", QT_TRANSLATE_NOOP("TapError", "Could not create the recording file.")},
    {"Set recording format", QT_TRANSLATE_NOOP("TapError", "Could not set the recording's format.")},
};

constexpr const char* kUnknownStep = QT_TRANSLATE_NOOP("TapError", "Could not set up the app's sound.");
} // namespace

QString tapErrorText(const engine::TapError& error) {
    for (const StepText& entry : kStepTexts)
        if (entry.step == error.step) return QCoreApplication::translate("TapError", entry.text);
    return QCoreApplication::translate("TapError", kUnknownStep);
}

} // namespace halvora::controller
