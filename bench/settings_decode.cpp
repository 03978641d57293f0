// Decoding and encoding a large but realistic settings file: years of seen applications, each
// with its own volume, device and equalizer, plus user presets. Goal: decoding 1 MB well under
// 100 ms, since it runs on the main thread at start-up.
#include "model/settings/SettingsJson.h"

#include <benchmark/benchmark.h>

namespace {

using halvora::settings::AppAudioSettings;
using halvora::settings::SettingsData;

SettingsData realisticSettings(std::size_t targetBytes) {
    SettingsData settings;
    settings.volumeLimit = 2.0f;
    for (int i = 0; i < 24; ++i) {
        halvora::dsp::EQPreset preset{"My preset " + std::to_string(i), {}};
        for (int band = 0; band < 10; ++band)
            preset.gains.push_back(static_cast<float>((i + band) % 25 - 12) * 0.5f);
        settings.userPresets.push_back(preset);
    }
    for (int i = 0; halvora::settings::encodeSettings(settings).size() < targetBytes; ++i) {
        // Grow in steps so that encoding stays a small part of the set-up.
        const int step = targetBytes >= (256u << 10) ? 200 : 4;
        for (int j = 0; j < step; ++j, ++i) {
            const std::string id =
                "org.example.vendor" + std::to_string(i % 97) + ".Application" + std::to_string(i);
            AppAudioSettings app;
            app.volume = static_cast<float>(i % 200) / 100.0f;
            app.muted = i % 11 == 0;
            app.eqEnabled = i % 3 == 0;
            if (i % 4 == 0) app.eqPresetName = std::nullopt;
            if (i % 5 == 0)
                app.outputUID =
                    "alsa_output.usb-Vendor_Headset_" + std::to_string(i % 7) + "-00.analog-stereo";
            for (int band = 0; band < 10; ++band)
                app.eqGains[band] = static_cast<float>((i * 7 + band * 3) % 49 - 24) * 0.5f;
            app.eqPreamp = static_cast<float>(i % 13) * -0.5f;
            settings.apps[id] = app;
        }
    }
    return settings;
}

const std::string& megabyteFile() {
    static const std::string text = halvora::settings::encodeSettings(realisticSettings(1u << 20));
    return text;
}

void BM_DecodeOneMegabyte(benchmark::State& state) {
    const std::string& text = megabyteFile();
    for (auto _ : state) {
        SettingsData settings = halvora::settings::decodeSettings(text);
        benchmark::DoNotOptimize(settings);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DecodeOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_EncodeOneMegabyte(benchmark::State& state) {
    const SettingsData settings = halvora::settings::decodeSettings(megabyteFile());
    for (auto _ : state) {
        std::string text = halvora::settings::encodeSettings(settings);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * megabyteFile().size()));
}
BENCHMARK(BM_EncodeOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_DecodeTypicalFile(benchmark::State& state) {
    const std::string text = halvora::settings::encodeSettings(realisticSettings(16u << 10));
    for (auto _ : state) {
        SettingsData settings = halvora::settings::decodeSettings(text);
        benchmark::DoNotOptimize(settings);
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DecodeTypicalFile)->Unit(benchmark::kMicrosecond);

} // namespace
