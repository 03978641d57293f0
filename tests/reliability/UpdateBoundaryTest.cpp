// The update check against a local HTTPS server: the server's certificate must be trusted and
// name the host, a redirect may not step down to plain HTTP, and a body without a length is
// still cut off at the size limit.

#include "LocalHttpServer.h"

#include "app/MakerSite.h"
#include "app/UpdateChecker.h"

#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace halvora::reliability {
namespace {

// Runs one update check per case against an HTTPS server on the loopback address and compares the
// outcome with the expected one. Each case picks the certificate served, whether the client trusts
// it, and the answer to the manifest request. Trust is set through Qt's process-wide default TLS
// configuration, so it has to be in place before the check connects and is restored after the
// case. The HTTPS server lives on the test's own thread and answers while the test waits in the
// event loop. One plain HTTP server is shared by the cases, and its request count shows whether a
// redirect left HTTPS.
constexpr int kGiveUpMs = 10'000; // a broken check fails the test instead of hanging it

// The cases fill this by position, so the field order matters: {302, {}, "/moved.json"} is a
// redirect with an empty body and a Content-Length of 0.
struct TlsAnswer {
    int status = 200;
    QByteArray body;
    QByteArray location;    // a Location header when not empty
    bool sendLength = true; // without Content-Length the body ends when the connection closes
};

/// An HTTPS/1.1 server on 127.0.0.1 with fixed answers per path; counts the requests that got
/// through the handshake.
class LocalHttpsServer : public QObject {
public:
    LocalHttpsServer(const QSslCertificate& certificate, const QSslKey& key) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        config.setPrivateKey(key);
        // The server asks the client for no certificate; the verification under test is the
        // client's.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(config);
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // Drains the queue, since several connections may be waiting by the time the signal is
            // handled; a null pointer ends the loop.
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        });
    }
    // Port 0 lets the system pick a free port, so home() gives a usable address only after this
    // succeeds.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString home() const { return QStringLiteral("https://127.0.0.1:%1/").arg(m_server.serverPort()); }
    void route(const QByteArray& path, TlsAnswer answer) { m_routes[path] = std::move(answer); }
    int requests() const { return m_requests; }

private:
    // A request may arrive in pieces, so bytes gather per socket until the blank line that ends
    // the headers. From "GET /version.json HTTP/1.1" the second word, "/version.json", picks the
    // answer; a path without a route gets a 404.
    void onReadable(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray path = buffer.left(buffer.indexOf("\r\n")).split(' ').value(1);
        buffer.clear();
        ++m_requests;
        const TlsAnswer answer = m_routes.value(path, TlsAnswer{404, "not found"});
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n";
        head += "Content-Type: application/json\r\nConnection: close\r\n";
        if (answer.sendLength) head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        if (!answer.location.isEmpty()) head += "Location: " + answer.location + "\r\n";
        socket->write(head + "\r\n" + answer.body);
        // Pending bytes are still sent before the connection closes. For an answer without
        // Content-Length, this close is what marks the end of the body.
        socket->disconnectFromHost();
    }

    QSslServer m_server;
    QMap<QByteArray, TlsAnswer> m_routes;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    int m_requests = 0;
};

struct Credentials {
    QSslCertificate certificate;
    QSslKey key;
};

