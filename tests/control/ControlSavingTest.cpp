// What a script's changes leave behind: a burst of 10 000 calls against a large settings file is
// answered in full and its last value applied and saved; a save that cannot write is reported
// to the caller that changed something, and a later change tries again.

#include "ControlFixture.h"
#include "LargeSettings.h"

#include "model/settings/SettingsFile.h"

#include <QTest>

#include <fstream>

using namespace halvora;
using halvora::testing::ControlTest;

namespace {

TEST_F(ControlTest, TenThousandCallsInABurstAreAllAnsweredAndTheLastValueIsAppliedAndSaved) {
    // Years of use: a settings file of 1 MB, where every change used to cost a copy of it all.
    std::filesystem::create_directories(settingsFile().parent_path());
    std::ofstream(settingsFile()) << halvora::testing::largeSettingsJson(1u << 20);
    launch(200, kMusic, "Music");
    auto& controller = startService();
    ASSERT_GT(controller.settings().apps.size(), 1000u);

    constexpr int kCalls = 10000;
    constexpr double kLast = 0.37;
    const QString music = QString::fromLatin1(kMusic);
    std::vector<QDBusPendingCall> pending;
    pending.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        const double volume = i + 1 == kCalls ? kLast : double(i % 100) / 100.0;
        // The bus's own reply timeout (25 s) would count a slow machine as a lost answer.
        pending.push_back(client.asyncCall(methodCall(QStringLiteral("SetVolume"), {music, volume}), 120000));
    }
    std::size_t answered = 0;
    const bool allAnswered = QTest::qWaitFor(
        [&] {
            while (answered < pending.size() && pending[answered].isFinished())
                ++answered;
            return answered == pending.size();
        },
        120000);
    ASSERT_TRUE(allAnswered) << answered << " of " << kCalls << " answered";
    int replies = 0;
    for (auto& call : pending)
        replies += call.reply().type() == QDBusMessage::ReplyMessage ? 1 : 0;
    EXPECT_EQ(replies, kCalls) << "every call got its reply, none an error";
    EXPECT_FLOAT_EQ(controller.binding(std::string(kMusic)).volume, float(kLast));
    EXPECT_FLOAT_EQ(values(kMusic).volume, float(kLast)) << "the last value reached the audio";

    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.savedSerial() == controller.changeSerial(); }, 5000));
    const auto saved = settings::SettingsFile::load(settingsFile());
    ASSERT_TRUE(saved.apps.contains(kMusic));
    EXPECT_FLOAT_EQ(saved.apps.at(kMusic).volume, float(kLast));
    EXPECT_EQ(saved.apps.size(), controller.settings().apps.size()) << "nothing else was lost";
}

TEST_F(ControlTest, ACallerHearsThatTheSettingsCouldNotBeSavedAndALaterSaveSucceeds) {
    launch(200, kMusic, "Music");
    auto& controller = startService();
    const QString music = QString::fromLatin1(kMusic);
    // A folder where the settings file should be: no save can replace it.
    std::filesystem::create_directories(settingsFile() / "inside");

    ASSERT_EQ(call(QStringLiteral("SetVolume"), {music, 0.5}).type(), QDBusMessage::ReplyMessage)
        << "no save has failed yet";
    const QDBusMessage save = call(QStringLiteral("SaveSettings"));
    ASSERT_EQ(save.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(save.errorName(), QString::fromLatin1(control::errors::kNotSaved));
    EXPECT_TRUE(save.errorMessage().startsWith(QStringLiteral("Could not save settings: ")))
        << save.errorMessage().toStdString();
    EXPECT_TRUE(save.errorMessage().contains(QString::fromStdString(settingsFile().string())))
        << save.errorMessage().toStdString();

    // Known to fail now: the change says so itself, and is in effect all the same.
    const QDBusMessage mute = call(QStringLiteral("SetMute"), {music, true});
    ASSERT_EQ(mute.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(mute.errorName(), QString::fromLatin1(control::errors::kNotSaved));
    EXPECT_TRUE(controller.binding(std::string(kMusic)).muted);
    EXPECT_TRUE(values(kMusic).muted);

    std::filesystem::remove_all(settingsFile());
    EXPECT_EQ(call(QStringLiteral("SaveSettings")).type(), QDBusMessage::ReplyMessage);
    const auto saved = settings::SettingsFile::load(settingsFile());
    ASSERT_TRUE(saved.apps.contains(kMusic));
    EXPECT_FLOAT_EQ(saved.apps.at(kMusic).volume, 0.5f);
    EXPECT_TRUE(saved.apps.at(kMusic).muted);
    EXPECT_EQ(call(QStringLiteral("SetMute"), {music, false}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(call(QStringLiteral("SaveSettings")).type(), QDBusMessage::ReplyMessage)
        << "answered once the change is on disk";
    EXPECT_FALSE(settings::SettingsFile::load(settingsFile()).apps.at(kMusic).muted);
}

} // namespace
