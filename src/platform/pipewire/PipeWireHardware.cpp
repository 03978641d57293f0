/*
 * Presents the PipeWire graph as numbered objects (devices, processes, taps, aggregates) with
 * properties, listeners and IO procs. Reads are answered from a const View published under
 * m_publishedMutex; view() picks up the latest and the look-up helpers search that one. Changes to
 * the graph are queued as closures by command() for the loop thread, while the main thread records
 * taps and aggregates in its own maps at once. deliverChanges() compares the latest view with the
 * last announced one and calls the matching listeners. start() must have run before anything reads
 * a view.
 */
#include "platform/pipewire/PipeWireHardware.h"

#include "audio/hal/Uuid.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <set>

namespace halvora::pw {

using namespace halvora::hal;

namespace {

// The size of T becomes the size of the property, which is why callers spell out the integer type.
// T has to be trivially copyable, as its bytes are copied as they are.
template <typename T> void putValue(std::vector<std::uint8_t>& out, const T& value) {
    out.resize(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
}

void putArray(std::vector<std::uint8_t>& out, const std::vector<std::uint32_t>& values) {
    out.resize(values.size() * sizeof(std::uint32_t));
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
}

std::string lowerCase(std::string text) {
    // tolower is undefined for negative values, so each character goes through unsigned char
    // first.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// The registry lists the objects in answer to the first round trip; their properties, and the
/// session manager's defaults, come with the objects' info in answer to the second; a third
/// covers the metadata bound meanwhile.
constexpr int kFirstListingRoundTrips = 3;
/// A daemon that does not answer delays the start by this much at most.
constexpr auto kFirstListingWait = std::chrono::seconds(1);

// Shared between the waiting thread and the round-trip callbacks. It is held by shared_ptr because
// the wait can time out and return while a callback is still pending.
struct FirstListing {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

/// Loop thread.
void afterRoundTrips(Graph& graph, int remaining, const std::shared_ptr<FirstListing>& done) {
    // Each answer asks for the next round trip with one fewer remaining: starting from 3, the
    // callbacks run with 2, 1 and 0, and the last one wakes the waiter.
    if (remaining > 0) {
        graph.afterRoundTrip([&graph, remaining, done] { afterRoundTrips(graph, remaining - 1, done); });
        return;
    }
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->changed.notify_all();
}

} // namespace

// The main thread's record of a tap. It exists from the moment createProcessTap() returns, whether
// or not the loop thread has made the sink yet.
struct PipeWireHardware::TapEntry {
    TapDescription description;
    std::string sinkName;
};

// The main thread's record of an aggregate. The slot is shared with the router: the main thread
// installs and withdraws the proc in it, and it lives until both sides have let go of it.
struct PipeWireHardware::AggregateEntry {
    AggregateDescription description;
    AudioObjectID tap = 0;
    AudioObjectID device = 0;
    std::vector<std::string> channels;
    std::pair<std::int64_t, std::int64_t> stereo{1, 2};
    std::vector<std::uint32_t> streamUsage{1}; // the one input stream (the tap's), on
    std::shared_ptr<ProcSlot> slot = std::make_shared<ProcSlot>();
};

// The slot is handed a plain pointer to proc, so a running proc must be withdrawn from the slot
// before its entry is erased.
struct PipeWireHardware::ProcEntry {
    AudioObjectID device = 0;
    std::unique_ptr<IOProc> proc;
    bool running = false;
};

struct PipeWireHardware::ListenerEntry {
    AudioObjectID object = 0;
    PropertyAddress address;
    PropertyListener listener;
};

std::unique_ptr<PipeWireHardware> PipeWireHardware::connect(MainQueue& queue) {
    auto hardware = std::make_unique<PipeWireHardware>(queue);
    // A failed start destroys the half-started object here, so a caller gets either a started
    // instance or null.
    if (!hardware->start()) return nullptr;
    return hardware;
}

PipeWireHardware::PipeWireHardware(MainQueue& queue)
    : m_queue(queue),
      m_processList(static_cast<std::int32_t>(getpid())) {
    // Held for the whole set-up, so the router exists before a handler can use it.
    Graph::Lock lock(m_graph);
    m_router = std::make_unique<TapRouter>(m_graph);
    m_graph.setChangeHandler([this] { onGraphChanged(); });
    m_graph.setLossHandler([this] {
        if (m_router) m_router->connectionLost(); // null while it is being destroyed
    });
}

PipeWireHardware::~PipeWireHardware() {
    // The order matters. The change handler goes first so that no new work begins, then the queued
    // closures, which refer to the router, and then the router itself. The loss handler stays
    // until last, because the connection can still break while streams are being put back;
    // unique_ptr::reset() clears the pointer before it destroys the object, so the handler then
    // finds null.
    Graph::Lock lock(m_graph);
    m_graph.setChangeHandler(nullptr);
    {
        std::lock_guard commands(m_commandsMutex);
        m_commands.clear(); // what was never applied has nothing to undo
    }
    m_router.reset(); // puts every tapped stream back where it was
    m_graph.setLossHandler(nullptr);
}

bool PipeWireHardware::start() {
    // The graph lock is not held here or during the wait, as the loop thread has to answer the
    // round trips meanwhile.
    const bool connected = m_graph.start(true);
    if (connected) awaitFirstListing();
    // Start-up: the first view is there before the first call asks.
    Graph::Lock lock(m_graph);
    // Done even if connecting failed: view() and isConnected() dereference the published view
    // without a null check.
    auto first = derive();
    std::lock_guard published(m_publishedMutex);
    m_published = std::move(first);
    return connected;
}

void PipeWireHardware::awaitFirstListing() {
    auto done = std::make_shared<FirstListing>();
    {
        // Locked just to ask for the first round trip and released before the wait. Keeping it
        // would hold up the very callbacks that are waited for.
        Graph::Lock lock(m_graph);
        afterRoundTrips(m_graph, kFirstListingRoundTrips, done);
    }
    std::unique_lock lock(done->mutex);
    // The predicate covers an answer that arrives before the wait begins. A timeout is not
    // reported: start() goes on with what has been listed so far.
    done->changed.wait_for(lock, kFirstListingWait, [&] { return done->done; });
}

bool PipeWireHardware::isConnected() const {
    std::lock_guard published(m_publishedMutex);
    return m_published->connected;
}

// ---- main thread ----

std::uint64_t PipeWireHardware::command(std::function<void()> apply) {
    // Numbers start at 1 and grow by one per command. The caller gets the number back, the
    // counterpart of the one a view carries (viewedCommand()).
    const std::uint64_t sequence = ++m_lastCommand;
    {
        std::lock_guard lock(m_commandsMutex);
        m_commands.push_back({sequence, std::move(apply)});
    }
    // Comes after the closure is in the queue, so the run this triggers finds it there.
    m_graph.scheduleChange();
    return sequence;
}

const PipeWireHardware::View& PipeWireHardware::view() {
    // The latest published; held here until the next call, so what a caller got stays valid
    // while it reads (every public call takes it once).
    std::lock_guard lock(m_publishedMutex);
    m_view = m_published;
    return *m_view;
}

std::uint64_t PipeWireHardware::viewedCommand() {
    return view().command;
}

void PipeWireHardware::deliverChanges() {
    view();
    // A reference of its own, because a listener may call back into this class and make view()
    // replace m_view.
    const std::shared_ptr<const View> current = m_view;
    std::vector<std::pair<AudioObjectID, PropertyAddress>> changed;
    auto ids = [](const auto& entries) {
        std::vector<AudioObjectID> result;
        for (const auto& e : entries)
            result.push_back(e.id);
        return result;
    };
    // Stands in for the previous view as long as nothing has been announced, so that everything in
    // the current view counts as new.
    static const View kNothing;
    const View& before = m_announced ? *m_announced : kNothing;
    // Whole entries are compared as well as ids, so a device that keeps its id but changes
    // otherwise is also announced as a change of the list.
    if (ids(before.devices) != ids(current->devices) || before.devices != current->devices)
        changed.push_back({kSystemObject, {kPropertyDevices, kScopeGlobal, kElementMain}});
    if (before.defaultDevice != current->defaultDevice)
        changed.push_back({kSystemObject, {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain}});
    // Just the ids count here. A process that starts or stops playing keeps its place in the list
    // and is announced by its own properties below.
    if (ids(before.processes) != ids(current->processes))
        changed.push_back({kSystemObject, {kPropertyProcessObjectList, kScopeGlobal, kElementMain}});
    // The pointers refer into the previous view, so the map is of use just until m_announced is
    // replaced below.
    std::map<AudioObjectID, const ProcessEntry*> earlier;
    for (const auto& old : before.processes)
        earlier.emplace(old.id, &old);
    for (const auto& now : current->processes) {
        auto old = earlier.find(now.id);
        // A new process is covered by the change of the process list; its properties have no
        // earlier value to differ from.
        if (old == earlier.end()) continue;
        if (old->second->view.playing != now.view.playing)
            changed.push_back({now.id, {kPropertyProcessIsRunningOutput, kScopeGlobal, kElementMain}});
        if (old->second->view.recording != now.view.recording)
            changed.push_back({now.id, {kPropertyProcessIsRunningInput, kScopeGlobal, kElementMain}});
        if (old->second->media != now.media)
            changed.push_back({now.id, {kPropertyProcessMediaTitle, kScopeGlobal, kElementMain}});
    }
    for (const auto& device : current->devices) {
        const auto was = before.volumes.find(device.id);
        const auto now = current->volumes.find(device.id);
        const bool had = was != before.volumes.end();
        const bool has = now != current->volumes.end();
        // With this case gone, had == has means that both iterators are valid. The comparisons
        // below rely on it: their first operand keeps a missing volume from being dereferenced. A
        // device that gains or loses its volume announces both volume and mute.
        if (!had && !has) continue;
        if (had != has || scalarOf(was->second) != scalarOf(now->second))
            changed.push_back({device.id, {kPropertyVolumeScalar, kScopeOutput, kElementMain}});
        if (had != has || was->second.mute != now->second.mute)
            changed.push_back({device.id, {kPropertyMute, kScopeOutput, kElementMain}});
    }
    // The view has a single rate for all devices, so a change is announced once per current
    // device.
    if (before.rate != current->rate)
        for (const auto& device : current->devices)
            changed.push_back({device.id, {kPropertyNominalSampleRate, kScopeGlobal, kElementMain}});
    // What the loop thread made of a tap command comes back as a change of the tap.
    for (const auto& [tap, status] : current->taps) {
        auto old = before.taps.find(tap);
        // A tap the earlier view did not have is compared with a default status. The m_taps test
        // below skips a tap the main thread has destroyed while the view still lists it.
        const TapStatus previous = old != before.taps.end() ? old->second : TapStatus{};
        if (m_taps.count(tap) != 0 && previous.unmovableStreams != status.unmovableStreams)
            changed.push_back({tap, {kPropertyTapUnmovedStreams, kScopeGlobal, kElementMain}});
    }
    // Replaced before the listeners run, so one that calls deliverChanges() again does not get the
    // same changes twice. This may free the view `before` refers to, so `before` and `earlier`
    // must not be used from here on.
    m_announced = current;

    for (const auto& [object, address] : changed) {
        // The matching tokens are collected first, since a listener may add or remove listeners,
        // which must not happen while m_listeners is being walked.
        std::vector<ListenerToken> tokens;
        for (const auto& [token, entry] : m_listeners)
            if (entry.object == object && addressMatches(entry.address, address)) tokens.push_back(token);
        for (ListenerToken token : tokens) {
            auto it = m_listeners.find(token); // a listener may have removed another
            if (it == m_listeners.end()) continue;
            // Called through a copy, because a listener that removes itself would otherwise
            // destroy the function it is running in.
            PropertyListener listener = it->second.listener;
            listener(object, address);
        }
    }
}

namespace {

// A view's lists are in id order.
template <typename Entries> auto* findById(const Entries& entries, AudioObjectID id) {
    // The binary search needs ascending ids. It finds the first entry not below `id`, which is a
    // match just when the ids are equal: looking for 5 in 3, 4, 7 stops at 7 and gives null.
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const auto& entry, AudioObjectID wanted) { return entry.id < wanted; });
    return it != entries.end() && it->id == id ? &*it : nullptr;
}

} // namespace

// Searches m_view as it stands, so the caller must have called view() before. The pointer refers
// into that view and is not to be kept past the next view().
const PipeWireHardware::DeviceEntry* PipeWireHardware::device(AudioObjectID id) {
    return findById(m_view->devices, id);
}

const PipeWireHardware::ProcessEntry* PipeWireHardware::process(AudioObjectID id) {
    return findById(m_view->processes, id);
}

// Devices and processes come from the view, taps and aggregates from the main thread's maps. A new
// tap therefore exists at once, before the loop thread has acted on it.
bool PipeWireHardware::objectExists(AudioObjectID id) {
    return id == kSystemObject || device(id) != nullptr || process(id) != nullptr || m_taps.count(id) != 0 ||
           m_aggregates.count(id) != 0;
}

// Writes one property as raw bytes, for both the size and the data call. The kind of object is
// settled first: a known object without the property gives kStatusUnknownProperty, an id that fits
// no kind gives kStatusBadObject. isArray tells the caller that the value may be cut to the
// elements that fit.
OSStatus PipeWireHardware::read(AudioObjectID object, const PropertyAddress& address,
                                std::vector<std::uint8_t>& value, bool& isArray) {
    isArray = false;
    const View& v = view();
    const PropertySelector selector = address.selector;
    // Stream ids are kept by owner and index: a sink "a" with two channels uses the keys "a\n0"
    // and "a\n1". destroyAggregateDevice() relies on this form to find an aggregate's entries.
    auto streamIds = [this](const std::string& owner, std::size_t count) {
        std::vector<std::uint32_t> result;
        for (std::size_t i = 0; i < count; ++i)
            result.push_back(idFor(m_streamIds, owner + "\n" + std::to_string(i)));
        return result;
    };

    if (object == kSystemObject) {
        if (selector == kPropertyDevices || selector == kPropertyProcessObjectList) {
            isArray = true;
            std::vector<std::uint32_t> ids;
            if (selector == kPropertyDevices)
                for (const auto& d : v.devices)
                    ids.push_back(d.id);
            else
                for (const auto& p : v.processes)
                    ids.push_back(p.id);
            putArray(value, ids);
            return kStatusOk;
        }
        if (selector == kPropertyDefaultOutputDevice) {
            // Reported as a status, so that a caller does not mistake an id of 0 for a device.
            if (!v.defaultDevice) return kStatusUnspecified;
            putValue(value, std::uint32_t{*v.defaultDevice});
            return kStatusOk;
        }
        return kStatusUnknownProperty;
    }
    if (const DeviceEntry* d = device(object)) {
        const std::vector<std::string>& positions = d->sink.positions;
        // A sink that tells no channel positions counts as stereo, the same assumption
        // createAggregateDevice() makes with FL and FR.
        std::size_t channels = positions.empty() ? 2 : positions.size();
        if (selector == kPropertyStreams) {
            isArray = true;
            // One stream per channel on the output side. Any other scope gets an empty list with
            // kStatusOk, not an error.
            putArray(value, address.scope == kScopeOutput ? streamIds(d->sink.name, channels)
                                                          : std::vector<std::uint32_t>{});
            return kStatusOk;
        }
        if (selector == kPropertyPreferredChannelsForStereo) {
            auto [left, right] = stereoPair(positions);
            putValue(value, std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(left),
                                                         static_cast<std::uint32_t>(right)});
            return kStatusOk;
        }
        if (selector == kPropertyNominalSampleRate) {
            putValue(value, v.rate);
            return kStatusOk;
        }
        if ((selector == kPropertyVolumeScalar || selector == kPropertyMute) &&
            address.scope == kScopeOutput) {
            const auto volume = v.volumes.find(d->id);
            // A device whose volume is not in the view has neither property, and setDeviceVolume()
            // refuses it with the same status.
            if (volume == v.volumes.end()) return kStatusUnknownProperty;
            if (selector == kPropertyVolumeScalar)
                putValue(value, scalarOf(volume->second));
            else
                putValue(value, std::uint32_t{volume->second.mute ? 1u : 0u});
            return kStatusOk;
        }
        return kStatusUnknownProperty;
    }
    if (const ProcessEntry* p = process(object)) {
        if (selector == kPropertyProcessPID) {
            putValue(value, std::int32_t{p->view.pid});
            return kStatusOk;
        }
        if (selector == kPropertyProcessIsRunningOutput || selector == kPropertyProcessIsRunningInput) {
            bool on = selector == kPropertyProcessIsRunningOutput ? p->view.playing : p->view.recording;
            putValue(value, std::uint32_t{on ? 1u : 0u});
            return kStatusOk;
        }
        if (selector == kPropertyProcessMediaTitleCount) {
            putValue(value, std::uint32_t{p->media.count});
            return kStatusOk;
        }
        if (selector == kPropertyProcessMediaTitleOrder) {
            putValue(value, std::uint64_t{p->media.order});
            return kStatusOk;
        }
        if (selector == kPropertyProcessDevices && address.scope == kScopeOutput) {
            isArray = true;
            std::vector<std::uint32_t> ids;
            // An empty ownSink means the process has no sink of its own; the test keeps it from
            // matching a sink without a name.
            for (const auto& d : v.devices)
                if (!p->view.ownSink.empty() && d.sink.name == p->view.ownSink) ids.push_back(d.id);
            putArray(value, ids);
            return kStatusOk;
        }
        return kStatusUnknownProperty;
    }
    if (m_taps.count(object) != 0) {
        if (selector == kPropertyTapFormat) {
            // Two mono buffers, one per channel: exactly what the filter's ports deliver.
            putValue(value, floatStereoFormat(v.rate, true));
            return kStatusOk;
        }
        if (selector == kPropertyTapUnmovedStreams) {
            putValue(value, static_cast<std::uint32_t>(unmovableStreamCount(object)));
            return kStatusOk;
        }
        return kStatusUnknownProperty;
    }
    if (auto it = m_aggregates.find(object); it != m_aggregates.end()) {
        const AggregateEntry& a = *it->second;
        if (selector == kPropertyNominalSampleRate) {
            putValue(value, v.rate);
            return kStatusOk;
        }
        if (selector == kPropertyStreams) {
            isArray = true;
            // The input side is one stream, the tap's, with the key uid + "\ninput\n0". Like the
            // output keys it begins with uid + "\n", so one prefix finds them all on removal.
            putArray(value, address.scope == kScopeOutput ? streamIds(a.description.uid, a.channels.size())
                                                          : streamIds(a.description.uid + "\ninput", 1));
            return kStatusOk;
        }
        if (selector == kPropertyPreferredChannelsForStereo) {
            putValue(value, std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(a.stereo.first),
                                                         static_cast<std::uint32_t>(a.stereo.second)});
            return kStatusOk;
        }
        return kStatusUnknownProperty;
    }
    return kStatusBadObject;
}

