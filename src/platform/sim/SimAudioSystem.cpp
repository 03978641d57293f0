/*
 * Simulates an audio hardware layer in memory: devices, processes, process taps and aggregate
 * devices live in one detail::World guarded by m_mutex. Property reads and writes pass through
 * resolve(), which decides whether an object has a property before its value is used. A call that
 * changes the world gathers its changes under the lock and, once that is released, hands them to
 * deliver(), which queues the matching listeners on the main queue. Time moves in cycles, driven
 * either by runCycles() on the caller's thread or by the realtime thread, and both hold m_mutex
 * for a cycle, so a cycle never overlaps a change.
 */
#include "platform/sim/SimAudioSystem.h"

#include "platform/sim/SimWorld.h"

#include <algorithm>
#include <utility>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace halvora::sim {

using namespace hal;
using detail::AggregateInput;
using detail::AggregateOutput;
using detail::Device;
using detail::IOProcEntry;
using detail::Stream;

// Held through a shared_ptr so that notifications waiting in the main queue can keep a weak
// reference and find out that the system has gone. It has a mutex of its own, apart from the one
// that guards the world.
struct SimAudioSystem::Listeners {
    struct Entry {
        AudioObjectID object;
        PropertyAddress address;
        PropertyListener listener;
    };
    std::mutex mutex;
    std::map<ListenerToken, Entry> entries;
    // Only counts up, so the token of a removed listener is not handed out again and a
    // notification still queued for it cannot reach a listener added later.
    ListenerToken next = 1;
};

namespace {

/// One property's current value, resolved on the main thread.
struct Value {
    // The kind decides how a value may be read: words is a list that may be cut to the caller's
    // buffer, bytes is one fixed-size value that must fit whole, text is read with
    // getPropertyString alone, and streamUsage is finished in getPropertyData because it depends
    // on a proc id found in the caller's buffer.
    enum class Kind { words, bytes, text, streamUsage };
    Kind kind = Kind::bytes;
    std::vector<std::uint32_t> words;
    // Sized for a stream format, the largest fixed value stored here; the assertion in setBytes
    // stops the build if a larger type is passed.
    std::array<unsigned char, sizeof(AudioStreamBasicDescription)> bytes{};
    // Filled in for bytes and streamUsage only; the size of a word list is computed from the
    // vector.
    std::uint32_t size = 0;
    std::optional<std::string> text;
    // Set for streamUsage only. It points into the world, so it holds good only while the caller
    // keeps m_mutex.
    Device* aggregate = nullptr;

    // Both return success, so that a resolved property reads `return v.setText(...)`.
    template <typename T> OSStatus setBytes(const T& v) {
        static_assert(sizeof(T) <= sizeof(bytes));
        kind = Kind::bytes;
        std::memcpy(bytes.data(), &v, sizeof(T));
        size = sizeof(T);
        return kStatusOk;
    }
    OSStatus setText(std::optional<std::string> t) {
        kind = Kind::text;
        text = std::move(t);
        return kStatusOk;
    }
};

std::vector<std::uint32_t> streamIDs(const std::vector<Stream>& streams) {
    std::vector<std::uint32_t> ids;
    for (const auto& s : streams)
        ids.push_back(s.id);
    return ids;
}

std::uint32_t channelSum(const std::vector<Stream>& streams) {
    std::uint32_t n = 0;
    for (const auto& s : streams)
        n += s.channels;
    return n;
}

// Looks a property up and fills v with its current value. The caller must hold m_mutex for as long
// as it uses v. A missing object gives kStatusBadObject; an object without the property, an
// element other than the main one or a scope that does not fit gives kStatusUnknownProperty.
// setPropertyData calls it too, so a property that cannot be resolved cannot be written either.
OSStatus resolve(detail::World& w, AudioObjectID object, const PropertyAddress& a, Value& v) {
    if (!w.exists(object)) return kStatusBadObject;
    if (a.element != kElementMain) return kStatusUnknownProperty;
    const bool global = a.scope == kScopeGlobal;

    if (object == kSystemObject) {
        if (global && a.selector == kPropertyDevices) {
            v.kind = Value::Kind::words;
            for (const auto& d : w.devices)
                v.words.push_back(d->id);
            return kStatusOk;
        }
        if (global && a.selector == kPropertyDefaultOutputDevice) {
            v.setBytes(w.defaultOutput);
            return kStatusOk;
        }
        if (global && a.selector == kPropertyProcessObjectList) {
            v.kind = Value::Kind::words;
            for (const auto& p : w.processes)
                v.words.push_back(p.id);
            return kStatusOk;
        }
        return kStatusUnknownProperty;
    }

    if (Device* d = w.device(object)) {
        if (global && a.selector == kPropertyDeviceUID) return v.setText(d->uid);
        if (global && a.selector == kPropertyName) return v.setText(d->name);
        if (global && a.selector == kPropertyNominalSampleRate) return v.setBytes(d->rate);
        // The stream list needs a direction: asked in the global scope, the request falls through
        // to kStatusUnknownProperty.
        if (a.selector == kPropertyStreams && (a.scope == kScopeOutput || a.scope == kScopeInput)) {
            v.kind = Value::Kind::words;
            v.words = streamIDs(a.scope == kScopeOutput ? d->outputs : d->inputs);
            return kStatusOk;
        }
        // Volume and mute exist only in the output scope of a physical device that has output
        // channels. An aggregate or an input-only device answers as if the properties did not
        // exist, and writes to them fail in the same way.
        if (a.scope == kScopeOutput && d->outputChannels > 0 && !d->isAggregate()) {
            if (a.selector == kPropertyVolumeScalar) return v.setBytes(d->volume);
            if (a.selector == kPropertyMute) return v.setBytes(static_cast<std::uint32_t>(d->muted));
        }
        if (a.selector == kPropertyPreferredChannelsForStereo && a.scope == kScopeOutput) {
            v.setBytes(std::array<std::uint32_t, 2>{d->stereoLeft, d->stereoRight});
            return kStatusOk;
        }
        // Only the size is known here, from the number of input streams. The flags belong to one
        // proc, which getPropertyData looks up through the aggregate pointer.
        if (a.selector == kPropertyIOProcStreamUsage && a.scope == kScopeInput && d->isAggregate()) {
            v.kind = Value::Kind::streamUsage;
            v.size = static_cast<std::uint32_t>(
                IOProcStreamUsage::sizeFor(static_cast<std::uint32_t>(d->inputs.size())));
            v.aggregate = d;
            return kStatusOk;
        }
        return kStatusUnknownProperty;
    }

    if (const auto* p = w.process(object)) {
        // A list of one id or none. A process without a device of its own, or whose device has
        // been removed, reports an empty list and not the default output.
        if (a.selector == kPropertyProcessDevices && a.scope == kScopeOutput) {
            v.kind = Value::Kind::words;
            v.words.clear();
            if (p->setup.device && w.device(*p->setup.device) != nullptr) v.words.push_back(*p->setup.device);
            return kStatusOk;
        }
        if (!global) return kStatusUnknownProperty;
        switch (a.selector) {
        case kPropertyProcessPID:
            return v.setBytes(p->setup.pid);
        case kPropertyProcessBundleID:
            return v.setText(p->setup.bundleID);
        case kPropertyProcessIsRunningOutput:
            return v.setBytes(static_cast<std::uint32_t>(p->setup.runningOutput));
        case kPropertyProcessIsRunningInput:
            return v.setBytes(static_cast<std::uint32_t>(p->setup.runningInput));
        case kPropertyProcessMediaTitle:
            return v.setText(p->setup.mediaTitle);
        case kPropertyProcessMediaTitleCount:
            // The stored count outlives a cleared title, so count and order both read as 0 while
            // there is no title.
            return v.setBytes(p->setup.mediaTitle ? p->setup.mediaTitleCount : 0u);
        case kPropertyProcessMediaTitleOrder:
            return v.setBytes(p->setup.mediaTitle ? p->mediaTitleOrder : std::uint64_t{0});
        default:
            return kStatusUnknownProperty;
        }
    }

    if (const auto* t = w.tap(object)) {
        if (!global) return kStatusUnknownProperty;
        switch (a.selector) {
        case kPropertyTapFormat:
            return v.setBytes(t->format);
        case kPropertyTapUnmovedStreams:
            return v.setBytes(t->unmovedStreams);
        case kPropertyDeviceUID:
            return v.setText(t->description.uuid);
        case kPropertyName:
            return v.setText(t->description.name);
        case kPropertyTapDescription:
            return kStatusUnsupportedOperation; // a typed record: get/setTapDescription
        default:
            return kStatusUnknownProperty;
        }
    }

    return kStatusUnknownProperty; // streams carry no properties of their own here
}

// Returns null for a physical device or an unknown id. The pointer goes into the aggregate's list
// of procs, so it must not be kept across an added or removed proc or past the release of m_mutex.
IOProcEntry* findProc(Device& d, IOProcID id) {
    if (!d.isAggregate()) return nullptr;
    for (auto& p : d.aggregate->procs)
        if (p.id == id) return &p;
    return nullptr;
}

// Drops the entries without channels and keeps the order of the rest: {2, 0, 1} becomes {2, 1}. No
// stream is therefore made with zero channels.
std::vector<std::uint32_t> streamChannels(std::vector<std::uint32_t> channels) {
    channels.erase(std::remove(channels.begin(), channels.end(), 0u), channels.end());
    return channels;
}

} // namespace

