#pragma once

#include "audio/engine/AppTap.h"
#include "audio/engine/TapError.h"
#include "audio/engine/TapParameters.h"
#include "audio/hal/MainQueue.h"
#include "platform/sim/SimAudioSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvora::engine::testing {

using hal::AudioObjectID;

/// A simulated studio: speakers (the default output, where the player plays), a four-channel
/// interface whose preferred stereo pair is 3/4, and a headset with a microphone stream.
struct TapFixture : ::testing::Test {
    static constexpr double kToneHz = 1000.0;
    static constexpr float kToneAmplitude = 0.5f;
    /// One second of 10 ms cycles: long enough for the 20 ms volume smoother to settle.
    static constexpr std::size_t kSettleCycles = 100;

    static sim::SimDeviceSetup device(std::string uid, std::string name,
                                     std::vector<std::uint32_t> outputs = {2},
                                     std::vector<std::uint32_t> inputs = {}, std::uint32_t left = 1,
                                     std::uint32_t right = 2) {
        sim::SimDeviceSetup setup;
        setup.uid = std::move(uid);
        setup.name = std::move(name);
        setup.outputStreams = std::move(outputs);
        setup.inputStreams = std::move(inputs);
        setup.stereoLeft = left;
        setup.stereoRight = right;
        // Whatever a device's microphone hears must never reach the application's sound.
        setup.input = sim::SimSignal::sine(300.0, 0.8f);
        return setup;
    }

    static sim::SimProcessSetup process(std::int32_t pid, std::string bundleID, AudioObjectID device,
                                       float amplitude = kToneAmplitude) {
        sim::SimProcessSetup setup;
        setup.pid = pid;
        setup.bundleID = std::move(bundleID);
        setup.runningOutput = true;
        setup.signal = sim::SimSignal::sine(kToneHz, amplitude);
        setup.device = device;
        return setup;
    }

    hal::ManualMainQueue queue;
    sim::SimAudioSystem sim{queue};
    AudioObjectID speakers = sim.addDevice(device("speakers", "Speakers"));
    AudioObjectID studio = sim.addDevice(device("studio", "Studio Interface", {4}, {}, 3, 4));
    AudioObjectID headset = sim.addDevice(device("headset", "Headset", {2}, {1}));
    AudioObjectID player = sim.addProcess(process(4100, "org.example.Player", speakers));
    std::shared_ptr<TapParameters> params = std::make_shared<TapParameters>();

    void SetUp() override { queue.drain(); }

    void setVolume(float volume) {
        TapParameters::Scalars s;
        s.volume = volume;
        params->setScalars(s);
    }

    std::unique_ptr<AppTap> makeTap(const std::string& uid, AudioObjectID device,
                                    std::vector<AudioObjectID> processes = {}) {
        if (processes.empty()) processes = {player};
        return std::make_unique<AppTap>(sim, std::move(processes), uid, device, params, "Player");
    }

    /// Peaks of every output channel of `device` over `cycles` cycles, after `settle` cycles
    /// that are not measured.
    std::vector<float> peaks(AudioObjectID device, std::size_t cycles = 20,
                             std::size_t settle = kSettleCycles) {
        EXPECT_TRUE(sim.runCycles(settle));
        sim.resetOutputPeaks(device);
        EXPECT_TRUE(sim.runCycles(cycles));
        std::vector<float> result;
        for (std::uint32_t c = 1; c <= sim.outputChannelCount(device); ++c)
            result.push_back(sim.outputPeak(device, c));
        return result;
    }

    /// No object of ours remains in the system.
    void expectNothingLeft(const std::string& context) {
        EXPECT_TRUE(sim.processTaps().empty()) << context;
        EXPECT_TRUE(sim.aggregateDevices().empty()) << context;
        EXPECT_EQ(sim.ioProcCount(), 0u) << context;
    }

    /// The player is heard at its own level on its own device.
    void expectPlayerOnSpeakers(const std::string& context) {
        const auto p = peaks(speakers, 20, 2);
        ASSERT_EQ(p.size(), 2u);
        for (float v : p)
            EXPECT_NEAR(v, kToneAmplitude, kToneAmplitude * 0.01f) << context;
    }
};

/// True when `actual` is within `tolerance` (relative) of `expected`.
inline bool near(double actual, double expected, double tolerance) {
    return std::abs(actual - expected) <= tolerance * std::abs(expected);
}

/// Level in dBFS, for checks of "nothing" at the edges.
inline double dB(double linear) {
    return 20.0 * std::log10(std::max(linear, 1e-12));
}

} // namespace halvora::engine::testing