OSStatus PipeWireHardware::getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                               std::uint32_t& outDataSize) {
    // Handled apart from read(), since the value is a structure of a count and flags whose size
    // depends on the aggregate's input streams. Only aggregates have it.
    if (address.selector == kPropertyIOProcStreamUsage) {
        auto it = m_aggregates.find(object);
        if (it == m_aggregates.end())
            return object == kSystemObject ? kStatusUnknownProperty : kStatusBadObject;
        outDataSize = static_cast<std::uint32_t>(
            IOProcStreamUsage::sizeFor(static_cast<std::uint32_t>(it->second->streamUsage.size())));
        return kStatusOk;
    }
    // The size is found by building the value and throwing it away. A list may have grown by the
    // time getPropertyData() is called, which then returns what fits.
    std::vector<std::uint8_t> value;
    bool isArray = false;
    if (OSStatus status = read(object, address, value, isArray); status != kStatusOk) return status;
    outDataSize = static_cast<std::uint32_t>(value.size());
    return kStatusOk;
}

OSStatus PipeWireHardware::getPropertyData(AudioObjectID object, const PropertyAddress& address,
                                           std::uint32_t& ioDataSize, void* outData) {
    if (outData == nullptr) return kStatusParamError;
    if (address.selector == kPropertyIOProcStreamUsage) {
        auto it = m_aggregates.find(object);
        if (it == m_aggregates.end()) return kStatusBadObject;
        const auto& flags = it->second->streamUsage;
        const auto count = static_cast<std::uint32_t>(flags.size());
        const std::size_t size = IOProcStreamUsage::sizeFor(count);
        // Nothing is written unless the whole structure fits. On success ioDataSize changes from
        // the room available to the bytes used.
        if (ioDataSize < size) return kStatusBadPropertySize;
        auto* bytes = static_cast<std::uint8_t*>(outData);
        std::memcpy(bytes + IOProcStreamUsage::kStreamCountOffset, &count, sizeof count);
        std::memcpy(bytes + IOProcStreamUsage::kFlagsOffset, flags.data(), 4u * count);
        ioDataSize = static_cast<std::uint32_t>(size);
        return kStatusOk;
    }
    std::vector<std::uint8_t> value;
    bool isArray = false;
    if (OSStatus status = read(object, address, value, isArray); status != kStatusOk) return status;
    std::size_t bytes = value.size();
    if (ioDataSize < bytes) {
        if (!isArray) return kStatusBadPropertySize;
        // Rounded down to whole ids: with room for 10 bytes and three ids (12 bytes), 10 / 4 * 4 =
        // 8, so two ids are returned. A single value cannot be shortened like this and fails
        // instead.
        bytes = ioDataSize / sizeof(std::uint32_t) * sizeof(std::uint32_t);
    }
    if (bytes > 0) std::memcpy(outData, value.data(), bytes);
    ioDataSize = static_cast<std::uint32_t>(bytes);
    return kStatusOk;
}