SimAudioSystem::SimAudioSystem(MainQueue& mainQueue)
    : SimAudioSystem(mainQueue, Config{}) {}

SimAudioSystem::SimAudioSystem(MainQueue& mainQueue, Config config)
    : m_mainQueue(mainQueue)
    , m_config(config)
    , m_world(std::make_unique<detail::World>())
    , m_listeners(std::make_shared<Listeners>()) {
    // The period is in seconds. Zero, a negative value or NaN falls back to 10 ms, as
    // realtimeLoop() needs a positive period to pace itself.
    m_world->cyclePeriod = config.cyclePeriod > 0 ? config.cyclePeriod : 0.01;
}

SimAudioSystem::~SimAudioSystem() {
    // The thread must be joined before the members go: its loop uses the world and the mutex, and
    // destroying a std::thread that is still joinable terminates the program.
    stopRealtime();
}

// Matches the changes against the listeners as they are now, then queues one call for each pair of
// change and listener, ordered by change and then by token. Nothing is merged: two changes of one
// property give two calls. The callers have released m_mutex by then, and the listeners' mutex is
// let go before anything is posted.
void SimAudioSystem::deliver(const std::vector<Change>& changes) {
    if (changes.empty()) return;
    std::vector<std::pair<ListenerToken, Change>> due;
    {
        std::lock_guard lock(m_listeners->mutex);
        for (const auto& change : changes)
            for (const auto& [token, entry] : m_listeners->entries)
                if (entry.object == change.object && addressMatches(entry.address, change.address))
                    due.emplace_back(token, change);
    }
    // The queued call captures this weak pointer and not the system itself, because it may run
    // after the system has been destroyed; it then finds nothing to lock and returns.
    std::weak_ptr<Listeners> weak = m_listeners;
    for (const auto& [token, change] : due) {
        m_mainQueue.post([weak, token = token, change = change] {
            auto listeners = weak.lock();
            if (!listeners) return;
            PropertyListener listener;
            {
                std::lock_guard lock(listeners->mutex);
                auto it = listeners->entries.find(token);
                if (it == listeners->entries.end()) return; // removed after the change was queued
                // Copied out so that the listener runs without the mutex. A listener that adds or
                // removes listeners, itself included, would otherwise lock the same std::mutex
                // twice, and removing itself would destroy the function while it runs.
                listener = it->second.listener;
            }
            listener(change.object, change.address);
        });
    }
}

// ---- properties ----

OSStatus SimAudioSystem::getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                             std::uint32_t& outDataSize) {
    std::lock_guard lock(m_mutex);
    // Armed failures come before the object is even looked up, so they apply to objects that do
    // not exist as well. The failure for the whole operation has precedence; when it strikes, the
    // one for this property is not asked for in that call.
    if (auto s = m_world->takeFailure(SimOperation::getPropertyDataSize)) return *s;
    if (auto s = m_world->takePropertyFailure(object, address.selector)) return *s;
    Value v;
    if (OSStatus s = resolve(*m_world, object, address, v); s != kStatusOk) return s;
    switch (v.kind) {
    case Value::Kind::words:
        // Three ids give 12 bytes. An empty list gives 0 with a success status.
        outDataSize = static_cast<std::uint32_t>(v.words.size() * sizeof(std::uint32_t));
        return kStatusOk;
    case Value::Kind::bytes:
    case Value::Kind::streamUsage:
        outDataSize = v.size;
        return kStatusOk;
    case Value::Kind::text:
        return kStatusUnsupportedOperation; // strings are read with getPropertyString
    }
    return kStatusUnspecified;
}

