#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace halvora::settings {

/// The steps of an atomic replacement, in order.
enum class WriteStage { createTemporary, write, flush, rename, flushFolder };

/// Failure points for tests: a file system that refuses a step, or a process that dies.
struct WriteFaults {
    /// This stage fails with `failure` as the system call would; the normal clean-up runs.
    std::optional<WriteStage> failAt;
    std::error_code failure = std::make_error_code(std::errc::io_error);
    /// The process "dies" just before this stage: the call returns at once and nothing is
    /// cleaned up, leaving the disk as a crash would.
    std::optional<WriteStage> crashBefore;
};

/// Replaces `target` with `bytes` so that a reader sees either the old file whole or the new file
/// whole, never a mixture: the bytes go to a new temporary file in the same folder, which is
/// flushed to disk and renamed over the target; the folder is then flushed so the rename itself
/// survives a power cut. The folder must exist. An existing target keeps its permission bits; a
/// new one gets 0600 less the umask; a symbolic link stays a link and the file it points to is
/// replaced. On failure the temporary file is removed and the target is untouched.
std::error_code writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                    const WriteFaults& faults = {});

/// Removes the temporary files that writes to `target` left beside it when their process died
/// before the rename (killed, crashed, power cut); without this, every such death leaves one
/// more hidden file. Those of processes still running are kept, since their write may be under
/// way. Errors are ignored. Returns how many files were removed.
std::size_t removeAbandonedTemporaries(const std::filesystem::path& target);

} // namespace halvora::settings
