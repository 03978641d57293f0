#pragma once

// The router's own records, shared by the files that implement it: TapRouter.cpp (commands, the
// taps' and aggregates' lifecycle and the pass), TapPlacement.cpp (which streams play in which tap
// and the targets written for them) and TapMixing.cpp (the devices' mixers and the links).

#include "platform/pipewire/TapRouter.h"

#include <pipewire/pipewire.h>

#include <array>
#include <chrono>
#include <optional>

namespace halvora::pw {

namespace tap_router {

constexpr std::array<const char*, DeviceMixer::kTapChannels> kTapChannels = {"FL", "FR"};
// Looked at a little after a grace ends, so that what waited on it is due by then.
constexpr int kRetireSlackMs = 20;

} // namespace tap_router

struct TapRouter::Route {
    std::uint64_t serial = 0;
    std::optional<MetadataValue> previousObject;
    std::optional<MetadataValue> previousNode;
    /// The target.node we wrote where the stream had none, naming the device its earlier
    /// target.object named, for the session manager to remember (see reconcileTap).
    std::optional<MetadataValue> addedNode;
    bool applied = false;   ///< we wrote target.object
    bool confirmed = false; ///< the metadata showed our value since
    bool movedAway = false; ///< someone else re-targeted it after that: follow, don't fight
    /// A target.node written before our target came back was taken for the session manager
    /// placing the new stream (it does so once, as the stream appears).
    bool placementSeen = false;
    std::uint64_t generation = 0;
    /// Taken over from a tap being replaced: previousObject/previousNode are the stream's own.
    bool inherited = false;
    /// GraphSnapshot::targetNodeWrites of the stream when we wrote our target.
    std::uint64_t targetNodeWrites = 0;
};

struct TapRouter::Adoption {
    std::uint64_t serial = 0;
    std::chrono::steady_clock::time_point since;
};

struct TapRouter::Tap {
    std::string sinkName;
    std::string description;
    std::set<std::int32_t> pids;
    pw_proxy* sink = nullptr;
    std::uint64_t sinkGeneration = 0;
    std::map<std::uint32_t, Route> routes;
    std::set<std::uint32_t> unmovable;
    /// streamSignature of every stream its processes played: a new stream that carries one is
    /// placed here before its process is known (adopted).
    std::set<std::string> signatures;
    /// Serials of the streams whose signatures are in `signatures` (each is taken once).
    std::set<std::uint64_t> signedStreams;
    /// Streams placed here by their signature, whose processes the tap does not hold (yet).
    std::map<std::uint32_t, Adoption> adopted;
    /// Changed by a command or a placement since the last reconcile: looked at whatever the
    /// graph says.
    bool dirty = true;
};

struct TapRouter::Retiring {
    std::shared_ptr<Tap> tap;
    std::chrono::steady_clock::time_point until;
};

struct TapRouter::LinkProxy {
    TapRouter* router = nullptr;
    /// The aggregate's flag to raise when the link goes (the aggregate outlives its links).
    bool* ownerDirty = nullptr;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    bool dead = false;

    static void onRemoved(void* data) {
        auto* self = static_cast<LinkProxy*>(data);
        self->dead = true;
        if (self->ownerDirty != nullptr) *self->ownerDirty = true;
        self->router->m_graph.scheduleChange();
    }
    static void onError(void* data, int, int, const char*) { onRemoved(data); }

    void destroy() {
        if (proxy == nullptr) return;
        spa_hook_remove(&listener);
        pw_proxy_destroy(proxy);
        proxy = nullptr;
    }
};

/// A device's mixer and its links to the device.
struct TapRouter::Mix {
    std::string key;
    std::string deviceName;
    std::unique_ptr<DeviceMixer> mixer;
    Links links;
};

struct TapRouter::Aggregate {
    std::uint32_t tap = 0;
    std::string deviceName;
    std::vector<std::string> channels;
    std::shared_ptr<ProcSlot> slot;
    std::shared_ptr<Mix> mix;
    int place = -1; ///< in mix's mixer, once joined
    Links links;    ///< tap sink monitor -> the place's inputs
    /// As Tap::dirty.
    bool dirty = true;
};

/// A removed aggregate's place, withdrawn from the data thread, with its links until they go.
struct TapRouter::Parked {
    std::string sinkName;
    std::shared_ptr<Mix> mix;
    int place = -1;
    Links links;
    std::chrono::steady_clock::time_point until;
};

} // namespace halvora::pw
