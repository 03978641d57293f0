// The filter's process callback, with the renderer in it, on a real graph: it never allocates and
// it reports how long it takes.

#include "PipeWireFixture.h"

#include "audio/engine/AppTap.h"
#include "audio/engine/TapParameters.h"
#include "audio/hal/Uuid.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// The replacement operators below pair malloc with free by design; the compiler sees only the
// inlined new and delete expressions.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<long> g_callbackAllocations{0};

void* countedAllocation(std::size_t size, std::size_t alignment = 0) {
    if (halvora::pw::inProcessCallback()) g_callbackAllocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    return p;
}

} // namespace

// Every allocation of the program passes here; the ones made inside a process callback count.
void* operator new(std::size_t size) {
    if (void* p = countedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = countedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = countedAllocation(size, static_cast<std::size_t>(alignment))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* p = countedAllocation(size, static_cast<std::size_t>(alignment))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocation(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace halvora::pwtest {
namespace {

class PipeWireCallback : public PipeWireFixture {};

TEST_F(PipeWireCallback, NeverAllocatesAndReportsItsDuration) {
    Child app = play(tone(1000, 0.5));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    auto params = std::make_shared<engine::TapParameters>();
    // Equalizer and limiter on, volume above unity: the renderer's longest path.
    engine::TapParameters::Scalars scalars;
    scalars.volume = 1.5f;
    scalars.eqEnabled = true;
    scalars.preamp = 0.8f;
    params->setScalars(scalars);
    hal::OutputDevice speakers = device("speakers");
    engine::AppTap tap(*m_hw, {process->objectID}, speakers.uid, speakers.id, params, "Tone");

    ASSERT_TRUE(wait([&] { return m_hw->callbackStats(tap.aggregateID())->cycles > 5; }))
        << "the callback never ran";

    // Counted from here: the tap is set up and running.
    g_callbackAllocations.store(0);
    const auto before = *m_hw->callbackStats(tap.aggregateID());
    // Parameter pushes during the run exercise the try-lock path as well.
    for (int i = 0; i < 20; ++i) {
        scalars.volume = i % 2 == 0 ? 0.5f : 1.5f;
        params->setScalars(scalars);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto during = *m_hw->callbackStats(tap.aggregateID());
    tap.teardown();
    const long allocations = g_callbackAllocations.load();

    EXPECT_GT(during.cycles, before.cycles + 10) << "too few cycles ran to say anything";
    EXPECT_EQ(allocations, 0) << "allocations inside the process callback";
    EXPECT_TRUE(params->audioSeen()) << "the renderer never saw the tapped tone";
    EXPECT_FALSE(m_hw->callbackStats(tap.aggregateID())) << "the aggregate outlived its teardown";
}

TEST_F(PipeWireCallback, StatsCountEveryCycleAndBoundTheDuration) {
    Child app = play(tone(1000, 0.5));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    hal::OutputDevice speakers = device("speakers");
    engine::AppTap tap(*m_hw, {process->objectID}, speakers.uid, speakers.id,
                       std::make_shared<engine::TapParameters>(), "Tone");
    ASSERT_TRUE(wait([&] { return m_hw->callbackStats(tap.aggregateID())->cycles > 5; }));
    auto first = *m_hw->callbackStats(tap.aggregateID());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    auto second = *m_hw->callbackStats(tap.aggregateID());

    // One callback per graph cycle: a second of audio is rate / quantum cycles.
    const double cyclesPerSecond = static_cast<double>(second.cycles - first.cycles);
    const double expected = static_cast<double>(second.lastRate) / static_cast<double>(second.lastFrames);
    EXPECT_NEAR(cyclesPerSecond, expected, expected * 0.15);
    const double cyclePeriodNs = 1e9 * second.lastFrames / second.lastRate;
    EXPECT_GT(second.maxNs, 0u);
    EXPECT_LT(static_cast<double>(second.maxNs), cyclePeriodNs * 0.5) << "the callback takes half a cycle";
    const double meanUs = static_cast<double>(second.totalNs) / static_cast<double>(second.cycles) / 1000.0;
    std::printf("callback: %llu cycles of %u frames at %u Hz, mean %.1f us, max %.1f us\n",
                static_cast<unsigned long long>(second.cycles), second.lastFrames, second.lastRate, meanUs,
                static_cast<double>(second.maxNs) / 1000.0);
    RecordProperty("callback_mean_us", std::to_string(meanUs));
}

} // namespace
} // namespace halvora::pwtest
