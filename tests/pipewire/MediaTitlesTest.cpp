// What a playing stream says it plays, and which of several is the latest.

#include "platform/pipewire/MediaTitles.h"

#include <gtest/gtest.h>

namespace halvora::pw {
namespace {

// Builds a playback node whose serial follows from its id (id 10 gets 1010), so a test that reuses
// an id has to set another serial itself. An empty `mediaName` leaves the property out altogether
// instead of storing an empty string.
Node stream(std::uint32_t id, const std::string& mediaName, NodeState state = NodeState::running) {
    Node node;
    node.id = id;
    node.serial = 1000 + id;
    node.state = state;
    node.props = {{"media.class", "Stream/Output/Audio"}, {"application.name", "Tone Player"}};
    if (!mediaName.empty()) node.props["media.name"] = mediaName;
    return node;
}

TEST(MediaTitles, RealTitlesStayAndTheNamesEveryStreamGetsGo) {
    struct Case {
        const char* mediaName;
        const char* title;
    };
    // A path loses its directory and extension, but a bare name with dots, such as "notes.v2.txt",
    // stays whole. Outer spaces are trimmed, so a blank name ends up as no title.
    const Case cases[] = {
        {"Night Drive", "Night Drive"},
        {"  Lecture 4 — Entropy ", "Lecture 4 — Entropy"},
        {"/home/ada/Music/Night Drive.flac", "Night Drive"},
        {"notes.v2.txt", "notes.v2.txt"},
        {"Playback", ""},
        {"playback stream", ""},
        {"audio stream", ""},
        {"AudioStream", ""},
        {"ALSA Playback", ""},
        {"ALSA plug-in [mpg123]", ""},
        {"Simple DirectMedia Layer", ""},
        {"QtmPulseStream-4711-0x55d0c0", ""},
        {"Tone Player", ""}, // the application's own name
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        // Names the input in a failure message, since a failed EXPECT lets the loop go on.
        SCOPED_TRACE(c.mediaName);
        EXPECT_EQ(mediaTitleOf(stream(1, c.mediaName)), c.title);
    }
}

TEST(MediaTitles, TheLatestStartedTitledStreamIsToldWithTheCount) {
    GraphSnapshot graph;
    graph.nodes[10] = stream(10, "First");
    PlayingTitles titles;
    titles.update(graph);
    EXPECT_EQ(titles.of({10}).title, "First");

    // Of the three nodes added before this update, only 11 is both titled and running, so the
    // expected latest title does not hang on the order within one update.
    graph.nodes[11] = stream(11, "Second");
    graph.nodes[12] = stream(12, "Playback");                // no title
    graph.nodes[13] = stream(13, "Paused", NodeState::idle); // not playing
    titles.update(graph);
    ProcessMediaTitle both = titles.of({10, 11, 12, 13});
    EXPECT_EQ(both.title, "Second");
    EXPECT_EQ(both.count, 2u);
    EXPECT_EQ(titles.of({10}).count, 1u) << "only the process's own streams";

    // The first stream's next track starts later than the second.
    graph.nodes[10].props["media.name"] = "First, next track";
    // Id and serial are unchanged here; the new title alone must move stream 10 past 11.
    titles.update(graph);
    EXPECT_EQ(titles.of({10, 11}).title, "First, next track");
    EXPECT_GT(titles.of({10}).order, titles.of({11}).order);

    // Paused, it no longer plays; a new node under a reused id starts afresh.
    graph.nodes[10].state = NodeState::idle;
    titles.update(graph);
    EXPECT_EQ(titles.of({10, 11}).title, "Second");
    graph.nodes[10] = stream(10, "Reused");
    // Replaces the helper's 1010, so that the node differs from the earlier one in serial too.
    graph.nodes[10].serial = 9999;
    titles.update(graph);
    EXPECT_EQ(titles.of({10, 11}).title, "Reused");
    EXPECT_EQ(titles.of({}).title, "");
}

} // namespace
} // namespace halvora::pw