OSStatus PipeWireHardware::setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                           std::uint32_t dataSize, const void* data) {
    if (data == nullptr) return kStatusParamError;
    if (object == kSystemObject && address.selector == kPropertyDefaultOutputDevice) {
        if (dataSize < sizeof(std::uint32_t)) return kStatusBadPropertySize;
        // Copied byte by byte because the caller's pointer need not be aligned for an integer.
        std::uint32_t id = 0;
        std::memcpy(&id, data, sizeof id);
        if (!view().connected) return kStatusNotRunning;
        // Looked up after view() was refreshed just above. The pointer is valid on this thread for
        // this call, so the command below takes a finished string and not the entry.
        const DeviceEntry* d = device(id);
        if (d == nullptr) return kStatusBadDevice;
        // The user's choice; the session manager derives default.audio.sink from it.
        command([this, value = defaultValueForName(d->sink.name)] {
            m_graph.setMetadata(0, "default.configured.audio.sink", "Spa:String:JSON", value.c_str());
        });
        return kStatusOk;
    }
    if (address.selector == kPropertyIOProcStreamUsage) {
        auto it = m_aggregates.find(object);
        if (it == m_aggregates.end()) return kStatusBadObject;
        auto& flags = it->second->streamUsage;
        const auto count = static_cast<std::uint32_t>(flags.size());
        if (dataSize < IOProcStreamUsage::sizeFor(count)) return kStatusBadPropertySize;
        // The aggregate's only input stream is the tap's; the device's own inputs are never
        // part of it, so there is nothing to switch off.
        return kStatusOk;
    }
    // Refreshed for device() and objectExists(), which search m_view. An existing object whose
    // property cannot be set gives kStatusUnsupportedOperation, a missing one kStatusBadObject.
    view();
    if (const DeviceEntry* d = device(object);
        d != nullptr && (address.selector == kPropertyVolumeScalar || address.selector == kPropertyMute))
        return setDeviceVolume(*d, address, dataSize, data);
    if (!objectExists(object)) return kStatusBadObject;
    return kStatusUnsupportedOperation;
}

