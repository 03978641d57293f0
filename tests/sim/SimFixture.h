/*
 * Sets up a simulated audio system with four devices for the tests and gives them short ways to
 * read its properties. The system posts its notifications to a queue that a test drains by hand,
 * so the test decides when listeners run. The read helpers fold failure into an empty result, so a
 * test that cares about the status calls the system directly.
 */
#pragma once

#include "audio/hal/AudioHardware.h"
#include "audio/hal/MainQueue.h"
#include "platform/sim/SimAudioSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvora::sim::testing {

using namespace hal;

inline constexpr PropertyAddress globalAddress(PropertySelector selector) {
    return {selector, kScopeGlobal, kElementMain};
}

/// A small studio: speakers (default output), headphones, a headset with a one-channel
/// microphone stream and a microphone without outputs.
struct SimFixture : ::testing::Test {
    // Must stay ahead of sim, which is built on it. The devices follow because their initializers
    // call sim, and their order is the one the device list is expected to report.
    ManualMainQueue queue;
    SimAudioSystem sim{queue};
    AudioObjectID speakers = sim.addDevice(SimDeviceSetup::output("speakers", "Speakers"));
    AudioObjectID headphones = sim.addDevice(SimDeviceSetup::output("headphones", "Headphones"));
    AudioObjectID headset = sim.addDevice(SimDeviceSetup::output("headset", "Headset").withInputs({1}));
    AudioObjectID microphone = sim.addDevice(SimDeviceSetup::microphone("mic", "Microphone"));

    // Runs whatever construction left on the queue, including work from a derived fixture's
    // members. An override must call this first.
    void SetUp() override { queue.drain(); }

    AudioObjectID addPlayer(std::int32_t pid, double frequency, float amplitude,
                            std::optional<AudioObjectID> device = std::nullopt) {
        return sim.addProcess(SimProcessSetup::player(pid, "org.example.player" + std::to_string(pid),
                                                     SimSignal::sine(frequency, amplitude))
                                  .onDevice(device));
    }

    template <typename T> std::optional<T> read(AudioObjectID object, const PropertyAddress& address) {
        T value{};
        std::uint32_t size = sizeof(T);
        // The size goes in as capacity and comes back as bytes delivered. A value of another size
        // than T counts as no value.
        if (sim.getPropertyData(object, address, size, &value) != kStatusOk || size != sizeof(T))
            return std::nullopt;
        return value;
    }

    std::vector<std::uint32_t> readArray(AudioObjectID object, const PropertyAddress& address) {
        std::uint32_t size = 0;
        if (sim.getPropertyDataSize(object, address, size) != kStatusOk) return {};
        std::vector<std::uint32_t> values(size / 4);
        if (sim.getPropertyData(object, address, size, values.data()) != kStatusOk) return {};
        // The second call may deliver less than the first announced, so the surplus zeros are cut
        // off.
        values.resize(size / 4);
        return values;
    }

    // Returns nullopt both for a failed read and for a successful one without a string.
    std::optional<std::string> readString(AudioObjectID object, PropertySelector selector) {
        std::optional<std::string> text;
        if (sim.getPropertyString(object, globalAddress(selector), text) != kStatusOk) return std::nullopt;
        return text;
    }
};

/// An aggregate description with one subdevice (also the master) and one tap.
inline AggregateDescription aggregateOn(std::string uid, const std::string& deviceUID, std::string tapUUID) {
    AggregateDescription d;
    d.name = "Halvora Test";
    d.uid = std::move(uid);
    d.master = deviceUID;
    d.isPrivate = true;
    d.tapAutoStart = true;
    d.subdevices = {deviceUID};
    d.taps = {{std::move(tapUUID), true}};
    return d;
}

/// Decibels of a linear level, for comparing levels at a tolerance that means the same thing at
/// any level.
inline double toDb(double linear) {
    // The floor keeps silence finite: 0 becomes -240 dB instead of minus infinity.
    return 20.0 * std::log10(std::max(linear, 1e-12));
}

} // namespace halvora::sim::testing
