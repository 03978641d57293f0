#include "LocalHttpServer.h"

#include "app/MakerSite.h"
#include "app/UpdateChecker.h"

#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using halvora::app::LoopbackHttp;
using halvora::app::RemoteVersion;
using halvora::app::UpdateAlert;
using halvora::app::UpdateChecker;

namespace {

constexpr int kGiveUpMs = 10'000; // a broken check fails the test instead of hanging it

class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    UpdateChecker::Options options(std::int64_t localBuild) {
        UpdateChecker::Options o;
        o.site = halvora::app::validatedSite(server.home().toString(), LoopbackHttp::allowed);
        o.localBuild = localBuild;
        o.localShortVersion = QStringLiteral("2.0");
        o.timeout = std::chrono::milliseconds(400);
        return o;
    }

    // Runs one check to its end; absent when it never completed.
    static std::optional<bool> runCheck(UpdateChecker& checker) {
        std::optional<bool> result;
        checker.check([&](bool ok) { result = ok; });
        (void)QTest::qWaitFor([&] { return result.has_value(); }, kGiveUpMs);
        return result;
    }

    LocalHttpServer server;
};

struct CheckCase {
    const char* name;
    std::int64_t localBuild;
    HttpRoute manifest;
    bool expectOk;
    // What `available` holds afterwards, starting from a previously known version 1.9 (build 39).
    std::optional<RemoteVersion> expectAvailable;
};

const RemoteVersion kEarlier{QStringLiteral("1.9"), 39};

QByteArray paddedManifest(qsizetype size) {
    QByteArray body = R"({"version":"2.1","build":42})";
    body.append(QByteArray(size - body.size(), ' '));
    return body;
}

TEST_F(UpdateCheckerTest, CheckSetsOrKeepsAvailableFromTheServersAnswer) {
    const CheckCase cases[] = {
        {"newer build", 41, {200, R"({"version":"2.1","build":42})"}, true, RemoteVersion{"2.1", 42}},
        {"equal build clears", 41, {200, R"({"version":"2.0","build":41})"}, true, std::nullopt},
        {"older build clears", 41, {200, R"({"version":"1.8","build":40})"}, true, std::nullopt},
        {"local build 0 sees any positive build",
         0,
         {200, R"({"version":"0.1","build":1})"},
         true,
         RemoteVersion{"0.1", 1}},
        {"extra members ignored",
         41,
         {200, R"({"version":"2.1","build":42,"notes":"x"})"},
         true,
         RemoteVersion{"2.1", 42}},
        {"404 keeps earlier", 41, {404, R"({"version":"2.1","build":42})"}, false, kEarlier},
        {"500 keeps earlier", 41, {500, ""}, false, kEarlier},
        {"no build keeps earlier", 41, {200, R"({"version":"2.1"})"}, false, kEarlier},
        {"build as text keeps earlier", 41, {200, R"({"version":"2.1","build":"42"})"}, false, kEarlier},
        {"not JSON keeps earlier", 41, {200, "<html>"}, false, kEarlier},
        {"10 MB body refused", 41, {200, paddedManifest(10 * 1024 * 1024)}, false, kEarlier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/version.json", c.manifest);
        UpdateChecker checker(options(c.localBuild));
        checker.setAvailable(kEarlier);
        const auto ok = runCheck(checker);
        ASSERT_TRUE(ok.has_value()) << "check never completed";
        EXPECT_EQ(*ok, c.expectOk);
        EXPECT_EQ(checker.available(), c.expectAvailable);
        EXPECT_EQ(checker.hasUpdate(), c.expectAvailable.has_value());
    }
}

TEST_F(UpdateCheckerTest, AServerThatNeverAnswersEndsInAFailureAtTheTimeout) {
    server.route("/version.json", {200, {}, /*neverAnswer=*/true});
    UpdateChecker checker(options(41));
    checker.setAvailable(kEarlier);
    const auto ok = runCheck(checker);
    ASSERT_TRUE(ok.has_value()) << "the time-out was not honoured";
    EXPECT_FALSE(*ok);
    EXPECT_EQ(checker.available(), kEarlier);
}

TEST_F(UpdateCheckerTest, RequestNamesTheBuildAndBypassesCaches) {
    server.route("/version.json", {200, R"({"version":"2.1","build":42})"});
    UpdateChecker checker(options(41));
    ASSERT_EQ(runCheck(checker), true);
    ASSERT_FALSE(checker.available() && checker.available()->build != 42);
    // A second check must reach the server again rather than reuse the first answer.
    ASSERT_EQ(runCheck(checker), true);
    ASSERT_EQ(server.requests().size(), 2);
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/version.json");
        EXPECT_EQ(request.headers.value("user-agent"), "Halvora/41");
        EXPECT_EQ(request.headers.value("cache-control"), "no-cache");
        EXPECT_FALSE(request.headers.contains("if-modified-since"));
        EXPECT_FALSE(request.headers.contains("if-none-match"));
    }
}

TEST_F(UpdateCheckerTest, StartChecksAtOnceAndSchedulesTheDailyCheck) {
    server.route("/version.json", {200, R"({"version":"2.1","build":42})"});
    UpdateChecker checker(options(41));
    checker.start();
    EXPECT_TRUE(checker.isScheduled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return checker.hasUpdate(); }, kGiveUpMs));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(UpdateCheckerTest, WithoutASiteNothingIsFetchedAndEveryCheckFails) {
    UpdateChecker::Options o = options(41);
    o.site.reset();
    UpdateChecker checker(o);
    checker.start();
    EXPECT_FALSE(checker.isScheduled());
    EXPECT_EQ(runCheck(checker), false);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(checker.downloadURL().isEmpty());
}

struct InteractiveCase {
    const char* name;
    std::optional<RemoteVersion> knownBefore;
    HttpRoute manifest;
    bool chooseFirstButton;
    QString expectTitle;
    bool expectDownloadOpened;
};

TEST_F(UpdateCheckerTest, InteractiveCheckShowsOneAlertAndOpensTheDownloadPageOnlyWhenChosen) {
    const InteractiveCase cases[] = {
        {"newer, download chosen",
         {},
         {200, R"({"version":"2.1","build":42})"},
         true,
         "Halvora 2.1 is available",
         true},
        {"newer, later chosen",
         {},
         {200, R"({"version":"2.1","build":42})"},
         false,
         "Halvora 2.1 is available",
         false},
        {"up to date", {}, {200, R"({"version":"2.0","build":41})"}, true, "Halvora is up to date", false},
        {"failure", {}, {404, ""}, true, "Could not check for updates", false},
        {"failure with a version known from before",
         RemoteVersion{"2.1", 42},
         {404, ""},
         true,
         "Halvora 2.1 is available",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/version.json", c.manifest);
        UpdateChecker checker(options(41));
        checker.setAvailable(c.knownBefore);
        std::vector<UpdateAlert> shown;
        std::vector<QUrl> opened;
        checker.checkInteractively(
            [&](const UpdateAlert& alert) {
                shown.push_back(alert);
                return c.chooseFirstButton;
            },
            [&](const QUrl& url) { opened.push_back(url); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, kGiveUpMs));
        QTest::qWait(20); // nothing more may follow
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown.front().title, c.expectTitle);
        if (c.expectDownloadOpened) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened.front(), server.home().resolved(QUrl("/download.php")));
        } else {
            EXPECT_TRUE(opened.empty());
        }
    }
}

} // namespace
