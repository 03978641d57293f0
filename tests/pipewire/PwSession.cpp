/*
 * Starts a private PipeWire session through a script, runs programs against it and measures what
 * its sinks play. The script prints NAME=value lines that are put into this process's environment,
 * and programs spawned later inherit them, so a Session has to be up before anything is played or
 * recorded. Short commands go through a helper that collects their output, long-running ones
 * through a handle that stops and reaps them. Recordings pass through WAV files in a scratch
 * folder, which are read back once the recorder has ended.
 */
#include "PwSession.h"

#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halvora::pwtest {

namespace {

// Put before the output of a program that ended badly, so one string carries both result and
// failure. The literal is split because a hex escape swallows every hex digit after it, and the
// "fa" of "failed" would be taken into it.
const std::string kFailed = "\x01"
                            "failed:";
const std::string kSessionScript = std::string(HALVORA_SOURCE_DIR) + "/scripts/pw-session";

// An unset PATH is treated as an empty one, which finds nothing. Empty entries are skipped.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// The pointers refer to the caller's strings, so `argv` must outlive the result and stay
// unchanged. The closing null is the end mark that the spawn call needs.
std::vector<char*> argvOf(const std::vector<std::string>& argv) {
    std::vector<char*> result;
    for (const auto& arg : argv)
        result.push_back(const_cast<char*>(arg.c_str()));
    result.push_back(nullptr);
    return result;
}

} // namespace

