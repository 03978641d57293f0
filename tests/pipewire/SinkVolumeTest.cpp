// A sink's own volume as its Props param carries it, and the desktop control's position for it.

#include "platform/pipewire/SinkVolume.h"
#include "platform/pipewire/GraphModel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvora::pw {
namespace {

// Pins down the arithmetic between a sink's per-channel volumes and a single control position from
// 0 to 1, then the params that carry those volumes, then which volume counts for a sink in the
// graph. The first two tests run the conversion in both directions. The next two build a param and
// parse it inside the callback that receives it, so writer and reader must agree. The last
// resolves a sink's volume from a hand-built snapshot, with no running server.
TEST(SinkVolume, TheControlIsCubicAndTheLoudestChannelDecides) {
    struct Case {
        std::vector<float> channels;
        float scalar;
    };
    const Case cases[] = {
        {{1.0f, 1.0f}, 1.0f}, {{0.125f, 0.125f}, 0.5f}, {{0.027f, 0.027f}, 0.3f},
        {{0.0f, 0.0f}, 0.0f}, {{0.125f, 0.001f}, 0.5f}, {{2.0f, 2.0f}, 1.0f},
        {{}, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.channels));
        EXPECT_NEAR(scalarOf(SinkVolume{c.channels, false}), c.scalar, 1e-5);
    }
}

TEST(SinkVolume, SettingTheControlKeepsEachChannelsShare) {
    EXPECT_EQ(channelsFor(SinkVolume{{1.0f, 1.0f}, false}, 0.5f), (std::vector<float>{0.125f, 0.125f}));
    // The loudest channel goes to 0.5 cubed, 0.125, and the other keeps its ratio to it: 0.4 / 0.8
    // of that is 0.0625.
    const auto balanced = channelsFor(SinkVolume{{0.8f, 0.4f}, false}, 0.5f);
    ASSERT_EQ(balanced.size(), 2u);
    EXPECT_FLOAT_EQ(balanced[0], 0.125f);
    EXPECT_FLOAT_EQ(balanced[1], 0.0625f);
    // All-zero channels have no ratio to keep, so each gets the full target.
    EXPECT_EQ(channelsFor(SinkVolume{{0.0f, 0.0f, 0.0f}, false}, 1.0f),
              (std::vector<float>{1.0f, 1.0f, 1.0f}));
    // Positions above 1 are clamped, and NaN becomes silence instead of spreading into the
    // channels.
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

TEST(SinkVolume, ARouteParamBuiltForAVolumeReadsBackWithItsIndexAndDevice) {
    // The route supplies only index and device here: its own 1.0 volumes must give way to the
    // 0.125 passed separately.
    const DeviceRoute route{3, 1, SinkVolume{{1.0f, 1.0f}, false}};
    const std::vector<float> channels{0.125f, 0.125f};
    std::optional<DeviceRoute> read;
    withRouteVolume(route, &channels, true, [&](const spa_pod* pod) { read = parseRoute(pod); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->index, 3);
    EXPECT_EQ(read->device, 1);
    ASSERT_TRUE(read->volume);
    EXPECT_EQ(read->volume->channels, channels);
    EXPECT_TRUE(read->volume->mute);
    EXPECT_FALSE(parseRoute(nullptr));
    std::optional<DeviceRoute> notARoute = DeviceRoute{};
    withVolumeProps(&channels, false, [&](const spa_pod* pod) { notARoute = parseRoute(pod); });
    EXPECT_FALSE(notARoute);
}

TEST(SinkVolume, ACardsSinkTakesItsVolumeFromTheRouteItPlaysThroughElseItsOwnProps) {
    GraphSnapshot graph;
    Node card;
    card.id = 50;
    card.props = {{"media.class", "Audio/Sink"}, {"device.id", "40"}, {"card.profile.device", "2"}};
    card.volume = SinkVolume{{0.9f, 0.9f}, false}; // the node's own copy
    Node null;
    null.id = 51;
    null.props = {{"media.class", "Audio/Sink"}};
    null.volume = SinkVolume{{0.027f, 0.027f}, true};
    graph.nodes = {{50, card}, {51, null}};
    // Routes are keyed by the card's device.id, and the sink's card.profile.device is matched
    // against a route's device (2), not its index (7).
    graph.routes[40] = {DeviceRoute{0, 1, SinkVolume{{0.5f, 0.5f}, false}},     // the card's other output
                        DeviceRoute{7, 2, SinkVolume{{0.125f, 0.125f}, true}}}; // the one it plays through

    struct Case {
        const char* what;
        std::uint32_t node;
        std::optional<SinkVolume> expected;
    };
    const Case cases[] = {
        {"the route of its card.profile.device", 50, SinkVolume{{0.125f, 0.125f}, true}},
        {"a sink of no card: its Props", 51, SinkVolume{{0.027f, 0.027f}, true}},
        {"an unknown node", 99, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sinkVolume(graph, c.node), c.expected);
    }
    // Before the card's routes arrive (or with a route without a volume) the node's own stands.
    graph.routes[40] = {DeviceRoute{7, 2, std::nullopt}};
    EXPECT_EQ(sinkVolume(graph, 50), card.volume);
    // The stored route has device 2 under card 40, so each lookup fails solely because of its one
    // non-numeric or empty property.
    EXPECT_EQ(routeOfSink(graph.routes, "40", "x"), nullptr);
    EXPECT_EQ(routeOfSink(graph.routes, "", "2"), nullptr);
}

} // namespace
} // namespace halvora::pw