OSStatus SimAudioSystem::getPropertyData(AudioObjectID object, const PropertyAddress& address,
                                         std::uint32_t& ioDataSize, void* outData) {
    std::lock_guard lock(m_mutex);
    if (auto s = m_world->takeFailure(SimOperation::getPropertyData)) return *s;
    if (auto s = m_world->takePropertyFailure(object, address.selector)) return *s;
    if (outData == nullptr) return kStatusParamError;
    Value v;
    if (OSStatus s = resolve(*m_world, object, address, v); s != kStatusOk) return s;
    auto* out = static_cast<unsigned char*>(outData);
    switch (v.kind) {
    case Value::Kind::words: {
        // A list is cut to the whole words that fit instead of failing. With five ids and a buffer
        // of 10 bytes, 10 / 4 gives two ids, and ioDataSize comes back as 8. A list that grew
        // after its size was asked for can thus still be read in part.
        const std::size_t n = std::min<std::size_t>(v.words.size(), ioDataSize / sizeof(std::uint32_t));
        std::memcpy(out, v.words.data(), n * sizeof(std::uint32_t));
        ioDataSize = static_cast<std::uint32_t>(n * sizeof(std::uint32_t));
        return kStatusOk;
    }
    case Value::Kind::bytes:
        // A fixed value is never cut: a smaller buffer is an error, while a larger one is accepted
        // and ioDataSize is lowered to the real size.
        if (ioDataSize < v.size) return kStatusBadPropertySize;
        std::memcpy(out, v.bytes.data(), v.size);
        ioDataSize = v.size;
        return kStatusOk;
    case Value::Kind::text:
        return kStatusUnsupportedOperation;
    case Value::Kind::streamUsage: {
        if (ioDataSize < v.size) return kStatusBadPropertySize;
        IOProcID id = kNoIOProc;
        // The buffer works both ways: the caller puts the proc's id in it before the call, and
        // count and flags are written after it. The fields are copied with memcpy because a byte
        // buffer need not be aligned for them.
        std::memcpy(&id, out + IOProcStreamUsage::kProcIDOffset, sizeof id);
        IOProcEntry* proc = findProc(*v.aggregate, id);
        if (proc == nullptr) return kStatusIllegalOperation;
        // createIOProcID gave the proc one flag per input stream, the same number v.size was
        // computed from, so the flags fit in the buffer size checked above.
        const auto count = static_cast<std::uint32_t>(proc->usage.size());
        std::memcpy(out + IOProcStreamUsage::kStreamCountOffset, &count, sizeof count);
        std::memcpy(out + IOProcStreamUsage::kFlagsOffset, proc->usage.data(), count * sizeof(std::uint32_t));
        ioDataSize = v.size;
        return kStatusOk;
    }
    }
    return kStatusUnspecified;
}

// Writes one property and tells the listeners. Default device, rate, volume and mute are reported
// only when the value really changes; stream usage and the stereo pair are reported on every
// accepted write. The early error returns all come before anything in the world is altered, so a
// refused write leaves no trace and needs no notice.
OSStatus SimAudioSystem::setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                         std::uint32_t dataSize, const void* data) {
    std::vector<Change> changes;
    OSStatus status = kStatusOk;
    {
        std::lock_guard lock(m_mutex);
        detail::World& w = *m_world;
        if (auto s = w.takeFailure(SimOperation::setPropertyData)) return *s;
        if (data == nullptr) return kStatusParamError;
        Value v;
        // Serves as a gate only: the value read into v is not used, but a missing object or
        // property ends the write here.
        if (OSStatus s = resolve(w, object, address, v); s != kStatusOk) return s;
        const auto* in = static_cast<const unsigned char*>(data);

        if (object == kSystemObject && address.selector == kPropertyDefaultOutputDevice) {
            AudioObjectID id = 0;
            if (dataSize < sizeof id) return kStatusBadPropertySize;
            std::memcpy(&id, in, sizeof id);
            const Device* d = w.device(id);
            // The default must be an existing device with output channels. An aggregate qualifies
            // unless its description marks it private.
            if (d == nullptr || d->outputChannels == 0 ||
                (d->isAggregate() && d->aggregate->description.isPrivate))
                return kStatusBadDevice;
            if (w.defaultOutput != id) {
                w.defaultOutput = id;
                changes.push_back({kSystemObject, address});
            }
        } else if (Device* d = w.device(object);
                   d != nullptr && address.selector == kPropertyNominalSampleRate) {
            double rate = 0;
            if (dataSize < sizeof rate) return kStatusBadPropertySize;
            std::memcpy(&rate, in, sizeof rate);
            if (d->isAggregate()) return kStatusIllegalOperation; // follows its master
            // Written as a negation so that NaN, for which every comparison is false, is refused
            // along with zero and negative rates.
            if (!(rate > 0)) return kStatusParamError;
            if (d->rate != rate) {
                d->rate = rate;
                changes.push_back({d->id, address});
                // Aggregates clocked by this device take its new rate at once, each with its own
                // notice: one device that is master of two aggregates gives three changes. One
                // pass is enough, since createAggregateDevice accepts no aggregate as a master.
                for (auto& other : w.devices)
                    if (other->isAggregate() && other->aggregate->master == d->id) {
                        other->rate = rate;
                        changes.push_back({other->id, address});
                    }
            }
        } else if (d != nullptr && address.selector == kPropertyIOProcStreamUsage) {
            // The size is checked twice: here for the header, so that id and count can be read,
            // and below for the flags, whose length is known only once the count is.
            if (dataSize < IOProcStreamUsage::kFlagsOffset) return kStatusBadPropertySize;
            IOProcID id = kNoIOProc;
            std::uint32_t count = 0;
            std::memcpy(&id, in + IOProcStreamUsage::kProcIDOffset, sizeof id);
            std::memcpy(&count, in + IOProcStreamUsage::kStreamCountOffset, sizeof count);
            IOProcEntry* proc = findProc(*d, id);
            if (proc == nullptr) return kStatusIllegalOperation;
            // All of the proc's flags must be written together. A count that differs from the
            // proc's own is refused, which also keeps the copy below within its vector.
            if (count != proc->usage.size() || dataSize < IOProcStreamUsage::sizeFor(count))
                return kStatusBadPropertySize;
            std::memcpy(proc->usage.data(), in + IOProcStreamUsage::kFlagsOffset,
                        count * sizeof(std::uint32_t));
            changes.push_back({d->id, address});
        } else if (d != nullptr && address.selector == kPropertyVolumeScalar) {
            float scalar = 0;
            if (dataSize < sizeof scalar) return kStatusBadPropertySize;
            std::memcpy(&scalar, in, sizeof scalar);
            // Must come before the clamp, which lets NaN through; a stored NaN would then differ
            // from every later value. Infinity is refused here too, while a finite 1.5 is clamped
            // to 1.0.
            if (!std::isfinite(scalar)) return kStatusParamError;
            scalar = std::clamp(scalar, 0.0f, 1.0f);
            if (d->volume != scalar) {
                d->volume = scalar;
                changes.push_back({d->id, address});
            }
        } else if (d != nullptr && address.selector == kPropertyMute) {
            std::uint32_t mute = 0;
            if (dataSize < sizeof mute) return kStatusBadPropertySize;
            std::memcpy(&mute, in, sizeof mute);
            // Any value but zero means muted, so writing 2 to a device already muted by 1 changes
            // nothing and sends no notice.
            if (d->muted != (mute != 0)) {
                d->muted = mute != 0;
                changes.push_back({d->id, address});
            }
        } else if (d != nullptr && !d->isAggregate() &&
                   address.selector == kPropertyPreferredChannelsForStereo) {
            // Only physical devices get here. An aggregate's pair is derived from its master when
            // it is created, and a write to it ends in the last branch.
            std::array<std::uint32_t, 2> pair{};
            if (dataSize < sizeof pair) return kStatusBadPropertySize;
            std::memcpy(pair.data(), in, sizeof pair);
            d->stereoLeft = pair[0];
            d->stereoRight = pair[1];
            changes.push_back({d->id, address});
        } else {
            status = kStatusIllegalOperation; // the property exists but cannot be written
        }
    }
    deliver(changes);
    return status;
}