// `d` refers into m_view, so this method reads m_view directly: a call to view() here could free
// the entry it is working with.
OSStatus PipeWireHardware::setDeviceVolume(const DeviceEntry& d, const PropertyAddress& address,
                                           std::uint32_t dataSize, const void* data) {
    if (address.scope != kScopeOutput) return kStatusUnknownProperty;
    const auto volume = m_view->volumes.find(d.id);
    if (volume == m_view->volumes.end()) return kStatusUnknownProperty;
    if (!m_view->connected) return kStatusNotRunning;
    // One of the two is set, depending on the selector. The other stays absent and is passed on as
    // such, so changing the volume sends no mute value and the reverse.
    std::optional<std::vector<float>> channels;
    std::optional<bool> mute;
    if (address.selector == kPropertyVolumeScalar) {
        float scalar = 0;
        if (dataSize < sizeof scalar) return kStatusBadPropertySize;
        std::memcpy(&scalar, data, sizeof scalar);
        // A NaN or infinity must be stopped here, before it is turned into channel values.
        if (!std::isfinite(scalar)) return kStatusParamError;
        channels = channelsFor(volume->second, scalar);
    } else {
        std::uint32_t on = 0;
        if (dataSize < sizeof on) return kStatusBadPropertySize;
        std::memcpy(&on, data, sizeof on);
        mute = on != 0;
    }
    // By name: the node's id is the one of the connection the command lands on.
    command([this, name = d.sink.name, channels = std::move(channels), mute] {
        // The sink may be gone when the command runs; then nothing happens, although the caller
        // was already told kStatusOk. That status means the change was queued.
        if (const Node* node = m_graph.mirror().nodeByName(name))
            m_graph.setSinkVolume(node->id, channels ? &*channels : nullptr, mute);
    });
    return kStatusOk;
}

