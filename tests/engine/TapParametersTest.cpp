/*
 * Exercises a parameter block that setters fill and a reader copies out through tryRead, which
 * gives up when the lock is busy. The reader keeps its own Values and sections, and its eqVersion
 * decides whether the sections are copied again. A local version of -1 matches no version used
 * here. In the other direction a peak level builds up until it is taken, and a count of successful
 * reads shows which of them came before a recorder change.
 */
#include "audio/engine/TapParameters.h"

#include <gtest/gtest.h>

#include <vector>

using halvora::dsp::BiquadCoefficients;
using halvora::dsp::EQSections;
using halvora::engine::TapParameters;

namespace {

// Five different values per section make a swapped or mixed-up coefficient fail the comparison.
BiquadCoefficients section(double tag) { return {tag, tag + 0.1, tag + 0.2, tag + 0.3, tag + 0.4}; }

// Section i carries the tag base + i, so a section copied to the wrong slot is noticed. A count of
// 0 gives an empty vector.
std::vector<BiquadCoefficients> sections(int count, double base)
{
    std::vector<BiquadCoefficients> out;
    for (int i = 0; i < count; ++i) out.push_back(section(base + i));
    return out;
}

} // namespace

TEST(TapParameters, FreshBlockIsUnityWithIdentitySections)
{
    TapParameters params;
    EXPECT_EQ(params.values(), TapParameters::Values{});
    for (const auto& s : params.sections()) EXPECT_EQ(s, BiquadCoefficients::identity());
    EXPECT_EQ(params.peak(), 0.0f);
    EXPECT_FALSE(params.audioSeen());
}

TEST(TapParameters, SetEQCopiesAtMostTenAndKeepsTheRest)
{
    struct Case {
        int count;
        int expectedReplaced;
    };
    for (const Case c : {Case{12, 10}, Case{3, 3}, Case{0, 0}}) {
        SCOPED_TRACE(c.count);
        TapParameters params;
        params.setEQ(sections(c.count, 100.0));
        const EQSections got = params.sections();
        for (int i = 0; i < 10; ++i) {
            // With a count of 3, slot 2 holds tag 102 and slot 3 is still the identity. With 12,
            // tags 110 and 111 are dropped.
            EXPECT_EQ(got[i], i < c.expectedReplaced ? section(100.0 + i) : BiquadCoefficients::identity());
        }
        EXPECT_EQ(params.values().eqVersion, 1) << "every call bumps the version, also an empty one";
    }
}

TEST(TapParameters, TryReadCopiesSectionsOnlyWhenTheVersionDiffers)
{
    TapParameters params;
    params.setEQ(sections(10, 1.0));
    TapParameters::Values local;
    // The block is at version 1 after one setEQ, so -1 forces the first copy.
    local.eqVersion = -1;
    EQSections copy{};
    ASSERT_TRUE(params.tryRead(local, copy));
    EXPECT_EQ(copy[9], section(10.0));
    EXPECT_EQ(local.eqVersion, 1);

    copy[0] = section(-5.0); // a private copy that must not be overwritten while versions agree
    // True means the lock was obtained, not that the sections were refreshed.
    ASSERT_TRUE(params.tryRead(local, copy));
    EXPECT_EQ(copy[0], section(-5.0));
}

TEST(TapParameters, BusyLockLeavesTheLocalCopyAlone)
{
    TapParameters params;
    params.setScalars({.volume = 0.5f,
                       .muted = true,
                       .duck = 0.2f,
                       .eqEnabled = true,
                       .preamp = 2.0f,
                       .balance = -0.25f,
                       .leveler = true});
    TapParameters::Values local;
    local.eqVersion = -1;
    EQSections copy{};
    const auto before = local;
    {
        auto held = params.holdLock();
        EXPECT_FALSE(params.tryRead(local, copy));
    }
    // The version must still be -1 here: had the failed read advanced it, the next one would skip
    // sections it never copied.
    EXPECT_EQ(local, before);
    ASSERT_TRUE(params.tryRead(local, copy));
    EXPECT_EQ(local.volume, 0.5f);
    EXPECT_TRUE(local.muted);
    EXPECT_EQ(local.balance, -0.25f);
    EXPECT_TRUE(local.leveler);
}

TEST(TapParameters, PeakIsARunningMaximumUntilTaken)
{
    TapParameters params;
    params.raisePeak(0.5f);
    // A lower level after a higher one must not pull the maximum down.
    params.raisePeak(0.25f);
    EXPECT_EQ(params.peak(), 0.5f);
    EXPECT_EQ(params.takePeak(), 0.5f);
    EXPECT_EQ(params.peak(), 0.0f);
    // The level that was ignored above now counts, because taking the peak reset it to 0.
    params.raisePeak(0.25f);
    EXPECT_EQ(params.takePeak(), 0.25f);
}

TEST(TapParameters, WithdrawingTheRecorderTellsWhichReadsCameBefore)
{
    TapParameters params;
    TapParameters::Values local;
    local.eqVersion = -1;
    EQSections copy{};
    ASSERT_TRUE(params.tryRead(local, copy));
    ASSERT_TRUE(params.tryRead(local, copy));
    // Returns the number of reads that finished before the change, here the two above.
    const auto before = params.setRecorder(nullptr);
    EXPECT_EQ(before, 2u);
    {
        auto held = params.holdLock();
        EXPECT_FALSE(params.tryRead(local, copy));
    }
    EXPECT_EQ(params.reads(), before) << "a busy try-lock is not a read";
    ASSERT_TRUE(params.tryRead(local, copy));
    // A count above the returned one proves that a read began after the withdrawal and so copied
    // the null recorder.
    EXPECT_GT(params.reads(), before);
    EXPECT_EQ(local.recorder, nullptr);
}
