#pragma once

#include "PwSession.h"

#include "audio/hal/AudioProcesses.h"
#include "audio/hal/MainQueue.h"
#include "audio/hal/OutputDevices.h"
#include "platform/pipewire/PipeWireHardware.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace halvora::pwtest {

/// One private session per test; skipped where the session tools are missing.
class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string missing = missingTools(); !missing.empty())
            GTEST_SKIP() << "PipeWire session tools are not installed (" << missing
                         << "); scripts/setup installs them";
        m_session = std::make_unique<Session>();
        ASSERT_TRUE(m_session->ok()) << m_session->error();
    }

    /// Whether the test's body can go on after SetUp.
    bool sessionReady() const { return !IsSkipped() && !HasFatalFailure(); }

    std::unique_ptr<Session> m_session;
};

/// One private session and one backend connected to it per test.
class PipeWireFixture : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        if (!sessionReady()) return;
        m_hw = std::make_unique<pw::PipeWireHardware>(m_queue);
        ASSERT_TRUE(m_hw->start()) << "no connection to the private session";
        m_processes.emplace(*m_hw);
        // The sinks and the session manager's default arrive in separate events.
        ASSERT_TRUE(wait([&] {
            return hal::OutputDevices::all(*m_hw).size() == 2 && hal::OutputDevices::defaultOutputUID(*m_hw);
        })) << "the session's two sinks and its default never appeared";
    }

    void TearDown() override {
        m_processes.reset();
        m_hw.reset();
        m_session.reset();
        for (const auto& path : m_files)
            std::remove(path.c_str());
    }

    bool wait(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitUntil(done, timeout, [&] { m_queue.drain(); });
    }

    std::string tone(double frequency, double amplitude, double seconds = 30) {
        std::string path = scratchPath("tone.wav");
        writeTone(path, frequency, amplitude, seconds);
        m_files.push_back(path);
        return path;
    }

    hal::OutputDevice device(const std::string& uid) {
        for (const auto& d : hal::OutputDevices::all(*m_hw))
            if (d.uid == uid) return d;
        return {};
    }

    /// The audio process of `pid`, once the backend lists it (and, if asked, once it plays).
    std::optional<hal::AudioProcess> processOf(pid_t pid, bool playing = true) {
        std::optional<hal::AudioProcess> found;
        wait([&] {
            for (const auto& p : m_processes->all(true))
                if (p.pid == pid && (!playing || p.isPlaying)) {
                    found = p;
                    return true;
                }
            return false;
        });
        return found;
    }

    hal::ManualMainQueue m_queue;
    std::unique_ptr<pw::PipeWireHardware> m_hw;
    std::optional<hal::AudioProcesses> m_processes;
    std::vector<std::string> m_files;
};

} // namespace halvora::pwtest