/// A fresh self-signed certificate for `subjectAltName` (e.g. "IP:127.0.0.1"), made by openssl.
std::optional<Credentials> selfSigned(const QTemporaryDir& dir, const QString& subjectAltName) {
    // The file names are fixed, so each certificate needs a directory of its own or the second
    // would overwrite the first.
    const QString keyFile = dir.filePath(QStringLiteral("key.pem"));
    const QString certFile = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    // -nodes leaves the key unencrypted, so it loads below without a passphrase, and the key type
    // "ec" has to match the QSsl::Ec given there.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=Halvora test"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + subjectAltName, QStringLiteral("-keyout"), keyFile,
                   QStringLiteral("-out"), certFile});
    // Also covers an openssl that is not installed: the process never starts and the wait returns
    // false.
    if (!openssl.waitForFinished(30'000) || openssl.exitCode() != 0) return std::nullopt;
    QFile certIn(certFile);
    QFile keyIn(keyFile);
    if (!certIn.open(QIODevice::ReadOnly) || !keyIn.open(QIODevice::ReadOnly)) return std::nullopt;
    Credentials made{QSslCertificate(&certIn, QSsl::Pem), QSslKey(&keyIn, QSsl::Ec, QSsl::Pem)};
    if (made.certificate.isNull() || made.key.isNull()) return std::nullopt;
    return made;
}

/// Trusts `extra` (besides the system's authorities) for every connection made while it lives.
class TrustScope {
public:
    explicit TrustScope(std::optional<QSslCertificate> extra)
        : m_saved(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration config = m_saved;
        QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
        if (extra) authorities.append(*extra);
        // This replaces the whole list, which is why the system's authorities were put in it
        // first.
        config.setCaCertificates(authorities);
        QSslConfiguration::setDefaultConfiguration(config);
    }
    ~TrustScope() { QSslConfiguration::setDefaultConfiguration(m_saved); }
    TrustScope(const TrustScope&) = delete;
    TrustScope& operator=(const TrustScope&) = delete;

private:
    QSslConfiguration m_saved;
};

const QByteArray kManifest = R"({"version":"2.1","build":42})";

TEST(UpdateBoundary, OnlyATrustedCertificateForTheHostAndHttpsAllTheWayGiveAnAnswer) {
    ASSERT_TRUE(QSslSocket::supportsSsl()) << "no TLS backend";
    QTemporaryDir forHost;
    QTemporaryDir forOtherName;
    const auto host = selfSigned(forHost, QStringLiteral("IP:127.0.0.1"));
    const auto otherName = selfSigned(forOtherName, QStringLiteral("DNS:updates.example.org"));
    ASSERT_TRUE(host && otherName) << "openssl could not make a test certificate";

    LocalHttpServer plain; // where a downgrading redirect would lead
    ASSERT_TRUE(plain.listen());
    // A valid manifest waits here too, so a checker that followed the downgrade would succeed and
    // fail the case, not stumble over a missing page.
    plain.route("/version.json", {200, kManifest});
    const QByteArray plainManifest = plain.home().resolved(QUrl(QStringLiteral("/version.json"))).toEncoded();

    struct Case {
        const char* what;
        const Credentials& served;
        bool trusted;
        TlsAnswer manifest;
        bool expectOk;
    };
    // Each refusal differs from a passing case in one respect. The last body is the 28-byte
    // manifest plus 1,048,576 spaces, which is still valid JSON, so its size is the reason to
    // refuse it, and no header announces that size.
    const Case cases[] = {
        {"trusted certificate for 127.0.0.1", *host, true, {200, kManifest}, true},
        {"certificate nobody vouches for", *host, false, {200, kManifest}, false},
        {"trusted certificate for another name", *otherName, true, {200, kManifest}, false},
        {"redirect to plain http", *host, true, {302, {}, plainManifest}, false},
        {"redirect within https", *host, true, {302, {}, "/moved.json"}, true},
        {"1 MB body without a length",
         *host,
         true,
         {200, kManifest + QByteArray(1 << 20, ' '), {}, false},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocalHttpsServer server(c.served.certificate, c.served.key);
        ASSERT_TRUE(server.listen());
        server.route("/version.json", c.manifest);
        server.route("/moved.json", {200, kManifest});
        // Built after the server and before the checker, so the checker is destroyed before the
        // old trust list returns.
        const TrustScope trust(c.trusted ? std::optional(c.served.certificate) : std::nullopt);
        // The plain server keeps counting across cases, so only the difference tells about this
        // one.
        const int plainBefore = static_cast<int>(plain.requests().size());

        app::UpdateChecker::Options options;
        options.site = app::validatedSite(server.home(), app::LoopbackHttp::refused);
        ASSERT_TRUE(options.site) << server.home().toStdString();
        options.localBuild = 41;
        // Well below kGiveUpMs, so a stalled check has time to report its own failure before the
        // wait ends.
        options.timeout = std::chrono::milliseconds(3000);
        app::UpdateChecker checker(options);
        // Empty until the callback runs, which keeps "not finished" apart from "finished and
        // failed".
        std::optional<bool> ok;
        checker.check([&](bool fetched) { ok = fetched; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return ok.has_value(); }, kGiveUpMs)) << "check never completed";

        EXPECT_EQ(*ok, c.expectOk);
        // The manifest offers build 42 against local build 41, so a successful fetch must yield an
        // update and a refused one must not.
        EXPECT_EQ(checker.hasUpdate(), c.expectOk);
        EXPECT_EQ(plain.requests().size(), plainBefore) << "the check went to plain http";
    }
}

} // namespace
} // namespace halvora::reliability
