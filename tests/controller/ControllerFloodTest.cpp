// Many applications changing at once (a sound server restarting, a device going): the taps
// follow in bounded shares, one per turn of the event loop, and end where one pass would have
// put them.

#include "ControllerFixture.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace halvora;
using halvora::testing::ControllerTest;

namespace {

constexpr int kApps = 100;
constexpr int kMaxTurns = 200;

std::string bundleID(int app) {
    return "com.example.flood" + std::to_string(app);
}

/// What one turn of the event loop did to the layer's taps.
struct Turn {
    std::size_t built = 0;
    std::size_t removed = 0;
};

class ControllerFloodTest : public ControllerTest {
protected:
    std::set<hal::AudioObjectID> taps() const {
        const auto ids = hw.processTaps();
        return {ids.begin(), ids.end()};
    }

    /// Runs the event loop one turn at a time (what was queued before each) until `done`
    /// holds, and returns what every turn did to the taps; empty when it never held.
    std::vector<Turn> turnsUntil(const std::function<bool()>& done) {
        std::vector<Turn> turns;
        auto before = taps();
        for (int i = 0; i < kMaxTurns; ++i) {
            QCoreApplication::sendPostedEvents();
            const auto after = taps();
            Turn turn;
            std::vector<hal::AudioObjectID> difference;
            std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                                std::back_inserter(difference));
            turn.built = difference.size();
            difference.clear();
            std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                                std::back_inserter(difference));
            turn.removed = difference.size();
            turns.push_back(turn);
            before = after;
            if (done()) return turns;
        }
        return {};
    }

    bool everyAppTappedOn(const std::string& uid) const {
        for (int a = 0; a < kApps; ++a) {
            const auto tap = controller->tap(bundleID(a));
            if (!tap || tap->outputUID() != uid || tap->processIDs().empty()) return false;
        }
        return controller->apps().size() == std::size_t(kApps);
    }

    std::vector<hal::AudioObjectID> launchAll(int firstPID) {
        std::vector<hal::AudioObjectID> processes;
        for (int a = 0; a < kApps; ++a)
            processes.push_back(launch(firstPID + a, bundleID(a), "Flood " + std::to_string(a)));
        return processes;
    }

    static void expectSliced(const std::vector<Turn>& turns) {
        ASSERT_FALSE(turns.empty()) << "the end state was never reached";
        const std::size_t share = controller::ControllerTiming{}.tapChangesPerTurn;
        std::size_t built = 0;
        std::size_t removed = 0;
        for (std::size_t i = 0; i < turns.size(); ++i) {
            EXPECT_LE(turns[i].built, share) << "turn " << i;
            EXPECT_LE(turns[i].removed, share) << "turn " << i;
            built += turns[i].built;
            removed += turns[i].removed;
        }
        EXPECT_GT(built + removed, 0u) << "the change reached the taps";
    }
};

} // namespace

TEST_F(ControllerFloodTest, AppsThatAllVanishAndComeBackAreFollowedInShares) {
    const auto processes = launchAll(2000);
    auto& c = start();
    ASSERT_FALSE(turnsUntil([&] { return everyAppTappedOn(kSpeakers); }).empty());

    // Every process goes in one notification, as when the sound server goes away.
    for (const auto process : processes)
        hw.removeProcess(process);
    const auto leaving = turnsUntil([&] { return c.apps().empty() && taps().empty(); });
    expectSliced(leaving);
    EXPECT_GT(leaving.size(), 1u) << "the teardowns were spread over several turns";

    // And they all come back, new processes of the same applications.
    launchAll(3000);
    const auto coming = turnsUntil([&] { return everyAppTappedOn(kSpeakers); });
    expectSliced(coming);
    EXPECT_EQ(taps().size(), std::size_t(kApps));
    EXPECT_EQ(logged("tap removed (app quit): ").size(), std::size_t(kApps));
}

TEST_F(ControllerFloodTest, AppsWhoseDeviceGoesAreRebuiltOnTheDefaultInShares) {
    launchAll(2000);
    auto& c = start();
    for (int a = 0; a < kApps; ++a)
        c.updateAppSettings(bundleID(a), [](settings::AppAudioSettings& s) { s.outputUID = kHeadphones; });
    ASSERT_FALSE(turnsUntil([&] { return everyAppTappedOn(kHeadphones); }).empty());

    hw.removeDevice(headphones);
    const auto turns = turnsUntil([&] { return everyAppTappedOn(kSpeakers); });
    expectSliced(turns);
    EXPECT_EQ(taps().size(), std::size_t(kApps)) << "each old tap went with its rebuild";
    EXPECT_EQ(c.missingOutput().size(), std::size_t(kApps));
    for (int a = 0; a < kApps; ++a)
        EXPECT_TRUE(values(bundleID(a)).muted) << bundleID(a) << " is muted while its device is away";
}
