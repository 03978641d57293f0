/*
 * Checks when, where and to whom the simulated system reports property changes. A listener
 * registered through the fixture appends what it hears to a shared list. A change puts its
 * notification on the queue, and the callback runs when the test drains it, so the usual sequence
 * is listen, change, drain, look at the list. Draining or clearing before the change keeps
 * notifications from the setup out of the result.
 */
#include "SimFixture.h"

#include <functional>
#include <thread>

namespace halvora::sim::testing {
namespace {

// Holds copies of what a callback was given, so a test can inspect them after the callback has
// returned.
struct Heard {
    AudioObjectID object;
    PropertyAddress address;
    std::thread::id thread;
};

struct SimListeners : SimFixture {
    std::vector<Heard> heard;

    // Registers a listener that records into heard and returns its token, which is needed to
    // remove it. The callback captures the fixture.
    ListenerToken listen(AudioObjectID object, PropertyAddress address) {
        ListenerToken token = kNoListener;
        EXPECT_EQ(sim.addPropertyListener(
                      object, address,
                      [this](AudioObjectID o, const PropertyAddress& a) {
                          // The thread is read inside the callback, so it is the one that delivers
                          // the call and not the one that registered it.
                          heard.push_back({o, a, std::this_thread::get_id()});
                      },
                      token),
                  kStatusOk);
        EXPECT_NE(token, kNoListener);
        return token;
    }
};

// Every row must bring exactly one call, with the object and address it listened for, and not
// before the drain. The changes add up from row to row: the headset stays removed and the
// headphones stay default. A new row must therefore change a value as the earlier rows have left
// it, or nothing will be heard.
TEST_F(SimListeners, EachChangeIsHeardOnTheMainQueueByTheListenersOfItsProperty) {
    const AudioObjectID process = addPlayer(10, 440, 0.2f);
    queue.drain();
    struct Case {
        const char* what;
        AudioObjectID object; // 0: the test's process
        PropertyAddress address;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"device added", kSystemObject, globalAddress(kPropertyDevices),
         [&] { sim.addDevice(SimDeviceSetup::output("usb", "USB")); }},
        {"device removed", kSystemObject, globalAddress(kPropertyDevices),
         [&] { sim.removeDevice(headset); }},
        {"default output written", kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
         [&] { sim.setDefaultOutputDevice(headphones); }},
        {"process added", kSystemObject, globalAddress(kPropertyProcessObjectList),
         [&] { addPlayer(11, 440, 0.1f); }},
        {"process output stops", 0, globalAddress(kPropertyProcessIsRunningOutput),
         [&] { sim.setProcessRunningOutput(process, false); }},
        {"process input starts", 0, globalAddress(kPropertyProcessIsRunningInput),
         [&] { sim.setProcessRunningInput(process, true); }},
        {"rate changed", 0, globalAddress(kPropertyNominalSampleRate),
         [&] { sim.setNominalRate(speakers, 44100); }},
        {"stereo pair changed",
         0,
         {kPropertyPreferredChannelsForStereo, kScopeOutput},
         [&] { sim.setStereoPair(speakers, 2, 1); }},
        {"device volume changed",
         0,
         {kPropertyVolumeScalar, kScopeOutput},
         [&] { sim.setDeviceVolume(speakers, 0.3f); }},
        {"device muted", 0, {kPropertyMute, kScopeOutput}, [&] { sim.setDeviceMute(speakers, true); }},
        {"media title changed", 0, globalAddress(kPropertyProcessMediaTitle),
         [&] { sim.setProcessMediaTitle(process, "Night Drive"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioObjectID object = c.object;
        // Resolves the placeholder 0: the four selectors named here belong to the speakers, the
        // rest to the process. A new row with 0 and another device property needs its selector
        // added to this condition.
        if (object == 0)
            object = (c.address.selector == kPropertyNominalSampleRate ||
                      c.address.selector == kPropertyPreferredChannelsForStereo ||
                      c.address.selector == kPropertyVolumeScalar || c.address.selector == kPropertyMute)
                         ? speakers
                         : process;
        const ListenerToken token = listen(object, c.address);
        heard.clear();
        c.change();
        EXPECT_TRUE(heard.empty()) << "delivered before the main queue ran";
        queue.drain();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].object, object);
        EXPECT_EQ(heard[0].address, c.address);
        EXPECT_EQ(heard[0].thread, std::this_thread::get_id());
        // Takes the listener off again, so the next row counts calls to its own listener alone.
        EXPECT_EQ(sim.removePropertyListener(token), kStatusOk);
    }
}

TEST_F(SimListeners, NoChangeNoCall) {
    const AudioObjectID process = addPlayer(10, 440, 0.2f);
    listen(process, globalAddress(kPropertyProcessIsRunningOutput));
    listen(kSystemObject, globalAddress(kPropertyDefaultOutputDevice));
    queue.drain();
    heard.clear();
    sim.setProcessRunningOutput(process, true); // already running
    sim.setDefaultOutputDevice(speakers);       // already the default
    sim.setProcessRunningInput(process, true);  // a different property
    listen(speakers, {kPropertyVolumeScalar, kScopeOutput});
    queue.drain();
    heard.clear();
    // The speakers start at 1.0, so this write leaves the value as it is and the volume listener
    // gets no call.
    sim.setDeviceVolume(speakers, 1.0f); // already at full volume
    queue.drain();
    EXPECT_TRUE(heard.empty());
}

// Both processes have the property and both are playing, so stopping b is a real change. The
// listener on a must stay silent because the object differs, not the selector.
TEST_F(SimListeners, ListenerOfOneObjectDoesNotHearAnother) {
    const AudioObjectID a = addPlayer(1, 440, 0.2f);
    const AudioObjectID b = addPlayer(2, 440, 0.2f);
    listen(a, globalAddress(kPropertyProcessIsRunningOutput));
    sim.setProcessRunningOutput(b, false);
    queue.drain();
    EXPECT_TRUE(heard.empty());
}

TEST_F(SimListeners, RemovedListenerIsNotCalledEvenWhenItsChangeWasAlreadyQueued) {
    const ListenerToken token = listen(kSystemObject, globalAddress(kPropertyDevices));
    sim.addDevice(SimDeviceSetup::output("late", "Late"));
    // Proves the notification is already waiting when the listener is removed. Whether to call it
    // is therefore settled at delivery, not when the change is queued.
    ASSERT_GT(queue.pending(), 0u);
    EXPECT_EQ(sim.removePropertyListener(token), kStatusOk);
    queue.drain();
    EXPECT_TRUE(heard.empty());
    // A token is good for one removal.
    EXPECT_EQ(sim.removePropertyListener(token), kStatusIllegalOperation);
    EXPECT_EQ(sim.listenerCount(), 0u);
}

// One registration with wildcards for selector, scope and element hears two different properties.
// Each call carries the concrete selector that changed, and the calls arrive in the order of the
// changes.
TEST_F(SimListeners, WildcardSelectorHearsEveryPropertyOfItsObject) {
    const AudioObjectID process = addPlayer(10, 440, 0.2f);
    listen(process, {kPropertyWildcard, kScopeWildcard, kElementWildcard});
    queue.drain();
    heard.clear();
    sim.setProcessRunningOutput(process, false);
    sim.setProcessRunningInput(process, true);
    queue.drain();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].address.selector, kPropertyProcessIsRunningOutput);
    EXPECT_EQ(heard[1].address.selector, kPropertyProcessIsRunningInput);
}

