/*
 * Looks up the objects of the simulated audio system and renders its sound one I/O cycle at a
 * time. runCycle() clears the mix of each physical device, adds the processes that no tap mutes,
 * lets running aggregates read their inputs and add their procs' output, and only then meters and
 * records the mix. Sound is computed from each device's frame counter, so a signal continues in
 * phase from cycle to cycle. Nothing here locks; the world is guarded by SimAudioSystem's mutex.
 */
#include "platform/sim/SimWorld.h"

#include <algorithm>
#include <cmath>

namespace halvora::sim::detail {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Devices are held through pointers, unlike the items of findById(), hence a look-up of their own.
// `front()` appears only inside decltype and is never evaluated, so an empty list is fine.
template <typename Devices>
auto findDevice(Devices& devices, AudioObjectID id) noexcept -> decltype(devices.front().get()) {
    for (auto& d : devices)
        if (d->id == id) return d.get();
    return nullptr;
}

template <typename Items> auto findById(Items& items, AudioObjectID id) noexcept -> decltype(&items.front()) {
    for (auto& item : items)
        if (item.id == id) return &item;
    return nullptr;
}

// Uses up one shot of a failure. A positive count drops by one per call, 0 is spent and yields
// nothing, and a negative count (kAlways) is never changed: with remaining = 2, two calls fail and
// the third gets nullopt.
std::optional<OSStatus> consume(Failure& f) {
    if (f.remaining == 0) return std::nullopt;
    if (f.remaining > 0) --f.remaining;
    return f.status;
}

} // namespace

// Prepares a sine that starts at the phase `frame` has at this rate, plus the rotation for one
// frame. At 1000 Hz and 48000 Hz, frame 492 is 10.25 turns, reduced to 0.25, so it starts at sine
// 1 and cosine 0. A frequency or rate of zero or less leaves the members at their initial values
// and avoids dividing by zero.
SineOscillator::SineOscillator(double frequency, std::uint64_t frame, double rate) noexcept {
    if (frequency <= 0.0 || rate <= 0.0) return;
    // Reduce the start phase to one turn before the sine so that it stays exact over long runs.
    const double turns = std::fmod(frequency * static_cast<double>(frame) / rate, 1.0);
    m_sin = std::sin(kTwoPi * turns);
    m_cos = std::cos(kTwoPi * turns);
    m_stepSin = std::sin(kTwoPi * frequency / rate);
    m_stepCos = std::cos(kTwoPi * frequency / rate);
}

bool AggregateState::running() const noexcept {
    return std::any_of(procs.begin(), procs.end(), [](const IOProcEntry& p) { return p.started; });
}

// Holding the tap is not enough; at least one proc of the aggregate must be started.
bool AggregateState::readsTap(AudioObjectID tap) const noexcept {
    return running() && std::find(taps.begin(), taps.end(), tap) != taps.end();
}

Device* World::device(AudioObjectID id) noexcept {
    return findDevice(devices, id);
}
const Device* World::device(AudioObjectID id) const noexcept {
    return findDevice(devices, id);
}

Device* World::physicalDevice(AudioObjectID id) noexcept {
    Device* d = device(id);
    return d != nullptr && !d->isAggregate() ? d : nullptr;
}

Device* World::deviceWithUID(const std::string& uid) noexcept {
    for (auto& d : devices)
        if (d->uid == uid) return d.get();
    return nullptr;
}

Process* World::process(AudioObjectID id) noexcept {
    return findById(processes, id);
}
const Process* World::process(AudioObjectID id) const noexcept {
    return findById(processes, id);
}
Tap* World::tap(AudioObjectID id) noexcept {
    return findById(taps, id);
}
const Tap* World::tap(AudioObjectID id) const noexcept {
    return findById(taps, id);
}

Tap* World::tapWithUUID(const std::string& uuid) noexcept {
    for (auto& t : taps)
        if (t.description.uuid == uuid) return &t;
    return nullptr;
}

bool World::isStream(AudioObjectID id) const noexcept {
    for (const auto& d : devices) {
        for (const auto& s : d->outputs)
            if (s.id == id) return true;
        for (const auto& s : d->inputs)
            if (s.id == id) return true;
    }
    return false;
}

bool World::exists(AudioObjectID id) const noexcept {
    return id == hal::kSystemObject || device(id) != nullptr || process(id) != nullptr ||
           tap(id) != nullptr || isStream(id);
}

// Only an absent device falls back to the default output. A process set to a device that is gone,
// is an aggregate or has no outputs gets null and is not heard.
Device* World::playbackDevice(const Process& p) noexcept {
    Device* d = physicalDevice(p.setup.device.value_or(defaultOutput));
    return d != nullptr && d->outputChannels > 0 ? d : nullptr;
}

AudioObjectID World::firstOutputDevice() const noexcept {
    for (const auto& d : devices)
        if (!d->isAggregate() && d->outputChannels > 0) return d->id;
    return 0;
}