OSStatus PipeWireHardware::getPropertyString(AudioObjectID object, const PropertyAddress& address,
                                             std::optional<std::string>& out) {
    const PropertySelector selector = address.selector;
    view();
    if (const DeviceEntry* d = device(object)) {
        // The comma operator assigns the string and then yields the status; the returns below work
        // in the same way.
        if (selector == kPropertyDeviceUID) return out = d->sink.name, kStatusOk;
        if (selector == kPropertyName) return out = d->sink.description, kStatusOk;
        return kStatusUnknownProperty;
    }
    if (const ProcessEntry* p = process(object)) {
        if (selector == kPropertyProcessBundleID) return out = p->view.identifier, kStatusOk;
        if (selector == kPropertyName) return out = p->view.name, kStatusOk;
        if (selector == kPropertyProcessMediaTitle) {
            // A process that names no title has the property but no value: the call succeeds with
            // an empty optional, unlike an unknown property.
            out = p->media.title.empty() ? std::nullopt : std::optional(p->media.title);
            return kStatusOk;
        }
        return kStatusUnknownProperty;
    }
    if (auto it = m_aggregates.find(object); it != m_aggregates.end()) {
        if (selector == kPropertyDeviceUID) return out = it->second->description.uid, kStatusOk;
        if (selector == kPropertyName) return out = it->second->description.name, kStatusOk;
        return kStatusUnknownProperty;
    }
    if (auto it = m_taps.find(object); it != m_taps.end()) {
        if (selector == kPropertyName) return out = it->second->description.name, kStatusOk;
        return kStatusUnknownProperty;
    }
    return object == kSystemObject ? kStatusUnknownProperty : kStatusBadObject;
}