// Both refusals leave the token at kNoListener, so a caller can't mistake a failed registration
// for a live one.
TEST_F(SimListeners, ListenerNeedsAnExistingObjectAndACallable) {
    ListenerToken token = kNoListener;
    EXPECT_EQ(
        sim.addPropertyListener(
            4242, globalAddress(kPropertyDeviceUID), [](AudioObjectID, const PropertyAddress&) {}, token),
        kStatusBadObject);
    EXPECT_EQ(sim.addPropertyListener(speakers, globalAddress(kPropertyDeviceUID), {}, token),
              kStatusParamError);
    EXPECT_EQ(token, kNoListener);
}

TEST_F(SimListeners, QueuedNotificationOutlivingTheSystemDoesNothing) {
    // Held by pointer so that the test can destroy it before the drain. It shares the fixture's
    // queue, which lives on with the notification in it.
    auto local = std::make_unique<SimAudioSystem>(queue);
    ListenerToken token = kNoListener;
    bool called = false;
    ASSERT_EQ(local->addPropertyListener(
                  kSystemObject, globalAddress(kPropertyDevices),
                  [&](AudioObjectID, const PropertyAddress&) { called = true; }, token),
              kStatusOk);
    local->addDevice(SimDeviceSetup::output("gone", "Gone"));
    // From here on the queued notification refers to a system that is gone. Draining must neither
    // call the listener nor touch the destroyed system.
    local.reset();
    queue.drain();
    EXPECT_FALSE(called);
}

} // namespace
} // namespace halvora::sim::testing
