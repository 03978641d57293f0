/*
 * Builds a chain in which each link needs the one before: a process tap, an aggregate device that
 * names the tap by UUID, an I/O proc on that aggregate, then the device start. Sound enters the
 * callback through the tap's stream and the Renderer fills the output buffers. The object IDs
 * double as state: an unknown ID or an empty proc means that link does not exist, so teardown()
 * can undo a half-built chain as well as a running one.
 */
#include "audio/engine/AppTap.h"

#include "audio/engine/TapError.h"
#include "audio/hal/HAL.h"
#include "audio/hal/OutputDevices.h"
#include "audio/hal/Uuid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace halvora::engine {

namespace {

constexpr const char* kStepCreateTap = "Create process tap";
constexpr const char* kStepTapFormat = "Unsupported tap format";
constexpr const char* kStepCreateAggregate = "Create aggregate device";
constexpr const char* kStepCreateIOProc = "Create IOProc";
constexpr const char* kStepStartDevice = "Start device";

constexpr std::uint32_t kTapBitsPerChannel = 32;

// All three tests must pass: 32-bit integer PCM fails on the flag, 64-bit float on the width.
// Channel count and the remaining flags are not judged here; the constructor hands them to the
// Renderer.
bool isFloat32PCM(const hal::AudioStreamBasicDescription& format) {
    return format.mFormatID == hal::kFormatLinearPCM &&
           (format.mFormatFlags & hal::kFormatFlagIsFloat) != 0 &&
           format.mBitsPerChannel == kTapBitsPerChannel;
}

hal::AggregateDescription aggregateFor(const std::string& name, const std::string& outputUID,
                                       const std::string& tapUUID) {
    hal::AggregateDescription d;
    d.name = "Halvora " + name;
    d.uid = std::string(hal::OutputDevices::kTapDeviceUIDPrefix) + hal::makeUUID();
    d.master = outputUID;
    d.isPrivate = true;
    d.stacked = false;
    d.tapAutoStart = true;
    d.subdevices = {outputUID};
    // Drift compensation: the tap runs on the tapped processes' clock, the device on its own.
    d.taps = {hal::AggregateTap{tapUUID, true}};
    return d;
}

} // namespace

AppTap::AppTap(hal::AudioHardware& hw, std::vector<hal::AudioObjectID> processIDs, std::string outputUID,
               hal::AudioObjectID outputID, std::shared_ptr<TapParameters> params, const std::string& name)
    : m_hw(hw)
    , m_processIDs(std::move(processIDs))
    , m_outputUID(std::move(outputUID))
    , m_outputID(outputID) {
    // Reads the member because the parameter was moved from in the initialiser list.
    m_description = hal::TapDescription::stereoMixdownOfProcesses(m_processIDs);
    // Chosen before the tap is created, since aggregateFor() later refers to the tap by this same
    // UUID.
    m_description.uuid = hal::makeUUID();
    m_description.name = "Halvora " + name;
    m_description.isPrivate = true;
    // The application is then heard only through us, and only while our callback reads the tap.
    m_description.muteBehavior = hal::TapMuteBehavior::mutedWhenTapped;

    if (const auto status = m_hw.createProcessTap(m_description, m_tapID); status != hal::kStatusOk) {
        m_tapID = hal::kUnknownObject;
        throw TapError{kStepCreateTap, status};
    }

    // Anything thrown from here on (a TapError, or an allocation failure) leaves nothing behind.
    try {
        const auto format =
            hal::HAL::value<hal::AudioStreamBasicDescription>(m_hw, m_tapID, hal::kPropertyTapFormat);
        if (!format) fail(kStepTapFormat, 0);
        if (!isFloat32PCM(*format)) fail(kStepTapFormat, static_cast<hal::OSStatus>(format->mFormatID));

        if (const auto status = m_hw.createAggregateDevice(
                aggregateFor(name, m_outputUID, m_description.uuid), m_aggregateID);
            status != hal::kStatusOk) {
            // teardown() would otherwise try to destroy whatever value the failed call left here.
            m_aggregateID = hal::kUnknownObject;
            fail(kStepCreateAggregate, status);
        }

        const auto nominal = hal::HAL::value<double>(m_hw, m_aggregateID, hal::kPropertyNominalSampleRate);
        // The aggregate's rate wins; a missing, non-finite, zero or negative one falls back to the
        // tap's. Aggregate 44100 with tap 48000 gives 44100; aggregate 0 gives 48000.
        m_sampleRate = (nominal && std::isfinite(*nominal) && *nominal > 0) ? *nominal : format->mSampleRate;

        const auto stereo = hal::OutputDevices::stereoChannels(m_hw, m_outputID);
        m_renderer = std::make_shared<Renderer>(std::move(params), m_sampleRate, stereo.left, stereo.right,
                                                format->mFormatFlags, format->mChannelsPerFrame);

        hal::IOProcID proc = hal::kNoIOProc;
        // Holds its own reference to the renderer and not `this`, so the real-time thread never
        // reads members that the main thread changes.
        hal::IOProc callback = [renderer = m_renderer](const hal::AudioBufferList& input,
                                                       hal::AudioBufferList& output) {
            renderer->render(input, output);
        };
        if (const auto status = m_hw.createIOProcID(m_aggregateID, std::move(callback), proc);
            status != hal::kStatusOk)
            fail(kStepCreateIOProc, status);
        m_procID = proc;

        // Follows createIOProcID() because the stream usage belongs to one proc, and precedes the
        // start so it is settled before the first cycle. Streams are counted on the output device,
        // as the aggregate's inputs also include the tap.
        disableDeviceInputs(static_cast<std::int64_t>(
            hal::HAL::getArray(m_hw, m_outputID, hal::kPropertyStreams, hal::kScopeInput).size()));

        if (const auto status = m_hw.deviceStart(m_aggregateID, *m_procID); status != hal::kStatusOk)
            fail(kStepStartDevice, status);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the release
        // happens here.
        teardown();
        throw;
    }
}

