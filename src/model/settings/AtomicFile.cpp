#include "model/settings/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace halvora::settings {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::string temporaryPrefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".tmp-";
}

/// A name no other writer uses: hidden, beside the target, with this process's id and a
/// per-process counter; a random part guards against a reused id of a crashed writer.
std::filesystem::path temporaryName(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::minstd_rand random{std::random_device{}()};
    std::string name = temporaryPrefix(target) + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1)) + "-" + std::to_string(random());
    return target.parent_path() / name;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    /// Closes now; returns the error of close(2), which can report a failed delayed write.
    std::error_code close() {
        if (m_fd < 0) return {};
        const int result = ::close(m_fd);
        m_fd = -1;
        return result == 0 ? std::error_code{} : lastError();
    }

private:
    int m_fd;
};

/// A settings file kept elsewhere and linked here (dotfile managers do this) stays linked: the
/// file the link points to is the one replaced, in its own folder.
std::filesystem::path replacedFile(const std::filesystem::path& path) {
    if (std::error_code ignored; std::filesystem::is_symlink(path, ignored)) {
        std::filesystem::path resolved = std::filesystem::canonical(path, ignored);
        if (!ignored) return resolved;
    }
    return path;
}

} // namespace

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                    const WriteFaults& faults) {
    const std::filesystem::path target = replacedFile(path);

    const auto crashes = [&](WriteStage stage) { return faults.crashBefore == stage; };
    const auto injected = [&](WriteStage stage) { return faults.failAt == stage; };

    // A new file is the user's alone: settings name the applications and folders the user uses.
    mode_t mode = 0600;
    if (struct stat existing{}; ::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

    if (crashes(WriteStage::createTemporary)) return std::make_error_code(std::errc::interrupted);
    if (injected(WriteStage::createTemporary)) return faults.failure;
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = temporaryName(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) break;
        if (errno != EEXIST) return lastError();
    }
    if (fd < 0) return std::make_error_code(std::errc::file_exists);
    Descriptor file(fd);

    const auto abandon = [&](std::error_code error) {
        file.close();
        ::unlink(temporary.c_str());
        return error;
    };

    if (crashes(WriteStage::write)) return std::make_error_code(std::errc::interrupted);
    if (injected(WriteStage::write)) {
        // Half the bytes, then the failure: what a full disk does.
        (void)!::write(file.get(), bytes.data(), bytes.size() / 2);
        return abandon(faults.failure);
    }
    const char* data = bytes.data();
    std::size_t remaining = bytes.size();
    while (remaining > 0) {
        const ssize_t written = ::write(file.get(), data, remaining);
        if (written < 0) {
            if (errno == EINTR) continue;
            return abandon(lastError());
        }
        data += written;
        remaining -= static_cast<std::size_t>(written);
    }

    if (crashes(WriteStage::flush)) return std::make_error_code(std::errc::interrupted);
    if (injected(WriteStage::flush)) return abandon(faults.failure);
    if (::fsync(file.get()) != 0) return abandon(lastError());
    if (std::error_code closed = file.close()) return abandon(closed);

    if (crashes(WriteStage::rename)) return std::make_error_code(std::errc::interrupted);
    if (injected(WriteStage::rename)) return abandon(faults.failure);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(lastError());

    // The new file is in place. Flushing the folder makes the rename durable; a failure here
    // changes nothing a reader can see, so it is not reported as a failed save.
    if (crashes(WriteStage::flushFolder)) return std::make_error_code(std::errc::interrupted);
    if (!injected(WriteStage::flushFolder)) {
        std::filesystem::path folder = target.parent_path();
        if (folder.empty()) folder = ".";
        Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.get() >= 0) ::fsync(directory.get());
    }
    return {};
}

std::size_t removeAbandonedTemporaries(const std::filesystem::path& path) {
    const std::filesystem::path target = replacedFile(path);
    const std::string prefix = temporaryPrefix(target);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        // The writer's process id follows the prefix (see temporaryName()).
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        pid_t pid = 0;
        const auto [digitsEnd, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        if (parsed != std::errc{} || digitsEnd == rest.data() || digitsEnd == rest.data() + rest.size() ||
            *digitsEnd != '-' || pid <= 0)
            continue;
        const bool running = ::kill(pid, 0) == 0 || errno == EPERM;
        if (running) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

} // namespace halvora::settings
