// The program's StatusNotifier item as a host sees it: halvora --demo on an X server and a session
// bus of the test's own, with a watcher played by the test that reports a host, so that Qt exports
// its item there. The host's calls go to the item over the bus; the system volume is read back
// through the program's control service.

#include "../support/BusCall.h"
#include "../support/PrivateBus.h"

#include "control/ControlNames.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using halvora::testing::callAndWait;

constexpr int kTimeoutMs = 20'000;
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");

// The desktop's side of the protocol: the watcher, with a host said to be there, which notes the
// bus name each item registers under.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    bool hostRegistered() const { return true; }
    QStringList items() const { return m_items; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) { m_items.append(service); }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    QStringList m_items;
};

// A private X server; its display number comes back on standard output.
class PrivateDisplay {
public:
    PrivateDisplay() {
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("800x600x24")});
        if (!m_server.waitForStarted(5000)) return;
        QDeadlineTimer deadline(kTimeoutMs);
        while (!m_server.canReadLine() && !deadline.hasExpired())
            m_server.waitForReadyRead(100);
        const QString number = QString::fromLatin1(m_server.readLine()).trimmed();
        if (!number.isEmpty()) m_display = QLatin1Char(':') + number;
    }
    ~PrivateDisplay() {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) m_server.kill();
        m_server.waitForFinished(5000);
    }
    const QString& name() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

class StatusNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
        ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
        QDBusConnection desktop = bus.connect(QStringLiteral("desktop"));
        ASSERT_TRUE(desktop.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        ASSERT_TRUE(desktop.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                           QDBusConnection::ExportAllContents));
        client = bus.connect(QStringLiteral("client"));

        // The symbolic glyph where the package installs it, for the item to name.
        const QString icons = home.filePath(QStringLiteral("share/icons/hicolor/symbolic/apps"));
        ASSERT_TRUE(QDir().mkpath(icons));
        ASSERT_TRUE(QFile::copy(QStringLiteral(HALVORA_SOURCE_DIR "/resources/icons/halvora-symbolic.svg"),
                                icons + QStringLiteral("/halvora-symbolic.svg")));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("XDG_DATA_DIRS", home.filePath("share") + QStringLiteral(":/usr/local/share:/usr/share"));
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.insert("DISPLAY", display.name());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HALVORA_TRACE_TIMING", "1");
        env.insert("NO_AT_BRIDGE", "1");
        env.insert("LANG", "C.UTF-8"); // the menu's texts as written
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "HALVORA_SITE", "SWAYSOCK",
                                 "I3SOCK", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.remove(QString::fromLatin1(name));
        halvora.setProcessEnvironment(env);
        halvora.start(QStringLiteral(HALVORA_EXECUTABLE), {QStringLiteral("--demo")});
        ASSERT_TRUE(halvora.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.items().isEmpty(); }, kTimeoutMs))
            << "no item registered with the watcher; halvora said: " << errors().toStdString();
        item = watcher.items().constFirst();
        ASSERT_TRUE(QTest::qWaitFor([&] { return systemVolume().isValid(); }, kTimeoutMs))
            << "the control service did not answer";
    }

    void TearDown() override {
        if (halvora.state() == QProcess::NotRunning) return;
        halvora.terminate();
        if (!halvora.waitForFinished(kTimeoutMs)) halvora.kill();
        halvora.waitForFinished(5000);
        // A normal quit, with the item and its adaptors torn down on the way.
        EXPECT_EQ(halvora.exitStatus(), QProcess::NormalExit) << errors().toStdString();
        EXPECT_EQ(halvora.exitCode(), 0) << errors().toStdString();
    }

    QString errors() {
        m_stderr += QString::fromUtf8(halvora.readAllStandardError());
        return m_stderr;
    }

    QDBusMessage callItem(const QString& method, const QVariantList& arguments) {
        auto message = QDBusMessage::createMethodCall(item, kItemPath, kItemInterface, method);
        message.setArguments(arguments);
        return callAndWait(client, message, kTimeoutMs);
    }

    QDBusMessage callControl(const QString& method, const QVariantList& arguments = {}) {
        auto message =
            QDBusMessage::createMethodCall(QString::fromLatin1(halvora::control::kServiceName),
                                           QString::fromLatin1(halvora::control::kObjectPath),
                                           QString::fromLatin1(halvora::control::kInterfaceName), method);
        message.setArguments(arguments);
        return callAndWait(client, message, kTimeoutMs);
    }

    // The system output's volume and mute, or an invalid map while the service is not there yet.
    QVariant systemVolume() {
        const QDBusMessage reply = callControl(QStringLiteral("SystemVolume"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    }
    int volumePercent() { return int(std::lround(systemVolume().toMap().value("volume").toDouble() * 100)); }
    bool muted() { return systemVolume().toMap().value("muted").toBool(); }

    QVariantMap itemProperties() {
        auto message = QDBusMessage::createMethodCall(
            item, kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        message << kItemInterface;
        const QDBusMessage reply = callAndWait(client, message, kTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    }

    // Panels opened so far, each reported once its first frame is on the screen.
    int panelsShown() { return int(errors().count(QStringLiteral("timing: panel first frame"))); }

    QTemporaryDir home;
    halvora::testing::PrivateBus bus;
    PrivateDisplay display;
    Watcher watcher;
    QDBusConnection client{QString()};
    QProcess halvora;
    QString item;

private:
    QString m_stderr;
};

TEST_F(StatusNotifierTest, TheHostsScrollCallStepsTheSystemVolumeByFivePercentANotch) {
    ASSERT_EQ(callControl(QStringLiteral("SetSystemVolume"), {0.5}).type(), QDBusMessage::ReplyMessage);
    struct Case {
        int delta;
        const char* orientation;
        int percentAfter;
        const char* what;
    };
    const Case cases[] = {
        {120, "vertical", 55, "a notch up, in Qt's wheel angle"},
        {-240, "vertical", 45, "two notches down"},
        {-1, "vertical", 50, "a GTK host's step up (down is positive there)"},
        {1, "Vertical", 45, "a GTK host's step down (Plasma's spelling)"},
        {120, "horizontal", 45, "sideways: nothing"},
        {360, "vertical", 60, "three notches at once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QDBusMessage reply =
            callItem(QStringLiteral("Scroll"), {c.delta, QString::fromLatin1(c.orientation)});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // The call is answered before the change reaches the audio system.
        EXPECT_TRUE(QTest::qWaitFor([&] { return volumePercent() == c.percentAfter; }, 2000))
            << "volume " << volumePercent() << " %, expected " << c.percentAfter << " %";
    }
    EXPECT_FALSE(errors().contains(QStringLiteral("mouse wheel"))) << errors().toStdString();
}

TEST_F(StatusNotifierTest, TheItemStillShowsItsIconToolTipAndMenuAndAnswersTheClicks) {
    const QVariantMap properties = itemProperties();
    EXPECT_EQ(properties.value("IconName").toString(), QStringLiteral("halvora-symbolic"));
    EXPECT_EQ(properties.value("Status").toString(), QStringLiteral("Active"));
    EXPECT_EQ(qdbus_cast<QDBusObjectPath>(properties.value("Menu")).path(), QStringLiteral("/MenuBar"));
    // The tool tip: (icon name, pixmaps, title, text).
    ASSERT_TRUE(properties.contains("ToolTip"));
    const QDBusArgument toolTip = properties.value("ToolTip").value<QDBusArgument>();
    QString icon, title, text;
    toolTip.beginStructure();
    toolTip >> icon;
    toolTip.beginArray();
    while (!toolTip.atEnd()) {
        toolTip.beginStructure();
        int width = 0, height = 0;
        QByteArray argb;
        toolTip >> width >> height >> argb;
        toolTip.endStructure();
    }
    toolTip.endArray();
    toolTip >> title >> text;
    toolTip.endStructure();
    EXPECT_EQ(title, QStringLiteral("Halvora"));
    EXPECT_TRUE(properties.contains("IconPixmap"));

    // The menu the host draws, exported beside the item.
    auto layout =
        QDBusMessage::createMethodCall(item, QStringLiteral("/MenuBar"),
                                       QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    layout << 0 << -1 << QStringList{QStringLiteral("label")};
    const QDBusMessage menu = callAndWait(client, layout, kTimeoutMs);
    ASSERT_EQ(menu.type(), QDBusMessage::ReplyMessage) << menu.errorMessage().toStdString();
    ASSERT_EQ(menu.arguments().size(), 2);
    // (revision, (id, properties, [children as (id, properties, [children])]))
    const auto readItem = [](const QDBusArgument& node, QVariantMap& properties, QVariantList& children) {
        int id = 0;
        node.beginStructure();
        node >> id >> properties >> children;
        node.endStructure();
    };
    QVariantMap rootProperties;
    QVariantList children;
    readItem(menu.arguments().at(1).value<QDBusArgument>(), rootProperties, children);
    QStringList labels;
    for (const QVariant& child : children) {
        QVariantMap properties;
        QVariantList grandChildren;
        readItem(child.value<QDBusArgument>(), properties, grandChildren);
        labels << properties.value("label").toString();
    }
    EXPECT_TRUE(labels.contains(QStringLiteral("Quit Halvora"))) << labels.join(" | ").toStdString();

    // A middle click mutes the system output and a second one unmutes it.
    const bool mutedBefore = muted();
    EXPECT_EQ(callItem(QStringLiteral("SecondaryActivate"), {0, 0}).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(QTest::qWaitFor([&] { return muted() != mutedBefore; }, 2000));
    QTest::qWait(100); // past the gap in which a repeated activation counts as the same click
    EXPECT_EQ(callItem(QStringLiteral("SecondaryActivate"), {0, 0}).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(QTest::qWaitFor([&] { return muted() == mutedBefore; }, 2000));

    // A left click opens the panel; the menu's call closes it, so the next click opens it again.
    QTest::qWait(100);
    EXPECT_EQ(callItem(QStringLiteral("Activate"), {0, 0}).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panelsShown() == 1; }, kTimeoutMs)) << errors().toStdString();
    QTest::qWait(100);
    EXPECT_EQ(callItem(QStringLiteral("ContextMenu"), {0, 0}).type(), QDBusMessage::ReplyMessage);
    QTest::qWait(400); // past the gap in which a click after a hide only closes
    EXPECT_EQ(callItem(QStringLiteral("Activate"), {0, 0}).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panelsShown() == 2; }, kTimeoutMs)) << errors().toStdString();
}

} // namespace

#include "StatusNotifierTest.moc"
