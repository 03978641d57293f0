// Recording control: start, stop with the delayed close, file names, the folder, and the cases
// in which other events stop a recording.

#include "ControllerFixture.h"
#include "../support/FileSizeLimit.h"

#include "audio/engine/Recording.h"

#include <QSignalSpy>
#include <QTest>

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <thread>

using namespace halvora;
using halvora::testing::ControllerTest;
using halvora::testing::deviceSetup;

namespace {

constexpr const char* kMusic = "com.example.music";

// What readWav found in a file. The defaults remain when the file cannot be opened, so check
// readable before the other fields.
struct WavFacts {
    bool readable = false;
    int sampleRate = 0;
    int channels = 0;
    int format = 0;
    sf_count_t frames = 0;
    float peak = 0.0f;
};

// Reads the whole file into memory and closes it again. The peak is the largest absolute sample
// over all channels, so negative half waves count as well.
WavFacts readWav(const std::filesystem::path& path) {
    WavFacts facts;
    // libsndfile expects the format field to be zero when a file is opened for reading, hence the
    // empty braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return facts;
    facts.readable = true;
    facts.sampleRate = info.samplerate;
    facts.channels = info.channels;
    facts.format = info.format;
    facts.frames = info.frames;
    // Samples are interleaved, so the buffer needs frames times channels floats, while
    // sf_readf_float counts in frames: 1000 stereo frames take 2000 floats.
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    for (const float s : samples)
        facts.peak = std::max(facts.peak, std::fabs(s));
    sf_close(file);
    return facts;
}

class RecordingTest : public ControllerTest {
protected:
    RecordingTest() {
        // File names carry local time; pin the zone so the expected names are fixed.
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ before a time is converted.
        tzset();
    }

    // Like start, but with a clock that stands still at utc. Every recording of the test then
    // falls in the same second, which fixes the expected file names and also forces name
    // collisions.
    controller::AudioController& startAt(std::time_t utc) {
        auto s = services();
        s.now = [utc] { return std::chrono::system_clock::from_time_t(utc); };
        controller = std::make_unique<controller::AudioController>(s);
        settle();
        return *controller;
    }

    std::filesystem::path defaultFolder() const {
        return std::filesystem::path(dir.path().toStdString()) / "Music" / "Halvora Recordings";
    }

    /// Waits past the close delay and lets its timer run.
    static void waitForClose() { QTest::qWait(700); }

    static constexpr std::time_t kPiDay = 1773481267; // 2026-03-14 09:41:07 UTC
};

} // namespace

// With the creation of aggregate devices failing, the app gets its row but no tap, and a recording
// needs the tap as its source. An unknown bundle ID starts nothing either.
TEST_F(RecordingTest, NoTapMeansThePlaybackMessage) {
    hw.failOperation(sim::SimOperation::createAggregateDevice, hal::kStatusParamError);
    launch(200, kMusic, "Music");
    auto& c = start();
    ASSERT_EQ(c.apps().size(), 1u) << "the row exists";
    c.startRecording(std::string(kMusic));
    EXPECT_EQ(c.errorMessage(),
              std::optional<std::string>("Start playback in this app first, then press record."));
    EXPECT_TRUE(c.recordings().empty());
    c.startRecording(std::string("com.example.absent"));
    EXPECT_TRUE(c.recordings().empty());
}

TEST_F(RecordingTest, FileNamesReplaceSeparatorsAndCarryTheLocalTime) {
    struct Case {
        std::string name;
        std::string file;
    };
    // Slash and colon each become a dash, and a name with nothing usable left falls back to
    // "Recording". The last case guards the edges of the filter: U+2065 and U+2070 lie next to
    // invisible characters but must be kept.
    const Case cases[] = {
        {"AC/DC: Live", "AC-DC- Live 2026-03-14 09.41.07.wav"},
        {"Music", "Music 2026-03-14 09.41.07.wav"},
        {"..", "Recording 2026-03-14 09.41.07.wav"},
        // Invisible characters that would reorder or hide what follows are left out.
        {"Song\u202Evaw.exe", "Songvaw.exe 2026-03-14 09.41.07.wav"},
        {"\u2067Zero\u200Bwidth\uFEFF\u2069\u200E", "Zerowidth 2026-03-14 09.41.07.wav"},
        {"\u202E\u200D", "Recording 2026-03-14 09.41.07.wav"},
        {"Caf\u00E9 \u2065\u2070", "Caf\u00E9 \u2065\u2070 2026-03-14 09.41.07.wav"},
    };
    std::int32_t pid = 200;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The pid is read here and advanced in the launch below, so each case has its own
        // application: com.example.app200, then com.example.app201. Applications of earlier cases
        // keep running.
        const std::string bundleID = "com.example.app" + std::to_string(pid);
        launch(pid++, bundleID, k.name);
        auto& c = startAt(kPiDay);
        c.startRecording(bundleID);
        EXPECT_FALSE(c.errorMessage()) << c.errorMessage().value_or("");
        EXPECT_TRUE(std::filesystem::exists(defaultFolder() / k.file));
        // The old controller is shut down and destroyed before the next round builds another one
        // on the same simulation and folder.
        c.shutdown();
        controller.reset();
    }
}

