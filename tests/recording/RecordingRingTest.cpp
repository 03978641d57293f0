#include "audio/engine/RecordingRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

using halvora::engine::RecordingRing;

namespace {

/// Frame number n as a stereo frame whose two halves name each other, so a torn frame shows.
void putFrame(std::vector<float>& out, std::uint32_t n) {
    out.push_back(static_cast<float>(n));
    out.push_back(-static_cast<float>(n) - 0.5f);
}

} // namespace

TEST(RecordingRing, TakesABlockWholeOrNotAtAll) {
    struct Step {
        const char* what;
        std::uint32_t pushFrames; // 0: pop instead
        std::size_t popFrames;
        bool accepted;
        std::size_t freeAfter;
    };
    // A ring of 10 frames.
    const Step steps[] = {
        {"fits", 6, 0, true, 4},
        {"one frame too many", 5, 0, false, 4},
        {"exactly the rest", 4, 0, true, 0},
        {"full ring refuses one frame", 1, 0, false, 0},
        {"taking 3 frees 3", 0, 3, true, 3},
        {"now 3 fit again", 3, 0, true, 0},
        {"taking more than queued takes what is there", 0, 50, true, 10},
        {"larger than the ring never fits", 11, 0, false, 10},
    };
    RecordingRing ring(10);
    ASSERT_EQ(ring.capacityFrames(), 10u);
    std::vector<float> block(2 * 11, 0.25f);
    std::vector<float> out(2 * 50);
    std::size_t queued = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.pushFrames > 0) {
            EXPECT_EQ(ring.tryPush(block.data(), s.pushFrames), s.accepted);
            if (s.accepted) queued += s.pushFrames;
        } else {
            const std::size_t taken = ring.pop(out.data(), s.popFrames);
            EXPECT_EQ(taken, std::min(s.popFrames, queued));
            queued -= taken;
        }
        EXPECT_EQ(ring.freeFrames(), s.freeAfter);
        EXPECT_EQ(ring.queuedFrames(), queued);
    }
}

// Producer and consumer on two threads, block and chunk sizes that do not line up: every frame
// of every accepted block arrives whole, once, in order, and nothing of a refused block arrives.
TEST(RecordingRing, ConsumerSeesExactlyTheAcceptedBlocksInOrder) {
    constexpr std::size_t kCapacity = 1000;
    constexpr std::uint32_t kFrames = 300000;
    RecordingRing ring(kCapacity);

    std::vector<std::uint32_t> accepted; // frame numbers the producer got in, in order
    std::vector<float> received;
    received.reserve(2 * kFrames);

    std::thread producer([&] {
        std::vector<float> block;
        std::uint32_t next = 0;
        std::uint32_t size = 1;
        while (next < kFrames) {
            const std::uint32_t frames = std::min(size, kFrames - next);
            block.clear();
            for (std::uint32_t i = 0; i < frames; ++i)
                putFrame(block, next + i);
            if (ring.tryPush(block.data(), frames))
                for (std::uint32_t i = 0; i < frames; ++i)
                    accepted.push_back(next + i);
            next += frames;
            size = size % 613 + 7; // 1, 8, 15, ... up to 619 frames, then around again
        }
    });
    std::thread consumer([&] {
        std::vector<float> chunk(2 * 257);
        std::size_t max = 1;
        int idlePasses = 0;
        while (idlePasses < 1000) {
            const std::size_t got = ring.pop(chunk.data(), max);
            received.insert(received.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(2 * got));
            idlePasses = got == 0 ? idlePasses + 1 : 0;
            if (got == 0) std::this_thread::yield();
            max = max % 257 + 1;
        }
    });
    producer.join();
    consumer.join();
    // The consumer may stop on a quiet spell before the producer's last blocks; take the rest.
    std::vector<float> chunk(2 * kCapacity);
    for (std::size_t got; (got = ring.pop(chunk.data(), kCapacity)) > 0;)
        received.insert(received.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(2 * got));

    ASSERT_EQ(received.size(), 2 * accepted.size());
    ASSERT_FALSE(accepted.empty());
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        const float n = static_cast<float>(accepted[i]);
        ASSERT_EQ(received[2 * i], n) << "frame " << i;
        ASSERT_EQ(received[2 * i + 1], -n - 0.5f) << "frame " << i;
    }
}
