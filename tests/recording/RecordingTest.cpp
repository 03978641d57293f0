/*
 * Runs Recording against real files in a temporary folder made fresh for each test, then compares
 * what reached the disk with what was fed in. Samples are read back through libsndfile, while the
 * header lengths are parsed from the raw bytes. Many tests feed numbered frames, so a lost,
 * repeated, torn or reordered frame shows up as a wrong number. Hooks passed to the constructor
 * inject failures, a small size limit or a stalled disk. File contents are mostly checked after
 * close() or destruction, because writeAsync only hands frames over and the writer thread puts
 * them on disk later.
 */
#include "audio/engine/Recording.h"
#include "audio/engine/TapError.h"

#include "../support/FileSizeLimit.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using halvora::engine::Recording;
using halvora::engine::RecordingHooks;
using halvora::engine::TapError;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double kLsb = 1.0 / 8388608.0; // one step of a 24-bit sample, 2^-23
// The range is lopsided: -1.0 scales to -8388608 and fits, but +1.0 would scale to 8388608, one
// step too many, so it is expected as 8388607.
constexpr std::int32_t kMaxSample = 8388607;
constexpr std::int32_t kMinSample = -8388608;

/// What a WAV file holds, as libsndfile reads it.
struct FileContents {
    SF_INFO info{};
    std::vector<std::int32_t> samples; // 24-bit values, interleaved
};

// Gives nullopt both for a file libsndfile cannot open and for one that yields fewer frames than
// its header promises, so callers assert on the result before using it.
std::optional<FileContents> readFile(const fs::path& path) {
    FileContents contents;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &contents.info);
    if (file == nullptr) return std::nullopt;
    contents.samples.resize(static_cast<std::size_t>(contents.info.frames * contents.info.channels));
    // sf_readf_int counts frames, not single samples, so the buffer has to hold frames times
    // channels values.
    const sf_count_t got = sf_readf_int(file, contents.samples.data(), contents.info.frames);
    sf_close(file);
    if (got != contents.info.frames) return std::nullopt;
    // The shift keeps the sign: -1 arrives as -256 and becomes -1 again.
    for (auto& s : contents.samples)
        s >>= 8; // libsndfile returns them in the top 24 bits
    return contents;
}

std::size_t entriesIn(const char* dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
// The directory iterator holds a descriptor of its own while counting, so the result is one too
// high. Every use compares two such counts, and the extra one cancels out.
std::size_t openDescriptors() {
    return entriesIn("/proc/self/fd");
}
/// Writer threads alive in this process, found by their name (other threads, such as a
/// sanitizer's own, come and go on their own).
std::size_t writerThreads() {
    std::size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        // A thread may end between being listed and being read. The name then stays empty and does
        // not match. Linux keeps only 15 characters of a thread name, so the constant has to fit
        // in that for the comparison to work.
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == Recording::kWriterThreadName) ++count;
    }
    return count;
}

/// Frame number n as a stereo frame that the file keeps exactly (L = n, R = -n, in 24-bit steps),
/// so order, gaps and torn frames can be read back.
void appendNumberedFrames(std::vector<float>& out, std::uint32_t first, std::uint32_t frames) {
    // Frame 3 becomes 3/8388608 and its negative, and reads back as 3 and -3. This is exact only
    // up to frame 8388607; beyond that the left channel would clip.
    for (std::uint32_t n = first; n < first + frames; ++n) {
        out.push_back(static_cast<float>(n * kLsb));
        out.push_back(static_cast<float>(-(n * kLsb)));
    }
}

/// The frame numbers in a file written with numbered frames; fails on a torn frame.
std::vector<std::int32_t> frameNumbers(const FileContents& contents) {
    std::vector<std::int32_t> numbers;
    // Testing i + 1 keeps the loop inside the vector even if the sample count is odd.
    for (std::size_t i = 0; i + 1 < contents.samples.size(); i += 2) {
        // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns
        // a value.
        EXPECT_EQ(contents.samples[i + 1], -contents.samples[i]) << "frame " << i / 2 << " is torn";
        numbers.push_back(contents.samples[i]);
    }
    return numbers;
}

/// The lengths a WAV header declares: the RIFF chunk and the data chunk, in bytes. Strict readers
/// trust these; libsndfile itself falls back to the file's length when they are zero.
struct DeclaredLengths {
    std::uint32_t riff = 0;
    std::uint32_t data = 0;
};

