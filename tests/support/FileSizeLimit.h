#pragma once

#include <csignal>

#include <sys/resource.h>

namespace halvora::testing {

/// A full disk without privileges: while it lives, no file of this process grows beyond
/// `bytes` (RLIMIT_FSIZE); a write past it fails with EFBIG, as one on a full disk fails with
/// ENOSPC, and the signal that would end the process is ignored. Process-wide, so every thread's
/// writes meet it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_before;
        limited.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return m_active; }
    void lift() {
        if (!m_active) return;
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
        m_active = false;
    }

private:
    rlimit m_before{};
    void (*m_handler)(int) = SIG_DFL;
    bool m_active = false;
};

} // namespace halvora::testing
