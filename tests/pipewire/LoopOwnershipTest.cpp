// The loop thread owns the PipeWire state: the main thread answers from the published view and
// queues its changes, so a loop that is held up never holds the main thread up with it.

#include "PipeWireFixture.h"

#include "audio/engine/AppTap.h"
#include "audio/engine/TapParameters.h"
#include "audio/hal/HAL.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace halvora::pwtest {
namespace {

constexpr double kTone = 0.5;

class LoopOwnership : public PipeWireFixture {
protected:
    std::unique_ptr<engine::AppTap> tapOn(const hal::AudioProcess& process, const std::string& uid) {
        return std::make_unique<engine::AppTap>(*m_hw, std::vector<hal::AudioObjectID>{process.objectID}, uid,
                                                device(uid).id, std::make_shared<engine::TapParameters>(),
                                                "Tone");
    }
};

/// Holds the loop's lock on a thread of its own until released or until ten seconds have gone.
class LoopHolder {
public:
    explicit LoopHolder(const pw::PipeWireHardware& hw)
        : m_thread([this, &hw] {
            auto lock = hw.holdLoop();
            std::unique_lock guard(m_mutex);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait_for(guard, std::chrono::seconds(10), [this] { return m_released; });
            m_releasedInTime = m_released;
        }) {
        std::unique_lock guard(m_mutex);
        m_changed.wait(guard, [this] { return m_held; });
    }
    ~LoopHolder() { release(); }

    /// True when release() came while the lock was still held (before the ten seconds were up).
    bool release() {
        {
            std::lock_guard guard(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return m_releasedInTime;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
    bool m_releasedInTime = false;
    std::thread m_thread;
};

TEST_F(LoopOwnership, ReadsAndTapChangesReturnWhileTheLoopIsHeld) {
    Child app = play(tone(1000, kTone));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);

    LoopHolder holder(*m_hw);
    // Every call a poll and a tap build make, while the loop cannot run.
    EXPECT_EQ(hal::OutputDevices::all(*m_hw).size(), 2u);
    EXPECT_TRUE(hal::OutputDevices::defaultOutputUID(*m_hw));
    EXPECT_FALSE(m_processes->all(true).empty());
    EXPECT_TRUE(m_hw->isConnected());
    auto tap = tapOn(*process, "headphones");
    EXPECT_TRUE(tap->update({process->objectID}));
    auto second = tapOn(*process, "speakers");
    second.reset(); // taken down again at once
    EXPECT_TRUE(holder.release()) << "the main thread waited for the loop";

    // What was queued meanwhile lands once the loop runs again.
    EXPECT_TRUE(wait([&] { return measureSinks({"headphones"}, 0.3)[0].peak > 0.2; }, std::chrono::seconds(5)))
        << "the tap built while the loop was held never played";
}

// A tap's outcome on the loop thread (here: a stream that refuses to move) comes back as a change
// of the tap's property, in a view that says it reflects the command.
TEST_F(LoopOwnership, ACommandsOutcomeArrivesAsAChangeOfTheTap) {
    Child app = play(tone(1000, kTone), "{ node.dont-reconnect = true }");
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    const std::uint64_t before = m_hw->lastCommand();
    auto tap = tapOn(*process, "headphones");
    const std::uint64_t issued = m_hw->lastCommand();
    EXPECT_GT(issued, before) << "building a tap queued nothing";

    std::vector<std::uint32_t> seen;
    hal::ListenerToken token = 0;
    ASSERT_EQ(m_hw->addPropertyListener(
                  tap->tapID(), {hal::kPropertyTapUnmovedStreams, hal::kScopeGlobal, hal::kElementMain},
                  [&](hal::AudioObjectID, const hal::PropertyAddress&) { seen.push_back(tap->unmovedStreams()); },
                  token),
              hal::kStatusOk);
    EXPECT_TRUE(wait([&] { return !seen.empty(); })) << "no change of the tap was announced";
    EXPECT_EQ(seen, std::vector<std::uint32_t>{1});
    EXPECT_GE(m_hw->viewedCommand(), issued) << "the view with the outcome does not reflect the command";
    m_hw->removePropertyListener(token);
}

} // namespace
} // namespace halvora::pwtest
