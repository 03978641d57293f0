// The controller's texts for the user follow the interface language; its engine log stays in
// English for whoever reads it to diagnose a fault.

#include "../controller/ControllerFixture.h"

#include "app/Translations.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace halvora;

namespace {
constexpr const char* kMusic = "com.example.music";

class ControllerTextsTest : public halvora::testing::ControllerTest {};
} // namespace

// Each pass makes one simulated audio operation fail, launches an app and starts the controller,
// then compares the same failure in two places: the Polish text in tapErrors() and the English
// step with its status in the log.
TEST_F(ControllerTextsTest, AFailedTapReadsInPolishInTheRowAndInEnglishInTheLog) {
    struct Case {
        sim::SimOperation operation;
        const char* row;
        const char* log;
    };
    const Case cases[] = {
        {sim::SimOperation::createAggregateDevice,
         "Nie udało się połączyć aplikacji z jej urządzeniem wyjściowym.",
         "Create aggregate device failed (OSStatus -50)"},
        {sim::SimOperation::createProcessTap, "Nie udało się przejąć dźwięku aplikacji.",
         "Create process tap failed (OSStatus -50)"},
        {sim::SimOperation::deviceStart, "Nie udało się uruchomić urządzenia wyjściowego.",
         "Start device failed (OSStatus -50)"},
    };
    // Lives outside the loop so that Polish is in force in every pass, whenever the row's text is
    // built.
    const app::Translations polish("pl", {});
    ASSERT_TRUE(polish.language());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.log);
        // Disarms the previous pass's failure, so that only this case's operation fails.
        hw.clearFailures();
        lines.clear();
        hw.failOperation(k.operation, hal::kStatusParamError);
        const auto process = launch(200, kMusic, "Music");
        auto& c = start();
        ASSERT_TRUE(c.tapErrors().contains(kMusic));
        EXPECT_EQ(QString::fromStdString(c.tapErrors().at(kMusic)), QString::fromUtf8(k.row));
        // Comparing the whole vector also fails the test if the tap error is logged twice.
        EXPECT_EQ(logged("tap failed: "),
                  std::vector<std::string>{std::string("tap failed: ") + kMusic + ": " + k.log});
        // The controller goes before its process does; `c` must not be used after this.
        controller.reset();
        hw.removeProcess(process);
        settle();
    }
}

TEST_F(ControllerTextsTest, AFailedSaveReadsInPolishInThePanelAndInEnglishInTheLog) {
    const app::Translations polish("pl", {});
    ASSERT_TRUE(polish.language());
    auto& c = start();
    // A folder where the settings file should be.
    std::filesystem::create_directories(settingsFile() / "inside");
    // Connected before the change that triggers the save. wait() then needs an emission within
    // 3000 ms of its own call.
    QSignalSpy finished(&c, &controller::AudioController::saveFinished);
    c.setGlass(false);
    ASSERT_TRUE(finished.wait(3000));
    ASSERT_TRUE(c.errorMessage());
    // Only the prefix is fixed; what follows the colon is not checked.
    EXPECT_TRUE(QString::fromStdString(*c.errorMessage())
                    .startsWith(QStringLiteral("Nie udało się zapisać ustawień: ")))
        << *c.errorMessage();
    ASSERT_EQ(logged("settings not saved: ").size(), 1u);
}