OSStatus SimAudioSystem::getPropertyString(AudioObjectID object, const PropertyAddress& address,
                                           std::optional<std::string>& out) {
    std::lock_guard lock(m_mutex);
    if (auto s = m_world->takeFailure(SimOperation::getPropertyString)) return *s;
    if (auto s = m_world->takePropertyFailure(object, address.selector)) return *s;
    Value v;
    if (OSStatus s = resolve(*m_world, object, address, v); s != kStatusOk) return s;
    // Success does not promise a string: a process without a media title gives kStatusOk and an
    // empty optional.
    if (v.kind != Value::Kind::text) return kStatusUnsupportedOperation;
    out = std::move(v.text);
    return kStatusOk;
}

// ---- listeners ----

OSStatus SimAudioSystem::addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                             PropertyListener listener, ListenerToken& outToken) {
    {
        // The world's mutex is released before the listeners' mutex is taken, so the two are not
        // nested and there is no lock order to keep. Only the object is checked, not the property:
        // a listener may be registered for an address that resolve() would refuse.
        std::lock_guard lock(m_mutex);
        if (auto s = m_world->takeFailure(SimOperation::addPropertyListener)) return *s;
        if (!listener) return kStatusParamError;
        if (!m_world->exists(object)) return kStatusBadObject;
    }
    std::lock_guard lock(m_listeners->mutex);
    const ListenerToken token = m_listeners->next++;
    m_listeners->entries.emplace(token, Listeners::Entry{object, address, std::move(listener)});
    outToken = token;
    return kStatusOk;
}

OSStatus SimAudioSystem::removePropertyListener(ListenerToken token) {
    {
        std::lock_guard lock(m_mutex);
        if (auto s = m_world->takeFailure(SimOperation::removePropertyListener)) return *s;
    }
    std::lock_guard lock(m_listeners->mutex);
    // A token that is unknown or already removed is an error. Calls still queued for the listener
    // are dropped when they run, because deliver() looks the token up again at that point.
    return m_listeners->entries.erase(token) == 1 ? kStatusOk : kStatusIllegalOperation;
}

std::size_t SimAudioSystem::listenerCount() const {
    std::lock_guard lock(m_listeners->mutex);
    return m_listeners->entries.size();
}

// ---- process taps ----

OSStatus SimAudioSystem::createProcessTap(const TapDescription& description, AudioObjectID& outTap) {
    // Ends the processes set by endProcessDuringNextTap() before anything is checked, so a
    // description that names one of them fails below with kStatusBadObject, as when an application
    // quits just before it is tapped. The list is emptied first, so this happens once. It stands
    // before the lock because removeProcess() takes m_mutex itself.
    for (const AudioObjectID process : std::exchange(m_endDuringNextTap, {}))
        removeProcess(process);
    std::lock_guard lock(m_mutex);
    detail::World& w = *m_world;
    if (auto s = w.takeFailure(SimOperation::createProcessTap)) return *s;
    if (description.uuid.empty()) return kStatusParamError;
    // Aggregates name their taps by UUID, so two taps with the same one could not be told apart.
    if (w.tapWithUUID(description.uuid) != nullptr) return kStatusIllegalOperation;
    for (AudioObjectID p : description.processes)
        if (w.process(p) == nullptr) return kStatusBadObject;

    AudioStreamBasicDescription format;
    // A format fixed by setTapFormat() wins. Otherwise the tap is float stereo at the rate of the
    // device its first process plays on, or of the default output when it names no process: a
    // first process on a 44100 Hz device gives a 44100 Hz tap. With no device to ask, the rate is
    // 48000.
    if (w.tapFormat) {
        format = *w.tapFormat;
    } else {
        double rate = 48000;
        const Device* d = description.processes.empty()
                              ? w.physicalDevice(w.defaultOutput)
                              : w.playbackDevice(*w.process(description.processes.front()));
        if (d != nullptr) rate = d->rate;
        format = floatStereoFormat(rate);
    }
    const AudioObjectID id = w.nextObject++;
    w.taps.push_back({id, description, format});
    outTap = id;
    return kStatusOk;
}

OSStatus SimAudioSystem::destroyProcessTap(AudioObjectID tap) {
    std::lock_guard lock(m_mutex);
    detail::World& w = *m_world;
    if (auto s = w.takeFailure(SimOperation::destroyProcessTap)) return *s;
    auto it = std::find_if(w.taps.begin(), w.taps.end(), [tap](const detail::Tap& t) { return t.id == tap; });
    if (it == w.taps.end()) return kStatusBadObject;
    w.taps.erase(it); // an aggregate still naming it now reads silence from it
    return kStatusOk;
}

OSStatus SimAudioSystem::setTapDescription(AudioObjectID tap, const TapDescription& description) {
    std::vector<Change> changes;
    {
        std::lock_guard lock(m_mutex);
        detail::World& w = *m_world;
        if (auto s = w.takeFailure(SimOperation::setTapDescription)) return *s;
        detail::Tap* t = w.tap(tap);
        if (t == nullptr) return kStatusBadObject;
        // Replacing the description changes neither the tap's identity nor the format chosen when
        // it was created. The processes are all checked before the assignment, so a bad id leaves
        // the old description in place.
        if (description.uuid != t->description.uuid) return kStatusIllegalOperation; // aggregates refer to it
        for (AudioObjectID p : description.processes)
            if (w.process(p) == nullptr) return kStatusBadObject;
        t->description = description;
        changes.push_back({tap, {kPropertyTapDescription, kScopeGlobal, kElementMain}});
    }
    deliver(changes);
    return kStatusOk;
}

OSStatus SimAudioSystem::getTapDescription(AudioObjectID tap, TapDescription& out) {
    std::lock_guard lock(m_mutex);
    if (auto s = m_world->takeFailure(SimOperation::getTapDescription)) return *s;
    const detail::Tap* t = m_world->tap(tap);
    if (t == nullptr) return kStatusBadObject;
    out = t->description;
    return kStatusOk;
}

// ---- aggregate devices ----

