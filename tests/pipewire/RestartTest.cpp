// The backend survives its sound server and session manager going away and coming back, and
// puts its taps back without help from above.

#include "PipeWireFixture.h"

#include "audio/engine/AppTap.h"
#include "audio/engine/TapParameters.h"

#include <sstream>
#include <thread>

namespace halvora::pwtest {
namespace {

class PipeWireRestart : public PipeWireFixture {
protected:
    std::unique_ptr<engine::AppTap> tapOnHeadphones(const hal::AudioProcess& process) {
        auto params = std::make_shared<engine::TapParameters>();
        engine::TapParameters::Scalars scalars;
        scalars.volume = 0.5f;
        params->setScalars(scalars);
        hal::OutputDevice headphones = device("headphones");
        return std::make_unique<engine::AppTap>(*m_hw, std::vector<hal::AudioObjectID>{process.objectID},
                                                headphones.uid, headphones.id, params, "Tone");
    }

    /// Headphones carry the tapped tone at 0.25 and the speakers nothing, within `timeout`.
    bool tappedAgain(std::chrono::milliseconds timeout) {
        return wait(
            [&] {
                auto m = measureSinks({"speakers", "headphones"}, 0.4);
                m_last =
                    "speakers " + std::to_string(m[0].peak) + ", headphones " + std::to_string(m[1].peak);
                return m[0].peak < 1e-4 && std::abs(m[1].peak - 0.25) < 0.005;
            },
            timeout);
    }

    std::string m_last; ///< the last measurement, for a failure message

    /// What the graph looks like, for a failure message.
    std::string graphReport() {
        std::string states;
        std::stringstream dump(capture({"pw-dump"}));
        for (std::string line; std::getline(dump, line);)
            if (line.find("\"state\":") != std::string::npos ||
                line.find("\"node.name\":") != std::string::npos)
                states += line + "\n";
        return m_last + "\n" + capture({"pw-metadata", "-n", "default"}) + capture({"pw-link", "-l"}) +
               states;
    }
};

TEST_F(PipeWireRestart, ASessionManagerRestartIsANormalEvent) {
    Child app = play(tone(1000, 0.5));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    auto tap = tapOnHeadphones(*process);
    ASSERT_TRUE(tappedAgain(std::chrono::seconds(5))) << "not tapped before the restart";
    const auto sink = m_hw->tapSinkName(tap->tapID());
    ASSERT_TRUE(sink);

    ASSERT_TRUE(m_session->restart("wireplumber"));
    // Our targets went with the old session manager's metadata: they are written again, with
    // nobody asking, into the new one.
    EXPECT_TRUE(wait([&] {
        return capture({"pw-metadata", "-n", "default"}).find("value:'" + *sink + "'") != std::string::npos;
    })) << graphReport();

    // The backend stays connected and keeps its devices.
    EXPECT_TRUE(m_hw->isConnected());
    EXPECT_EQ(hal::OutputDevices::all(*m_hw).size(), 2u);
}

TEST_F(PipeWireRestart, ADaemonRestartIsSurvivedAndTheTapRebuilt) {
    const auto devicesBefore = hal::OutputDevices::all(*m_hw);
    Child app = play(tone(1000, 0.5));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    auto tap = tapOnHeadphones(*process);
    ASSERT_TRUE(tappedAgain(std::chrono::seconds(5))) << "not tapped before the restart";

    ASSERT_TRUE(m_session->restart("pipewire"));
    ASSERT_TRUE(wait([&] { return m_hw->isConnected() && hal::OutputDevices::all(*m_hw).size() == 2; },
                     std::chrono::seconds(8)))
        << "never reconnected: connected " << m_hw->isConnected() << ", devices "
        << hal::OutputDevices::all(*m_hw).size();
    // The devices keep their object IDs, so the layer above keeps its choices.
    EXPECT_EQ(hal::OutputDevices::all(*m_hw), devicesBefore);

    // The app died with the daemon; its restart is a new process, which the next poll puts in
    // the same tap.
    app.stop(SIGTERM);
    Child again = play(tone(1000, 0.5));
    auto restarted = processOf(again.pid());
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(tap->update({restarted->objectID}));
    EXPECT_TRUE(tappedAgain(std::chrono::seconds(8))) << "the tap was not rebuilt";
}

// Across a reconnect the processes stay listed until the new connection lists them again; one
// that ended meanwhile must still leave the list, though nothing in the graph changes any more.
TEST_F(PipeWireRestart, AProcessThatEndsDuringAReconnectIsSoonNoLongerListed) {
    Child app = play(tone(1000, 0.5));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    const auto listed = [&] {
        const auto all = m_processes->all(true);
        return std::any_of(all.begin(), all.end(),
                           [&](const auto& p) { return p.objectID == process->objectID; });
    };
    m_hw->reconnect();
    app.stop(SIGTERM);
    EXPECT_TRUE(wait([&] { return m_hw->isConnected() && !listed(); }, std::chrono::seconds(8)))
        << "connected " << m_hw->isConnected() << ", the ended process listed " << listed();
}

} // namespace
} // namespace halvora::pwtest