// Two applications share a display name and the clock stands still, so both ask for the same file.
// The second gets " 2" before the extension instead of writing over the first.
TEST_F(RecordingTest, SameNameInTheSameSecondGetsItsOwnFile) {
    launch(200, "com.example.one", "Player");
    launch(201, "com.example.two", "Player");
    auto& c = startAt(kPiDay);
    c.startRecording(std::string("com.example.one"));
    c.startRecording(std::string("com.example.two"));
    EXPECT_EQ(c.recordings().size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(defaultFolder() / "Player 2026-03-14 09.41.07.wav"));
    EXPECT_TRUE(std::filesystem::exists(defaultFolder() / "Player 2026-03-14 09.41.07 2.wav"));
}

TEST_F(RecordingTest, RecordsTheUnprocessedTapAndClosesHalfASecondAfterStop) {
    launch(200, kMusic, "Music", true, 0.5f);
    auto& c = start();
    // The tone peaks at 0.5 and the volume is 0.25. A recording taken after the volume would peak
    // near 0.125, far outside the 0.01 tolerance checked at the end.
    c.updateAppSettings(std::string(kMusic), [](settings::AppAudioSettings& s) { s.volume = 0.25f; });
    c.startRecording(std::string(kMusic));
    ASSERT_EQ(c.recordings().size(), 1u);
    EXPECT_NE(values(kMusic).recorder, nullptr);
    hw.runCycles(50);

    // Stopping has two stages. The recorder leaves the parameters and the recording leaves the
    // list at once, while the file stays open, counted by closingCount, until the delayed close.
    // lastRecording already names the file in between.
    c.stopRecording(std::string(kMusic));
    EXPECT_EQ(values(kMusic).recorder, nullptr) << "withdrawn from the renderer at once";
    EXPECT_TRUE(c.recordings().empty());
    ASSERT_TRUE(c.lastRecording());
    EXPECT_EQ(c.closingCount(), 1u);
    EXPECT_EQ(c.lastRecording()->parent_path(), defaultFolder());

    waitForClose();
    EXPECT_EQ(c.closingCount(), 0u);
    const auto wav = readWav(*c.lastRecording());
    ASSERT_TRUE(wav.readable);
    EXPECT_EQ(wav.sampleRate, 48000);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // Fifty cycles of 512 frames give 25600 frames; the bound of 19200, or 0.4 s, leaves room for
    // some cycles that are not recorded.
    EXPECT_GE(wav.frames, 48000 * 0.4);
    EXPECT_NEAR(wav.peak, 0.5f, 0.01f) << "the volume is not in the recording";
}

// A recording that is still closing must not block a new one of the same app. Both exist side by
// side for a while, and the delayed close may end only the old one, although the bundle ID is the
// same.
TEST_F(RecordingTest, StopAndStartAgainAtOnce) {
    launch(200, kMusic, "Music");
    auto& c = startAt(kPiDay);
    c.startRecording(std::string(kMusic));
    c.startRecording(std::string(kMusic)); // already recording: nothing happens
    EXPECT_EQ(c.recordings().size(), 1u);
    c.stopRecording(std::string(kMusic));
    c.startRecording(std::string(kMusic));
    EXPECT_EQ(c.recordings().size(), 1u);
    EXPECT_EQ(c.closingCount(), 1u);
    EXPECT_NE(values(kMusic).recorder, nullptr);
    // The path is that of the stopped recording, not of the one now running.
    const auto first = *c.lastRecording();
    hw.runCycles(10);
    waitForClose();
    EXPECT_EQ(c.closingCount(), 0u);
    EXPECT_TRUE(readWav(first).readable);
    EXPECT_EQ(c.recordings().size(), 1u) << "the new recording runs on";
}

