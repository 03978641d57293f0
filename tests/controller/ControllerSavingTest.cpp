// Settings edited in place: one application's change reaches that application alone (its block,
// its row, one announcement) and one save; the names of seen applications stay within their
// bound; a save that cannot write reaches the panel and the log, and a later change tries again.

#include "ControllerFixture.h"
#include "FileSizeLimit.h"

#include "model/settings/SettingsFile.h"
#include "model/settings/SettingsJson.h"

#include <QSignalSpy>
#include <QTest>

#include <fstream>

using namespace halvora;
using halvora::testing::ControllerTest;

namespace {

constexpr const char* kMusic = "com.example.music";
constexpr const char* kVideo = "com.example.video";

// Edits through the in-place overload, so the controller compares the entry before and after the
// callback itself. The application need not be running: the next test uses this for kVideo, which
// it never launches.
void setVolume(controller::AudioController& c, const char* bundleID, float volume) {
    c.updateAppSettings(std::string(bundleID),
                        [volume](settings::AppAudioSettings& s) { s.volume = volume; });
}

// The spies are not cleared between steps, so the counts accumulate: announced goes 1, 1, 2 over
// the edits to 0.4, 0.4 again and 1.0. An edit inserted in the middle shifts the later
// expectations.
TEST_F(ControllerTest, OneApplicationsChangeReachesThatApplicationAloneAndOneSave) {
    launch(200, kMusic, "Music");
    launch(201, kVideo, "Video");
    auto& c = start();
    auto* model = c.appSettingsModel();
    ASSERT_EQ(model->rowCount(), 2);
    auto* music = model->entry(std::string(kMusic));
    auto* video = model->entry(std::string(kVideo));
    // The spies are attached after start(), so signals sent during start-up are not counted.
    QSignalSpy announced(&c, &controller::AudioController::appSettingsChanged);
    QSignalSpy whole(&c, &controller::AudioController::settingsChanged);
    // Follows whether there are stored entries at all, not each edit: it fires when the first
    // entry appears and again when the last one goes.
    QSignalSpy stored(&c, &controller::AudioController::hasAppSettingsChanged);
    QSignalSpy musicChanged(music, &controller::AppSettingsEntry::changed);
    QSignalSpy videoChanged(video, &controller::AppSettingsEntry::changed);
    QSignalSpy rows(model, &QAbstractItemModel::dataChanged);
    QSignalSpy saves(&c, &controller::AudioController::settingsSaved);

    setVolume(c, kMusic, 0.4f);
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.value(0).value(0).toString(), QString::fromLatin1(kMusic));
    EXPECT_EQ(whole.count(), 0) << "the other settings did not change";
    EXPECT_EQ(stored.count(), 1) << "the first entry";
    EXPECT_EQ(musicChanged.count(), 1);
    EXPECT_EQ(videoChanged.count(), 0);
    // The getter returns a double, so the expected value is 0.4f widened, about 0.400000006. A
    // plain 0.4 would lie outside the few units in the last place that EXPECT_DOUBLE_EQ accepts.
    EXPECT_DOUBLE_EQ(music->volume(), double(0.4f));
    // Fatal on a mismatch, because the next lines take the changed row's index out of this first
    // record.
    ASSERT_EQ(rows.count(), 1);
    const QModelIndex row = rows.value(0).value(0).toModelIndex();
    EXPECT_EQ(model->data(row, controller::AppSettingsModel::BundleIDRole).toString(),
              QString::fromLatin1(kMusic));
    EXPECT_DOUBLE_EQ(model->data(row, controller::AppSettingsModel::VolumeRole).toDouble(), double(0.4f));
    EXPECT_FLOAT_EQ(values(kMusic).volume, 0.4f) << "pushed to its block at once";

    // The serial moves with real changes, so an unchanged serial shows that the repeated 0.4 was
    // dropped before it could call for a save.
    const auto serial = c.changeSerial();
    setVolume(c, kMusic, 0.4f);
    EXPECT_EQ(announced.count(), 1) << "an equal value is no change";
    EXPECT_EQ(c.changeSerial(), serial);