std::uint32_t World::framesPerCycle(double rate) const noexcept {
    // Rounds to whole frames: at a 10 ms period, 44100 Hz gives 441. The lower bound of 1 keeps
    // the frame counter moving at tiny rates; the upper bound caps a cycle at kMaxCycleFrames, so
    // 1000000 Hz gives 8192, not 10000.
    const long frames = std::lround(rate * cyclePeriod);
    return static_cast<std::uint32_t>(std::clamp<long>(frames, 1, SimAudioSystem::kMaxCycleFrames));
}

std::optional<OSStatus> World::takeFailure(SimOperation operation) {
    return consume(failures[static_cast<std::size_t>(operation)]);
}

std::optional<OSStatus> World::takePropertyFailure(AudioObjectID object, hal::PropertySelector selector) {
    const Device* d = device(object);
    const bool isAggregate = d != nullptr && d->isAggregate();
    for (auto& pf : propertyFailures) {
        const bool objectMatches = pf.object == SimAudioSystem::kAnyObject || pf.object == object ||
                                   (pf.object == SimAudioSystem::kAnyAggregate && isAggregate);
        // A matching entry that is spent does not end the search, so a later entry for the same
        // property can still fail the call. At most one entry is used up per call.
        if (objectMatches && pf.selector == selector)
            if (auto status = consume(pf.failure)) return status;
    }
    return std::nullopt;
}

// One silencing tap is enough, whatever the others say. A mutedWhenTapped tap counts only while a
// running aggregate reads it, so its processes become audible again when the last such aggregate
// stops.
bool World::mutedByTap(AudioObjectID processID) const noexcept {
    for (const auto& t : taps) {
        const auto& procs = t.description.processes;
        if (std::find(procs.begin(), procs.end(), processID) == procs.end()) continue;
        switch (t.description.muteBehavior) {
        case hal::TapMuteBehavior::unmuted:
            break;
        case hal::TapMuteBehavior::muted:
            return true;
        case hal::TapMuteBehavior::mutedWhenTapped:
            for (const auto& d : devices)
                if (d->isAggregate() && d->aggregate->readsTap(t.id)) return true;
            break;
        }
    }
    return false;
}

void World::runCycle() noexcept {
    for (auto& d : devices) {
        if (d->isAggregate()) continue;
        const std::uint32_t frames = framesPerCycle(d->rate);
        // Everything below adds to the mix, so last cycle's sound must go first. fill_n does not
        // grow the buffer: it must already hold frames times channels samples.
        std::fill_n(d->mix.begin(), static_cast<std::size_t>(frames) * d->outputChannels, 0.0f);
    }

    // Each playing process is heard on its device's stereo pair unless a tap silences it.
    for (const auto& p : processes) {
        if (!p.setup.runningOutput || mutedByTap(p.id)) continue;
        Device* d = playbackDevice(p);
        if (d == nullptr) continue;
        const std::uint32_t frames = framesPerCycle(d->rate);
        const std::uint32_t channels = d->outputChannels;
        // The pair is 1-based and may be set to anything, so each side is checked by itself. On a
        // two-channel device, pair (1, 5) plays the left side at index 0 and drops the right; 0
        // drops a side too.
        const bool hasLeft = d->stereoLeft >= 1 && d->stereoLeft <= channels;
        const bool hasRight = d->stereoRight >= 1 && d->stereoRight <= channels;
        SineOscillator sine(p.setup.signal.frequency, d->frame, d->rate);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float v = sine.next();
            float* frame = d->mix.data() + static_cast<std::size_t>(i) * channels;
            if (hasLeft) frame[d->stereoLeft - 1] += p.setup.signal.left * v;
            if (hasRight) frame[d->stereoRight - 1] += p.setup.signal.right * v;
        }
    }

    // Aggregates add to the mixes of their subdevices, so they run after those were cleared and
    // before the peaks and the capture read them.
    for (auto& d : devices)
        if (d->isAggregate() && d->aggregate->running()) renderAggregate(*d);

    for (auto& d : devices) {
        const std::uint32_t frames = framesPerCycle(d->rate);
        if (!d->isAggregate()) {
            const std::uint32_t channels = d->outputChannels;
            for (std::uint32_t i = 0; i < frames; ++i)
                for (std::uint32_t c = 0; c < channels; ++c)
                    d->peaks[c] =
                        std::max(d->peaks[c], std::fabs(d->mix[static_cast<std::size_t>(i) * channels + c]));
            if (channels > 0) {
                const std::size_t capacity = d->capture.size() / channels;
                // Records only what still fits: with room for 1000 frames and 480 per cycle, it
                // copies 480, 480, 40 and then 0. Without a capture the capacity is 0 and nothing
                // is copied.
                const std::size_t n = std::min<std::size_t>(frames, capacity - d->capturedFrames);
                std::copy_n(d->mix.begin(), n * channels,
                            d->capture.begin() + static_cast<std::ptrdiff_t>(d->capturedFrames * channels));
                d->capturedFrames += n;
            }
        }
        // Advanced last, because the oscillators above take it as the start of this cycle.
        // Aggregates count on even while no proc is started.
        d->frame += frames;
    }
}