AppTap::~AppTap() {
    teardown();
}

void AppTap::fail(const char* step, hal::OSStatus status) {
    throw TapError{step, status};
}

// Reads the proc's usage record, zeroes some flags and writes it back. This is best effort: every
// early return leaves m_disabledInputs at 0 and construction carries on.
void AppTap::disableDeviceInputs(std::int64_t count) {
    if (count < 1 || !m_procID) return;

    using Usage = hal::IOProcStreamUsage;
    const hal::PropertyAddress address{hal::kPropertyIOProcStreamUsage, hal::kScopeInput, hal::kElementMain};
    std::uint32_t size = 0;
    if (m_hw.getPropertyDataSize(m_aggregateID, address, size) != hal::kStatusOk) return;
    if (size < Usage::sizeFor(1) || size > hal::HAL::kMaxArrayBytes) return;

    std::vector<std::byte> record(size);
    const hal::IOProcID proc = *m_procID;
    // The proc ID goes in before the read because it tells the layer which proc's usage is wanted.
    std::memcpy(record.data() + Usage::kProcIDOffset, &proc, sizeof proc);
    std::uint32_t delivered = size;
    if (m_hw.getPropertyData(m_aggregateID, address, delivered, record.data()) != hal::kStatusOk) return;

    std::uint32_t streams = 0;
    std::memcpy(&streams, record.data() + Usage::kStreamCountOffset, sizeof streams);
    // A count the record cannot hold is malformed; writing its flags would overrun the record.
    if (streams < 2 || Usage::sizeFor(streams) > size) return;

    // The tap's stream comes last and stays on; only the device's own inputs before it go off.
    const auto off = static_cast<std::uint32_t>(std::min<std::int64_t>(streams - 1, count));
    const std::uint32_t zero = 0;
    // With 3 streams and a count of 1, off is min(2, 1) = 1, so only flag 0 is cleared. With 2
    // streams and a count of 5 it is again 1, and flag 1, the tap's, survives.
    for (std::uint32_t i = 0; i < off; ++i)
        std::memcpy(record.data() + Usage::kFlagsOffset + 4u * i, &zero, sizeof zero);

    if (m_hw.setPropertyData(m_aggregateID, address, size, record.data()) == hal::kStatusOk)
        m_disabledInputs = off;
}

bool AppTap::update(std::vector<hal::AudioObjectID> processIDs) {
    if (m_tapID == hal::kUnknownObject) return false;
    // Copies the new list into the description and keeps the old one for the rollback; the
    // parameter stays intact until it is moved into m_processIDs on success.
    std::vector<hal::AudioObjectID> previous = std::exchange(m_description.processes, processIDs);
    if (m_hw.setTapDescription(m_tapID, m_description) != hal::kStatusOk) {
        m_description.processes = std::move(previous);
        return false;
    }
    m_processIDs = std::move(processIDs);
    return true;
}

std::uint32_t AppTap::unmovedStreams() const {
    if (m_tapID == hal::kUnknownObject) return 0;
    return hal::HAL::value<std::uint32_t>(m_hw, m_tapID, hal::kPropertyTapUnmovedStreams).value_or(0);
}

void AppTap::teardown() noexcept {
    // Statuses are not acted on: there is nothing better to do with a device that will not stop
    // than to go on releasing the rest. The renderer is shared with the proc, so a proc the layer
    // failed to destroy still finds it alive.
    if (m_procID) {
        if (m_aggregateID != hal::kUnknownObject) {
            m_hw.deviceStop(m_aggregateID, *m_procID);
            m_hw.destroyIOProcID(m_aggregateID, *m_procID);
        }
        m_procID.reset();
    }
    // Released before the tap because its description refers to the tap.
    if (m_aggregateID != hal::kUnknownObject) {
        m_hw.destroyAggregateDevice(m_aggregateID);
        m_aggregateID = hal::kUnknownObject;
    }
    if (m_tapID != hal::kUnknownObject) {
        m_hw.destroyProcessTap(m_tapID);
        m_tapID = hal::kUnknownObject;
    }
    m_renderer.reset();
}

} // namespace halvora::engine
