// The connection's own services, below the backend: the delayed change notification that the tap
// router and the reset pacing share, and the loop's heartbeat that the program's watchdog reads.

#include "PipeWireFixture.h"

#include "platform/pipewire/Graph.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvora::pwtest {
namespace {

using Clock = std::chrono::steady_clock;

class PipeWireGraph : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        if (!sessionReady()) return;
        m_graph = std::make_unique<pw::Graph>();
        {
            pw::Graph::Lock lock(*m_graph);
            m_graph->setChangeHandler([this] {
                std::lock_guard guard(m_mutex);
                m_notified.push_back(Clock::now());
            });
        }
        ASSERT_TRUE(m_graph->start(false)) << "no connection to the private session";
    }

    void TearDown() override {
        m_graph.reset();
        m_session.reset();
    }

    /// Waits until the graph has said nothing for `quiet`: the session has settled.
    bool settled(std::chrono::milliseconds quiet, std::chrono::seconds timeout) {
        return waitUntil(
            [&] {
                std::lock_guard guard(m_mutex);
                return !m_notified.empty() && Clock::now() - m_notified.back() > quiet;
            },
            timeout);
    }

    /// The first notification after `since`, if one came within `timeout`.
    std::optional<Clock::time_point> notifiedAfter(Clock::time_point since,
                                                   std::chrono::milliseconds timeout) {
        std::optional<Clock::time_point> found;
        waitUntil(
            [&] {
                std::lock_guard guard(m_mutex);
                for (auto at : m_notified)
                    if (at > since) {
                        found = at;
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }

    std::unique_ptr<pw::Graph> m_graph;
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_notified;
};

// A tap's release asks to be looked at in a quarter of a second; a held-back reset asks for
// minutes. Whichever asks last, the quarter second must not turn into minutes.
TEST_F(PipeWireGraph, AnEarlierDelayedNotificationIsNotPushedBackByALaterRequest) {
    ASSERT_TRUE(settled(std::chrono::milliseconds(500), std::chrono::seconds(10)))
        << "the private session never went quiet";
    Clock::time_point asked;
    {
        pw::Graph::Lock lock(*m_graph);
        asked = Clock::now();
        m_graph->scheduleChangeIn(300);
        m_graph->scheduleChangeIn(60'000);
    }
    const auto notified = notifiedAfter(asked, std::chrono::seconds(5));
    ASSERT_TRUE(notified) << "the earlier request was dropped for the later one";
    EXPECT_GE(*notified - asked, std::chrono::milliseconds(290)) << "notified before its time";
}

// The watchdog takes a count that stops for its limit as a stuck loop: it must move while the loop
// runs and stop while the loop thread cannot iterate (here: its lock held elsewhere).
TEST_F(PipeWireGraph, TheLoopBeatsWhileItRunsAndNotWhileItIsHeldUp) {
    const auto beat = std::chrono::milliseconds(pw::Graph::kHeartbeatMs);
    const std::uint64_t first = m_graph->loopBeats();
    ASSERT_TRUE(waitUntil([&] { return m_graph->loopBeats() >= first + 2; }, 3 * beat + std::chrono::seconds(2)))
        << "the loop's heartbeat does not move";
    std::uint64_t held = 0;
    {
        pw::Graph::Lock lock(*m_graph);
        held = m_graph->loopBeats();
        std::this_thread::sleep_for(2 * beat + beat / 2);
        EXPECT_EQ(m_graph->loopBeats(), held) << "beats counted while the loop could not run";
    }
    EXPECT_TRUE(waitUntil([&] { return m_graph->loopBeats() > held; }, beat + std::chrono::seconds(2)))
        << "the heartbeat did not come back with the loop";
}

// The session manager places a new stream from what it remembers for its kind (a metadata key, the
// moment it sees the stream). A connection that has not read the stream's announcement yet when
// that happens (its loop thread slow, here held up) is not told of the key by the daemon; the
// mirror must still come to hold it, or the stream is tapped as if nothing had placed it.
TEST_F(PipeWireGraph, AKeySetOnANewStreamBeforeTheLoopHasSeenTheStreamReachesTheMirror) {
    const StreamMemory memory = streamMemory(m_session->dir());
    std::ofstream(memory.file) << memory.text("Output/Audio:media.role:Music", "headphones");
    ASSERT_TRUE(m_session->restart("wireplumber"));
    // What the session manager writes for the stream: the device's id (0.4) or serial (0.5).
    std::optional<std::string> headphones;
    ASSERT_TRUE(waitUntil(
        [&] {
            pw::Graph::Lock lock(*m_graph);
            const pw::Node* sink = m_graph->mirror().nodeByName("headphones");
            if (sink != nullptr) headphones = std::to_string(memory.lines ? sink->id : sink->serial);
            return m_graph->mirror().hasDefaultMetadata && sink != nullptr;
        },
        std::chrono::seconds(10)))
        << "the restarted session manager's metadata never came";

    const std::string tonePath = scratchPath("tone.wav");
    writeTone(tonePath, 1000, 0.1, 30);
    std::optional<Child> app;
    {
        pw::Graph::Lock lock(*m_graph);
        app.emplace(play(tonePath));
        const bool placed = waitUntil(
            [&] {
                return capture({"pw-metadata", "-n", "default"})
                           .find("key:'" + std::string(memory.placementKey()) + "' value:'" + *headphones + "'") !=
                       std::string::npos;
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(placed) << "the session manager did not place the new stream from its memory";
    }
    const auto placedInMirror = [&] {
        pw::Graph::Lock lock(*m_graph);
        const pw::GraphSnapshot& mirror = m_graph->mirror();
        for (const auto& [id, node] : mirror.nodes)
            if (node.prop("media.class") == "Stream/Output/Audio" &&
                mirror.metadataValue(id, memory.placementKey()) == *headphones)
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(placedInMirror, std::chrono::seconds(5))) << "the stream's placement is not mirrored";
    app.reset();
    std::remove(tonePath.c_str());
}

} // namespace
} // namespace halvora::pwtest