// Follows a closed recording until it is freed. The renderer uses it through a plain pointer, so
// it is kept as retired until a cycle has read the parameters again and a poll has seen that.
TEST_F(RecordingTest, ClosedRecordingOutlivesARendererThatMayStillHoldIt) {
    launch(200, kMusic, "Music");
    auto& c = start();
    c.startRecording(std::string(kMusic));
    hw.runCycles(5); // the renderer has taken the recorder
    c.stopRecording(std::string(kMusic));
    waitForClose();
    EXPECT_EQ(c.closingCount(), 0u);
    EXPECT_EQ(c.retiredRecordingCount(), 1u) << "the tap that saw it is still running";

    // A cycle whose try-lock fails keeps the old recorder; it must find a live, closed object.
    const auto params = c.parameters(kMusic);
    std::promise<void> held;
    std::promise<void> release;
    // The thread takes the parameter lock, reports it through held and keeps it until release is
    // set. Waiting for held makes sure that the cycles below really meet a taken lock.
    std::thread holder([&] {
        const auto lock = params->holdLock();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // The cycles run on their own thread so that a blocking one shows up as a timeout after two
    // seconds. The lock is released before the result is checked, so even then both threads can
    // finish.
    auto cycles = std::async(std::launch::async, [&] { hw.runCycles(3); });
    const bool ranThrough = cycles.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    release.set_value();
    holder.join();
    cycles.wait();
    EXPECT_TRUE(ranThrough) << "an audio cycle waited for the parameter lock";
    c.poll();
    EXPECT_EQ(c.retiredRecordingCount(), 1u) << "no read since the withdrawal: the renderer may hold it";

    // The first cycle that reads the parameters again drops the pointer: the object can go while
    // the tap runs on, so a long-running app does not pile up closed recordings.
    hw.runCycles(1);
    c.poll();
    EXPECT_EQ(c.retiredRecordingCount(), 0u);
    EXPECT_NE(c.tap(kMusic), nullptr);
}

// The other way for a retired recording to go: when the tap itself is torn down, no renderer is
// left to hold the pointer, so no further cycle is needed.
TEST_F(RecordingTest, ClosedRecordingGoesWithTheTapThatMightHoldIt) {
    const auto process = launch(200, kMusic, "Music");
    auto& c = start();
    c.startRecording(std::string(kMusic));
    hw.runCycles(5);
    c.stopRecording(std::string(kMusic));
    waitForClose();
    EXPECT_EQ(c.retiredRecordingCount(), 1u);
    hw.removeProcess(process);
    settle();
    EXPECT_EQ(c.retiredRecordingCount(), 0u);
}

// A WAV header states one sample rate for the whole file, so a recording cannot go on across the
// change from 48000 to 44100. The tap itself carries on at the new rate.
TEST_F(RecordingTest, RateChangeStopsTheRecordingWithAMessage) {
    launch(200, kMusic, "Music");
    auto& c = start();
    c.startRecording(std::string(kMusic));
    hw.setNominalRate(speakers, 44100.0);
    c.poll();
    EXPECT_DOUBLE_EQ(c.tap(kMusic)->sampleRate(), 44100.0);
    EXPECT_TRUE(c.recordings().empty());
    EXPECT_EQ(
        c.errorMessage(),
        std::optional<std::string>("Recording of Music stopped: the output device changed its sample rate."));
}

// The disk fills up mid-recording: the recording stops by itself, the panel, the log and later
// callers learn why, and the file holds only whole frames, with a header that says so.
TEST_F(RecordingTest, FullDiskStopsTheRecordingAndSaysWhy) {
    launch(200, kMusic, "Music", true, 0.5f);
    auto& c = start();
    c.startRecording(std::string(kMusic));
    // The parameters expose only the recorder's base type; the cast reaches the file path, needed
    // now because lastRecording is checked against it later.
    const auto* recording = dynamic_cast<const engine::Recording*>(values(kMusic).recorder);
    ASSERT_NE(recording, nullptr);
    const std::filesystem::path path = recording->url();
    // No cycle has run yet, so the file holds nothing but its header.
    const auto headerBytes = std::filesystem::file_size(path);
    {
        // A frame is 2 channels of 3 bytes, so the limit leaves room for 1000 frames plus 4 bytes
        // of the next one. Those 4 bytes must not remain: the size expected below is the header
        // plus exactly 6000. The limit object lives until the closing brace, so the wait for the
        // close runs under it too.
        halvora::testing::FileSizeLimit full(static_cast<rlim_t>(headerBytes + 1000 * 6 + 4));
        ASSERT_TRUE(full.active());
        hw.runCycles(50);
        // Nobody calls stopRecording here. The wait keeps the event loop turning, for up to five
        // seconds, until the controller has ended the recording itself.
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.recordings().empty(); }, 5000))
            << "the recording should stop by itself";
        waitForClose();
    }
    // "File too large" is the system's text for EFBIG, the error of a write beyond the file size
    // limit.
    const std::optional<std::string> message("Recording of Music stopped: File too large");
    EXPECT_EQ(c.errorMessage(), message);
    EXPECT_EQ(c.recordingEndedBy(kMusic), message);
    EXPECT_EQ(c.lastRecording(), path);
    EXPECT_EQ(logged("recording of com.example.music stopped: File too large").size(), 1u);
    EXPECT_EQ(logged("recording of com.example.music closed with ").size(), 1u)
        << "the frames the disk did not take are counted in the log";

    EXPECT_EQ(std::filesystem::file_size(path), headerBytes + 1000 * 6);
    const auto wav = readWav(path);
    ASSERT_TRUE(wav.readable);
    EXPECT_EQ(wav.frames, 1000);

    c.startRecording(std::string(kMusic));
    EXPECT_FALSE(c.recordingEndedBy(kMusic)) << "a new recording starts with a clean slate";
}