// Walks the chunks from the start of the file until it meets "data". A wrong id, a truncated field
// or a missing data chunk gives nullopt.
std::optional<DeclaredLengths> declaredLengths(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    auto u32 = [&in]() -> std::optional<std::uint32_t> {
        unsigned char b[4];
        if (!in.read(reinterpret_cast<char*>(b), 4)) return std::nullopt;
        // WAV lengths are little-endian: the bytes E8 03 00 00 give 1000.
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
               std::uint32_t(b[3]) << 24;
    };
    char id[4];
    if (!in.read(id, 4) || std::string(id, 4) != "RIFF") return std::nullopt;
    DeclaredLengths lengths;
    const auto riff = u32();
    if (!riff || !in.read(id, 4) || std::string(id, 4) != "WAVE") return std::nullopt;
    lengths.riff = *riff;
    while (in.read(id, 4)) {
        const auto size = u32();
        if (!size) return std::nullopt;
        if (std::string(id, 4) == "data") {
            lengths.data = *size;
            return lengths;
        }
        // Chunks are padded to an even length and the pad byte is not part of the declared size,
        // so a chunk of 5 bytes is skipped as 6.
        in.seekg(*size + (*size & 1), std::ios::cur);
    }
    return std::nullopt;
}

/// Waits (boundedly) until the writer has put `frames` frames into the file.
bool waitForWritten(const Recording& recording, std::uint64_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The count is looked at before the clock, so frames already written succeed without any
    // sleep. On a timeout the false result lets the caller's assertion fail instead of hanging the
    // test run.
    while (recording.writtenFrames() < frames) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

/// The file holds exactly `frames` numbered frames, 0 onwards, in order.
void expectNumberedFramesFromZero(const fs::path& path, std::size_t frames) {
    const auto contents = readFile(path);
    ASSERT_TRUE(contents);
    const auto numbers = frameNumbers(*contents);
    ASSERT_EQ(numbers.size(), frames);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], std::int32_t(i));
}

RecordingHooks createFailsWith(std::int32_t status) {
    RecordingHooks hooks;
    hooks.failCreate = status;
    return hooks;
}
RecordingHooks formatFailsWith(std::int32_t status) {
    RecordingHooks hooks;
    hooks.failFormat = status;
    return hooks;
}
// Brings the size limit within reach of a few blocks, where the real one would take gigabytes of
// audio.
RecordingHooks limitedTo(std::uint64_t frames) {
    RecordingHooks hooks;
    hooks.maxFrames = frames;
    return hooks;
}
// The action may block or sleep. Tests rely on it holding up the writer thread alone, while
// writeAsync goes on returning to the feeding thread.
RecordingHooks beforeEachDiskWrite(std::function<void()> action) {
    RecordingHooks hooks;
    hooks.beforeDiskWrite = std::move(action);
    return hooks;
}

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name together keep test processes running at the same time out of
        // each other's folders.
        m_dir = fs::temp_directory_path() /
                ("halvora-recording-" + std::to_string(::getpid()) + "-" + info->name());
        // Clears what a run that ended without TearDown may have left under the same name.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path file(const std::string& name) const { return m_dir / name; }

    fs::path m_dir;
};

} // namespace

TEST_F(RecordingTest, WritesStereo24BitWavAtTheTapRateWithTheInputSamples) {
    // Blocks of uneven sizes, as I/O cycles deliver them.
    const std::uint32_t blockSizes[] = {512, 1, 480, 1023, 4096, 7, 8192};
    // Both rounds use the same file name, so the second one also replaces the first one's
    // recording.
    for (const double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        const fs::path path = file("tone.wav");
        std::vector<float> input;
        {
            Recording recording(path, rate);
            EXPECT_EQ(recording.url(), path);
            EXPECT_FALSE(recording.finished());
            // Counts on across blocks, so the tone and the sweep continue smoothly over every
            // block boundary.
            std::size_t frame = 0;
            for (const std::uint32_t size : blockSizes) {
                std::vector<float> block;
                for (std::uint32_t i = 0; i < size; ++i, ++frame) {
                    const double t = double(frame) / rate;
                    // Left: a 1 kHz tone at 0.5; right: a sweep over the whole range, both ends.
                    block.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t)));
                    // Frame 0 gives -1.0, frame 2000 gives 0.0 and frame 4000 gives +1.0, then the
                    // sweep starts over.
                    block.push_back(static_cast<float>(-1.0 + 2.0 * double(frame % 4001) / 4000.0));
                }
                // The blocks add up to 14311 frames, far below the two seconds the ring has to
                // hold, so nothing may be dropped even if the writer has not run yet.
                recording.writeAsync(block.data(), size);
                input.insert(input.end(), block.begin(), block.end());
            }
            // close() has to drain the ring before it returns; the counts below and the file are
            // only complete after that.
            recording.close();
            EXPECT_TRUE(recording.finished());
            EXPECT_EQ(recording.droppedFrames(), 0u);
            EXPECT_EQ(recording.writtenFrames(), input.size() / 2);
        }
        const auto contents = readFile(path);
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        EXPECT_EQ(contents->info.samplerate, static_cast<int>(rate));
        EXPECT_EQ(contents->info.channels, 2);
        ASSERT_EQ(contents->samples.size(), input.size());
        // One step of tolerance is needed at the top of the sweep, where +1.0 is stored as
        // 8388607/8388608, exactly one step lower.
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_NEAR(contents->samples[i] * kLsb, input[i], kLsb) << "sample " << i;
    }
}