OSStatus SimAudioSystem::createAggregateDevice(const AggregateDescription& description,
                                               AudioObjectID& outDevice) {
    std::vector<Change> changes;
    {
        std::lock_guard lock(m_mutex);
        detail::World& w = *m_world;
        if (auto s = w.takeFailure(SimOperation::createAggregateDevice)) return *s;
        if (description.uid.empty()) return kStatusParamError;
        if (w.deviceWithUID(description.uid) != nullptr) return kStatusIllegalOperation;

        // Every subdevice, tap and master is looked up before an id is taken or a device is made,
        // so a description with one bad name fails without leaving anything behind. Aggregates
        // cannot be nested: a subdevice must be a physical device.
        std::vector<Device*> subs;
        for (const auto& uid : description.subdevices) {
            Device* d = w.deviceWithUID(uid);
            if (d == nullptr || d->isAggregate()) return kStatusBadDevice;
            subs.push_back(d);
        }
        std::vector<detail::Tap*> taps;
        for (const auto& entry : description.taps) {
            detail::Tap* t = w.tapWithUUID(entry.uid);
            if (t == nullptr) return kStatusBadDevice;
            taps.push_back(t);
        }
        // Without a named master the first subdevice takes the part. An aggregate made of taps
        // alone has no master, recorded as id 0, and gets its rate from its first tap.
        Device* master = description.master.empty() ? (subs.empty() ? nullptr : subs.front())
                                                    : w.deviceWithUID(description.master);
        if (!description.master.empty() && (master == nullptr || master->isAggregate()))
            return kStatusBadDevice;

        auto dev = std::make_unique<Device>();
        dev->id = w.nextObject++;
        dev->uid = description.uid;
        dev->name = description.name;
        dev->rate =
            master != nullptr ? master->rate : (taps.empty() ? 48000 : taps.front()->format.mSampleRate);
        auto agg = std::make_unique<detail::AggregateState>();
        agg->description = description;
        agg->master = master != nullptr ? master->id : 0;

        // Inputs: every subdevice's own input streams first, then one stream per tap (two mono
        // streams for a non-interleaved tap).
        std::uint32_t channelBase = 0;
        // dev->inputs and agg->inputs grow in step, as do the two output lists: entry i of one
        // describes the stream and entry i of the other its source or target. The usage flags of a
        // proc follow the same order, so each push here must stay paired.
        for (Device* sub : subs) {
            agg->subdevices.push_back(sub->id);
            for (const auto& s : sub->inputs) {
                dev->inputs.push_back({w.nextObject++, s.channels});
                agg->inputs.push_back(
                    {AggregateInput::Source::deviceInput, sub->id, s.channels, -1, nullptr});
            }
            // Where each output stream starts among the channels of its own subdevice: two stereo
            // streams get offsets 0 and 2.
            std::uint32_t offset = 0;
            for (const auto& s : sub->outputs) {
                dev->outputs.push_back({w.nextObject++, s.channels});
                agg->outputs.push_back({sub->id, offset, s.channels, nullptr});
                offset += s.channels;
            }
            // The master's stereo pair is renumbered to the aggregate's channels by adding the
            // output channels of the subdevices before it. If a two-channel device precedes a
            // master whose pair is 1 and 2, the aggregate's pair is 3 and 4. The base must
            // therefore be raised only after this step.
            if (sub == master) {
                dev->stereoLeft = master->stereoLeft + channelBase;
                dev->stereoRight = master->stereoRight + channelBase;
            }
            channelBase += offset;
        }
        for (detail::Tap* t : taps) {
            agg->taps.push_back(t->id);
            // A tap feeds one or two channels whatever its format says: 6 counts as 2, and 0 as 1.
            const std::uint32_t channels = std::clamp<std::uint32_t>(t->format.mChannelsPerFrame, 1, 2);
            if ((t->format.mFormatFlags & kFormatFlagIsNonInterleaved) != 0 && channels == 2) {
                // Each mono stream carries one side, 0 or 1. Elsewhere -1 means that the stream is
                // not one side of a split tap.
                for (std::int32_t side = 0; side < 2; ++side) {
                    dev->inputs.push_back({w.nextObject++, 1});
                    agg->inputs.push_back({AggregateInput::Source::tap, t->id, 1, side, nullptr});
                }
            } else {
                dev->inputs.push_back({w.nextObject++, channels});
                agg->inputs.push_back({AggregateInput::Source::tap, t->id, channels, -1, nullptr});
            }
        }

        // Buffers for the largest cycle, allocated here so that the I/O cycle never allocates.
        agg->inputStorage.assign(static_cast<std::size_t>(channelSum(dev->inputs)) * kMaxCycleFrames, 0.0f);
        agg->outputStorage.assign(static_cast<std::size_t>(channelSum(dev->outputs)) * kMaxCycleFrames, 0.0f);
        // Divides the one block among the streams, giving each its channels times kMaxCycleFrames
        // floats: after a two-channel stream the next starts at 2 * kMaxCycleFrames. The streams
        // keep raw pointers into the storage vectors, so these must not be resized from here on.
        // Moving the unique_ptr into the device below leaves them valid.
        float* p = agg->inputStorage.data();
        for (auto& in : agg->inputs) {
            in.data = p;
            p += static_cast<std::size_t>(in.channels) * kMaxCycleFrames;
        }
        p = agg->outputStorage.data();
        for (auto& out : agg->outputs) {
            out.data = p;
            p += static_cast<std::size_t>(out.channels) * kMaxCycleFrames;
        }
        agg->inputBuffers.resize(agg->inputs.size());
        agg->outputBuffers.resize(agg->outputs.size());
        dev->outputChannels = channelSum(dev->outputs);
        dev->aggregate = std::move(agg);

        outDevice = dev->id;
        w.devices.push_back(std::move(dev));
        // Unlike addDevice(), this never picks a default output, even when there is none yet.
        changes.push_back({kSystemObject, {kPropertyDevices, kScopeGlobal, kElementMain}});
    }
    deliver(changes);
    return kStatusOk;
}

OSStatus SimAudioSystem::destroyAggregateDevice(AudioObjectID device) {
    std::vector<Change> changes;
    {
        std::lock_guard lock(m_mutex);
        detail::World& w = *m_world;
        if (auto s = w.takeFailure(SimOperation::destroyAggregateDevice)) return *s;
        auto it = std::find_if(w.devices.begin(), w.devices.end(),
                               [device](const auto& d) { return d->id == device; });
        if (it == w.devices.end()) return kStatusBadObject;
        // Physical devices are refused here; they leave through removeDevice().
        if (!(*it)->isAggregate()) return kStatusBadDevice;
        w.devices.erase(it); // under the lock: no cycle is running its procs now
        changes.push_back({kSystemObject, {kPropertyDevices, kScopeGlobal, kElementMain}});
        // If the aggregate was the default output, another device takes its place and listeners
        // get a second notice for that, after the one for the device list.
        if (w.defaultOutput == device) {
            w.defaultOutput = w.firstOutputDevice();
            changes.push_back({kSystemObject, {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain}});
        }
    }
    deliver(changes);
    return kStatusOk;
}