OSStatus PipeWireHardware::addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                               PropertyListener listener, ListenerToken& outToken) {
    if (!listener) return kStatusParamError;
    // Gives objectExists() a current view, and the baseline below something to refer to.
    view();
    if (!objectExists(object)) return kStatusBadObject;
    ListenerToken token = m_nextToken++;
    m_listeners[token] = ListenerEntry{object, address, std::move(listener)};
    // Done for the first listener only; later ones share the baseline. One that joins between two
    // deliveries can therefore be told of a change published before it was added.
    if (!m_announced) m_announced = m_view; // changes are announced from here on
    outToken = token;
    return kStatusOk;
}

OSStatus PipeWireHardware::removePropertyListener(ListenerToken token) {
    return m_listeners.erase(token) != 0 ? kStatusOk : kStatusParamError;
}

OSStatus PipeWireHardware::createProcessTap(const TapDescription& description, AudioObjectID& outTap) {
    const bool connected = view().connected;
    std::set<std::int32_t> pids;
    // The ids are turned into pids before anything is created, so an unknown process fails the
    // call without leaving a trace. Several process objects with the same pid become one entry of
    // the set. This check comes before the connection check, so a wrong id is reported as such
    // even while disconnected.
    for (AudioObjectID id : description.processes) {
        const ProcessEntry* p = process(id);
        if (p == nullptr) return kStatusBadObject;
        pids.insert(p->view.pid);
    }
    if (!connected) return kStatusNotRunning;
    auto entry = std::make_unique<TapEntry>();
    entry->description = description;
    // The generated uuid goes into the stored description, where getTapDescription() returns it
    // and createAggregateDevice() looks for it. The sink's name is made from it as well.
    if (entry->description.uuid.empty()) entry->description.uuid = makeUUID();
    entry->sinkName = kTapSinkPrefix + lowerCase(entry->description.uuid);
    // The id is given out here and not by the router, so the caller can use the tap at once while
    // the sink is made later on the loop thread.
    AudioObjectID id = m_nextId++;
    std::string label = description.name.empty() ? std::string("Halvora tap") : description.name;
    command([this, id, sinkName = entry->sinkName, label, pids = std::move(pids)]() mutable {
        m_router->addTap(id, sinkName, label, std::move(pids));
    });
    m_taps[id] = std::move(entry);
    outTap = id;
    return kStatusOk;
}

