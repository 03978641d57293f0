// Decoding and encoding a large but realistic settings file: years of seen applications, each
// with its own volume, device and equalizer, plus user presets. Goal: decoding 1 MB well under
// 100 ms, since it runs on the main thread at start-up, and loading grows no faster than the
// file (10 MB about ten times 1 MB), also for a file of far too many presets.
#include "model/settings/SettingsFile.h"
#include "model/settings/SettingsJson.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
    for (std::size_t size = 0, i = 0; (size = halvora::settings::encodeSettings(settings).size()) < targetBytes;
         ++i) {
        // Grow in steps (about half the entries still missing, at some 600 bytes each) so that
        // encoding stays a small part of the set-up.
        const std::size_t step =
            targetBytes >= (256u << 10) ? std::max<std::size_t>(200, (targetBytes - size) / 1200) : 4;
        for (std::size_t j = 0; j < step; ++j, ++i) {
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

/// A folder of its own under the system's temporary folder, removed with what is in it.
class BenchFolder {
public:
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvora-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// What start-up does with the settings file (read, decode, bounds), on a file of state.range(0)
/// megabytes: a realistic one, or (state.range(1) == 1) one of nothing but user presets.
void BM_LoadSettingsFile(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    std::string text;
    if (state.range(1) == 1) {
        text = R"({"userPresets":[)";
        for (std::size_t i = 0; text.size() < bytes; ++i)
            text += (i ? "," : "") + std::string(R"({"name":"Preset )") + std::to_string(i) +
                    R"(","gains":[1,2,3,4,5,6,7,8,9,10]})";
        text += "]}";
    } else {
        text = halvora::settings::encodeSettings(realisticSettings(bytes));
    }
    BenchFolder folder;
    const auto url = folder.path() / "settings.json";
    std::ofstream(url, std::ios::binary) << text;
    for (auto _ : state) {
        SettingsData settings = halvora::settings::SettingsFile::load(url, {});
        benchmark::DoNotOptimize(settings);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LoadSettingsFile)
    ->ArgNames({"MB", "presets_only"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({12, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