TEST_F(RecordingTest, ClipsOutOfRangeSamplesAndSilencesNaN) {
    struct Case {
        const char* what;
        float in;
        std::int32_t expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Each case becomes one frame with the same value on both channels. Half scale is 0.5 *
    // 8388608 = 4194304, and one step below zero must come back as -1 rather than be rounded away
    // to 0.
    const Case cases[] = {
        {"boosted above full scale", 1.5f, kMaxSample},
        {"far below full scale", -3.0f, kMinSample},
        {"positive full scale", 1.0f, kMaxSample},
        {"negative full scale", -1.0f, kMinSample},
        {"+inf", inf, kMaxSample},
        {"-inf", -inf, kMinSample},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
        {"half scale", 0.5f, 4194304},
        {"one step below zero", static_cast<float>(-kLsb), -1},
    };
    std::vector<float> block;
    for (const Case& c : cases)
        block.insert(block.end(), {c.in, c.in});
    const fs::path path = file("clip.wav");
    {
        Recording recording(path, 48000);
        recording.writeAsync(block.data(), static_cast<std::uint32_t>(std::size(cases)));
        recording.close();
    }
    const auto contents = readFile(path);
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->samples.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(contents->samples[2 * i], cases[i].expected);
        EXPECT_EQ(contents->samples[2 * i + 1], cases[i].expected);
    }
}

TEST_F(RecordingTest, ReplacesAnExistingFile) {
    const fs::path path = file("again.wav");
    // The old content is much longer than the new: 100 frames take only 600 bytes of audio, so
    // this covers a file that has to shrink.
    std::ofstream(path) << std::string(100000, 'x');
    {
        Recording recording(path, 48000);
        std::vector<float> block(2 * 100, 0.25f);
        recording.writeAsync(block.data(), 100);
        recording.close();
    }
    const auto contents = readFile(path);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->info.frames, 100);
}

TEST_F(RecordingTest, StartedAtIsTheMomentOfCreation) {
    // Taking the time on both sides of the constructor pins startedAt() between two readings
    // without assuming how long the set-up takes.
    const auto before = std::chrono::system_clock::now();
    Recording recording(file("when.wav"), 48000);
    const auto after = std::chrono::system_clock::now();
    EXPECT_LE(before, recording.startedAt());
    EXPECT_LE(recording.startedAt(), after);
}

TEST_F(RecordingTest, ClosesOnceAndIgnoresLaterWrites) {
    const fs::path path = file("once.wav");
    // Taken before the recording exists, so the checks below see only what the recording itself
    // opens and closes.
    const auto descriptorsBefore = openDescriptors();
    const std::string marker = "left alone after the first close";
    {
        Recording recording(path, 48000);
        EXPECT_EQ(openDescriptors(), descriptorsBefore + 1);
        EXPECT_EQ(writerThreads(), 1u);
        std::vector<float> block(2 * 256, 0.125f);
        recording.writeAsync(block.data(), 256);
        recording.close();
        EXPECT_TRUE(recording.finished());
        // Checked right after close() and before the destructor, so it is close() that must
        // release the descriptor and end the thread.
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
        EXPECT_EQ(writerThreads(), 0u);

        const auto contents = readFile(path);
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->info.frames, 256);

        // Neither a late write, a second close nor the destructor may touch the file again.
        std::ofstream(path, std::ios::trunc) << marker;
        recording.writeAsync(block.data(), 256);
        // A write after close() is not lost silently: all 256 frames count as dropped.
        EXPECT_EQ(recording.droppedFrames(), 256u);
        recording.close();
        EXPECT_TRUE(recording.finished());
    }
    std::string after;
    // Read after the scope has ended, so the destructor is covered too. The marker has no line
    // break, so one getline returns all of it.
    std::getline(std::ifstream(path), after);
    EXPECT_EQ(after, marker);
}