OSStatus PipeWireHardware::destroyProcessTap(AudioObjectID tap) {
    auto it = m_taps.find(tap);
    if (it == m_taps.end()) return kStatusBadObject;
    // The closure holds just the id, so the entry can be erased right away without waiting for the
    // loop thread.
    command([this, tap] { m_router->removeTap(tap); });
    m_taps.erase(it);
    return kStatusOk;
}

OSStatus PipeWireHardware::setTapDescription(AudioObjectID tap, const TapDescription& description) {
    auto it = m_taps.find(tap);
    if (it == m_taps.end()) return kStatusBadObject;
    view();
    std::set<std::int32_t> pids;
    for (AudioObjectID id : description.processes) {
        const ProcessEntry* p = process(id);
        if (p == nullptr) return kStatusBadObject;
        pids.insert(p->view.pid);
    }
    // Reached after all ids proved valid, so a failed call leaves the tap as it was. Only the
    // process list is taken over: name and uuid keep their first values, since the sink was named
    // after the uuid and aggregates refer to the tap by it.
    it->second->description.processes = description.processes;
    command([this, tap, pids = std::move(pids)]() mutable { m_router->setTapPids(tap, std::move(pids)); });
    return kStatusOk;
}

OSStatus PipeWireHardware::getTapDescription(AudioObjectID tap, TapDescription& out) {
    auto it = m_taps.find(tap);
    if (it == m_taps.end()) return kStatusBadObject;
    out = it->second->description;
    return kStatusOk;
}

OSStatus PipeWireHardware::createAggregateDevice(const AggregateDescription& description,
                                                 AudioObjectID& outDevice) {
    if (description.taps.empty() || description.uid.empty()) return kStatusParamError;
    // Only the first tap of the description counts. It is found by uuid, so the tap has to be
    // created before the aggregate.
    auto tap = std::find_if(m_taps.begin(), m_taps.end(), [&](const auto& t) {
        return t.second->description.uuid == description.taps.front().uid;
    });
    if (tap == m_taps.end()) return kStatusBadObject;
    // The first subdevice is the output; the master is used just when no subdevice is given.
    std::string deviceUID =
        description.subdevices.empty() ? description.master : description.subdevices.front();
    const View& v = view();
    const DeviceEntry* d = nullptr;
    for (const auto& entry : v.devices)
        if (entry.sink.name == deviceUID) d = &entry;
    if (d == nullptr) return kStatusBadDevice;

    auto entry = std::make_unique<AggregateEntry>();
    entry->description = description;
    entry->tap = tap->first;
    entry->device = d->id;
    // A copy of the layout at creation time. The aggregate reports these channels from then on,
    // and the router gets the same list, even if the sink's positions change later.
    entry->channels = d->sink.positions.empty() ? std::vector<std::string>{"FL", "FR"} : d->sink.positions;
    entry->stereo = stereoPair(d->sink.positions);
    if (!v.connected) return kStatusNotRunning;
    AudioObjectID id = m_nextId++;
    // The slot is captured as a shared_ptr, so deviceStart() can install a proc in it even before
    // the router has added the aggregate.
    command([this, id, tap = tap->first, deviceUID, channels = entry->channels, slot = entry->slot] {
        m_router->addAggregate(id, tap, deviceUID, channels, slot);
    });
    m_aggregates[id] = std::move(entry);
    outDevice = id;
    return kStatusOk;
}