    setVolume(c, kMusic, 1.0f);
    EXPECT_FALSE(c.settings().apps.contains(kMusic)) << "back at the defaults: the entry goes";
    EXPECT_EQ(stored.count(), 2);
    EXPECT_FALSE(c.hasAppSettings());
    EXPECT_EQ(announced.count(), 2);

    // The edits above run without returning to the event loop, so the save cannot start between
    // them. The 100 ms after the first write leave time for a surplus second one to show up.
    ASSERT_TRUE(saves.wait(3000));
    QTest::qWait(100);
    EXPECT_EQ(saves.count(), 1) << "three changes within the delay, one write";
    EXPECT_EQ(c.savedSerial(), c.changeSerial());
}

TEST_F(ControllerTest, AWholeAssignmentAnnouncesEachApplicationThatDiffers) {
    launch(200, kMusic, "Music");
    auto& c = start();
    setVolume(c, kMusic, 0.5f);
    setVolume(c, kVideo, 0.6f);
    QSignalSpy announced(&c, &controller::AudioController::appSettingsChanged);
    // A copy, so the edits below leave the controller untouched until setSettings() hands them
    // over in one piece.
    settings::SettingsData next = c.settings();
    next.apps.erase(kVideo);
    next.apps["com.example.new"].muted = true;
    c.setSettings(next);
    QStringList ids;
    for (const auto& args : announced)
        ids.append(args.value(0).toString());
    // Sorted because the order of the announcements is not part of what is checked here.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"com.example.new", kVideo}));
    EXPECT_TRUE(c.appSettingsModel()->entry(std::string("com.example.new"))->muted());
}

