/*
 * Builds a fresh snapshot of the layer's audio processes, one property query at a time. Pid and
 * bundle identifier come through the cache that identityOf fills when it first meets an object;
 * the remaining fields are queried anew. A failed query leaves a default in the record rather than
 * dropping the process.
 */
#include "audio/hal/AudioProcesses.h"

#include "audio/hal/HAL.h"

#include <algorithm>
#include <unordered_set>

namespace halvora::hal {

namespace {

bool flagIsSet(AudioHardware& hw, AudioObjectID object, PropertySelector selector) {
    const auto flag = HAL::value<std::uint32_t>(hw, object, selector);
    return flag && *flag != 0;
}

} // namespace

void AudioProcesses::readMediaTitle(AudioObjectID object, AudioProcess& process) {
    auto title = HAL::string(m_hw, object, kPropertyProcessMediaTitle);
    if (!title || title->empty()) return;
    process.mediaTitle = std::move(*title);
    // The count comes from a separate query, so a failed read or a 0 becomes 1: the title just
    // read shows that at least one stream carries one.
    process.mediaTitleCount = std::max<std::uint32_t>(
        1, HAL::value<std::uint32_t>(m_hw, object, kPropertyProcessMediaTitleCount).value_or(1));
    process.mediaTitleOrder =
        HAL::value<std::uint64_t>(m_hw, object, kPropertyProcessMediaTitleOrder).value_or(0);
}

// The returned reference survives later insertions, since an unordered_map does not move its
// elements; only erasing the entry ends it.
const AudioProcesses::Identity& AudioProcesses::identityOf(AudioObjectID object) {
    if (const auto found = m_identity.find(object); found != m_identity.end()) return found->second;
    Identity identity;
    identity.pid = HAL::value<std::int32_t>(m_hw, object, kPropertyProcessPID).value_or(-1);
    identity.bundleID = HAL::string(m_hw, object, kPropertyProcessBundleID).value_or(std::string{});
    return m_identity.emplace(object, std::move(identity)).first->second;
}

std::vector<AudioProcess> AudioProcesses::all(bool readMic) {
    const auto objects = HAL::getArray(m_hw, kSystemObject, kPropertyProcessObjectList, kScopeGlobal);
    // An empty list also stands for a failed query, and returning here leaves the identity cache
    // as it was.
    if (objects.empty()) return {};

    std::vector<AudioProcess> processes;
    processes.reserve(objects.size());
    for (const AudioObjectID object : objects) {
        const Identity& identity = identityOf(object);
        AudioProcess process;
        process.objectID = object;
        process.pid = identity.pid;
        process.bundleID = identity.bundleID;
        process.isPlaying = flagIsSet(m_hw, object, kPropertyProcessIsRunningOutput);
        process.isUsingMic = readMic && flagIsSet(m_hw, object, kPropertyProcessIsRunningInput);
        if (const auto own = HAL::getArray(m_hw, object, kPropertyProcessDevices, kScopeOutput); !own.empty())
            process.ownOutputDevice = own.front();
        if (process.isPlaying) readMediaTitle(object, process);
        processes.push_back(std::move(process));
    }

    // Pruning only when the cache has outgrown the list keeps the common case (the same
    // processes poll after poll) free of set building.
    if (m_identity.size() > objects.size()) {
        // Each listed object is cached by now: with 7 and 8 cached and 7 and 9 listed, the cache
        // holds 3 entries against 2 objects, and 8 is erased.
        const std::unordered_set<AudioObjectID> listed(objects.begin(), objects.end());
        std::erase_if(m_identity, [&listed](const auto& entry) { return !listed.contains(entry.first); });
    }
    return processes;
}

} // namespace halvora::hal
