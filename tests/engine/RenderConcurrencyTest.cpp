// A control thread rewrites the parameter block thousands of times while an audio thread renders.
// Run under ThreadSanitizer as well. Every cycle must see one whole write, never half of one.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <unordered_set>

using namespace halvora::engine;
using namespace halvora::engine::rendertest;

namespace {

// Each write sets volume and preamp to the same value v = p / 4096 with p prime. With the
// equalizer on identity sections, a DC input of 1.0 and glides made instant (a 1 Hz rate), every
// output sample is v·v = p² / 2²⁴, exact in float. A cycle that mixed two writes would give
// p·q / 2²⁴ with p ≠ q, which is never the square of a prime. Primes below 3850 keep v·v under
// the limiter threshold, so the limiter never acts.
std::vector<float> primeLevels() {
    std::vector<float> levels;
    for (int p = 2053; p < 3850; ++p) {
        bool prime = true;
        for (int d = 2; d * d <= p && prime; ++d)
            prime = p % d != 0;
        if (prime) levels.push_back(static_cast<float>(p) / 4096.0f);
    }
    return levels;
}

std::unordered_set<float> squares(const std::vector<float>& levels) {
    std::unordered_set<float> out;
    for (const float v : levels)
        out.insert(v * v);
    return out;
}

/// Whether every sample of a cycle's output is the same square of one written level.
bool wholeWrite(const std::vector<float>& out, const std::unordered_set<float>& allowed) {
    if (!allowed.contains(out[0])) return false;
    for (const float v : out)
        if (v != out[0]) return false;
    return true;
}

std::unique_ptr<Renderer> instantRenderer(const std::shared_ptr<TapParameters>& params) {
    return makeRenderer(params, 1.0);
}

} // namespace

TEST(RenderConcurrency, TheCheckRejectsAMixOfTwoWrites) {
    const auto levels = primeLevels();
    const auto allowed = squares(levels);
    auto params = std::make_shared<TapParameters>();
    params->setScalars({.volume = levels[0], .eqEnabled = true, .preamp = levels[0]});
    EXPECT_TRUE(wholeWrite(renderStereo(*instantRenderer(params), constant(64, 1.0f)), allowed));
    for (const std::size_t other : {std::size_t{1}, std::size_t{2}, levels.size() - 1}) {
        params->setScalars({.volume = levels[0], .eqEnabled = true, .preamp = levels[other]});
        EXPECT_FALSE(wholeWrite(renderStereo(*instantRenderer(params), constant(64, 1.0f)), allowed))
            << other;
    }
}

TEST(RenderConcurrency, EveryCycleSeesOneWholeWrite) {
    const auto levels = primeLevels();
    const auto allowed = squares(levels);
    auto params = std::make_shared<TapParameters>();
    params->setScalars({.volume = levels[0], .eqEnabled = true, .preamp = levels[0]});
    auto renderer = instantRenderer(params);

    constexpr int kWrites = 20000;
    // Coprime with the 224 levels: an audio thread that only ever runs during the pauses still
    // sees every level over the run, rather than just the even-indexed half (as 50 allowed).
    constexpr int kWritesPerPause = 51;
    std::atomic<long> cycles{0};
    std::atomic<bool> writing{true};
    std::thread control([&] {
        while (cycles.load() == 0)
            std::this_thread::yield();
        for (int i = 0; i < kWrites; ++i) {
            const float v = levels[static_cast<std::size_t>(i) % levels.size()];
            params->setScalars({.volume = v, .eqEnabled = true, .preamp = v});
            // Now and then let the audio thread run a cycle, so that the writes are spread over
            // many cycles and not all done before the renderer looks.
            if (i % kWritesPerPause == 0) {
                const long seenCycles = cycles.load();
                while (cycles.load() == seenCycles)
                    std::this_thread::yield();
            }
        }
        writing.store(false);
    });

    auto tap = stereoTap(constant(2 * 32, 1.0f));
    auto out = stereoOutput(32);
    std::unordered_set<float> seen;
    long torn = 0;
    do {
        renderer->render(tap->list(), out->list());
        if (!wholeWrite(out->samples(0), allowed))
            ++torn;
        else
            seen.insert(out->samples(0)[0]);
        cycles.fetch_add(1);
    } while (writing.load());
    control.join();
    renderer->render(tap->list(), out->list());
    const float lastLevel = levels[(kWrites - 1) % levels.size()];

    EXPECT_EQ(torn, 0) << "of " << cycles.load() << " cycles";
    EXPECT_GT(seen.size(), levels.size() / 2) << "the audio thread saw the writes progress";
    EXPECT_EQ(out->samples(0)[0], lastLevel * lastLevel) << "the last write arrives";
}