// The file holds twice the bound plus one name, and Music arrives on top, so names must be dropped
// on loading while the call application's and Music's survive.
TEST_F(ControllerTest, KnownNamesOfALargeFileKeepTheBoundAndTheCallAppsNames) {
    settings::StoredSettings file;
    // Being listed as a call application is what protects this name: its key sorts behind the
    // org.example ones, so a plain cut in key order would lose it.
    file.settings.focus.callApps = {"zz.example.call"};
    for (std::size_t i = 0; i < 2 * settings::KnownAppNames::kMaxEntries; ++i)
        file.knownAppNames["org.example.app" + std::to_string(i)] = "App";
    file.knownAppNames["zz.example.call"] = "Call"; // last in key order
    // An ofstream does not create folders; without this the write would fail silently and the
    // controller would start with no file at all.
    std::filesystem::create_directories(settingsFile().parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // start() reads the file.
    std::ofstream(settingsFile()) << settings::encodeSettings(file.settings, file.knownAppNames);

    launch(200, kMusic, "Music");
    auto& c = start();
    EXPECT_EQ(c.knownAppNames().size(), settings::KnownAppNames::kMaxEntries);
    ASSERT_NE(c.knownAppNames().find("zz.example.call"), nullptr);
    EXPECT_EQ(c.knownAppNamesForQml().value("zz.example.call").toString(), "Call");
    ASSERT_NE(c.knownAppNames().find(kMusic), nullptr) << "a newly seen application still gets in";

    // Shutting down writes what is pending. loadStored() also returns the names, which lets the
    // file be compared with the trimmed list in memory.
    c.shutdown();
    const auto saved = settings::SettingsFile::loadStored(settingsFile());
    EXPECT_EQ(saved.knownAppNames, c.knownAppNames().entries());
}

/// Something that makes every save of the settings file fail, and undoes it.
struct SaveFailure {
    // Becomes the last part of the test's name through the generator below, so it may hold
    // letters, digits and underscores only.
    const char* name;
    // Takes the base fixture because the derived one is declared further down; the lambdas cast to
    // it.
    std::function<void(ControllerTest&)> cause;
    std::function<void(ControllerTest&)> cure;
};

// Adds GetParam() to the common fixture. The cause and cure lambdas downcast to this class, which
// holds because TEST_P builds its test objects from it.
class SaveFailureTest : public ControllerTest, public ::testing::WithParamInterface<SaveFailure> {
public:
    // The parameter lambdas are not members, so they reach the path through this public function.
    std::filesystem::path file() const { return settingsFile(); }
    // The limit is in force as long as this object lives. If an ASSERT ends the test before the
    // cure, it goes with the fixture and does not carry over to later tests.
    std::unique_ptr<halvora::testing::FileSizeLimit> limit;
};

TEST_P(SaveFailureTest, ReachesThePanelAndTheLogAndTheNextChangeTriesAgain) {
    launch(200, kMusic, "Music");
    auto& c = start();
    // The second argument carries the error text and is empty on success. takeFirst() removes the
    // record, so the later save is again the first one in the list.
    QSignalSpy finished(&c, &controller::AudioController::saveFinished);
    // Applied after start(), so that loading is not disturbed, and before the change whose save
    // has to fail.
    GetParam().cause(*this);

    setVolume(c, kMusic, 0.5f);
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_FALSE(finished.takeFirst().value(1).toString().isEmpty());
    ASSERT_TRUE(c.errorMessage());
    // rfind with position 0 matches only at the very beginning, which makes it a "starts with"
    // check.
    EXPECT_EQ(c.errorMessage()->rfind("Could not save settings: ", 0), 0u) << *c.errorMessage();
    ASSERT_TRUE(c.saveError());
    const auto errors = logged("settings not saved: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front(), "settings not saved: " + *c.saveError());
    // The serials differ as long as a change is not in the file; the successful save further down
    // brings them together again.
    EXPECT_NE(c.savedSerial(), c.changeSerial());
    EXPECT_FLOAT_EQ(values(kMusic).volume, 0.5f) << "the change is in effect all the same";

    GetParam().cure(*this);
    // Only the mute is changed here. The volume of 0.5 from the failed save must reach the file
    // with it, which shows that a save writes the current settings and not just the latest edit.
    c.updateAppSettings(std::string(kMusic), [](settings::AppAudioSettings& s) { s.muted = true; });
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_TRUE(finished.takeFirst().value(1).toString().isEmpty());
    EXPECT_FALSE(c.saveError());
    EXPECT_EQ(c.savedSerial(), c.changeSerial());
    const auto saved = settings::SettingsFile::load(file());
    ASSERT_TRUE(saved.apps.contains(kMusic));
    EXPECT_FLOAT_EQ(saved.apps.at(kMusic).volume, 0.5f) << "the change whose save failed is saved too";
    EXPECT_TRUE(saved.apps.at(kMusic).muted);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SaveFailureTest,
    ::testing::Values(SaveFailure{"settingsFileIsAFolder",
                                  [](ControllerTest& t) {
                                      auto& self = static_cast<SaveFailureTest&>(t);
                                      // A folder takes the file's own name, so no file can be
                                      // written there. The inner folder keeps it from being empty,
                                      // so a plain remove() could not clear it away either.
                                      std::filesystem::create_directories(self.file() / "inside");
                                  },
                                  [](ControllerTest& t) {
                                      // The folder has contents, so it takes remove_all() to free
                                      // the name again.
                                      std::filesystem::remove_all(static_cast<SaveFailureTest&>(t).file());
                                  }},
                      // No file of this process may grow past 64 bytes: the disk is as good as full.
                      SaveFailure{"diskFull",
                                  [](ControllerTest& t) {
                                      auto& self = static_cast<SaveFailureTest&>(t);
                                      self.limit = std::make_unique<halvora::testing::FileSizeLimit>(64);
                                      // ASSERT returns from this lambda alone, which must
                                      // therefore return void. The test body carries on after it,
                                      // with the failure recorded.
                                      ASSERT_TRUE(self.limit->active());
                                  },
                                  [](ControllerTest& t) { static_cast<SaveFailureTest&>(t).limit.reset(); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
