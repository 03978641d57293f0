#include "app/SwayIpc.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace halvora::app;

namespace {

// A window manager's IPC socket in the test's own folder that answers one request with `reply`,
// written in two pieces (a reply may arrive in parts), and keeps what it was sent.
class FakeWindowManager {
public:
    explicit FakeWindowManager(QByteArray reply)
        : m_reply(std::move(reply)) {
        m_path = m_dir.filePath("ipc.sock").toStdString();
        m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(m_listener, 1), 0);
        m_thread = std::thread([this] { serveOnce(); });
        qputenv("SWAYSOCK", QByteArray::fromStdString(m_path));
    }
    ~FakeWindowManager() {
        qunsetenv("SWAYSOCK");
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    QByteArray received() {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_received;
    }

private:
    void serveOnce() {
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0) return;
        char buffer[4096];
        const ssize_t n = ::read(client, buffer, sizeof(buffer));
        if (n > 0) m_received = QByteArray(buffer, static_cast<qsizetype>(n));
        const qsizetype half = m_reply.size() / 2;
        (void)!::write(client, m_reply.constData(), static_cast<size_t>(half));
        ::usleep(20000);
        (void)!::write(client, m_reply.constData() + half, static_cast<size_t>(m_reply.size() - half));
        ::close(client);
    }

    QTemporaryDir m_dir;
    std::string m_path;
    QByteArray m_reply;
    QByteArray m_received;
    int m_listener = -1;
    std::thread m_thread;
};

QByteArray framed(std::uint32_t type, const QByteArray& payload, std::uint32_t length) {
    QByteArray message("i3-ipc");
    message.append(reinterpret_cast<const char*>(&length), sizeof(length));
    message.append(reinterpret_cast<const char*>(&type), sizeof(type));
    return message + payload;
}
QByteArray framed(std::uint32_t type, const QByteArray& payload) {
    return framed(type, payload, static_cast<std::uint32_t>(payload.size()));
}

TEST(SwayIpc, ARequestIsFramedAndAReplyInPiecesIsReadWhole) {
    const QByteArray workspaces = R"([{"visible": true, "rect": {"x": 0, "y": 30, "width": 1280, "height": 770}}])";
    FakeWindowManager manager(framed(1, workspaces));
    EXPECT_EQ(SwayIpc::request(SwayIpc::Message::getWorkspaces), workspaces);
    EXPECT_EQ(manager.received(), framed(1, {}));
}

TEST(SwayIpc, ABrokenOrOversizedReplyGivesNothing) {
    struct Case {
        const char* name;
        QByteArray reply;
    };
    const Case cases[] = {
        {"wrong magic", "i4-ipc" + framed(0, "[]").mid(6)},
        {"shorter than it says", framed(0, "[]", 40)},
        {"closed at once", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindowManager manager(c.reply);
        EXPECT_TRUE(SwayIpc::request(SwayIpc::Message::runCommand, "nop").isEmpty());
    }
}

TEST(SwayIpc, NoWindowManagerNoRequest) {
    qunsetenv("SWAYSOCK");
    qunsetenv("I3SOCK");
    EXPECT_TRUE(SwayIpc::request(SwayIpc::Message::getWorkspaces).isEmpty());
}

TEST(SwayIpc, TheCommandNamesOnlyThisProcesssWindowAndItsReplyIsJudgedWhole) {
    EXPECT_EQ(SwayIpc::windowCriteria(4242, "Halvora", std::nullopt), R"([pid=4242 title="^Halvora$"])");
    EXPECT_EQ(SwayIpc::windowCriteria(7, R"(A "b" (c)\)", std::nullopt), R"([pid=7 title="^A .b. .c..$"])");
    EXPECT_EQ(SwayIpc::windowCriteria(7, "Halvora", 0x600006), "[id=6291462]");
    EXPECT_EQ(SwayIpc::floatCommand("[id=5]", QSize(380, 282), std::nullopt),
              "[id=5] floating enable, resize set 380 px 282 px");
    EXPECT_EQ(SwayIpc::floatCommand("[id=5]", QSize(380, 282), QPoint(-10, 34)),
              "[id=5] floating enable, resize set 380 px 282 px, move absolute position -10 px 34 px");
    struct Case {
        QByteArray reply;
        bool expected;
    };
    const Case cases[] = {
        {R"([ { "success": true } ])", true},
        {R"([ { "success": false, "parse_error": false, "error": "No matching node." } ])", false},
        {R"([ { "success": true }, { "success": false } ])", false},
        {"[]", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        EXPECT_EQ(SwayIpc::commandSucceeded(c.reply), c.expected);
    }
}

} // namespace