TEST_F(RecordingTest, DestroyingAnOpenRecordingFinishesTheFile) {
    const fs::path path = file("forgotten.wav");
    const auto descriptorsBefore = openDescriptors();
    {
        Recording recording(path, 44100);
        EXPECT_EQ(writerThreads(), 1u);
        std::vector<float> block(2 * 1000, -0.5f);
        // No close() follows on purpose. The destructor must drain these 1000 frames, finish the
        // header and join the writer.
        recording.writeAsync(block.data(), 1000);
    }
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    EXPECT_EQ(writerThreads(), 0u);
    const auto contents = readFile(path);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->info.frames, 1000);
}

TEST_F(RecordingTest, SetUpFailuresNameTheStepAndLeaveNothingOpen) {
    fs::create_directories(file("a-folder"));
    // One way for the constructor to fail, with the step and status the TapError must carry, and
    // whether something exists at the path afterwards.
    struct Case {
        const char* what;
        fs::path path;
        double rate;
        RecordingHooks hooks;
        std::string step;
        std::optional<std::int32_t> status; // absent: any non-zero status
        bool fileLeft;
    };
    // fileLeft shows how far the set-up got: an injected create failure leaves no file, while a
    // format failure comes after the file was made. For the folder case it is the folder itself
    // that must still be there.
    const Case cases[] = {
        {"injected create failure", file("c.wav"), 48000, createFailsWith(-50), "Create recording file", -50,
         false},
        {"injected format failure", file("f.wav"), 48000, formatFailsWith(1718449215), "Set recording format",
         1718449215, true},
        {"missing folder",
         file("no-such-folder") / "x.wav",
         48000,
         {},
         "Create recording file",
         ENOENT,
         false},
        {"path is a folder", file("a-folder"), 48000, {}, "Create recording file", EISDIR, true},
        {"rate of zero", file("z.wav"), 0, {}, "Create recording file", std::nullopt, true},
        {"rate not a number", file("n.wav"), std::nan(""), {}, "Create recording file", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto descriptorsBefore = openDescriptors();
        try {
            // When a constructor throws, the object's destructor does not run, so the constructor
            // has to release the descriptor and any thread itself. The counts after the catch
            // check that.
            Recording recording(c.path, c.rate, c.hooks);
            ADD_FAILURE() << "no error";
        } catch (const TapError& e) {
            EXPECT_EQ(e.step, c.step);
            if (c.status)
                EXPECT_EQ(e.status, *c.status);
            else
                EXPECT_NE(e.status, 0);
        }
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
        EXPECT_EQ(writerThreads(), 0u);
        EXPECT_EQ(fs::exists(c.path), c.fileLeft);
    }
}

TEST_F(RecordingTest, RingHoldsAtLeastTwoSecondsAndNeverLessThanAt48kHz) {
    for (const double rate : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        Recording recording(file("ring.wav"), rate);
        // At 8000 Hz the floor of 48 kHz applies and asks for 96000 frames; at 192000 Hz the rate
        // decides and asks for 384000.
        EXPECT_GE(double(recording.ringCapacityFrames()), 2.0 * std::max(rate, 48000.0));
    }
}

// A WAV file's sizes are 32-bit: at the limit the file stays valid and the rest is counted.
TEST_F(RecordingTest, StopsAtTheFileSizeLimitAndCountsTheRest) {
    const fs::path path = file("full.wav");
    {
        Recording recording(path, 48000, limitedTo(1000));
        std::vector<float> block;
        // With a limit of 1000, the first block goes in whole, the second gives 400 frames and
        // loses 200, and the third loses all 600, which makes the 800 dropped.
        for (std::uint32_t first : {0u, 600u, 1200u}) {
            block.clear();
            appendNumberedFrames(block, first, 600);
            recording.writeAsync(block.data(), 600);
        }
        recording.close();
        EXPECT_EQ(recording.writtenFrames(), 1000u);
        EXPECT_EQ(recording.droppedFrames(), 800u);
        EXPECT_EQ(recording.writeError(), EFBIG) << "the owner must learn that the writing ended";
    }
    expectNumberedFramesFromZero(path, 1000);
}

// The disk fills up in the middle of a frame: the writing ends with the system's reason, what
// comes later is counted as dropped, and the header declares exactly the whole frames on disk.
TEST_F(RecordingTest, DiskThatRefusesAWriteLeavesAFileOfWholeFrames) {
    const fs::path path = file("full-disk.wav");
    constexpr std::uint32_t kFed = 6000;
    // A stereo frame of 24-bit samples takes 6 bytes, so the 4 extra bytes cut frame 1000 short.
    constexpr std::uint64_t kRoom = 1000 * 6 + 4; // past the header: 1000 frames and two thirds
    std::uint64_t headerBytes = 0;
    {
        Recording recording(path, 48000);
        // The header is already on disk once the constructor returns, so the size at this point is
        // the header alone.
        headerBytes = fs::file_size(path);
        halvora::testing::FileSizeLimit full(static_cast<rlim_t>(headerBytes + kRoom));
        ASSERT_TRUE(full.active());
        std::vector<float> block;
        for (std::uint32_t first = 0; first < kFed; first += 500) {
            block.clear();
            appendNumberedFrames(block, first, 500);
            recording.writeAsync(block.data(), 500);
        }
        // Gives the writer time to run into the limit while the recording is still open. If the
        // deadline passes first, the check on writeError() below decides.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (recording.writeError() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        recording.close();
        EXPECT_EQ(recording.writeError(), EFBIG);
        EXPECT_EQ(recording.writtenFrames(), 1000u);
        // The 5000 frames that did not fit must all be counted, including the one that was only
        // partly written.
        EXPECT_EQ(recording.writtenFrames() + recording.droppedFrames(), kFed);
    }
    EXPECT_EQ(fs::file_size(path), headerBytes + 1000 * 6) << "the torn last frame must be cut off";
    const auto lengths = declaredLengths(path);
    ASSERT_TRUE(lengths);
    EXPECT_EQ(lengths->data, 1000u * 6u);
    // The RIFF length leaves out its own id and length field, 8 bytes together.
    EXPECT_EQ(lengths->riff, fs::file_size(path) - 8);
    expectNumberedFramesFromZero(path, 1000);
}

TEST_F(RecordingTest, FileIsReadableUpToTheLastWriteWhileStillOpen) {
    const fs::path path = file("live.wav");
    Recording recording(path, 48000);
    std::vector<float> block;
    appendNumberedFrames(block, 0, 3000);
    recording.writeAsync(block.data(), 3000);
    // The header is inspected as soon as this returns, so writtenFrames() may only advance once
    // the header covers those frames.
    ASSERT_TRUE(waitForWritten(recording, 3000));

    // What a reader finds if the program dies now.
    const auto lengths = declaredLengths(path);
    ASSERT_TRUE(lengths);
    EXPECT_EQ(lengths->data, 3000u * 6u);
    EXPECT_EQ(lengths->riff, fs::file_size(path) - 8);
    const auto contents = readFile(path);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->info.frames, 3000);
    const auto numbers = frameNumbers(*contents);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], std::int32_t(i));
    recording.close();
}