// ---- I/O procs ----

OSStatus SimAudioSystem::createIOProcID(AudioObjectID device, IOProc proc, IOProcID& outProc) {
    std::lock_guard lock(m_mutex);
    detail::World& w = *m_world;
    if (auto s = w.takeFailure(SimOperation::createIOProcID)) return *s;
    Device* d = w.device(device);
    if (d == nullptr) return kStatusBadObject;
    if (!d->isAggregate()) return kStatusUnsupportedOperation; // procs run on aggregate devices only
    if (!proc) return kStatusParamError;
    IOProcEntry entry;
    entry.id = w.nextProc++;
    entry.proc = std::move(proc);
    // Every input stream starts out as used. The number of flags set here is the one a later write
    // of the stream usage has to match.
    entry.usage.assign(d->inputs.size(), 1u);
    outProc = entry.id;
    d->aggregate->procs.push_back(std::move(entry));
    return kStatusOk;
}

OSStatus SimAudioSystem::destroyIOProcID(AudioObjectID device, IOProcID proc) {
    std::lock_guard lock(m_mutex);
    if (auto s = m_world->takeFailure(SimOperation::destroyIOProcID)) return *s;
    Device* d = m_world->device(device);
    if (d == nullptr) return kStatusBadObject;
    // Being started is no obstacle to removal. Since a cycle holds m_mutex, the proc is not
    // running at this point and is not called again once this returns.
    if (findProc(*d, proc) == nullptr) return kStatusIllegalOperation;
    auto& procs = d->aggregate->procs;
    procs.erase(
        std::find_if(procs.begin(), procs.end(), [proc](const IOProcEntry& e) { return e.id == proc; }));
    return kStatusOk;
}

OSStatus SimAudioSystem::deviceStart(AudioObjectID device, IOProcID proc) {
    std::lock_guard lock(m_mutex);
    if (auto s = m_world->takeFailure(SimOperation::deviceStart)) return *s;
    Device* d = m_world->device(device);
    if (d == nullptr) return kStatusBadObject;
    // Without a proc there is nothing to switch, so the call succeeds and leaves the device as it
    // was, provided the device exists. deviceStop() does the same.
    if (proc == kNoIOProc) return kStatusOk;
    IOProcEntry* e = findProc(*d, proc);
    if (e == nullptr) return kStatusIllegalOperation;
    // A flag, not a count: after two starts a single stop is enough.
    e->started = true;
    return kStatusOk;
}

OSStatus SimAudioSystem::deviceStop(AudioObjectID device, IOProcID proc) {
    std::lock_guard lock(m_mutex);
    if (auto s = m_world->takeFailure(SimOperation::deviceStop)) return *s;
    Device* d = m_world->device(device);
    if (d == nullptr) return kStatusBadObject;
    if (proc == kNoIOProc) return kStatusOk;
    IOProcEntry* e = findProc(*d, proc);
    if (e == nullptr) return kStatusIllegalOperation;
    // The lock waits for a cycle in progress, so when this returns the proc has finished its last
    // call and is not entered again until it is restarted.
    e->started = false;
    return kStatusOk;
}

// ---- the world ----

AudioObjectID SimAudioSystem::addDevice(SimDeviceSetup setup) {
    std::vector<Change> changes;
    AudioObjectID id = 0;
    {
        std::lock_guard lock(m_mutex);
        detail::World& w = *m_world;
        auto d = std::make_unique<Device>();
        // Devices and streams draw their ids from one counter: a device given id 10, with two
        // outputs and one input, has the streams 11, 12 and 13.
        id = d->id = w.nextObject++;
        d->uid = std::move(setup.uid);
        d->name = std::move(setup.name);
        for (auto c : streamChannels(setup.outputStreams))
            d->outputs.push_back({w.nextObject++, c});
        for (auto c : streamChannels(setup.inputStreams))
            d->inputs.push_back({w.nextObject++, c});
        d->stereoLeft = setup.stereoLeft;
        d->stereoRight = setup.stereoRight;
        d->rate = setup.nominalRate > 0 ? setup.nominalRate : 48000;
        d->input = setup.input;
        d->volume = std::clamp(setup.volume, 0.0f, 1.0f);
        d->muted = setup.muted;
        d->outputChannels = channelSum(d->outputs);
        // Needs outputChannels from the line above: the buffer has room for the largest cycle on
        // every output channel, and there is one peak for each channel.
        d->mix.assign(static_cast<std::size_t>(d->outputChannels) * kMaxCycleFrames, 0.0f);
        d->peaks.assign(d->outputChannels, 0.0f);
        // Noted here because d is moved into the world on the next line and cannot be asked
        // afterwards.
        const bool canPlay = d->outputChannels > 0;
        w.devices.push_back(std::move(d));
        changes.push_back({kSystemObject, {kPropertyDevices, kScopeGlobal, kElementMain}});
        // The first device able to play becomes the default when there is none, which is what id 0
        // stands for. An input-only device leaves it at 0.
        if (w.defaultOutput == 0 && canPlay) {
            w.defaultOutput = id;
            changes.push_back({kSystemObject, {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain}});
        }
    }
    deliver(changes);
    return id;
}

// Takes physical devices only; the id of an aggregate or an unknown id is ignored without a
// notice.
void SimAudioSystem::removeDevice(AudioObjectID device) {
    std::vector<Change> changes;
    {
        std::lock_guard lock(m_mutex);
        detail::World& w = *m_world;
        auto it = std::find_if(w.devices.begin(), w.devices.end(),
                               [device](const auto& d) { return d->id == device && !d->isAggregate(); });
        if (it == w.devices.end()) return;
        w.devices.erase(it);
        // Processes that played there move to the default output, as the platform moves them.
        for (auto& p : w.processes)
            if (p.setup.device == device) p.setup.device.reset();
        changes.push_back({kSystemObject, {kPropertyDevices, kScopeGlobal, kElementMain}});
        if (w.defaultOutput == device) {
            w.defaultOutput = w.firstOutputDevice();
            changes.push_back({kSystemObject, {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain}});
        }
    }
    deliver(changes);
}

// Goes through setPropertyData, so the same checks, notices and armed failures apply as for any
// other caller. The status is dropped: an id that cannot be the default leaves things as they are.
// The setters for the stereo pair, rate, volume and mute work in the same way.
void SimAudioSystem::setDefaultOutputDevice(AudioObjectID device) {
    setPropertyData(kSystemObject, {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain}, sizeof device,
                    &device);
}

