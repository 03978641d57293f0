/*
 * Tests the log at three levels: the line formatter, the EngineLogWriter that appends lines to a
 * file and copies them to a sink, and the program-wide engineLog functions. Lines are queued, so a
 * test calls waitIdle() or destroys the writer before it reads a file or a sink. Most tests use a
 * fixed clock and compare whole lines; those on the real clock go through parseLine() or compare
 * only the end of the text.
 */
#include "log/EngineLog.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace halvora::log {
namespace {

using namespace std::chrono;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// sys_days counts in UTC, so the expected text does not depend on the machine's time zone.
const system_clock::time_point kExampleTime =
    sys_days{year{2026} / March / 14} + hours{9} + minutes{41} + seconds{7};

// Passed to a writer as its clock, so every line it writes carries the same known timestamp.
system_clock::time_point exampleClock() {
    return kExampleTime;
}

/// "2026-03-14T09:41:07Z": digits where the format has digits, its separators elsewhere.
bool isTimestamp(std::string_view text) {
    // Only the shape is checked, not the ranges: 9999-99-99T99:99:99Z would pass. The length is
    // compared first so that the loop can index both strings.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

/// A line of the file split into level and message; absent when it is not shaped like a line.
struct ParsedLine {
    // Keeps its padding, so an info line has "INFO " with the trailing space.
    std::string level;
    std::string message;
};

std::optional<ParsedLine> parseLine(std::string_view line) {
    // Characters 0 to 19 are the timestamp, 20 a space, 21 to 25 the level, 26 a space, and the
    // message starts at 27. A line of exactly 27 characters is valid and has an empty message. The
    // length test comes first because the others index into the line.
    if (line.size() < 27 || !isTimestamp(line.substr(0, 20)) || line[20] != ' ' || line[26] != ' ') {
        return std::nullopt;
    }
    std::string level(line.substr(21, 5));
    if (level != "INFO " && level != "ERROR") return std::nullopt;
    return ParsedLine{std::move(level), std::string(line.substr(27))};
}

struct FormatCase {
    const char* name;
    system_clock::time_point time;
    LogLevel level;
    std::string message;
    std::string expected;
};

TEST(EngineLogFormat, LinesHaveTimestampFiveCharacterLevelAndMessageUnchanged) {
    // INFO is padded to five characters and then followed by the separator, hence two spaces
    // before the message. Messages go in untouched, so one with a line break fills two lines of
    // the file. Time is cut, not rounded: 999 ms past 09:41:07 still prints 07.
    const std::vector<FormatCase> cases = {
        {"notice", kExampleTime, LogLevel::info, "started 1.0, permission: granted, output: none",
         "2026-03-14T09:41:07Z INFO  started 1.0, permission: granted, output: none\n"},
        {"error", kExampleTime, LogLevel::error, "tap failed com.apple.Music",
         "2026-03-14T09:41:07Z ERROR tap failed com.apple.Music\n"},
        {"line break kept", kExampleTime, LogLevel::info, "a\nb", "2026-03-14T09:41:07Z INFO  a\nb\n"},
        {"format characters kept", kExampleTime, LogLevel::info, "%s %n 100%",
         "2026-03-14T09:41:07Z INFO  %s %n 100%\n"},
        {"empty message", kExampleTime, LogLevel::info, "", "2026-03-14T09:41:07Z INFO  \n"},
        {"sub-second part dropped", kExampleTime + milliseconds{999}, LogLevel::info, "x",
         "2026-03-14T09:41:07Z INFO  x\n"},
        {"epoch", system_clock::time_point{}, LogLevel::error, "x", "1970-01-01T00:00:00Z ERROR x\n"},
        {"leap day, end of day", sys_days{year{2028} / February / 29} + hours{23} + minutes{59} + seconds{59},
         LogLevel::info, "x", "2028-02-29T23:59:59Z INFO  x\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatLogLine(c.time, c.level, c.message), c.expected) << c.name;
    }
}

// Records what a writer passes to its system sink. The mutex lets the sink be called on another
// thread than the one reading the entries. The function from sink() keeps a pointer to this
// object, so the object must outlive every writer that uses it; the tests declare it first.
class CapturingSink {
public:
    SystemLogSink sink() {
        return [this](LogLevel level, std::string_view message) {
            std::lock_guard lock(m_mutex);
            // The view is copied into a string, because it need not stay valid after the call.
            m_entries.emplace_back(level, std::string(message));
        };
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::pair<LogLevel, std::string>> entries() {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<LogLevel, std::string>> m_entries;
};

TEST(EngineLogFile, FirstLineCreatesFolderAndFile) {
    TempFolder temp;
    const auto folder = temp.path() / "config" / "Halvora";
    EngineLogWriter log(folder, discardSink, exampleClock);
    // Constructing a writer must leave the disk untouched; the folder appears with the first line.
    ASSERT_FALSE(std::filesystem::exists(folder));

    log.notice("started 1.0, permission: granted, output: none");
    log.waitIdle();

    EXPECT_EQ(log.fileURL(), folder / "engine.log");
    EXPECT_EQ(readFile(folder / "engine.log"),
              "2026-03-14T09:41:07Z INFO  started 1.0, permission: granted, output: none\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "engine.old.log"));
}

TEST(EngineLogFile, LinesAreAppendedToAnExistingFile) {
    TempFolder temp;
    writeFile(temp.path() / "engine.log", "earlier\n");
    EngineLogWriter log(temp.path(), discardSink, exampleClock);
    log.notice("one");
    log.error("two");
    log.waitIdle();
    EXPECT_EQ(readFile(log.fileURL()),
              "earlier\n2026-03-14T09:41:07Z INFO  one\n2026-03-14T09:41:07Z ERROR two\n");
}

struct RotationCase {
    std::uintmax_t existingSize;
    bool olderBackupPresent;
    bool rotates;
};

TEST(EngineLogFile, RotatesOnlyAFileLargerThanTheThreshold) {
    // The size that counts is the one before the new line is added. A file of exactly
    // kRotationThreshold bytes still takes the line, and one byte more moves it aside first.
    const std::vector<RotationCase> cases = {
        {0, false, false},
        {255999, false, false},
        {EngineLogWriter::kRotationThreshold, false, false},
        {EngineLogWriter::kRotationThreshold, true, false},
        {EngineLogWriter::kRotationThreshold + 1, false, true},
        {EngineLogWriter::kRotationThreshold + 1, true, true},
        {1000000, true, true},
    };
    // The whole content expected after a rotation, and the expected tail when there was none.
    const std::string line = "2026-03-14T09:41:07Z INFO  next\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "size " << c.existingSize << ", older backup " << c.olderBackupPresent);
        TempFolder temp;
        const std::string existing(c.existingSize, 'x');
        writeFile(temp.path() / "engine.log", existing);
        if (c.olderBackupPresent) writeFile(temp.path() / "engine.old.log", "older backup\n");

        EngineLogWriter log(temp.path(), discardSink, exampleClock);
        log.notice("next");
        log.waitIdle();

        if (c.rotates) {
            EXPECT_EQ(readFile(log.fileURL()), line);
            // Equality shows that the file was moved whole and that an older backup was replaced,
            // not appended to.
            EXPECT_EQ(readFile(log.oldFileURL()), existing);
        } else {
            EXPECT_EQ(readFile(log.fileURL()), existing + line);
            // Without a rotation, a backup exists only if this case put one there.
            EXPECT_EQ(std::filesystem::exists(log.oldFileURL()), c.olderBackupPresent);
        }
    }
}

TEST(EngineLogFile, TheLineThatCrossesTheLimitStaysAndTheNextStartsAFreshFile) {
    TempFolder temp;
    // Five bytes below the limit: the 35-byte line that follows ends 30 bytes above it. The size
    // is checked before writing, so that line stays with the old content and the next one triggers
    // the rotation.
    const std::string existing(EngineLogWriter::kRotationThreshold - 5, 'x');
    writeFile(temp.path() / "engine.log", existing);
    EngineLogWriter log(temp.path(), discardSink, exampleClock);

    log.notice("crosses");
    // Waiting here lets the file be checked between the two lines, before the second one moves it.
    log.waitIdle();
    const std::string crossing = "2026-03-14T09:41:07Z INFO  crosses\n";
    EXPECT_EQ(readFile(log.fileURL()), existing + crossing);

    log.notice("fresh");
    log.waitIdle();
    EXPECT_EQ(readFile(log.fileURL()), "2026-03-14T09:41:07Z INFO  fresh\n");
    EXPECT_EQ(readFile(log.oldFileURL()), existing + crossing);
}

TEST(EngineLogFile, FileErrorsAreIgnoredAndTheSystemCopyIsStillMade) {
    TempFolder temp;
    // A regular file where the folder should be: neither the folder nor the log can be created.
    writeFile(temp.path() / "blocked", "not a folder");
    // Declared outside the block so that it is still there when the writer is destroyed.
    CapturingSink capture;
    {
        EngineLogWriter log(temp.path() / "blocked", capture.sink(), exampleClock);
        log.notice("still logged");
        log.error("also logged");
        log.waitIdle();
    }
    // The blocking file must come through unchanged, neither replaced nor written to.
    EXPECT_EQ(readFile(temp.path() / "blocked"), "not a folder");
    const std::vector<std::pair<LogLevel, std::string>> expected = {{LogLevel::info, "still logged"},
                                                                    {LogLevel::error, "also logged"}};
    EXPECT_EQ(capture.entries(), expected);
}

TEST(EngineLogFile, DestructionWritesEveryQueuedLine) {
    TempFolder temp;
    constexpr int kLines = 200;
    {
        // There is no waitIdle() on purpose: leaving the block destroys the writer, which has to
        // write out everything still queued before it goes.
        EngineLogWriter log(temp.path(), discardSink, exampleClock);
        for (int i = 0; i < kLines; ++i)
            log.notice("line " + std::to_string(i));
    }
    std::istringstream in(readFile(temp.path() / "engine.log"));
    std::string line;
    int index = 0;
    // Comparing each line with its index catches lost or swapped lines in the middle, and the
    // final count catches a missing tail.
    while (std::getline(in, line)) {
        EXPECT_EQ(line, "2026-03-14T09:41:07Z INFO  line " + std::to_string(index));
        ++index;
    }
    EXPECT_EQ(index, kLines);
}

TEST(EngineLogConcurrency, LinesFromManyThreadsLandWholeAndInCallOrderPerThread) {
    TempFolder temp;
    constexpr int kThreads = 8;
    // Take care when raising this, the thread count or the padding: a second rotation would
    // replace the old file and lose the start of the sequence, and the index checks below would
    // fail.
    constexpr int kLinesPerThread = 400;
    CapturingSink capture;
    {
        // Without a clock argument the timestamps are real, so only their shape is checked below.
        EngineLogWriter log(temp.path(), capture.sink());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kLinesPerThread; ++i) {
                    const std::string message = "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                                " padding-to-make-partial-writes-visible";
                    // Ties the level to the index, so a line that got another line's level can be
                    // noticed: of the indices 0 to 399, the 58 multiples of 7 are errors.
                    if (i % 7 == 0) {
                        log.error(message);
                    } else {
                        log.notice(message);
                    }
                }
            });
        }
        // All threads are joined first, so every line is already queued when waitIdle() is called.
        for (auto& thread : threads)
            thread.join();
        log.waitIdle();
    }

    // The next index expected from each thread. Lines of different threads may mix freely, but
    // within one thread they must count up without gaps.
    std::vector<int> nextIndex(kThreads, 0);
    // About 290 kB in all: exactly one rotation happens on the way, so the old file holds the
    // beginning of the sequence.
    ASSERT_TRUE(std::filesystem::exists(temp.path() / "engine.old.log"));
    // The old file comes first, so the joined text is in the order it was written.
    std::istringstream in(readFile(temp.path() / "engine.old.log") + readFile(temp.path() / "engine.log"));
    const std::string suffix = " padding-to-make-partial-writes-visible";
    for (std::string line; std::getline(in, line);) {
        const auto parsed = parseLine(line);
        ASSERT_TRUE(parsed.has_value()) << "torn or foreign line: " << line;
        int thread = -1;
        int index = -1;
        char tail[64] = {};
        // The width 63 leaves room for the terminating zero in tail. The set keeps the leading
        // space, which is why suffix starts with one. A cut line or two run together would leave a
        // different tail.
        ASSERT_EQ(std::sscanf(parsed->message.c_str(), "thread %d line %d%63[^\n]", &thread, &index, tail), 3)
            << line;
        ASSERT_EQ(tail, suffix) << "torn line: " << line;
        // These must stay fatal and come before the index check, since thread is used as a
        // subscript there.
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, kThreads);
        EXPECT_EQ(index, nextIndex[thread]) << "thread " << thread << " out of order";
        EXPECT_EQ(parsed->level == "ERROR", index % 7 == 0) << line;
        // Set from the index just read, not counted up, so that one gap gives one failure instead
        // of one for each later line.
        nextIndex[thread] = index + 1;
    }
    // Catches lines missing at the end of a thread's run, which the order check cannot see.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(nextIndex[t], kLinesPerThread) << "thread " << t;
    EXPECT_EQ(capture.entries().size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
}

// Works on state shared by the whole process, so the order matters: configure, log, wait, and only
// then read. It ends by configuring the log again.
TEST(EngineLogShared, ConfigureRedirectsTheProgramLog) {
    TempFolder temp;
    CapturingSink capture;
    engineLog::configure(temp.path() / "Halvora", capture.sink());
    engineLog::notice("started");
    engineLog::error("failed");
    engineLog::waitIdle();

    EXPECT_EQ(engineLog::url(), temp.path() / "Halvora" / "engine.log");
    std::istringstream in(readFile(engineLog::url()));
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::string line; std::getline(in, line);) {
        const auto parsed = parseLine(line);
        ASSERT_TRUE(parsed.has_value()) << line;
        lines.emplace_back(parsed->level, parsed->message);
    }
    EXPECT_EQ(lines,
              (std::vector<std::pair<std::string, std::string>>{{"INFO ", "started"}, {"ERROR", "failed"}}));
    const std::vector<std::pair<LogLevel, std::string>> expected = {{LogLevel::info, "started"},
                                                                    {LogLevel::error, "failed"}};
    EXPECT_EQ(capture.entries(), expected);

    // Changing the sink must keep the file where it is. Both sinks are locals that the program log
    // would go on pointing to, so the configure() call at the end, which puts discardSink in their
    // place, has to stay.
    CapturingSink replacement;
    engineLog::setSystemLogSink(replacement.sink());
    engineLog::notice("after the sink changed");
    engineLog::waitIdle();
    EXPECT_EQ(engineLog::url(), temp.path() / "Halvora" / "engine.log");
    // The former sink gets nothing more once it has been replaced.
    EXPECT_EQ(capture.entries().size(), expected.size());
    EXPECT_EQ(replacement.entries(),
              (std::vector<std::pair<LogLevel, std::string>>{{LogLevel::info, "after the sink changed"}}));
    // Only the end is compared, as the program log was given no fixed clock.
    EXPECT_TRUE(readFile(engineLog::url()).ends_with(" INFO  after the sink changed\n"));

    // Leave the program log pointing somewhere harmless once this folder is gone.
    engineLog::configure(temp.path() / "gone", discardSink);
}

} // namespace
} // namespace halvora::log
