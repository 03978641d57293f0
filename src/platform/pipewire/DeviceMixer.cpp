/*
 * Runs a PipeWire filter node that gives each joined proc a pair of input ports and sums what the
 * procs write into the node's output ports. The control side changes the set of procs with join(),
 * withdraw() and release(), and the data thread runs it in onProcess(). Between them stand two
 * tables: publish() fills the inactive one, switches the active pointer and waits until a cycle on
 * the old one has ended. ProcSlot::install() does the same for a single proc with its own busy
 * flag. In both cases the control side waits and the data thread takes no lock.
 */
#include "platform/pipewire/DeviceMixer.h"

#include "audio/dsp/FloatQuad.h"
#include "audio/engine/Renderer.h"

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>

namespace halvora::pw {

namespace {

constexpr std::uint32_t kMaxFrames = engine::Renderer::kMaxFrames;
constexpr std::array<const char*, DeviceMixer::kTapChannels> kTapChannelNames = {"FL", "FR"};

// Kept per thread, so inProcessCallback() is true just for code called from within onProcess() on
// that same thread, not for others that run meanwhile.
thread_local bool t_inProcessCallback = false;

std::uint64_t monotonicNs() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now); // vDSO: no system call, safe on the data thread
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

// A failed exchange reloads seen, so the loop tries again only while the stored value is still
// smaller. A larger value written by another thread is left in place.
void raiseMax(std::atomic<std::uint64_t>& cell, std::uint64_t value) noexcept {
    std::uint64_t seen = cell.load(std::memory_order_relaxed);
    while (seen < value && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

/// `to` += `from`, four samples a step.
void addInto(float* __restrict to, const float* __restrict from, std::uint32_t frames) noexcept {
    // Ten frames take two steps of four and then two single additions, so nothing past the frame
    // count is touched.
    std::uint32_t f = 0;
    for (; f + 4 <= frames; f += 4)
        dsp::storeQuad(to + f, dsp::loadQuad(to + f) + dsp::loadQuad(from + f));
    for (; f < frames; ++f)
        to[f] += from[f];
}

void* addPort(pw_filter* filter, pw_direction direction, const std::string& name, const char* channel) {
    pw_properties* props = pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                             name.c_str(), PW_KEY_AUDIO_CHANNEL, channel, nullptr);
    // The filter takes over the properties, so they are not freed here. The returned pointer is
    // the port handle that pw_filter_get_dsp_buffer() expects.
    return pw_filter_add_port(filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(void*), props,
                              nullptr, 0);
}

} // namespace

bool inProcessCallback() noexcept {
    return t_inProcessCallback;
}

// Only install(nullptr) waits: when it returns, the data thread has left the old proc and will not
// enter it again, so the proc can be destroyed. Replacing one proc directly by another gives no
// such promise. A proc must not withdraw itself this way, because busy stays set until it returns
// and the loop would not end.
void ProcSlot::install(const hal::IOProc* next) noexcept {
    proc.store(next, std::memory_order_seq_cst);
    if (next != nullptr) return;
    while (busy.load(std::memory_order_seq_cst))
        std::this_thread::yield();
}

// The counters are read one after another while the data thread may be updating them, so the
// values can stem from different cycles.
CallbackStats ProcSlot::stats() const noexcept {
    return {cycles.load(), lastNs.load(), maxNs.load(), totalNs.load(), lastFrames.load(), lastRate.load()};
}

// Tables hold raw pointers to places, which is why each place is allocated separately and keeps
// its address while m_places grows. The input ports stay with a place after release() and serve
// the next proc that joins there.
struct DeviceMixer::Place {
    std::array<void*, kTapChannels> inputs{};
    std::shared_ptr<ProcSlot> owner;
    ProcSlot* slot = nullptr; ///< what the data thread reads: owner's, while the place is taken
    bool taken = false;
    bool live = false; ///< in the table the callback runs
};

struct DeviceMixer::Listener {
    spa_hook hook{};
};

DeviceMixer::DeviceMixer(std::string nodeName, std::string description, std::vector<std::string> channels)
    : m_nodeName(std::move(nodeName))
    , m_description(std::move(description))
    , m_channels(std::move(channels))
    , m_listener(std::make_unique<Listener>())
    , m_zeros(std::make_unique<float[]>(kMaxFrames))
    , m_discard(std::make_unique<float[]>(kMaxFrames))
    , m_scratch(std::make_unique<float[]>(kMaxChannels * kMaxFrames)) {
    // The callback uses fixed arrays of kMaxChannels and the scratch memory is sized for that
    // many, so further channels are dropped here. An empty list falls back to stereo.
    if (m_channels.size() > kMaxChannels) m_channels.resize(kMaxChannels);
    if (m_channels.empty()) m_channels = {"FL", "FR"};
}

DeviceMixer::~DeviceMixer() {
    destroy();
}

bool DeviceMixer::connect(pw_core* core) {
    if (m_filter != nullptr) return true;
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter",
                                             PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_NAME, m_nodeName.c_str(),
                                             PW_KEY_NODE_DESCRIPTION, m_description.c_str(), nullptr);
    // No media.class: the session manager leaves the node alone and we link it ourselves.
    m_filter = pw_filter_new(core, m_nodeName.c_str(), props);
    if (m_filter == nullptr) return false;
    // The filter keeps a pointer to this table instead of a copy, so it has to be static.
    static const pw_filter_events events = {.version = PW_VERSION_FILTER_EVENTS,
                                            .destroy = nullptr,
                                            .state_changed = nullptr,
                                            .io_changed = nullptr,
                                            .param_changed = nullptr,
                                            .add_buffer = nullptr,
                                            .remove_buffer = nullptr,
                                            .process = &DeviceMixer::onProcess,
                                            .drained = nullptr,
                                            .command = nullptr};
    pw_filter_add_listener(m_filter, &m_listener->hook, &events, this);
    m_outputCount = m_channels.size();
    for (std::size_t i = 0; i < m_outputCount; ++i)
        m_outputs[i] =
            addPort(m_filter, PW_DIRECTION_OUTPUT, outputPortName(m_channels[i]), m_channels[i].c_str());
    // Places joined before the filter existed have no ports yet and get them now; later ones get
    // theirs in join().
    for (std::size_t i = 0; i < m_places.size(); ++i)
        addInputPorts(i);
    // With this flag process runs directly on the realtime data thread. On failure destroy() also
    // drops the places that had already joined.
    if (pw_filter_connect(m_filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0) {
        destroy();
        return false;
    }
    return true;
}

void DeviceMixer::destroy() {
    if (m_filter != nullptr) {
        spa_hook_remove(&m_listener->hook);
        // Disconnecting takes the node off the data thread before it returns.
        pw_filter_destroy(m_filter);
        m_filter = nullptr;
    }
    // The tables point into m_places, so they are emptied before the places are freed. No waiting
    // is needed, as the node has already left the data thread.
    m_tables[0].count = m_tables[1].count = 0;
    m_places.clear();
}

std::uint32_t DeviceMixer::nodeId() const {
    return m_filter != nullptr ? pw_filter_get_node_id(m_filter) : SPA_ID_INVALID;
}

void DeviceMixer::addInputPorts(std::size_t index) {
    Place& place = *m_places[index];
    for (std::size_t i = 0; i < kTapChannels; ++i)
        place.inputs[i] = addPort(m_filter, PW_DIRECTION_INPUT, inputPortName(static_cast<int>(index), i),
                                  kTapChannelNames[i]);
}

// Takes the lowest free place before making a new one, so port names are reused. The returned
// number is the one in the place's port names, and -1 means that all kMaxPlaces are taken.
int DeviceMixer::join(std::shared_ptr<ProcSlot> slot) {
    auto free =
        std::find_if(m_places.begin(), m_places.end(), [](const auto& place) { return !place->taken; });
    if (free == m_places.end()) {
        if (m_places.size() >= kMaxPlaces) return -1;
        m_places.push_back(std::make_unique<Place>());
        free = std::prev(m_places.end());
        // Added to a running node: only appended to its port list, which its data thread may walk.
        if (m_filter != nullptr) addInputPorts(m_places.size() - 1);
    }
    Place& place = **free;
    place.owner = std::move(slot);
    place.slot = place.owner.get();
    place.taken = place.live = true;
    // Comes last, because from here on the data thread may read the place, its ports and its slot.
    publish();
    return static_cast<int>(free - m_places.begin());
}

// On return the callback no longer uses the slot, but the place stays taken, so a join() cannot
// reuse its ports until release(). A number out of range or already withdrawn is ignored.
void DeviceMixer::withdraw(int place) {
    if (place < 0 || static_cast<std::size_t>(place) >= m_places.size()) return;
    Place& entry = *m_places[static_cast<std::size_t>(place)];
    if (!entry.live) return;
    entry.live = false;
    publish();
}

void DeviceMixer::release(int place) {
    if (place < 0 || static_cast<std::size_t>(place) >= m_places.size()) return;
    Place& entry = *m_places[static_cast<std::size_t>(place)];
    // The place has to leave the active table before its slot is let go, since the data thread
    // reads the slot through a raw pointer.
    if (entry.live) withdraw(place);
    entry.taken = false;
    entry.slot = nullptr;
    entry.owner.reset();
}

std::string DeviceMixer::inputPortName(int place, std::size_t channel) const {
    return "input_" + std::to_string(place) + "_" + kTapChannelNames[channel];
}

std::string DeviceMixer::outputPortName(const std::string& channel) {
    return "output_" + channel;
}

// The inactive table is free to be rewritten because the previous call waited for the callback to
// leave it. With places 0, 1 and 2 and the middle one withdrawn, it receives 0 and 2 and a count
// of 2. Calling this from inside a proc would wait forever for the very cycle that is running it.
void DeviceMixer::publish() {
    const Table* current = m_active.load(std::memory_order_relaxed);
    Table& next = current == &m_tables[0] ? m_tables[1] : m_tables[0];
    next.count = 0;
    for (const auto& place : m_places)
        if (place->live) next.places[next.count++] = place.get();
    // Paired with onProcess: either it sees the new table, or it is busy with the old one and
    // this waits for it to finish.
    m_active.store(&next, std::memory_order_seq_cst);
    while (m_busy.load(std::memory_order_seq_cst))
        std::this_thread::yield();
}

// Data thread, once per graph cycle. Wait-free: no allocation, lock, log or system call.
void DeviceMixer::onProcess(void* data, spa_io_position* position) noexcept {
    auto* self = static_cast<DeviceMixer*>(data);
    t_inProcessCallback = true;
    // The buffers hold kMaxFrames, so a longer cycle is cut to that. Without a position the count
    // is 0 and no proc is called, though the counters still advance.
    std::uint32_t frames = position != nullptr ? static_cast<std::uint32_t>(position->clock.duration) : 0;
    frames = std::min(frames, kMaxFrames);
    const std::uint32_t bytes = frames * static_cast<std::uint32_t>(sizeof(float));
    const std::uint32_t rate = position != nullptr ? position->clock.rate.denom : 0;
    const std::size_t outputCount = self->m_outputCount;

    std::array<float*, kMaxChannels> outputs{};
    std::array<hal::AudioBuffer, kMaxChannels> direct{};
    std::array<hal::AudioBuffer, kMaxChannels> scratch{};
    for (std::size_t i = 0; i < outputCount; ++i) {
        auto* samples = static_cast<float*>(pw_filter_get_dsp_buffer(self->m_outputs[i], frames));
        // A port without a buffer, for instance an unlinked one, writes into a shared throwaway
        // buffer, so procs can rely on a valid pointer for each channel.
        outputs[i] = samples != nullptr ? samples : self->m_discard.get();
        // Clearing first means the device gets silence when no proc runs or when one leaves
        // samples unwritten.
        std::memset(outputs[i], 0, bytes);
        direct[i] = {1, bytes, outputs[i]};
        // Channel i starts at i * kMaxFrames, so the channels do not overlap whatever the cycle
        // length.
        scratch[i] = {1, bytes, self->m_scratch.get() + i * kMaxFrames};
    }

    // The flag has to be set before the table is loaded. In the reverse order publish() could find
    // it clear and return while this cycle still uses the old table.
    self->m_busy.store(true, std::memory_order_seq_cst);
    const Table& table = *self->m_active.load(std::memory_order_seq_cst);
    // The first proc that runs writes straight into the device's buffers; every later one into
    // the scratch buffers, added on top.
    bool first = true;
    for (std::uint32_t p = 0; p < table.count; ++p) {
        const Place& place = *table.places[p];
        ProcSlot& slot = *place.slot;
        const std::uint64_t start = monotonicNs();
        std::array<hal::AudioBuffer, kTapChannels> inputBuffers{};
        for (std::size_t i = 0; i < kTapChannels; ++i) {
            auto* samples = static_cast<float*>(pw_filter_get_dsp_buffer(place.inputs[i], frames));
            // The silent buffer is shared by all inputs without data and is not cleared again, so
            // procs must treat their input as read-only.
            inputBuffers[i] = {1, bytes, samples != nullptr ? samples : self->m_zeros.get()};
        }
        const hal::AudioBufferList input{static_cast<std::uint32_t>(kTapChannels), inputBuffers.data()};

        // Paired with ProcSlot::install: either it sees us busy and waits, or we see its withdrawal.
        slot.busy.store(true, std::memory_order_seq_cst);
        const hal::IOProc* proc = slot.proc.load(std::memory_order_seq_cst);
        // A skipped slot leaves first unchanged, so the next proc that does run still gets the
        // direct buffers.
        if (proc != nullptr && *proc && frames > 0) {
            if (!first) {
                // Scratch still holds the previous proc's output, which would be added a second
                // time wherever this proc writes nothing.
                for (std::size_t i = 0; i < outputCount; ++i)
                    std::memset(scratch[i].mData, 0, bytes);
            }
            hal::AudioBufferList output{static_cast<std::uint32_t>(outputCount),
                                        first ? direct.data() : scratch.data()};
            (*proc)(input, output);
            if (!first) {
                // If the first proc left 0.25 in a sample and this one wrote 0.5, the device gets
                // 0.75. The sum is not limited here.
                for (std::size_t i = 0; i < outputCount; ++i)
                    addInto(outputs[i], static_cast<const float*>(scratch[i].mData), frames);
            }
            first = false;
        }
        slot.busy.store(false, std::memory_order_release);

        // The counters are written after the slot's own flag is cleared but before m_busy is.
        // Waiting in install() is therefore enough to free the proc, while the slot itself has to
        // live until withdraw() or release() has returned.
        const std::uint64_t elapsed = monotonicNs() - start;
        slot.cycles.fetch_add(1, std::memory_order_relaxed);
        slot.lastNs.store(elapsed, std::memory_order_relaxed);
        slot.totalNs.fetch_add(elapsed, std::memory_order_relaxed);
        raiseMax(slot.maxNs, elapsed);
        slot.lastFrames.store(frames, std::memory_order_relaxed);
        slot.lastRate.store(rate, std::memory_order_relaxed);
    }
    self->m_busy.store(false, std::memory_order_release);
    t_inProcessCallback = false;
}

} // namespace halvora::pw