std::string scratchPath(const std::string& stem) {
    struct Folder {
        std::string path;
        Folder() {
            // An array and not a pointer to a literal, because mkdtemp writes the chosen name into
            // it.
            char pattern[] = "/tmp/halvora-pwtest.XXXXXX";
            if (mkdtemp(pattern) != nullptr) path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    };
    // Made on the first call and destroyed at normal program exit, which is when the folder is
    // removed.
    static Folder folder;
    static int counter = 0;
    // The counter keeps equal stems apart: two calls with "tone.wav" as the first ones give
    // "1-tone.wav" and "2-tone.wav".
    return folder.path + "/" + std::to_string(++counter) + "-" + stem;
}

bool installed(const std::string& program) {
    return onPath(program);
}

std::string missingTools() {
    std::string missing;
    for (const char* tool : {"pipewire", "wireplumber", "pw-cat", "pw-metadata", "dbus-daemon"})
        if (!onPath(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    return missing;
}

std::string capture(const std::vector<std::string>& argv) {
    int fds[2];
    // Close-on-exec, so that only the dup2'd copy reaches the child and nothing the child starts
    // keeps the pipe open after it ends.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    auto args = argvOf(argv);
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before reading starts. While it is open, read would never
    // report the end of the output and the loop would hang.
    close(fds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        // Reads to the end before waiting: a child with more output than the pipe holds blocks
        // until someone reads, so waiting first could deadlock.
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            output.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output = kFailed + output;
    }
    close(fds[0]);
    return output;
}

Session::Session() {
    if (std::string missing = missingTools(); !missing.empty()) {
        m_error = "not installed: " + missing;
        return;
    }
    char pattern[] = "/tmp/halvora-pw.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        m_error = "mkdtemp failed";
        return;
    }
    // Set before the script runs, so that the destructor also calls "stop" on a session whose
    // start failed.
    m_dir = pattern;
    std::string output = capture({kSessionScript, "start", m_dir, "--owner", std::to_string(getpid())});
    if (output.rfind(kFailed, 0) == 0) {
        m_error = "scripts/pw-session start failed";
        return;
    }
    std::stringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first '=', so a value may contain more of them: "A=b=c" sets A to "b=c".
        // Lines without one are ignored.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Changes the environment of the whole test process, replacing values already there. Both
        // spawn paths pass `environ` on, which is how the tools find this session.
        setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    m_ok = std::getenv("XDG_RUNTIME_DIR") != nullptr;
}

Session::~Session() {
    // Empty when the constructor gave up before making a folder; there is nothing to stop then.
    if (!m_dir.empty()) capture({kSessionScript, "stop", m_dir});
}

bool Session::hasPulseServer() const {
    return access((m_dir + "/runtime/pulse/native").c_str(), F_OK) == 0;
}

// The file holds pairs of name and pid separated by whitespace. If it cannot be opened, the loop
// does not run and the result is empty.
std::optional<pid_t> Session::pidOf(const std::string& program) const {
    std::ifstream pids(m_dir + "/pids");
    std::string name;
    pid_t pid = -1;
    while (pids >> name >> pid)
        if (name == program) return pid;
    return std::nullopt;
}

bool Session::restart(const std::string& program) {
    return capture({kSessionScript, "restart", m_dir, program}).rfind(kFailed, 0) != 0;
}

Child::Child(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto args = argvOf(argv);
    // On failure the pid is set back to -1, the mark for no process: stop then returns -1 without
    // signalling, and waitExit returns true at once.
    if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Child::Child(Child&& other) noexcept
    : m_pid(other.m_pid) {
    // Without this the moved-from object's destructor would end the process that the new owner
    // holds. Such moves happen when the vector of recorders grows.
    other.m_pid = -1;
}

Child::~Child() {
    if (m_pid > 0) stop(SIGTERM);
}

// Gives the process about two seconds to react, 100 polls of 20 ms, then kills it. The pid is
// cleared once reaped, since the system may hand the number to another process and a later signal
// would hit that one.
int Child::stop(int signal) {
    if (m_pid <= 0) return -1;
    kill(m_pid, signal);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return status;
}

// A process that has already been reaped or was never started counts as ended. On a timeout it is
// left running and still owned by this object.
bool Child::waitExit(std::chrono::milliseconds timeout) {
    if (m_pid < 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) != m_pid) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
    return true;
}

void writeTone(const std::string& path, double frequency, double amplitude, double seconds, int rate,
               SampleFormat format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (format == SampleFormat::pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return;
    // The whole tone is built in memory: 30 seconds at 48000 Hz are 1,440,000 frames, or 2,880,000
    // floats for two channels.
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        auto value =
            static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
        samples[2 * i] = samples[2 * i + 1] = value;
    }
    // Counts frames, not single samples. libsndfile converts the floats when the file is 16-bit.
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

Child play(const std::string& file, const std::string& properties, const std::string& target) {
    std::vector<std::string> argv = {"pw-cat", "-p"};
    if (!properties.empty()) argv.insert(argv.end(), {"-P", properties});
    if (!target.empty()) argv.insert(argv.end(), {"--target", target});
    argv.push_back(file);
    return Child(argv);
}

namespace {

// Returns zeros when the file cannot be opened. Otherwise the file is deleted after reading, so a
// path can be analysed only once.
Measurement analyse(const std::string& path, double settle) {
    Measurement m;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return m;
    std::vector<float> samples(static_cast<std::size_t>(info.frames) *
                               static_cast<std::size_t>(info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    std::remove(path.c_str());
    // Rounded to whole frames before multiplying by the channels, so it starts on a frame
    // boundary: 0.2 s at 48000 Hz stereo is 9600 frames, or 19200 samples. A recording shorter
    // than that leaves count at 0, and peak and rms stay 0.
    const auto skip =
        static_cast<std::size_t>(settle * info.samplerate) * static_cast<std::size_t>(info.channels);
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = skip; i < samples.size(); ++i) {
        double v = std::fabs(samples[i]);
        m.peak = std::max(m.peak, v);
        sum += v * v;
        ++count;
    }
    m.frames = count / static_cast<std::size_t>(std::max(1, info.channels));
    m.rms = count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
    return m;
}

} // namespace

std::vector<Measurement> measureSinks(const std::vector<std::string>& sinks, double seconds, double settle) {
    std::vector<std::string> paths;
    std::vector<Child> recorders;
    for (const auto& sink : sinks) {
        paths.push_back(scratchPath(sink + ".wav"));
        recorders.emplace_back(std::vector<std::string>{"pw-cat", "-r", "--target", sink, "-P",
                                                        "{ stream.capture.sink = true }", "--format", "f32",
                                                        "--rate", "48000", "--channels", "2", paths.back()});
    }
    // All recorders are already started, so one wait covers every sink. The settle time is added
    // because analyse cuts it off again.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds + settle));
    for (auto& recorder : recorders)
        recorder.stop(SIGINT);
    std::vector<Measurement> result;
    for (const auto& path : paths)
        result.push_back(analyse(path, settle));
    return result;
}

Recording::Recording(const std::string& sink)
    : m_path(scratchPath(sink + ".wav")) {
    m_recorder.emplace(std::vector<std::string>{"pw-cat", "-r", "--target", sink, "-P", "{ stream.capture.sink = true }",
                                                "--format", "f32", "--rate", "48000", "--channels", "2", m_path});
}

std::vector<float> Recording::stop() {
    // A second call finds no recorder and returns nothing.
    if (!m_recorder) return {};
    m_recorder->stop(SIGINT);
    m_recorder.reset();
    std::vector<float> samples;
    SF_INFO info{};
    if (SNDFILE* file = sf_open(m_path.c_str(), SFM_READ, &info); file != nullptr) {
        samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
        sf_readf_float(file, samples.data(), info.frames);
        sf_close(file);
    }
    std::remove(m_path.c_str());
    return samples;
}

// The step comes before the check, so a condition fed by it is seen in the same round. The
// deadline is tested last, so even a zero timeout checks the condition once.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const std::function<void()>& step) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (step) step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

StreamMemory streamMemory(const std::string& sessionDir) {
    StreamMemory memory;
    memory.lines = capture({"wireplumber", "--version"}).find("libwireplumber 0.4") != std::string::npos;
    memory.file = sessionDir + "/home/.local/state/wireplumber/" + (memory.lines ? "restore-stream" : "stream-properties");
    return memory;
}

std::string StreamMemory::text(const std::string& key, const std::string& target) const {
    return lines ? "[restore-stream]\n" + key + ":target=" + target + "\n"
                 : "[stream-properties]\n" + key + "={\"target\":\"" + target + "\"}\n";
}

// The 0.4 form must match the whole line. The 0.5 form needs the key at the start and the target
// anywhere after: K={"a":1,"target":"usb"} remembers "usb" for K. The "={" keeps a longer key that
// begins with K from matching.
bool StreamMemory::remembers(const std::string& line, const std::string& key, const std::string& target) const {
    if (lines) return line == key + ":target=" + target;
    return line.rfind(key + "={", 0) == 0 && line.find("\"target\":\"" + target + "\"") != std::string::npos;
}

} // namespace halvora::pwtest