// A disk that falls behind: the audio it could not take is dropped, and when the recording is
// closed the panel and the log say how much is missing.
TEST_F(RecordingTest, ARecordingThatDroppedAudioSaysSo) {
    launch(200, kMusic, "Music");
    std::promise<void> release;
    // The hook is stored as a copyable function and may be called for more than one write, so it
    // needs a shared future. Once release is set, later waits return immediately.
    std::shared_future<void> released = release.get_future().share();
    auto s = services();
    s.recordingHooks.beforeDiskWrite = [released] { released.wait(); };
    controller = std::make_unique<controller::AudioController>(s);
    settle();
    auto& c = *controller;
    c.startRecording(std::string(kMusic));
    ASSERT_EQ(c.recordings().size(), 1u);
    // Four seconds of audio against a ring of two, with the disk held.
    hw.runCycles(4 * 48000 / 512);
    // The disk is let go only after the stop, so the ring could not drain while audio was
    // arriving. It has to be let go before the wait, or the close could not write what the ring
    // still holds.
    c.stopRecording(std::string(kMusic));
    release.set_value();
    waitForClose();
    ASSERT_EQ(c.closingCount(), 0u);
    const std::string message = c.errorMessage().value_or("");
    const std::string head = "Recording of Music is missing ";
    const std::string tail = " s of sound: the disk did not keep up.";
    // Must hold before the number is cut out below: the lengths are unsigned, and a shorter
    // message would make the subtraction wrap around.
    ASSERT_TRUE(message.starts_with(head) && message.ends_with(tail)) << message;
    // Four seconds fed, at least two held by the ring: at most two lost, and some.
    const double seconds = std::stod(message.substr(head.size(), message.size() - head.size() - tail.size()));
    EXPECT_GT(seconds, 0.0);
    EXPECT_LE(seconds, 2.0);
    EXPECT_EQ(logged("recording of com.example.music closed with ").size(), 1u);
    EXPECT_FALSE(c.recordingEndedBy(kMusic)) << "nothing ended it early";
}

// Moving to another device rebuilds the tap, but as the rate stays the same the recording
// survives. The unchanged recorder pointer shows that the same object, and so the same file, was
// handed to the new tap.
TEST_F(RecordingTest, RebuildAtTheSameRateKeepsRecordingIntoTheSameFile) {
    launch(200, kMusic, "Music");
    auto& c = start();
    c.startRecording(std::string(kMusic));
    auto* recorder = values(kMusic).recorder;
    c.updateAppSettings(std::string(kMusic),
                        [](settings::AppAudioSettings& s) { s.outputUID = kHeadphones; });
    settle();
    EXPECT_EQ(c.tap(kMusic)->outputUID(), kHeadphones);
    EXPECT_EQ(c.recordings().size(), 1u);
    EXPECT_EQ(values(kMusic).recorder, recorder);
}