void SimAudioSystem::setStereoPair(AudioObjectID device, std::uint32_t left, std::uint32_t right) {
    const std::array<std::uint32_t, 2> pair{left, right};
    setPropertyData(device, {kPropertyPreferredChannelsForStereo, kScopeOutput, kElementMain}, sizeof pair,
                    pair.data());
}

void SimAudioSystem::setNominalRate(AudioObjectID device, double rate) {
    setPropertyData(device, {kPropertyNominalSampleRate, kScopeGlobal, kElementMain}, sizeof rate, &rate);
}

void SimAudioSystem::setDeviceInput(AudioObjectID device, SimSignal input) {
    std::lock_guard lock(m_mutex);
    if (Device* d = m_world->physicalDevice(device)) d->input = input;
}

AudioObjectID SimAudioSystem::addProcess(SimProcessSetup setup) {
    AudioObjectID id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_world->nextObject++;
        // Only a process with a title gets an order number, and numbers only rise, so the title
        // set last has the highest. It is worked out before setup is moved away.
        const std::uint64_t order = setup.mediaTitle ? m_world->nextMediaTitleOrder++ : 0;
        m_world->processes.push_back({id, std::move(setup), order});
    }
    deliver({{kSystemObject, {kPropertyProcessObjectList, kScopeGlobal, kElementMain}}});
    return id;
}

// Taps that name the process keep its id in their description. Passing that same list to
// setTapDescription() afterwards fails with kStatusBadObject until the id is taken out.
void SimAudioSystem::removeProcess(AudioObjectID process) {
    {
        std::lock_guard lock(m_mutex);
        auto& ps = m_world->processes;
        auto it = std::find_if(ps.begin(), ps.end(),
                               [process](const detail::Process& p) { return p.id == process; });
        if (it == ps.end()) return;
        ps.erase(it);
    }
    deliver({{kSystemObject, {kPropertyProcessObjectList, kScopeGlobal, kElementMain}}});
}

// Only records the id; the process goes on until the next createProcessTap() call. Several ids may
// be waiting, and that one call ends them all.
void SimAudioSystem::endProcessDuringNextTap(AudioObjectID process) {
    m_endDuringNextTap.push_back(process);
}

void SimAudioSystem::setProcessRunningOutput(AudioObjectID process, bool running) {
    {
        std::lock_guard lock(m_mutex);
        detail::Process* p = m_world->process(process);
        // An unchanged state returns early, so listeners hear of real changes only.
        if (p == nullptr || p->setup.runningOutput == running) return;
        p->setup.runningOutput = running;
    }
    deliver({{process, {kPropertyProcessIsRunningOutput, kScopeGlobal, kElementMain}}});
}

void SimAudioSystem::setProcessRunningInput(AudioObjectID process, bool running) {
    {
        std::lock_guard lock(m_mutex);
        detail::Process* p = m_world->process(process);
        if (p == nullptr || p->setup.runningInput == running) return;
        p->setup.runningInput = running;
    }
    deliver({{process, {kPropertyProcessIsRunningInput, kScopeGlobal, kElementMain}}});
}

void SimAudioSystem::setProcessSignal(AudioObjectID process, SimSignal signal) {
    std::lock_guard lock(m_mutex);
    if (detail::Process* p = m_world->process(process)) p->setup.signal = signal;
}

void SimAudioSystem::setProcessDevice(AudioObjectID process, std::optional<AudioObjectID> device) {
    std::lock_guard lock(m_mutex);
    // The id is stored unchecked; one that matches no device shows up as an empty device list in
    // resolve().
    if (detail::Process* p = m_world->process(process)) p->setup.device = device;
}

void SimAudioSystem::setProcessMediaTitle(AudioObjectID process, std::optional<std::string> title,
                                          std::uint32_t count) {
    {
        std::lock_guard lock(m_mutex);
        detail::Process* p = m_world->process(process);
        if (p == nullptr) return;
        // Every call with a title takes a new number, even when the text is the same, so the
        // process moves to the front of the order; clearing the title resets it to 0. A single
        // notice, for the title, covers the count and the order as well.
        p->mediaTitleOrder = title ? m_world->nextMediaTitleOrder++ : 0;
        p->setup.mediaTitle = std::move(title);
        p->setup.mediaTitleCount = count;
    }
    deliver({{process, {kPropertyProcessMediaTitle, kScopeGlobal, kElementMain}}});
}

void SimAudioSystem::setDeviceVolume(AudioObjectID device, float scalar) {
    setPropertyData(device, {kPropertyVolumeScalar, kScopeOutput, kElementMain}, sizeof scalar, &scalar);
}

void SimAudioSystem::setDeviceMute(AudioObjectID device, bool muted) {
    const std::uint32_t value = muted ? 1u : 0u;
    setPropertyData(device, {kPropertyMute, kScopeOutput, kElementMain}, sizeof value, &value);
}

// Affects taps created from now on; existing ones keep their format. An empty optional goes back
// to deriving the format from the device.
void SimAudioSystem::setTapFormat(std::optional<AudioStreamBasicDescription> format) {
    std::lock_guard lock(m_mutex);
    m_world->tapFormat = format;
}

void SimAudioSystem::setTapUnmovedStreams(AudioObjectID tap, std::uint32_t count) {
    std::lock_guard lock(m_mutex);
    if (detail::Tap* t = m_world->tap(tap)) t->unmovedStreams = count;
}

// ---- failures ----

void SimAudioSystem::failOperation(SimOperation operation, OSStatus status, int times) {
    std::lock_guard lock(m_mutex);
    // There is one slot per operation, so a second call replaces the first. Failures of single
    // properties are appended to a list instead and can pile up.
    m_world->failures[static_cast<std::size_t>(operation)] = {status, times};
}

// Applies to the property reads, meaning size, data and string; setPropertyData and the listener
// calls do not ask for it.
void SimAudioSystem::failProperty(AudioObjectID object, PropertySelector selector, OSStatus status,
                                  int times) {
    std::lock_guard lock(m_mutex);
    m_world->propertyFailures.push_back({object, selector, {status, times}});
}

void SimAudioSystem::clearFailures() {
    std::lock_guard lock(m_mutex);
    m_world->failures = {};
    m_world->propertyFailures.clear();
}

// ---- time ----

