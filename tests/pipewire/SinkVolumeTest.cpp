// A sink's own volume as its Props param carries it, and the desktop control's position for it.

#include "platform/pipewire/SinkVolume.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvora::pw {
namespace {

TEST(SinkVolume, TheControlIsCubicAndTheLoudestChannelDecides) {
    struct Case {
        std::vector<float> channels;
        float scalar;
    };
    const Case cases[] = {
        {{1.0f, 1.0f}, 1.0f},     {{0.125f, 0.125f}, 0.5f}, {{0.027f, 0.027f}, 0.3f},
        {{0.0f, 0.0f}, 0.0f},     {{0.125f, 0.001f}, 0.5f}, {{2.0f, 2.0f}, 1.0f},
        {{}, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.channels));
        EXPECT_NEAR(scalarOf(SinkVolume{c.channels, false}), c.scalar, 1e-5);
    }
}

TEST(SinkVolume, SettingTheControlKeepsEachChannelsShare) {
    EXPECT_EQ(channelsFor(SinkVolume{{1.0f, 1.0f}, false}, 0.5f), (std::vector<float>{0.125f, 0.125f}));
    const auto balanced = channelsFor(SinkVolume{{0.8f, 0.4f}, false}, 0.5f);
    ASSERT_EQ(balanced.size(), 2u);
    EXPECT_FLOAT_EQ(balanced[0], 0.125f);
    EXPECT_FLOAT_EQ(balanced[1], 0.0625f);
    EXPECT_EQ(channelsFor(SinkVolume{{0.0f, 0.0f, 0.0f}, false}, 1.0f), (std::vector<float>{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(channelsFor(SinkVolume{{1.0f}, false}, 7.0f), (std::vector<float>{1.0f}));
    EXPECT_EQ(channelsFor(SinkVolume{{1.0f}, false}, NAN), (std::vector<float>{0.0f}));
}

TEST(SinkVolume, APropsParamBuiltForAVolumeReadsBackAsIt) {
    const std::vector<float> channels{0.25f, 0.5f};
    std::optional<SinkVolume> read;
    withVolumeProps(&channels, true, [&](const spa_pod* pod) { read = parseVolume(pod); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->channels, channels);
    EXPECT_TRUE(read->mute);

    // A mute alone carries no volume: it is not taken for a sink's whole state.
    std::optional<SinkVolume> muteOnly = SinkVolume{};
    withVolumeProps(nullptr, false, [&](const spa_pod* pod) { muteOnly = parseVolume(pod); });
    EXPECT_FALSE(muteOnly);
    EXPECT_FALSE(parseVolume(nullptr));
}

} // namespace
} // namespace halvora::pw