// The recording ends without a call to stopRecording, and its file can still be found through
// lastRecording.
TEST_F(RecordingTest, QuittingAppStopsItsRecording) {
    const auto process = launch(200, kMusic, "Music");
    auto& c = start();
    c.startRecording(std::string(kMusic));
    hw.removeProcess(process);
    settle();
    EXPECT_TRUE(c.recordings().empty());
    EXPECT_TRUE(c.lastRecording());
    EXPECT_FALSE(c.tap(kMusic));
}

// Covers both states at shutdown: Music is still recording, Video is stopped and waiting for its
// delayed close. Both files must be complete when shutdown returns, which is why they are read
// without turning the event loop first.
TEST_F(RecordingTest, ShutdownClosesOpenAndClosingFiles) {
    launch(200, kMusic, "Music");
    launch(201, "com.example.video", "Video");
    auto& c = start();
    c.startRecording(std::string(kMusic));
    c.startRecording(std::string("com.example.video"));
    hw.runCycles(10);
    c.stopRecording(std::string("com.example.video"));
    const auto stopped = *c.lastRecording();
    c.shutdown();
    EXPECT_TRUE(readWav(stopped).readable);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(defaultFolder())) {
        SCOPED_TRACE(entry.path().string());
        const auto wav = readWav(entry.path());
        EXPECT_TRUE(wav.readable);
        EXPECT_GT(wav.frames, 0);
        ++files;
    }
    EXPECT_EQ(files, 2);
    waitForClose(); // the stopped recording's delayed close finds it closed already
    EXPECT_TRUE(hw.aggregateDevices().empty());
}

TEST_F(RecordingTest, FolderThatCannotBeMadeReportsAndStartsNothing) {
    launch(200, kMusic, "Music");
    auto& c = start();
    const auto blocker = std::filesystem::path(dir.path().toStdString()) / "blocker";
    // The temporary stream is closed at the end of the statement, leaving a regular file. A folder
    // cannot be made beneath it, so the start fails.
    std::ofstream(blocker) << "a file, not a folder";
    c.setRecordingsFolder(QString::fromStdString((blocker / "inside").string()));
    c.startRecording(std::string(kMusic));
    ASSERT_TRUE(c.errorMessage());
    EXPECT_EQ(c.errorMessage()->rfind("Could not start recording: ", 0), 0u) << *c.errorMessage();
    EXPECT_TRUE(c.recordings().empty());
    EXPECT_EQ(values(kMusic).recorder, nullptr);
}

TEST_F(RecordingTest, ChosenFolderIsStoredAndCancelKeepsTheOld) {
    auto& c = start();
    EXPECT_EQ(c.recordingsFolder(), defaultFolder());
    // An empty answer is a cancel: the chooser opens at the current folder, but nothing is stored
    // and the default stays in force.
    chooser.answer = std::nullopt;
    c.chooseRecordingsFolder();
    EXPECT_EQ(chooser.shownAt, std::optional<std::filesystem::path>(defaultFolder()));
    EXPECT_EQ(chooser.shownPrompt, "Choose");
    EXPECT_FALSE(c.settings().recordingsFolder);

    const auto chosen = std::filesystem::path(dir.path().toStdString()) / "Takes";
    chooser.answer = chosen;
    c.chooseRecordingsFolder();
    EXPECT_EQ(c.settings().recordingsFolder, std::optional<std::string>(chosen.string()));
    EXPECT_EQ(c.recordingsFolder(), chosen);
    EXPECT_TRUE(c.saveScheduled());
}

// Before the first recording a reveal does nothing. After the stop it works right away, without
// waiting for the delayed close.
TEST_F(RecordingTest, RevealShowsTheLastRecordingOnly) {
    launch(200, kMusic, "Music");
    auto& c = start();
    c.revealLastRecording();
    EXPECT_TRUE(reveal.revealed.empty());
    c.startRecording(std::string(kMusic));
    c.stopRecording(std::string(kMusic));
    c.revealLastRecording();
    EXPECT_EQ(reveal.revealed, std::vector<std::filesystem::path>{*c.lastRecording()});
}
