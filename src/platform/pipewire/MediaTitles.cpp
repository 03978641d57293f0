#include "platform/pipewire/MediaTitles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace halvora::pw {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Stream names clients use whatever plays, lower-cased: the audio libraries' and toolkits' own
// defaults (Chromium and Electron apps: "Playback"; VLC, Wine, SDL: "audio stream"; Firefox's
// audio library: "AudioStream"; the ALSA plug-in: "ALSA Playback"; GStreamer and PortAudio:
// "Playback Stream"), and the words a few players put there instead of a title.
constexpr std::array kGenericNames = {
    std::string_view("playback"),
    std::string_view("playback stream"),
    std::string_view("audio stream"),
    std::string_view("audiostream"),
    std::string_view("audio playback"),
    std::string_view("alsa playback"),
    std::string_view("alsa plug-in"),
    std::string_view("pulseaudio stream"),
    std::string_view("output"),
    std::string_view("audio output"),
    std::string_view("audio"),
    std::string_view("stream"),
    std::string_view("sound"),
    std::string_view("default"),
    std::string_view("media"),
    std::string_view("simple directmedia layer"),
    std::string_view("sdl audio"),
    std::string_view("sdl application"),
    std::string_view("java sound"),
    std::string_view("openal soft"),
    std::string_view("portaudio"),
    std::string_view("audiocallbackdriver"),
    std::string_view("webrtc voiceengine"),
    std::string_view("speech-dispatcher"),
    std::string_view("event"),
    std::string_view("notification"),
};
// Names that begin like these are made up by a library, not said by the application
// ("QtmPulseStream-4711-0x55d0...", "ALSA plug-in [mpg123]").
constexpr std::array kGenericPrefixes = {
    std::string_view("qtmpulsestream-"),
    std::string_view("alsa plug-in ["),
};

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Players of files (pw-play, paplay) name the stream after the file they play: its name, without
// the folder and the audio format's extension, is the title.
std::string withoutFileParts(std::string name) {
    if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    static constexpr std::array kAudioExtensions = {
        std::string_view(".wav"), std::string_view(".flac"), std::string_view(".mp3"),
        std::string_view(".ogg"), std::string_view(".oga"),  std::string_view(".opus"),
        std::string_view(".m4a"), std::string_view(".aac"),  std::string_view(".aiff"),
        std::string_view(".au"),  std::string_view(".wv"),   std::string_view(".caf"),
    };
    const std::string extension = lowered(std::string_view(name).substr(dot));
    if (std::find(kAudioExtensions.begin(), kAudioExtensions.end(), extension) != kAudioExtensions.end())
        name.erase(dot);
    return name;
}

} // namespace

std::string mediaTitleOf(const Node& stream) {
    const std::string name = trimmed(withoutFileParts(trimmed(stream.prop("media.name"))));
    if (name.empty()) return {};
    const std::string key = lowered(name);
    if (std::find(kGenericNames.begin(), kGenericNames.end(), key) != kGenericNames.end()) return {};
    for (const auto prefix : kGenericPrefixes)
        if (key.rfind(prefix, 0) == 0) return {};
    // Some programs name the stream after themselves (a music service's client, a game).
    for (const char* own : {"application.name", "application.process.binary", "node.name"})
        if (const std::string value = stream.prop(own); !value.empty() && lowered(value) == key) return {};
    return name;
}

void PlayingTitles::update(const GraphSnapshot& graph) {
    std::erase_if(m_started, [&](const auto& entry) {
        const auto node = graph.nodes.find(entry.first);
        return node == graph.nodes.end() || node->second.serial != entry.second.serial ||
               node->second.state != NodeState::running;
    });
    for (const auto& [id, node] : graph.nodes) {
        if (node.state != NodeState::running || node.prop("media.class") != "Stream/Output/Audio") continue;
        std::string title = mediaTitleOf(node);
        auto known = m_started.find(id);
        if (title.empty()) {
            if (known != m_started.end()) m_started.erase(known);
            continue;
        }
        // A new track in the same stream counts as starting now.
        if (known != m_started.end() && known->second.title == title) continue;
        m_started[id] = Started{node.serial, std::move(title), m_next++};
    }
}

ProcessMediaTitle PlayingTitles::of(const std::vector<std::uint32_t>& nodes) const {
    ProcessMediaTitle result;
    for (const std::uint32_t id : nodes) {
        const auto started = m_started.find(id);
        if (started == m_started.end()) continue;
        result.count += 1;
        if (started->second.order > result.order) {
            result.order = started->second.order;
            result.title = started->second.title;
        }
    }
    return result;
}

} // namespace halvora::pw
