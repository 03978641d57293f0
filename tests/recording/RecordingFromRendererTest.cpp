/*
 * Renders two test tones through a Renderer under four processing settings while a Recording is
 * attached to the shared TapParameters, then compares three signals: what went in, what came out
 * and what the file holds. The output must differ from the input and the file must match it, so a
 * recorder fed after the processing would fail. The recorder is attached before rendering, and
 * detached and closed before the file is read back.
 */
#include "audio/engine/Recording.h"
#include "audio/engine/Renderer.h"
#include "audio/engine/TapParameters.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

using halvora::dsp::BiquadCoefficients;
using halvora::engine::Recording;
using halvora::engine::Renderer;
using halvora::engine::TapParameters;
namespace fs = std::filesystem;

namespace {

TapParameters::Scalars scalars(float volume, bool muted, float duck, bool eqEnabled, float preamp) {
    TapParameters::Scalars s;
    s.volume = volume;
    s.muted = muted;
    s.duck = duck;
    s.eqEnabled = eqEnabled;
    s.preamp = preamp;
    return s;
}

} // namespace

// The file gets what the tap delivered, whatever the processing does to what is heard.
TEST(RecordingFromRenderer, RecordsTheTappedInputWhateverTheProcessing) {
    struct Case {
        const char* what;
        TapParameters::Scalars scalars;
        // The equalizer section goes in through setEQ rather than the scalars, so a case has to
        // ask for it separately.
        bool boostingSection;
    };
    const Case cases[] = {
        {"boosted into the limiter", scalars(2.0f, false, 1.0f, false, 1.0f), false},
        {"muted", scalars(1.0f, true, 1.0f, false, 1.0f), false},
        {"ducked", scalars(1.0f, false, 0.2f, false, 1.0f), false},
        {"equalizer with preamp", scalars(1.0f, false, 1.0f, true, 2.0f), true},
    };
    constexpr std::uint32_t kFrames = 512;
    constexpr int kCycles = 40;
    constexpr double kRate = 48000.0;
    // The process id keeps concurrent runs apart; the cases within one run reuse the path one
    // after another.
    const fs::path path =
        fs::temp_directory_path() / ("halvora-renderer-recording-" + std::to_string(::getpid()) + ".wav");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto params = std::make_shared<TapParameters>();
        params->setScalars(c.scalars);
        if (c.boostingSection) {
            BiquadCoefficients boost;
            boost.b0 = 3.0;
            params->setEQ(std::span(&boost, 1));
        }
        std::vector<float> input;  // interleaved, as tapped
        std::vector<float> output; // interleaved, as played
        {
            Recording recording(path, kRate);
            params->setRecorder(&recording);
            Renderer renderer(params, kRate, 1, 2, 0, 2);
            std::vector<float> in(2 * kFrames);
            std::vector<float> out(2 * kFrames);
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                for (std::uint32_t i = 0; i < kFrames; ++i) {
                    // Time comes from the running frame index, so the tones continue without a
                    // jump between cycles: cycle 1 starts at 512 / 48000 s.
                    const double t = double(cycle * kFrames + i) / kRate;
                    in[2 * i] = static_cast<float>(0.9 * std::sin(2 * std::numbers::pi * 440 * t));
                    in[2 * i + 1] = static_cast<float>(0.6 * std::cos(2 * std::numbers::pi * 1000 * t));
                }
                // The byte size is 2 channels * 512 frames * 4 bytes per float = 4096.
                halvora::hal::AudioBuffer inBuffer{2, 2 * kFrames * 4, in.data()};
                halvora::hal::AudioBuffer outBuffer{2, 2 * kFrames * 4, out.data()};
                const halvora::hal::AudioBufferList inList{1, &inBuffer};
                halvora::hal::AudioBufferList outList{1, &outBuffer};
                renderer.render(inList, outList);
                // Both buffers are reused by the next cycle, so their contents are gathered here.
                input.insert(input.end(), in.begin(), in.end());
                output.insert(output.end(), out.begin(), out.end());
            }
            // params holds a plain pointer and outlives the recording, so it is detached before
            // the recording closes and goes out of scope.
            params->setRecorder(nullptr);
            recording.close();
            // A dropped block would shift or shorten the file and spoil the comparison by index
            // below.
            EXPECT_EQ(recording.droppedFrames(), 0u);
        }
        // The processing did change what was played ...
        double largestChange = 0;
        for (std::size_t i = 0; i < input.size(); ++i)
            largestChange = std::max(largestChange, double(std::abs(output[i] - input[i])));
        EXPECT_GT(largestChange, 0.05);

        // ... and not what was recorded.
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        std::vector<float> recorded(static_cast<std::size_t>(info.frames * info.channels));
        sf_readf_float(file, recorded.data(), info.frames);
        sf_close(file);
        // Both sides should hold 40 * 512 * 2 = 40960 samples; stopping here on a mismatch keeps
        // the loop within bounds.
        ASSERT_EQ(recorded.size(), input.size());
        // The tolerance is 2^-23, one step of a signed 24-bit sample.
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_NEAR(recorded[i], input[i], 1.0 / 8388608.0) << "sample " << i;
    }
    fs::remove(path);
}