// The writer is held before it takes anything out of the ring: exactly as many whole blocks as
// the ring can hold get in, every later block is dropped and counted, and once the writer runs
// again the file holds precisely the accepted blocks followed by what came after, in order.
TEST_F(RecordingTest, StoppedWriterDropsWholeBlocksAndCountsThem) {
    constexpr std::uint32_t kBlock = 512;
    std::promise<void> release;
    // The hook is stored in a std::function, which needs a copyable callable. A plain std::future
    // can only be moved, a shared one can be copied.
    std::shared_future<void> released = release.get_future().share();
    const fs::path path = file("held.wav");
    Recording recording(path, 48000, beforeEachDiskWrite([released] { released.wait(); }));

    // Rounds down, because a block that fits only partly is refused whole. A ring of 96000 frames
    // would take 187 blocks and leave 256 frames unused.
    const std::size_t fitting = recording.ringCapacityFrames() / kBlock;
    const std::size_t fed = fitting + 40;
    std::vector<float> block;
    for (std::uint32_t b = 0; b < fed; ++b) {
        block.clear();
        appendNumberedFrames(block, b * kBlock, kBlock);
        recording.writeAsync(block.data(), kBlock);
    }
    // Exact, not a lower bound: the writer has taken nothing out, so precisely the 40 surplus
    // blocks, 20480 frames, were refused.
    EXPECT_EQ(recording.droppedFrames(), (fed - fitting) * kBlock);
    EXPECT_EQ(recording.writtenFrames(), 0u);

    release.set_value();
    // Waits until the ring has been emptied; otherwise the next block could be refused as well.
    ASSERT_TRUE(waitForWritten(recording, fitting * kBlock));
    // Starts well past the last number fed, so this block cannot be mistaken for one of the
    // dropped ones.
    const std::uint32_t after = static_cast<std::uint32_t>(fed + 5) * kBlock;
    block.clear();
    appendNumberedFrames(block, after, kBlock);
    recording.writeAsync(block.data(), kBlock);
    recording.close();

    std::vector<std::int32_t> expected;
    for (std::uint32_t n = 0; n < fitting * kBlock; ++n)
        expected.push_back(std::int32_t(n));
    for (std::uint32_t n = after; n < after + kBlock; ++n)
        expected.push_back(std::int32_t(n));
    const auto contents = readFile(path);
    ASSERT_TRUE(contents);
    EXPECT_EQ(frameNumbers(*contents), expected);
    // Every frame fed is either written or dropped; the extra 1 is the block sent after the
    // release.
    EXPECT_EQ(recording.writtenFrames() + recording.droppedFrames(), (fed + 1) * kBlock);
}

