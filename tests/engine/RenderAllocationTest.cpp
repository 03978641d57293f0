// This test binary counts every heap allocation made while render() runs. Kept apart from the
// other tests: the counting replacement of operator new is process-wide.
#include "AllocationCounter.h"
#include "RenderTestSupport.h"

#include "audio/dsp/Equalizer.h"

#include <gtest/gtest.h>


using namespace halvora::engine;
using namespace halvora::engine::rendertest;

namespace {

/// Takes the frames without allocating, as a real sink must.
class FixedSink final : public RecordingSink {
public:
    void writeAsync(const float* interleaved, std::uint32_t frames) noexcept override {
        last = interleaved[0];
        total += frames;
    }
    float last = 0.0f;
    std::uint64_t total = 0;
};

long allocationsDuring(const auto& work) {
    return halvora::testsupport::processAllocationsDuring(work);
}

} // namespace

TEST(RenderAllocation, TheCounterSeesAllocations) {
    // Without this the zero below could come from a replacement that is not in use.
    // The pointer escapes, so the compiler cannot drop the allocation as unobservable.
    EXPECT_GE(allocationsDuring([] {
                  auto p = std::make_unique<int>(3);
                  asm volatile("" : : "g"(p.get()) : "memory");
              }),
              1);
    EXPECT_GE(allocationsDuring([] { auto p = std::make_shared<TapParameters>(); }), 1);
}

TEST(RenderAllocation, RenderAllocatesNothing) {
    struct Case {
        const char* what;
        TapParameters::Scalars scalars;
        bool recording;
        bool lockHeld;
        std::int64_t left;
        std::int64_t right;
        std::uint32_t frames;
    };
    const Case cases[] = {
        {"equalizer on, gliding boost, recording",
         {.volume = 1.8f, .eqEnabled = true},
         true,
         false,
         1,
         2,
         512},
        {"equalizer off, settled", {}, false, false, 1, 2, 8192},
        {"leveller and balance, equalizer on",
         {.eqEnabled = true, .balance = 0.4f, .leveler = true},
         true,
         false,
         1,
         2,
         1000},
        {"muted, mono pair", {.muted = true}, true, false, 1, 1, 256},
        {"lock busy", {.volume = 0.5f, .duck = 0.2f}, true, true, 3, 4, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto params = std::make_shared<TapParameters>();
        params->setEQ(halvora::dsp::eqCoefficients(std::vector<float>(10, 4.0f), 48000.0));
        FixedSink sink;
        auto renderer = makeRenderer(params, 48000.0, c.left, c.right);
        params->setScalars(c.scalars);
        if (c.recording) params->setRecorder(&sink);
        auto tap = stereoTap(noise(2 * c.frames, 1.0f, 3));
        auto out = std::make_unique<Buffers>(std::vector<BufferShape>{{4, bytesFor(c.frames, 4)}});
        std::unique_lock<std::mutex> held;
        if (c.lockHeld) held = params->holdLock();
        EXPECT_EQ(allocationsDuring([&] {
                      for (int cycle = 0; cycle < 20; ++cycle)
                          renderer->render(tap->list(), out->list());
                  }),
                  0);
        if (c.recording && !c.lockHeld) {
            EXPECT_EQ(sink.total, 20u * c.frames);
        }
    }
}
