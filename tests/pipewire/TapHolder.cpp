// A program that taps one application onto one sink at half volume and then waits to be
// killed: the stand-in for Halvora dying while it holds a tap.
//
//   pipewire_tap_holder PID SINK

#include "audio/engine/AppTap.h"
#include "audio/engine/TapParameters.h"
#include "audio/hal/AudioProcesses.h"
#include "audio/hal/MainQueue.h"
#include "audio/hal/OutputDevices.h"
#include "platform/pipewire/PipeWireHardware.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    using namespace halvora;
    if (argc != 3) return 2;
    const int pid = std::atoi(argv[1]);
    const std::string sink = argv[2];
    hal::ManualMainQueue queue;
    pw::PipeWireHardware hw(queue);
    if (!hw.start()) return 3;
    hal::AudioProcesses processes(hw);
    std::unique_ptr<engine::AppTap> tap;
    auto params = std::make_shared<engine::TapParameters>();
    engine::TapParameters::Scalars scalars;
    scalars.volume = 0.5f;
    params->setScalars(scalars);
    for (;;) {
        queue.waitAndDrain(std::chrono::milliseconds(50));
        if (tap) continue;
        for (const auto& process : processes.all(false)) {
            if (process.pid != pid || !process.isPlaying) continue;
            for (const auto& device : hal::OutputDevices::all(hw))
                if (device.uid == sink)
                    tap = std::make_unique<engine::AppTap>(hw, std::vector{process.objectID}, device.uid,
                                                           device.id, params, "Tone");
        }
        if (tap) std::puts("tapped");
    }
}