// A disk far slower than the audio: the audio thread keeps its pace, each writeAsync returns in a
// small fraction of an I/O cycle, frames are dropped and counted, and the file still holds whole
// blocks in order, exactly the ones that were not dropped.
TEST_F(RecordingTest, SlowDiskNeverHoldsUpTheAudioThread) {
    constexpr std::uint32_t kBlock = 512;
    constexpr std::uint32_t kBlocks = 500;
    constexpr auto kCycle = 1ms;      // ten times faster than 512 frames at 48 kHz
    constexpr auto kDiskDelay = 40ms; // per chunk of at most a few thousand frames
    const fs::path path = file("slow.wav");
    Recording recording(path, 48000,
                        beforeEachDiskWrite([kDiskDelay] { std::this_thread::sleep_for(kDiskDelay); }));

    // Written by the audio thread and read only after join(), so it needs no lock.
    std::chrono::steady_clock::duration slowest{};
    std::thread audio([&] {
        std::vector<float> block;
        block.reserve(2 * kBlock);
        auto next = std::chrono::steady_clock::now();
        // The feed lasts about half a second, which leaves the writer time for some twelve delayed
        // writes. That is far behind the 256000 frames fed, so the ring must overflow.
        for (std::uint32_t b = 0; b < kBlocks; ++b) {
            block.clear();
            appendNumberedFrames(block, b * kBlock, kBlock);
            const auto start = std::chrono::steady_clock::now();
            recording.writeAsync(block.data(), kBlock);
            slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
            next += kCycle;
            // Sleeping until an absolute time keeps a late wake-up from shifting all later cycles.
            std::this_thread::sleep_until(next);
        }
    });
    audio.join();
    recording.close();

    // Loose on purpose: a writeAsync that waited for the disk would take the 40 ms delay.
    EXPECT_LT(slowest, 10ms) << "the I/O cycle at 48 kHz and 512 frames is about 10.7 ms";
    EXPECT_GT(recording.droppedFrames(), 0u);
    // A remainder would mean that part of a block was dropped.
    EXPECT_EQ(recording.droppedFrames() % kBlock, 0u);
    EXPECT_EQ(recording.writtenFrames() + recording.droppedFrames(), std::uint64_t{kBlocks} * kBlock);

    const auto contents = readFile(path);
    ASSERT_TRUE(contents);
    const auto numbers = frameNumbers(*contents);
    ASSERT_EQ(numbers.size(), recording.writtenFrames());
    ASSERT_FALSE(numbers.empty());
    // The loop below reads a full block from each start, so a partial one at the end would take it
    // past the vector.
    ASSERT_EQ(numbers.size() % kBlock, 0u);
    // Checks each kept block on its own: it starts at a multiple of 512, lies after the one before
    // and counts up without a gap. If blocks 1 and 2 were dropped, 511 is followed by 1536, which
    // is accepted.
    for (std::size_t i = 0; i < numbers.size(); i += kBlock) {
        ASSERT_EQ(numbers[i] % std::int32_t(kBlock), 0) << "a kept run starts mid-block at " << i;
        if (i > 0) {
            ASSERT_GT(numbers[i], numbers[i - 1]) << "blocks out of order at " << i;
        }
        for (std::size_t k = 1; k < kBlock; ++k)
            ASSERT_EQ(numbers[i + k], numbers[i] + std::int32_t(k)) << "block broken at " << i + k;
    }
}