void World::fillAggregateInputs(Device& aggregate, std::uint32_t frames) noexcept {
    AggregateState& a = *aggregate.aggregate;
    for (auto& in : a.inputs) {
        const std::size_t samples = static_cast<std::size_t>(frames) * in.channels;
        // Taps add into this buffer, and a source that no longer exists leaves it silent.
        std::fill_n(in.data, samples, 0.0f);
        if (in.source == AggregateInput::Source::deviceInput) {
            const Device* sub = physicalDevice(in.owner);
            if (sub == nullptr) continue;
            SineOscillator sine(sub->input.frequency, aggregate.frame, aggregate.rate);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float v = sub->input.left * sine.next();
                for (std::uint32_t c = 0; c < in.channels; ++c)
                    in.data[static_cast<std::size_t>(i) * in.channels + c] = v;
            }
            continue;
        }
        // A tap delivers what its processes play, whether or not they are heard elsewhere.
        const Tap* t = tap(in.owner);
        if (t == nullptr) continue;
        for (AudioObjectID pid : t->description.processes) {
            const Process* p = process(pid);
            // A tap's list may name processes that have ended; they contribute nothing, like those
            // not running output.
            if (p == nullptr || !p->setup.runningOutput) continue;
            SineOscillator sine(p->setup.signal.frequency, aggregate.frame, aggregate.rate);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float v = sine.next();
                const float l = p->setup.signal.left * v;
                const float r = p->setup.signal.right * v;
                float* frame = in.data + static_cast<std::size_t>(i) * in.channels;
                // Side 0 or 1 picks the left or right signal for the stream's first channel.
                // Otherwise a mono stream gets the average, so amplitudes 0.4 and 0.2 give 0.3,
                // and a wider one gets both sides in its first two channels.
                if (in.tapSide == 0) {
                    frame[0] += l;
                } else if (in.tapSide == 1) {
                    frame[0] += r;
                } else if (in.channels == 1) {
                    frame[0] += 0.5f * (l + r);
                } else {
                    frame[0] += l;
                    frame[1] += r;
                }
            }
        }
    }
}

void World::renderAggregate(Device& aggregate) noexcept {
    AggregateState& a = *aggregate.aggregate;
    const std::uint32_t frames = framesPerCycle(aggregate.rate);
    fillAggregateInputs(aggregate, frames);

    for (auto& proc : a.procs) {
        if (!proc.started) continue;
        for (std::size_t i = 0; i < a.inputs.size(); ++i) {
            // Streams beyond the end of the usage list count as on, so a proc with an empty list
            // gets every input. A stream switched off keeps its place and channel count, with null
            // data and size 0, so the indexes of the others do not shift.
            const bool on = i >= proc.usage.size() || proc.usage[i] != 0;
            hal::AudioBuffer& b = a.inputBuffers[i];
            b.mNumberChannels = a.inputs[i].channels;
            b.mDataByteSize =
                on ? frames * a.inputs[i].channels * static_cast<std::uint32_t>(sizeof(float)) : 0;
            b.mData = on ? a.inputs[i].data : nullptr;
        }
        for (std::size_t i = 0; i < a.outputs.size(); ++i) {
            AggregateOutput& out = a.outputs[i];
            // The procs share these buffers, and each proc's output is mixed right after its call.
            // Without clearing, a second proc that writes nothing would send the first one's sound
            // again.
            std::fill_n(out.data, static_cast<std::size_t>(frames) * out.channels, 0.0f);
            hal::AudioBuffer& b = a.outputBuffers[i];
            b.mNumberChannels = out.channels;
            b.mDataByteSize = frames * out.channels * static_cast<std::uint32_t>(sizeof(float));
            b.mData = out.data;
        }
        const hal::AudioBufferList input{static_cast<std::uint32_t>(a.inputBuffers.size()),
                                         a.inputBuffers.data()};
        hal::AudioBufferList output{static_cast<std::uint32_t>(a.outputBuffers.size()),
                                    a.outputBuffers.data()};
        proc.proc(input, output);

        // What the proc wrote reaches the real devices behind the aggregate.
        for (const AggregateOutput& out : a.outputs) {
            Device* sub = physicalDevice(out.subdevice);
            if (sub == nullptr) continue;
            // Frames map one to one without resampling. An aggregate at 48000 Hz renders 480
            // frames per 10 ms, and a subdevice at 44100 Hz takes the first 441.
            const std::uint32_t n = std::min(frames, framesPerCycle(sub->rate));
            const std::uint32_t subChannels = sub->outputChannels;
            // channelOffset is where the stream starts within the subdevice's frame: with offset
            // 2, stream channel 0 lands on index 2. Channels past the subdevice's last one are
            // dropped, since writing them would spill into the next frame.
            for (std::uint32_t f = 0; f < n; ++f)
                for (std::uint32_t c = 0; c < out.channels && out.channelOffset + c < subChannels; ++c)
                    sub->mix[static_cast<std::size_t>(f) * subChannels + out.channelOffset + c] +=
                        out.data[static_cast<std::size_t>(f) * out.channels + c];
        }
    }
}

} // namespace halvora::sim::detail
