// What the changes a tap makes cost the session manager, on a private session whose playback
// streams it has linked already (scripts/soak/stall --session-manager-cost). Each step is made
// all at once, then the session manager's CPU time is read until it has been idle for a second:
//
//   target writes        every playback stream's target.object metadata written with the sink
//                        it already plays on (its own target.object property), so that nothing
//                        moves: what one target write per stream costs
//   tap sinks            one sink per stream, with a tap sink's properties
//   unmanaged sinks      as many again, with wireplumber.is-endpoint set: WirePlumber 0.4 makes no
//                        session item for such a node (0.5 does), so there this is what a node of
//                        ours costs it without the linking machinery
//
//   halvora-soak-session-manager-cost PID
//
// PID is the session manager's process. Prints, per step:
//   <step>: the session manager used <x> s of CPU and was busy for <y> s (<n> objects)

#include "ProcessCpu.h"
#include "platform/pipewire/TapSink.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds(int pid) {
    return halvora::testing::cpuSeconds(std::to_string(pid));
}

struct Stream {
    std::uint32_t id = 0;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    std::string ownTarget;
};

class Session {
public:
    Session() {
        m_loop = pw_main_loop_new(nullptr);
        m_context = pw_context_new(pw_main_loop_get_loop(m_loop), nullptr, 0);
        m_core = m_context ? pw_context_connect(m_context, nullptr, 0) : nullptr;
        if (m_core == nullptr) return;
        static const pw_core_events coreEvents = {
            .version = PW_VERSION_CORE_EVENTS,
            .done = [](void* data, std::uint32_t, int seq) {
                auto* self = static_cast<Session*>(data);
                if (seq == self->m_pending) self->m_answered = true;
            },
        };
        pw_core_add_listener(m_core, &m_coreListener, &coreEvents, this);
        static const pw_registry_events registryEvents = {
            .version = PW_VERSION_REGISTRY_EVENTS,
            .global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                         const spa_dict* props) { static_cast<Session*>(data)->global(id, type, props); },
        };
        m_registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(m_registry, &m_registryListener, &registryEvents, this);
        roundTrip();
        roundTrip(); // the streams' info, asked for as they were listed
    }
    ~Session() {
        for (auto& stream : m_streams)
            if (stream->proxy) pw_proxy_destroy(stream->proxy);
        for (pw_proxy* sink : m_sinks)
            pw_proxy_destroy(sink);
        if (m_metadata) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_metadata));
        if (m_registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_registry));
        if (m_core) pw_core_disconnect(m_core);
        if (m_context) pw_context_destroy(m_context);
        pw_main_loop_destroy(m_loop);
    }

    bool connected() const { return m_core != nullptr && m_metadata != nullptr; }
    const std::vector<std::unique_ptr<Stream>>& streams() const { return m_streams; }

    void writeTarget(const Stream& stream) {
        pw_metadata_set_property(m_metadata, stream.id, "target.object", "Spa:Id", stream.ownTarget.c_str());
    }
    void makeSink(int index, bool unmanaged) {
        const std::string name = "com.halvora.tap.cost-" + std::to_string(index);
        pw_properties* props = halvora::pw::tapSinkProperties(name, name);
        if (unmanaged) pw_properties_set(props, "wireplumber.is-endpoint", "true");
        m_sinks.push_back(static_cast<pw_proxy*>(
            pw_core_create_object(m_core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0)));
        pw_properties_free(props);
    }

    void roundTrip() {
        m_answered = false;
        m_pending = pw_core_sync(m_core, PW_ID_CORE, 0);
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (!m_answered && Clock::now() < end)
            pw_loop_iterate(pw_main_loop_get_loop(m_loop), 100);
    }
    // Serves the connection for `duration`.
    void serve(std::chrono::milliseconds duration) {
        const auto end = Clock::now() + duration;
        while (Clock::now() < end)
            pw_loop_iterate(pw_main_loop_get_loop(m_loop), 20);
    }

private:
    void global(std::uint32_t id, const char* type, const spa_dict* props) {
        if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && m_metadata == nullptr) {
            const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
            if (name && std::strcmp(name, "default") == 0)
                m_metadata = static_cast<pw_metadata*>(
                    pw_registry_bind(m_registry, id, type, PW_VERSION_METADATA, 0));
            return;
        }
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
        const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (mediaClass == nullptr || std::strcmp(mediaClass, "Stream/Output/Audio") != 0) return;
        auto stream = std::make_unique<Stream>();
        stream->id = id;
        stream->proxy = static_cast<pw_proxy*>(pw_registry_bind(m_registry, id, type, PW_VERSION_NODE, 0));
        static const pw_node_events nodeEvents = {
            .version = PW_VERSION_NODE_EVENTS,
            .info = [](void* data, const pw_node_info* info) {
                const char* target = info->props ? spa_dict_lookup(info->props, PW_KEY_TARGET_OBJECT) : nullptr;
                if (target) static_cast<Stream*>(data)->ownTarget = target;
            },
        };
        pw_proxy_add_object_listener(stream->proxy, &stream->listener, &nodeEvents, stream.get());
        m_streams.push_back(std::move(stream));
    }

    pw_main_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_registry* m_registry = nullptr;
    pw_metadata* m_metadata = nullptr;
    spa_hook m_coreListener{};
    spa_hook m_registryListener{};
    int m_pending = 0;
    bool m_answered = false;
    std::vector<std::unique_ptr<Stream>> m_streams;
    std::vector<pw_proxy*> m_sinks;
};

// Serves the connection until the session manager has used less than 20 ms of CPU in a second
// (two minutes at most), then prints what it used since `before`.
void settle(Session& session, int pid, const char* step, double before, std::size_t objects) {
    const auto start = Clock::now();
    auto busyUntil = start;
    double last = cpuSeconds(pid);
    while (Clock::now() - busyUntil < std::chrono::seconds(1) && Clock::now() - start < std::chrono::minutes(2)) {
        session.serve(std::chrono::milliseconds(250));
        const double now = cpuSeconds(pid);
        if (now - last > 0.005) busyUntil = Clock::now();
        last = now;
    }
    std::printf("%s: the session manager used %.2f s of CPU and was busy for %.2f s (%zu objects)\n", step,
                last - before, std::chrono::duration<double>(busyUntil - start).count(), objects);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::atoi(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: %s SESSION-MANAGER-PID\n", argv[0]);
        return 2;
    }
    const int pid = std::atoi(argv[1]);
    pw_init(&argc, &argv);
    int status = 0;
    {
        Session session;
        if (!session.connected()) {
            std::fprintf(stderr, "no session, or no \"default\" metadata in it\n");
            status = 3;
        } else {
            std::size_t targeted = 0;
            double before = cpuSeconds(pid);
            for (const auto& stream : session.streams()) {
                if (stream->ownTarget.empty()) continue;
                session.writeTarget(*stream);
                ++targeted;
            }
            session.roundTrip();
            settle(session, pid, "target writes", before, targeted);

            const int sinks = static_cast<int>(session.streams().size());
            for (const bool unmanaged : {false, true}) {
                before = cpuSeconds(pid);
                for (int i = 0; i < sinks; ++i)
                    session.makeSink(unmanaged ? sinks + i : i, unmanaged);
                session.roundTrip();
                settle(session, pid, unmanaged ? "unmanaged sinks" : "tap sinks", before, sinks);
            }
        }
    }
    pw_deinit();
    return status;
}
