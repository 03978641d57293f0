#pragma once

namespace halvora::testsupport {

// Linking this library into a test binary replaces the global allocation functions for the whole
// process with counting ones, so a test can show that a real-time path allocates nothing. Keep it
// to binaries of their own: every allocation of the process passes through it.

/// Allocations made through operator new by any thread since the process started.
long processAllocations() noexcept;

/// Allocations made through operator new by the calling thread.
long threadAllocations() noexcept;

/// Allocations the calling thread makes while `work` runs.
template <typename Work>
long threadAllocationsDuring(Work&& work)
{
    const long before = threadAllocations();
    work();
    return threadAllocations() - before;
}

/// Allocations any thread makes while `work` runs.
template <typename Work>
long processAllocationsDuring(Work&& work)
{
    const long before = processAllocations();
    work();
    return processAllocations() - before;
}

} // namespace halvora::testsupport
