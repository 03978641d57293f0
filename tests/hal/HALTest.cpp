/*
 * Pins down what the HAL read helpers return when the layer answers oddly: getArray gives the
 * whole values that arrived or an empty vector, while string and value give an optional that is
 * empty on failure. A test scripts a property on a ScriptedHardware, calls the helper and
 * compares. Table rows share no state, as each gets a new fake.
 */
#include "audio/hal/HAL.h"

#include "ScriptedHardware.h"

#include <gtest/gtest.h>

#include <array>

namespace halvora::hal {
namespace {

using testing::ScriptedHardware;
using Answer = ScriptedHardware::Answer;

constexpr AudioObjectID kObject = 40;

// Builds a raw answer byte by byte. The cases put the low byte first, so {5, 0, 0, 0} reads as 5
// on a little-endian machine.
std::vector<std::byte> bytes(std::initializer_list<unsigned> values) {
    std::vector<std::byte> out;
    for (unsigned v : values)
        out.push_back(static_cast<std::byte>(v));
    return out;
}

// An empty `expected` stands for both a failed read and an empty list, since getArray returns the
// same for the two.
struct ArrayCase {
    const char* what;
    ScriptedHardware::Answer answer;
    std::vector<std::uint32_t> expected;
};

TEST(HALGetArray, GivesWholeValuesOrNothing) {
    const auto twoIDs = ScriptedHardware::bytesOf(std::vector<std::uint32_t>{7, 9});
    // `twoIDs` is 8 bytes long. A claim of 4096 has to be cut to those 8, giving two values, and a
    // claim of 0 gives none although the bytes were copied. Where 12 bytes are announced, 4
    // arrive, so one value is kept and not three. The absurd size announces nearly 4 GiB and must
    // give nothing.
    const std::vector<ArrayCase> cases = {
        {"two values, in order", Answer::of(twoIDs), {7, 9}},
        {"size query fails", Answer::sizeFails(kStatusUnknownProperty), {}},
        {"size 0", Answer::of({}), {}},
        {"data query fails", Answer::dataFails(kStatusBadObject, twoIDs), {}},
        {"3 bytes come back", Answer::of(bytes({1, 0, 0})), {}},
        {"6 bytes: one whole value", Answer::of(bytes({5, 0, 0, 0, 1, 2})), {5}},
        {"fewer bytes than announced",
         Answer::of(ScriptedHardware::bytesOf(std::vector<std::uint32_t>{3})).reporting(12),
         {3}},
        {"claims more than the buffer holds", Answer::of(twoIDs).claiming(4096), {7, 9}},
        {"claims 0 bytes", Answer::of(twoIDs).claiming(0), {}},
        {"absurd size", Answer::of(twoIDs).reporting(0xFFFFFFF0u), {}},
    };
    for (const auto& c : cases) {
        ScriptedHardware hw;
        hw.setAnswer(kObject, kPropertyStreams, kScopeOutput, c.answer);
        EXPECT_EQ(HAL::getArray(hw, kObject, kPropertyStreams, kScopeOutput), c.expected) << c.what;
    }
}

// The output scope stays unscripted, so a helper that ignored its scope argument could not pass
// both checks.
TEST(HALGetArray, AsksTheScopeItIsGiven) {
    ScriptedHardware hw;
    hw.setValues<std::uint32_t>(kObject, kPropertyStreams, kScopeInput, {11});
    EXPECT_EQ(HAL::getArray(hw, kObject, kPropertyStreams, kScopeInput), std::vector<std::uint32_t>{11});
    EXPECT_TRUE(HAL::getArray(hw, kObject, kPropertyStreams, kScopeOutput).empty());
}

TEST(HALGetArray, OffersTheAnnouncedSizeAsCapacity) {
    ScriptedHardware hw;
    hw.setAnswer(kObject, kPropertyDevices, kScopeGlobal, Answer::of(bytes({1, 0, 0, 0, 2, 0})));
    EXPECT_EQ(HAL::getArray(hw, kObject, kPropertyDevices, kScopeGlobal).size(), 1u);
    // All 6 announced bytes are offered, not 4 after rounding down to whole values.
    EXPECT_EQ(hw.lastCapacity(kPropertyDevices), 6u);
}

struct StringCase {
    const char* what;
    // Absent leaves the property unscripted, so the fake reports kStatusUnknownProperty.
    std::optional<ScriptedHardware::StringAnswer> answer;
    std::optional<std::string> expected;
};

TEST(HALString, AbsentUnlessAStringComesBack) {
    const std::vector<StringCase> cases = {
        {"a string", ScriptedHardware::StringAnswer{kStatusOk, "Speakers"}, "Speakers"},
        {"an empty string is still a string", ScriptedHardware::StringAnswer{kStatusOk, ""}, ""},
        {"success without a string", ScriptedHardware::StringAnswer{kStatusOk, std::nullopt}, std::nullopt},
        {"failing status", ScriptedHardware::StringAnswer{kStatusBadObject, "stale"}, std::nullopt},
        {"unknown property", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptedHardware hw;
        if (c.answer) hw.setString(kObject, kPropertyName, *c.answer);
        EXPECT_EQ(HAL::string(hw, kObject, kPropertyName), c.expected) << c.what;
    }
}

TEST(HALValue, ShortOrFailedAnswersAreMissing) {
    ScriptedHardware hw;
    // The reads below pass no scope and must find the answer scripted under kScopeGlobal.
    hw.setValue(kObject, kPropertyNominalSampleRate, kScopeGlobal, 44100.0);
    EXPECT_EQ(HAL::value<double>(hw, kObject, kPropertyNominalSampleRate), 44100.0);

    // Four bytes arrive with kStatusOk where a double takes eight, so a good status alone is not
    // enough.
    hw.setAnswer(kObject, kPropertyNominalSampleRate, kScopeGlobal, Answer::of(bytes({0, 0, 0, 0})));
    EXPECT_EQ(HAL::value<double>(hw, kObject, kPropertyNominalSampleRate), std::nullopt);

    // The reverse case: a full double is scripted, but the failing status decides.
    hw.setAnswer(kObject, kPropertyNominalSampleRate, kScopeGlobal,
                 Answer::dataFails(kStatusBadPropertySize, ScriptedHardware::bytesOf(std::vector{1.0})));
    EXPECT_EQ(HAL::value<double>(hw, kObject, kPropertyNominalSampleRate), std::nullopt);

    EXPECT_EQ(HAL::value<std::uint32_t>(hw, kObject, kPropertyProcessPID), std::nullopt);
}

} // namespace
} // namespace halvora::hal
