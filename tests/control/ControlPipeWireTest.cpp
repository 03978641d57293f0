// halvora-ctl against a Halvora on a private PipeWire session: pw-cat plays a tone, the command
// changes it, and the sink's monitor shows the difference. The session and both buses are the
// test's own.

#include "../support/PrivateBus.h"
#include "ControllerOnPipeWire.h"
#include "CtlRunner.h"

#include "control/ControlService.h"

#include <QTest>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <memory>

using namespace halvora;

namespace {

constexpr double kTone = 0.5;

/// The shared controller on the session, and the control service on a bus of the test's own.
class ControlOnPipeWire : public pwtest::ControllerOnPipeWire {
protected:
    void SetUp() override {
        pwtest::ControllerOnPipeWire::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
        service = std::make_unique<control::ControlService>(*mixer);
        ASSERT_TRUE(service->registerOn(bus.connect(QStringLiteral("service"))));
    }

    void TearDown() override {
        service.reset();
        pwtest::ControllerOnPipeWire::TearDown();
    }

    halvora::testing::CtlRun ctl(const QStringList& args) { return halvora::testing::runCtl(args, bus.address()); }

    halvora::testing::PrivateBus bus;
    std::unique_ptr<control::ControlService> service;
};

} // namespace

TEST_F(ControlOnPipeWire, VolumeHalvesTheLevelAndRecordMakesAWav) {
    // An application as the desktop knows one: its own identifier, and pw-cat as its name.
    pwtest::Child player = pwtest::play(
        tone(1000, kTone), "{ application.id = \"org.example.Tone\" application.name = \"pw-cat\" }");
    ASSERT_TRUE(waitFor([&] { return !mixer->apps().empty() && mixer->tap(mixer->apps().front().bundleID); }))
        << "pw-cat never got a row with a tap; rows " << mixer->apps().size() << ", devices "
        << mixer->devices().size() << ", tap errors " << mixer->tapErrors().size()
        << (mixer->tapErrors().empty() ? std::string() : mixer->tapErrors().begin()->second);
    const double before = level();
    ASSERT_NEAR(before, kTone, kTone * 0.1) << "the tone passes the tap unchanged at 100 %";

    const auto volume = ctl({QStringLiteral("volume"), QStringLiteral("pw-cat"), QStringLiteral("50%")});
    ASSERT_EQ(volume.exitCode, 0) << volume.err.toStdString();
    const double after = level();
    EXPECT_NEAR(20 * std::log10(after / before), 20 * std::log10(0.5), 0.5) << before << " → " << after;

    const auto started = ctl({QStringLiteral("record"), QStringLiteral("pw-cat"), QStringLiteral("start")});
    ASSERT_EQ(started.exitCode, 0) << started.err.toStdString();
    QTest::qWait(1000);
    const auto stopped = ctl({QStringLiteral("record"), QStringLiteral("pw-cat"), QStringLiteral("stop")});
    ASSERT_EQ(stopped.exitCode, 0) << stopped.err.toStdString();
    const std::string file = stopped.out.trimmed().toStdString();
    EXPECT_EQ(file, started.out.trimmed().toStdString());
    // The file closes half a second after the stop.
    ASSERT_TRUE(waitFor([&] { return mixer->closingCount() == 0; }, 5000));

    SF_INFO info{};
    SNDFILE* wav = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr) << file;
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_GT(info.frames, info.samplerate / 2) << "about a second of audio";
    std::vector<float> samples(static_cast<std::size_t>(info.frames * 2));
    sf_readf_float(wav, samples.data(), info.frames);
    sf_close(wav);
    float peak = 0;
    for (const float v : samples)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, kTone, kTone * 0.1) << "the unprocessed tap, not the halved output";
    player.stop(SIGTERM);
}

TEST_F(ControlOnPipeWire, APlayerStartedByHandIsAddressedByItsName) {
    // paplay from a terminal: no desktop entry, no application.id, played through the pulse
    // server. It is an application of its own, and the name it gives itself finds it.
    if (!pwtest::installed("paplay") || !session->hasPulseServer())
        GTEST_SKIP() << "paplay (pulseaudio-utils) or pipewire-pulse is not installed; scripts/setup installs them";
    const std::string file = scratchFile();
    pwtest::writeTone(file, 1000, kTone, 60, 48000, pwtest::SampleFormat::pcm16);
    pwtest::Child player({"paplay", file});
    ASSERT_TRUE(waitFor([&] { return !mixer->apps().empty() && mixer->tap(mixer->apps().front().bundleID); }))
        << "paplay never got a row with a tap";
    const double before = level();
    ASSERT_NEAR(before, kTone, kTone * 0.1);
    const auto volume = ctl({QStringLiteral("volume"), QStringLiteral("paplay"), QStringLiteral("50%")});
    ASSERT_EQ(volume.exitCode, 0) << volume.err.toStdString();
    EXPECT_NEAR(20 * std::log10(level() / before), 20 * std::log10(0.5), 0.5);
}