OSStatus PipeWireHardware::destroyAggregateDevice(AudioObjectID device) {
    auto it = m_aggregates.find(device);
    if (it == m_aggregates.end()) return kStatusBadObject;
    // Withdrawn here and now: the procs go with this call, the filter a moment later.
    it->second->slot->install(nullptr);
    command([this, device] { m_router->removeAggregate(device); });
    // The slot was emptied above, so it no longer points to a proc freed here. Taking the procs
    // along also means that each remaining proc has an existing aggregate, which the at() calls in
    // deviceStart() and deviceStop() rely on.
    for (auto proc = m_procs.begin(); proc != m_procs.end();)
        proc = proc->second->device == device ? m_procs.erase(proc) : std::next(proc);
    // The line break ends the uid, so removing aggregate "a" leaves the streams of "ab" alone.
    // Built before the entry that holds the uid is erased.
    const std::string streamsOf = it->second->description.uid + "\n";
    std::erase_if(m_streamIds, [&](const auto& entry) { return entry.first.rfind(streamsOf, 0) == 0; });
    m_aggregates.erase(it);
    return kStatusOk;
}

OSStatus PipeWireHardware::createIOProcID(AudioObjectID device, IOProc proc, IOProcID& outProc) {
    // Procs run on aggregates alone; a plain device is refused. A new proc is idle until
    // deviceStart() puts it into the aggregate's slot.
    if (m_aggregates.count(device) == 0) return kStatusBadDevice;
    if (!proc) return kStatusParamError;
    auto entry = std::make_unique<ProcEntry>();
    entry->device = device;
    entry->proc = std::make_unique<IOProc>(std::move(proc));
    IOProcID id = m_nextProc++;
    m_procs[id] = std::move(entry);
    outProc = id;
    return kStatusOk;
}

OSStatus PipeWireHardware::destroyIOProcID(AudioObjectID device, IOProcID proc) {
    auto it = m_procs.find(proc);
    if (it == m_procs.end() || it->second->device != device) return kStatusBadObject;
    // The slot holds a plain pointer to the proc, so it has to be withdrawn before the entry is
    // erased.
    if (it->second->running) deviceStop(device, proc);
    m_procs.erase(it);
    return kStatusOk;
}

OSStatus PipeWireHardware::deviceStart(AudioObjectID device, IOProcID proc) {
    auto it = m_procs.find(proc);
    if (it == m_procs.end() || it->second->device != device) return kStatusBadObject;
    if (!view().connected) return kStatusNotRunning;
    // One proc drives an aggregate at a time; starting another takes over.
    for (auto& [id, other] : m_procs)
        if (other->device == device) other->running = false;
    // Replaces whatever proc the slot held, so a takeover needs no separate stop.
    m_aggregates.at(device)->slot->install(it->second->proc.get());
    it->second->running = true;
    return kStatusOk;
}

OSStatus PipeWireHardware::deviceStop(AudioObjectID device, IOProcID proc) {
    auto it = m_procs.find(proc);
    if (it == m_procs.end() || it->second->device != device) return kStatusBadObject;
    // The slot may belong to another proc by now. After starting A and then B, stopping A ends
    // here and leaves B running; clearing the slot would silence B.
    if (!it->second->running) return kStatusOk;
    m_aggregates.at(device)->slot->install(nullptr);
    it->second->running = false;
    return kStatusOk;
}

std::optional<CallbackStats> PipeWireHardware::callbackStats(AudioObjectID aggregate) const {
    auto it = m_aggregates.find(aggregate);
    if (it == m_aggregates.end()) return std::nullopt;
    return it->second->slot->stats();
}

std::size_t PipeWireHardware::unmovableStreamCount(AudioObjectID tap) const {
    // Reads the published view directly instead of through view(), which would replace m_view and
    // is not const. A tap the loop thread has not reported on yet counts 0.
    std::lock_guard lock(m_publishedMutex);
    auto it = m_published->taps.find(tap);
    return it == m_published->taps.end() ? 0 : it->second.unmovableStreams;
}

void PipeWireHardware::forEachAudioProcess(
    const std::function<void(const ProcessView&, const ResolvedProcess&)>& visit) {
    view();
    const std::shared_ptr<const View> current = m_view; // a visitor may read the hardware again
    for (const auto& entry : current->processes)
        visit(entry.view, entry.resolved);
}

// Looks among the listed processes and starts no resolution: a pid that is not in the view gives
// nothing. The result is a copy and outlives the view.
std::optional<ResolvedProcess> PipeWireHardware::resolvedProcess(std::int32_t pid) {
    for (const auto& entry : view().processes)
        if (entry.view.pid == pid) return entry.resolved;
    return std::nullopt;
}

void PipeWireHardware::reconnect() {
    // Goes through the command queue like other changes, so the reset is left to the loop thread
    // and this call returns at once.
    command([this] { m_graph.reset(); });
}

// The name is fixed when the tap is created, so it is known here before the sink itself appears in
// the graph.
std::optional<std::string> PipeWireHardware::tapSinkName(AudioObjectID tap) const {
    auto it = m_taps.find(tap);
    if (it == m_taps.end()) return std::nullopt;
    return it->second->sinkName;
}

} // namespace halvora::pw