bool SimAudioSystem::runCycles(std::size_t cycles) {
    // Refused while the realtime thread runs, so that only one of them moves time on. The lock is
    // held for the whole batch: with 100 cycles, no other call gets in between them.
    if (m_realtimeRunning.load()) return false;
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < cycles; ++i) {
        m_world->runCycle();
        m_cycles.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

bool SimAudioSystem::startRealtime() {
    bool expected = false;
    // The exchange lets only one caller start the thread. The flag has to be true before the
    // thread exists, as realtimeLoop() would otherwise see false and end at once.
    if (!m_realtimeRunning.compare_exchange_strong(expected, true)) return false;
    m_realtimeThread = std::thread([this] { realtimeLoop(); });
    return true;
}

void SimAudioSystem::stopRealtime() {
    // Clearing the flag asks the loop to end, and the join waits for it, for up to about a period
    // if the thread is asleep. A second call finds the flag already cleared and returns. It must
    // not be called from the realtime thread, which cannot join itself.
    if (!m_realtimeRunning.exchange(false)) return;
    if (m_realtimeThread.joinable()) m_realtimeThread.join();
}

bool SimAudioSystem::realtimeRunning() const noexcept {
    return m_realtimeRunning.load();
}

std::uint64_t SimAudioSystem::cyclesRun() const noexcept {
    return m_cycles.load(std::memory_order_relaxed);
}

void SimAudioSystem::realtimeLoop() {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "halvora-sim-io"); // how it shows in a debugger or top
#endif
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_world->cyclePeriod));
    // While the main thread holds the lock the cycle is retried after this pause; the thread
    // never blocks on the lock.
    constexpr auto kRetry = std::chrono::microseconds(50);
    auto next = Clock::now();
    while (m_realtimeRunning.load(std::memory_order_relaxed)) {
        if (!m_mutex.try_lock()) {
            std::this_thread::sleep_for(kRetry);
            // Goes back through the loop condition, so a request to stop is noticed even while
            // another thread keeps the lock.
            continue;
        }
        m_world->runCycle();
        m_mutex.unlock();
        m_cycles.fetch_add(1, std::memory_order_relaxed);
        // Each deadline is counted from the previous one and not from the present moment, so late
        // wake-ups do not add up. With a 10 ms period, a cycle that ends 2 ms late is followed by
        // a sleep of only 8 ms.
        next += period;
        const auto now = Clock::now();
        // Short delays are made up by running cycles back to back, since a deadline in the past
        // does not sleep. With a 10 ms period, being 30 ms behind is caught up this way, while
        // more than 80 ms behind drops the missed cycles.
        if (now > next + 8 * period)
            next = now; // after a stall, resume the pace instead of racing to catch up
        std::this_thread::sleep_until(next);
    }
}

std::uint32_t SimAudioSystem::cycleFrames(AudioObjectID device) const {
    std::lock_guard lock(m_mutex);
    const Device* d = m_world->device(device);
    return d != nullptr ? m_world->framesPerCycle(d->rate) : 0;
}

// ---- observation ----

float SimAudioSystem::outputPeak(AudioObjectID device, std::uint32_t channel) const {
    std::lock_guard lock(m_mutex);
    const Device* d = m_world->device(device);
    // Channels are counted from 1, so channel 1 reads peaks[0]. Channel 0, one past the last, an
    // aggregate or an unknown device gives silence and not an error.
    if (d == nullptr || d->isAggregate() || channel < 1 || channel > d->peaks.size()) return 0.0f;
    return d->peaks[channel - 1];
}

void SimAudioSystem::resetOutputPeaks(AudioObjectID device) {
    std::lock_guard lock(m_mutex);
    if (Device* d = m_world->physicalDevice(device)) std::fill(d->peaks.begin(), d->peaks.end(), 0.0f);
}

void SimAudioSystem::captureOutput(AudioObjectID device, std::size_t maxFrames) {
    std::lock_guard lock(m_mutex);
    if (Device* d = m_world->physicalDevice(device)) {
        // Reserves the whole capture in advance and discards an earlier one: 100 frames on a
        // two-channel device take 200 floats.
        d->capture.assign(maxFrames * d->outputChannels, 0.0f);
        d->capturedFrames = 0;
    }
}

std::vector<float> SimAudioSystem::capturedOutput(AudioObjectID device) const {
    std::lock_guard lock(m_mutex);
    const Device* d = m_world->device(device);
    if (d == nullptr || d->isAggregate()) return {};
    // Returns only what has been recorded so far: 30 frames of two channels give 60 floats even if
    // there is room for 200.
    return {d->capture.begin(),
            d->capture.begin() + static_cast<std::ptrdiff_t>(d->capturedFrames * d->outputChannels)};
}

std::uint32_t SimAudioSystem::outputChannelCount(AudioObjectID device) const {
    std::lock_guard lock(m_mutex);
    const Device* d = m_world->device(device);
    return d != nullptr ? d->outputChannels : 0;
}

std::optional<AudioObjectID> SimAudioSystem::deviceWithUID(const std::string& uid) const {
    std::lock_guard lock(m_mutex);
    const Device* d = m_world->deviceWithUID(uid);
    return d != nullptr ? std::optional(d->id) : std::nullopt;
}

// Gives 0 while there is no default output.
AudioObjectID SimAudioSystem::defaultOutputDevice() const {
    std::lock_guard lock(m_mutex);
    return m_world->defaultOutput;
}

std::vector<AudioObjectID> SimAudioSystem::processTaps() const {
    std::lock_guard lock(m_mutex);
    std::vector<AudioObjectID> ids;
    for (const auto& t : m_world->taps)
        ids.push_back(t.id);
    return ids;
}

std::vector<AudioObjectID> SimAudioSystem::aggregateDevices() const {
    std::lock_guard lock(m_mutex);
    std::vector<AudioObjectID> ids;
    for (const auto& d : m_world->devices)
        if (d->isAggregate()) ids.push_back(d->id);
    return ids;
}

std::optional<AggregateDescription> SimAudioSystem::aggregateDescription(AudioObjectID device) const {
    std::lock_guard lock(m_mutex);
    const Device* d = m_world->device(device);
    if (d == nullptr || !d->isAggregate()) return std::nullopt;
    return d->aggregate->description;
}

std::size_t SimAudioSystem::ioProcCount() const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& d : m_world->devices)
        if (d->isAggregate()) n += d->aggregate->procs.size();
    return n;
}

// Counts the procs switched on by deviceStart(), whether or not cycles are being run.
std::size_t SimAudioSystem::startedIOProcCount() const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& d : m_world->devices)
        if (d->isAggregate())
            n +=
                static_cast<std::size_t>(std::count_if(d->aggregate->procs.begin(), d->aggregate->procs.end(),
                                                       [](const IOProcEntry& e) { return e.started; }));
    return n;
}

// Returns a copy, since the proc may be removed as soon as the lock is released. An empty result
// can mean an unknown device or proc, a physical device, or an aggregate without inputs.
std::vector<std::uint32_t> SimAudioSystem::streamUsage(AudioObjectID device, IOProcID proc) const {
    std::lock_guard lock(m_mutex);
    Device* d = m_world->device(device);
    if (d == nullptr) return {};
    const IOProcEntry* e = findProc(*d, proc);
    return e != nullptr ? e->usage : std::vector<std::uint32_t>{};
}

} // namespace halvora::sim
