// Which error events of the core make the backend drop its connection and reconnect.

#include "platform/pipewire/Graph.h"

#include <pipewire/core.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace halvora::pw {
namespace {

TEST(ConnectionLoss, EverySocketFailureOnTheCoreIsALossAndNothingElseIs) {
    struct Case {
        std::uint32_t id;
        int res;
        bool lost;
    };
    const Case cases[] = {
        {PW_ID_CORE, -EPIPE, true},        // hang-up
        {PW_ID_CORE, -ECONNRESET, true},   // the daemon died with our messages unread
        {PW_ID_CORE, -ECONNABORTED, true},
        {PW_ID_CORE, -ECONNREFUSED, true}, // the socket's owner went away while we connected
        {PW_ID_CORE, -ENOTCONN, true},
        {PW_ID_CORE, -EPROTO, true},       // a message's descriptors could not be received
        {PW_ID_CORE, -ENOENT, false},      // "unknown resource": a request for a vanished object
        {PW_ID_CORE, -EINVAL, false},
        {PW_ID_CORE, -EACCES, false},
        {PW_ID_CORE, 0, false},
        {7, -EPIPE, false},                // an error about one of our objects, not the connection
        {7, -ECONNRESET, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isConnectionLoss(c.id, c.res), c.lost) << "id " << c.id << ", res " << c.res;
}

} // namespace
} // namespace halvora::pw
