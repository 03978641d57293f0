// A process killed with SIGKILL at a random moment (no destructor, no flush, no clean-up) while it
// saves settings or records must leave files that the next start can use: the settings file is
// one whole version, and a recording is a WAV file whose header covers exactly audio that reached
// the disk, in order.

#include "audio/engine/Recording.h"
#include "model/settings/SettingsFile.h"
#include "model/settings/SettingsJson.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halvora::reliability {
namespace {

using namespace std::chrono_literals;

constexpr int kKills = 100;
/// Where a save spends most of its time differs from disk to disk and with the load (encoding on a
/// busy processor, flushing on a busy disk), so the first hundred kills can all miss the moments a
/// temporary file exists; more follow until one lands there.
constexpr int kMostKills = 1000;

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvora-crash-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// Runs `body` in a child process that dies with the test process. The body never returns on
/// its own; the child leaves through _exit so that nothing of the parent's state is torn down.
pid_t startWorker(const std::function<void()>& body) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(3);
        body();
        ::_exit(0);
    }
    return pid;
}

/// SIGKILLs the worker and reaps it; true when it died of the signal (and not earlier by itself).
bool killWorker(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A record big enough (a few hundred applications) that writing it takes a measurable time,
/// so that kills land inside writes as well as between them.
settings::StoredSettings largeSettings(float volume, const std::string& namePrefix) {
    settings::StoredSettings data;
    for (int i = 0; i < 300; ++i) {
        const std::string id = "org.example.app" + std::to_string(i);
        settings::AppAudioSettings app;
        app.volume = volume;
        app.eqEnabled = (i % 2) == 0;
        app.eqGains = {1, 2, 3, 4, 5, -5, -4, -3, -2, -1};
        app.outputUID = "alsa_output.device-" + std::to_string(i % 7);
        data.settings.apps[id] = app;
        data.knownAppNames[id] = namePrefix + " " + std::to_string(i);
    }
    return data;
}

TEST(CrashSafety, SettingsFileIsAlwaysOneWholeVersionWhenTheSaverIsKilled) {
    ScratchFolder folder;
    const std::filesystem::path file = folder.path() / "Halvora" / "settings.json";
    const settings::StoredSettings older = largeSettings(0.5f, "Older");
    const settings::StoredSettings newer = largeSettings(0.75f, "Newer");
    const std::string olderBytes = settings::encodeSettings(older.settings, older.knownAppNames);
    const std::string newerBytes = settings::encodeSettings(newer.settings, newer.knownAppNames);
    ASSERT_NE(olderBytes, newerBytes);

    // The kill delays are scaled to how long one save takes on this disk, so that they spread
    // over all of a save's steps (write, flush, rename, folder flush) whatever the machine.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_FALSE(settings::SettingsFile::save(older.settings, older.knownAppNames, file));
    const auto oneSave = std::chrono::steady_clock::now() - began;
    const auto longestDelay = std::chrono::duration_cast<std::chrono::microseconds>(4 * oneSave + 2ms);

    std::mt19937 random(20261218);
    std::uniform_int_distribution<std::int64_t> delay(0, longestDelay.count());
    bool sawOlder = false;
    bool sawNewer = false;
    int killedInsideASave = 0;
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
            if (entry.path().filename() != file.filename()) names.push_back(entry.path().filename().string());
        return names;
    };
    for (int kill = 0; kill < kKills || (killedInsideASave == 0 && kill < kMostKills); ++kill) {
        // The delay counts from the moment the worker starts saving: on a loaded machine
        // starting the process alone can take longer than all the delays, and every kill would
        // then land before the first save.
        int started[2];
        ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
        const pid_t worker = startWorker([&] {
            (void)!::write(started[1], "s", 1);
            for (bool useNewer = true;; useNewer = !useNewer) {
                const auto& version = useNewer ? newer : older;
                (void)settings::SettingsFile::save(version.settings, version.knownAppNames, file);
            }
        });
        ASSERT_GT(worker, 0);
        ::close(started[1]);
        char signal = 0;
        while (::read(started[0], &signal, 1) < 0 && errno == EINTR) {
        }
        ::close(started[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ASSERT_TRUE(killWorker(worker)) << "the saver ended before it was killed";

        const std::optional<std::string> bytes = readFile(file);
        ASSERT_TRUE(bytes) << "kill " << kill << ": the settings file is gone";
        const bool isOlder = *bytes == olderBytes;
        const bool isNewer = *bytes == newerBytes;
        ASSERT_TRUE(isOlder || isNewer)
            << "kill " << kill << ": a file of " << bytes->size() << " bytes that is neither version";
        sawOlder |= isOlder;
        sawNewer |= isNewer;

        // A kill inside a save leaves its temporary file; the next start clears it away.
        if (!temporaries().empty()) ++killedInsideASave;
        std::vector<std::string> complaints;
        const settings::StoredSettings loaded = settings::SettingsFile::loadStored(
            file, [&](std::string_view line) { complaints.emplace_back(line); });
        EXPECT_TRUE(complaints.empty()) << complaints.front();
        EXPECT_EQ(loaded, isNewer ? newer : older);
        EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "kill " << kill;
    }
    // Had every kill landed before the first save finished (or after the child stopped), the
    // check above could not have caught a torn write.
    EXPECT_TRUE(sawOlder);
    EXPECT_TRUE(sawNewer);
    EXPECT_FALSE(std::filesystem::exists(settings::SettingsFile::backupURL(file)));

    EXPECT_GT(killedInsideASave, 0) << "no kill landed inside a save";
    // A save under way in a running process keeps its temporary file.
    const std::string live = ".settings.json.tmp-" + std::to_string(::getpid()) + "-0-0";
    { std::ofstream(file.parent_path() / live) << "{"; }
    (void)settings::SettingsFile::load(file);
    EXPECT_EQ(temporaries(), std::vector<std::string>{live});
}

/// The two channels of frame `n` count frames, so that a gap, a repeat or a reordering of any
/// block shows in the file. Both values are exact in 24-bit PCM.
float leftAt(std::uint64_t n) {
    return static_cast<float>(static_cast<int>(n % 1024) - 512) / 1024.0f;
}
float rightAt(std::uint64_t n) {
    return static_cast<float>(static_cast<int>((n / 1024) % 1024) - 512) / 1024.0f;
}

struct WavLayout {
    std::uint32_t riffSize = 0;
    std::uint64_t dataOffset = 0;
    std::uint32_t dataSize = 0;
};

std::uint32_t little32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

/// The RIFF size and where the data chunk starts and how long it says it is, read from the bytes
/// themselves rather than through libsndfile, which is lenient about a short RIFF size.
std::optional<WavLayout> wavLayout(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    WavLayout layout;
    layout.riffSize = little32(bytes, 4);
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = little32(bytes, at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            layout.dataOffset = at + 8;
            layout.dataSize = size;
            return layout;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

TEST(CrashSafety, KilledRecordingIsAReadableWavUpToItsLastDiskWrite) {
    ScratchFolder folder;
    constexpr std::uint32_t kBlockFrames = 480;
    constexpr int kBytesPerFrame = 2 * 3;
    // The writer takes at most this many frames per disk write, so the data on disk can run at
    // most this far ahead of the header that was rewritten after the previous write.
    constexpr std::uint64_t kLargestDiskWrite = 4096;

    std::mt19937 random(181226);
    std::uniform_int_distribution<int> delayMs(5, 100);
    int withAudio = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const std::filesystem::path file = folder.path() / ("take " + std::to_string(kill) + ".wav");
        int report[2];
        ASSERT_EQ(::pipe2(report, O_NONBLOCK | O_CLOEXEC), 0);
        const pid_t worker = startWorker([&] {
            ::close(report[0]);
            engine::Recording recording(file, 48000.0);
            std::vector<float> block(kBlockFrames * 2);
            std::uint64_t fed = 0;
            std::uint64_t reported = 0;
            for (;;) {
                for (std::uint32_t i = 0; i < kBlockFrames; ++i) {
                    block[2 * i] = leftAt(fed + i);
                    block[2 * i + 1] = rightAt(fed + i);
                }
                recording.writeAsync(block.data(), kBlockFrames);
                fed += kBlockFrames;
                // Frames the writer has finished writing, header included; a full pipe only
                // loses reports, never blocks the feed.
                if (const std::uint64_t written = recording.writtenFrames(); written != reported) {
                    reported = written;
                    (void)!::write(report[1], &written, sizeof written);
                }
                if (recording.droppedFrames() != 0) ::_exit(4);
                // About ten times faster than real time at 48 kHz.
                std::this_thread::sleep_for(1ms);
            }
        });
        ASSERT_GT(worker, 0);
        ::close(report[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        ASSERT_TRUE(killWorker(worker)) << "kill " << kill << ": the recorder ended by itself";

        std::uint64_t confirmed = 0;
        for (std::uint64_t value = 0; ::read(report[0], &value, sizeof value) == sizeof value;)
            confirmed = value;
        ::close(report[0]);

        const std::optional<std::string> bytes = readFile(file);
        if (!bytes || bytes->empty()) {
            // Killed before the file was made, or between making it and libsndfile's first
            // header write: nothing can have been recorded yet.
            EXPECT_EQ(confirmed, 0u) << "kill " << kill;
            continue;
        }
        const std::optional<WavLayout> layout = wavLayout(*bytes);
        ASSERT_TRUE(layout) << "kill " << kill << ": no RIFF/WAVE data chunk in " << bytes->size()
                            << " bytes";
        ASSERT_EQ(layout->dataSize % kBytesPerFrame, 0u);
        const std::uint64_t headerFrames = layout->dataSize / kBytesPerFrame;
        // libsndfile's first header, written before any audio, gives the RIFF chunk no length;
        // from the first rewrite on it must cover the data chunk, or strict readers cut the file.
        if (headerFrames > 0) {
            EXPECT_EQ(std::uint64_t{layout->riffSize} + 8, layout->dataOffset + layout->dataSize)
                << "kill " << kill << ": the RIFF size does not cover the data chunk";
        }
        ASSERT_LE(layout->dataOffset + layout->dataSize, bytes->size());
        const std::uint64_t framesOnDisk = (bytes->size() - layout->dataOffset) / kBytesPerFrame;
        EXPECT_GE(headerFrames, confirmed) << "kill " << kill << ": the header lags a finished write";
        EXPECT_LE(framesOnDisk - headerFrames, kLargestDiskWrite)
            << "kill " << kill << ": the header lags the data by more than one disk write";

        // Killed before the first header rewrite, the data chunk still says 0 bytes; libsndfile
        // then takes the audio up to the end of the file (whole frames only).
        const std::uint64_t readable = headerFrames > 0 ? headerFrames : framesOnDisk;
        SF_INFO info{};
        SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
        ASSERT_NE(sound, nullptr) << "kill " << kill << ": " << sf_strerror(nullptr);
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        EXPECT_EQ(static_cast<std::uint64_t>(info.frames), readable) << "kill " << kill;
        std::vector<float> samples(static_cast<std::size_t>(info.frames) * 2);
        const sf_count_t read = sf_readf_float(sound, samples.data(), info.frames);
        sf_close(sound);
        ASSERT_EQ(read, info.frames);
        for (std::uint64_t n = 0; n < static_cast<std::uint64_t>(read); ++n) {
            const bool inOrder = std::abs(samples[2 * n] - leftAt(n)) < 1e-5f &&
                                 std::abs(samples[2 * n + 1] - rightAt(n)) < 1e-5f;
            ASSERT_TRUE(inOrder) << "kill " << kill << ": frame " << n << " of " << read << " is ("
                                 << samples[2 * n] << ", " << samples[2 * n + 1] << "), not (" << leftAt(n)
                                 << ", " << rightAt(n) << ")";
        }
        if (headerFrames > 0) ++withAudio;
    }
    // Kills that all fell before the first disk write would leave the header check untested.
    EXPECT_GT(withAudio, kKills / 4);
}

} // namespace
} // namespace halvora::reliability
