/*
 * Links taps to device mixers and mixers to devices, bringing the links in the graph to what is
 * wanted now. Each reconcile pass works out the port pairs it can connect, has ensureLink() note
 * each pair and create the missing links, and then drops the links that were not noted. Ports that
 * are not there yet are skipped and left to a later pass. Aggregates with the same device and
 * channels share one mixer through mixFor().
 */
#include "platform/pipewire/TapRouterParts.h"

#include "platform/pipewire/GraphIndex.h"

namespace halvora::pw {

using namespace tap_router;

void TapRouter::ensureLink(Links& links, std::set<std::pair<std::uint32_t, std::uint32_t>>& wanted,
                           const Port& from, const Port& to, bool* ownerDirty) {
    auto key = std::make_pair(from.id, to.id);
    // Noted before any early return, so a pair whose link is already alive survives the cleanup at
    // the end of the pass.
    wanted.insert(key);
    auto it = links.find(key);
    if (it != links.end() && !it->second->dead) return;
    // A dead link still holds its key; it is destroyed and erased to make room for a fresh one
    // between the same ports.
    if (it != links.end()) {
        it->second->destroy();
        links.erase(it);
    }
    // Passive: our links alone never keep a device running or pin the graph's rate. Not
    // lingering: they go with our connection, so a killed Halvora leaves nothing behind.
    pw_properties* props = pw_properties_new(
        PW_KEY_LINK_OUTPUT_NODE, std::to_string(from.nodeId).c_str(), PW_KEY_LINK_OUTPUT_PORT,
        std::to_string(from.id).c_str(), PW_KEY_LINK_INPUT_NODE, std::to_string(to.nodeId).c_str(),
        PW_KEY_LINK_INPUT_PORT, std::to_string(to.id).c_str(), PW_KEY_OBJECT_LINGER, "false",
        PW_KEY_LINK_PASSIVE, "true", nullptr);
    pw_proxy* proxy = m_graph.createObject("link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, props);
    pw_properties_free(props);
    // Nothing is stored, so the next pass that wants this pair tries again.
    if (proxy == nullptr) return;
    // On the heap because PipeWire keeps pointers to the listener and to the link itself, which
    // must not move when the map takes ownership.
    auto link = std::make_unique<LinkProxy>();
    link->router = this;
    link->ownerDirty = ownerDirty;
    link->proxy = proxy;
    static const pw_proxy_events events = {.version = PW_VERSION_PROXY_EVENTS,
                                           .destroy = nullptr,
                                           .bound = nullptr,
                                           .removed = &LinkProxy::onRemoved,
                                           .done = nullptr,
                                           .error = &LinkProxy::onError};
    pw_proxy_add_listener(proxy, &link->listener, &events, link.get());
    links[key] = std::move(link);
}

namespace {

/// Takes down the links not wanted any more.
template <typename Links>
void dropUnwanted(Links& links, const std::set<std::pair<std::uint32_t, std::uint32_t>>& wanted) {
    for (auto it = links.begin(); it != links.end();) {
        if (wanted.count(it->first) != 0) {
            ++it;
            continue;
        }
        it->second->destroy();
        it = links.erase(it);
    }
}

} // namespace

std::shared_ptr<TapRouter::Mix> TapRouter::mixFor(const Aggregate& aggregate) {
    // The key joins device and channels in order: a device "out" with FL and FR gives "out,FL,FR",
    // so the same channels in another order get a mixer of their own.
    std::string key = aggregate.deviceName;
    for (const std::string& channel : aggregate.channels)
        key += "," + channel;
    auto& mix = m_mixes[key];
    if (mix == nullptr) {
        mix = std::make_shared<Mix>();
        mix->key = key;
        mix->deviceName = aggregate.deviceName;
        mix->mixer = std::make_unique<DeviceMixer>(kFilterPrefix + aggregate.deviceName,
                                                   "Halvora on " + aggregate.deviceName, aggregate.channels);
    }
    return mix;
}

void TapRouter::reconcileAggregate(Aggregate& aggregate, const GraphIndex& index) {
    if (aggregate.mix == nullptr) aggregate.mix = mixFor(aggregate);
    DeviceMixer& mixer = *aggregate.mix->mixer;
    if (!mixer.connect(m_graph.core())) return;
    // A place is taken once and kept over later passes; while it is negative, each pass that gets
    // this far asks again.
    if (aggregate.place < 0) aggregate.place = mixer.join(aggregate.slot);
    if (aggregate.place < 0) return; // the mixer is full

    const std::uint32_t mixerNode = mixer.nodeId();
    std::set<std::pair<std::uint32_t, std::uint32_t>> wanted;
    auto tap = m_taps.find(aggregate.tap);
    const Node* sink = tap != m_taps.end() ? index.nodeByName(tap->second->sinkName) : nullptr;
    // If the mixer's node or the tap's sink is missing, wanted stays empty and the cleanup below
    // takes down all links of the aggregate.
    if (mixerNode != SPA_ID_INVALID && sink != nullptr) {
        for (std::size_t i = 0; i < kTapChannels.size(); ++i) {
            const Port* from = index.port(sink->id, true, true, kTapChannels[i]);
            const Port* to = index.portByName(mixerNode, false, mixer.inputPortName(aggregate.place, i));
            if (from != nullptr && to != nullptr)
                ensureLink(aggregate.links, wanted, *from, *to, &aggregate.dirty);
        }
    }
    dropUnwanted(aggregate.links, wanted);
}

void TapRouter::reconcileMix(Mix& mix, const GraphIndex& index) {
    const DeviceMixer& mixer = *mix.mixer;
    const std::uint32_t mixerNode = mixer.nodeId();
    std::set<std::pair<std::uint32_t, std::uint32_t>> wanted;
    const Node* device = index.nodeByName(mix.deviceName);
    if (mixerNode != SPA_ID_INVALID && device != nullptr) {
        for (const std::string& channel : mixer.channels()) {
            const Port* from = index.portByName(mixerNode, true, DeviceMixer::outputPortName(channel));
            const Port* to = index.port(device->id, false, false, channel);
            // The mixer's outputs can serve several aggregates, so no single owner's dirty flag is
            // passed.
            if (from != nullptr && to != nullptr) ensureLink(mix.links, wanted, *from, *to, nullptr);
        }
    }
    dropUnwanted(mix.links, wanted);
}

} // namespace halvora::pw
