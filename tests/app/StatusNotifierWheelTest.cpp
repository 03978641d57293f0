// The wheel's adaptor against a stand-in for Qt's StatusNotifier item, on a session bus of the
// test's own: the stand-in has the members Qt 6.4's adaptor has, on a connection named as Qt names
// its tray's. Calls, property reads and signals go over the bus, as a host's would.

#include "../support/BusCall.h"
#include "../support/PrivateBus.h"

#include "app/StatusNotifierWheel.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

using halvora::testing::PrivateBus;
namespace statusnotifier = halvora::app::statusnotifier;

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");

// One image as the bus carries it, with D-Bus signature (iiay). The order in which the operators
// below stream the members makes that signature, so both directions must change together.
struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using Pixmaps = QList<Pixmap>;
// Signature (sa(iiay)ss): the images sit between the icon name and the two texts.
struct ToolTip {
    QString icon;
    Pixmaps pixmaps;
    QString title;
    QString text;
};

// beginStructure() and endStructure() make the three values one D-Bus struct; without them they
// would go out as separate arguments.
QDBusArgument& operator<<(QDBusArgument& argument, const Pixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}
// Reading moves a cursor inside the argument although it is const, so the members must be taken in
// the order they were written.
const QDBusArgument& operator>>(const QDBusArgument& argument, Pixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}
// The list of images is streamed as an array through the Pixmap operator above, which is why
// Pixmap and its list need registering as well.
QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.icon << toolTip.pixmaps << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.icon >> toolTip.pixmaps >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

// Qt's adaptor as Qt 6.4 builds it: these properties, methods and signals, with the tray's state
// in plain members the test sets and the calls it receives noted.
class StandInAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(Pixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(Pixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(Pixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString Title READ id)
    Q_PROPERTY(ToolTip ToolTip READ toolTip)

public:
    // QtDBus finds adaptors among the children of a registered object, so the parent given here is
    // what puts these members on the bus. The parent also deletes the adaptor, and the tests
    // create it with a bare new.
    explicit StandInAdaptor(QObject* item)
        : QDBusAbstractAdaptor(item) {}

    // Read by three properties: the attention icon, attention movie and overlay icon names.
    QString empty() const { return {}; }
    Pixmaps noPixmaps() const { return {}; }
    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString iconName() const { return QStringLiteral("halvora-symbolic"); }
    // Two pixels by one at four bytes a pixel make the 8 bytes.
    Pixmaps iconPixmap() const { return {Pixmap{2, 1, QByteArray(8, '\x7f')}}; }
    // Answers for both Id and Title.
    QString id() const { return QStringLiteral("Halvora"); }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/MenuBar")); }
    QString status() const { return m_status; }
    ToolTip toolTip() const { return {QString(), {}, m_toolTip, QString()}; }

    // The text is stored before the signal goes out. NewToolTip carries no value, so a host has to
    // read the property again and must find the new one there.
    void setToolTip(const QString& text) {
        m_toolTip = text;
        Q_EMIT NewToolTip();
    }
    // Unlike NewToolTip, this signal brings the new value with it.
    void setStatus(const QString& status) {
        m_status = status;
        Q_EMIT NewStatus(status);
    }

    // One entry per call that reached this adaptor, with its arguments. The tests clear it before
    // each call, so that an entry belongs to the call just made.
    QStringList calls;

public Q_SLOTS:
    void Activate(int x, int y) { calls << QStringLiteral("Activate %1 %2").arg(x).arg(y); }
    void ContextMenu(int x, int y) { calls << QStringLiteral("ContextMenu %1 %2").arg(x).arg(y); }
    void ProvideXdgActivationToken(const QString& token) { calls << QStringLiteral("token ") + token; }
    // Noted like the other calls, which lets a test tell a scroll that came through to Qt's side
    // from one taken before it.
    void Scroll(int delta, const QString& orientation) {
        calls << QStringLiteral("Scroll %1 %2").arg(delta).arg(orientation);
    }
    void SecondaryActivate(int x, int y) { calls << QStringLiteral("SecondaryActivate %1 %2").arg(x).arg(y); }

Q_SIGNALS:
    void NewAttentionIcon();
    void NewIcon();
    void NewOverlayIcon();
    void NewMenu();
    void NewStatus(const QString& status);
    void NewTitle();
    void NewToolTip();

private:
    QString m_status = QStringLiteral("Active");
    QString m_toolTip = QStringLiteral("Halvora");
};

// A later Qt whose item has a member more: passing it by would lose that member.
class LaterStandInAdaptor : public StandInAdaptor {
    Q_OBJECT

public:
    using StandInAdaptor::StandInAdaptor;

public Q_SLOTS:
    // The one member that sets this shape apart from its base, and noted in the same list, so a
    // test can show that it is still reachable.
    void ProvideHint(const QString& hint) { calls << QStringLiteral("hint ") + hint; }
};

// Signals the host side receives from the item.
class SignalLog : public QObject {
    Q_OBJECT

public:
    // In order of arrival and with repeats kept, so a signal delivered twice shows up as an extra
    // entry.
    QStringList received;

public Q_SLOTS:
    void toolTipChanged() { received << QStringLiteral("NewToolTip"); }
    void statusChanged(const QString& status) { received << QStringLiteral("NewStatus ") + status; }
};

// Puts an item on the bus under Qt's connection name and talks to it from a second connection that
// plays the host. A case creates its item, calls exportAsQtDoes() and then hearScroll(); call()
// and its helpers work only after the export, which sets the host's address and connection.
class StatusNotifierWheelTest : public ::testing::Test {
protected:
    // Qt's tray reaches the session bus through the environment, which the bus library reads once
    // a process; so one bus serves every case of a run.
    static void SetUpTestSuite() {
        // QtDBus can marshal a type of the program's own only once it is registered; unregistered,
        // the pixmap and tool tip properties could not be sent.
        qDBusRegisterMetaType<Pixmap>();
        qDBusRegisterMetaType<Pixmaps>();
        qDBusRegisterMetaType<ToolTip>();
        s_bus = std::make_unique<PrivateBus>();
        // Has to happen before anything in the process asks for the session bus, since a later
        // change of the variable would not be noticed.
        if (s_bus->ready()) qputenv("DBUS_SESSION_BUS_ADDRESS", s_bus->address().toUtf8());
    }
    static void TearDownTestSuite() { s_bus.reset(); }

    void SetUp() override { ASSERT_TRUE(s_bus->ready()) << "dbus-daemon did not start"; }
    // Named connections stay in QtDBus until they are disconnected, and connecting again under a
    // known name hands back the old one. Dropping them gives each case fresh connections and
    // leaves no tray name behind for the case that needs none.
    void TearDown() override {
        for (const QString& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
    }

    // Exports `item` as Qt exports its tray's: on a connection of its own, named after the process
    // and the tray's number.
    QDBusConnection exportAsQtDoes(QObject& item) {
        // Process 4242 would give org.kde.StatusNotifierItem-4242-3. This is the name QtDBus knows
        // the connection by inside the process, not a name on the bus.
        const QString name =
            QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(3);
        m_connections << name;
        QDBusConnection connection = QDBusConnection::connectToBus(s_bus->address(), name);
        EXPECT_TRUE(connection.registerObject(kItemPath, &item));
        // The unique name the bus gave the connection; the host's calls and signal matches are
        // addressed to it.
        m_host = connection.baseService();
        m_connections << QStringLiteral("host");
        // Kept apart from the item's connection, so that calls, replies and signals really cross
        // the bus daemon.
        m_hostConnection = QDBusConnection::connectToBus(s_bus->address(), QStringLiteral("host"));
        return connection;
    }

    // The item answers from this same thread, so a call that blocked without running its events
    // would wait for a reply that cannot come. callAndWait() does the waiting.
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& arguments) {
        auto message = QDBusMessage::createMethodCall(m_host, kItemPath, interface, method);
        message.setArguments(arguments);
        return halvora::testing::callAndWait(m_hostConnection, message);
    }
    QDBusMessage callItem(const QString& method, const QVariantList& arguments) {
        return call(kItemInterface, method, arguments);
    }
    // A reply without arguments becomes an empty map, so the checks on it fail in the ordinary way
    // instead of taking the first element of an empty list.
    QVariantMap allProperties() {
        const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("GetAll"), {kItemInterface});
        return reply.arguments().isEmpty() ? QVariantMap()
                                           : qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    }

    static inline std::unique_ptr<PrivateBus> s_bus;
    QString m_host;
    // An empty name gives an unconnected placeholder, needed because QDBusConnection has no
    // default constructor.
    QDBusConnection m_hostConnection{QString()};
    QStringList m_connections;
};

// The export comes before hearScroll(), which needs an item to attach to. From then on a call from
// the host ends up in one of two places: `scrolls` for the wheel's callback, or qt->calls for Qt's
// adaptor.
TEST_F(StatusNotifierWheelTest, ScrollIsHeardAndEverythingElseReachesQtsItem) {
    QObject item;
    auto* qt = new StandInAdaptor(&item);
    exportAsQtDoes(item);
    std::vector<std::pair<int, QString>> scrolls;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(statusnotifier::hearScroll(
        [&](int delta, const QString& orientation) { scrolls.emplace_back(delta, orientation); }));

    // The self-check's probe goes by quietly.
    QTest::qWait(300);
    // The capture stays open through the wait, so a message printed late by the probe would be
    // caught too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    SignalLog log;
    ASSERT_TRUE(m_hostConnection.connect(m_host, kItemPath, kItemInterface, QStringLiteral("NewToolTip"),
                                         &log, SLOT(toolTipChanged())));
    // SLOT() is matched as text, so the parameter is written in its normalized form, QString,
    // without const and the reference.
    ASSERT_TRUE(m_hostConnection.connect(m_host, kItemPath, kItemInterface, QStringLiteral("NewStatus"), &log,
                                         SLOT(statusChanged(QString))));

    // The two scrolls differ in sign and in the spelling of the orientation, to show that both
    // values arrive unchanged.
    const struct {
        const char* method;
        QVariantList arguments;
        const char* reachesQt; // nullptr: heard by the wheel, not passed on
    } calls[] = {
        {"Scroll", {120, QStringLiteral("vertical")}, nullptr},
        {"Activate", {3, 4}, "Activate 3 4"},
        {"ContextMenu", {5, 6}, "ContextMenu 5 6"},
        {"SecondaryActivate", {7, 8}, "SecondaryActivate 7 8"},
        {"ProvideXdgActivationToken", {QStringLiteral("t0k")}, "token t0k"},
        {"Scroll", {-1, QStringLiteral("Horizontal")}, nullptr},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.method);
        qt->calls.clear();
        const QDBusMessage reply = callItem(QString::fromLatin1(c.method), c.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // For a scroll the list must stay empty: hearing it and also passing it on would fail
        // here.
        EXPECT_EQ(qt->calls, c.reachesQt ? QStringList{QString::fromLatin1(c.reachesQt)} : QStringList());
    }
    const std::vector<std::pair<int, QString>> heard = {{120, QStringLiteral("vertical")},
                                                        {-1, QStringLiteral("Horizontal")}};
    EXPECT_EQ(scrolls, heard);

    // Properties come from Qt's adaptor, whatever their type.
    QVariantMap properties = allProperties();
    // One for each Q_PROPERTY of StandInAdaptor; a property added there changes this count.
    EXPECT_EQ(properties.size(), 14);
    EXPECT_EQ(properties.value("IconName").toString(), QStringLiteral("halvora-symbolic"));
    EXPECT_EQ(properties.value("Category").toString(), QStringLiteral("ApplicationStatus"));
    // Compared as a QVariant because a missing property would also read as false through toBool().
    EXPECT_EQ(properties.value("ItemIsMenu"), QVariant(false));
    EXPECT_EQ(qdbus_cast<QDBusObjectPath>(properties.value("Menu")).path(), QStringLiteral("/MenuBar"));
    // Structures arrive still packed in a QDBusArgument; qdbus_cast unpacks them with the
    // operators above.
    const auto pixmaps = qdbus_cast<Pixmaps>(properties.value("IconPixmap"));
    ASSERT_EQ(pixmaps.size(), 1);
    EXPECT_EQ(pixmaps.front().width, 2);
    EXPECT_EQ(pixmaps.front().argb, QByteArray(8, '\x7f'));
    EXPECT_TRUE(qdbus_cast<Pixmaps>(properties.value("OverlayIconPixmap")).isEmpty());

    // Changes: Qt's signals reach the host once each, and a read after one sees the new value.
    qt->setToolTip(QStringLiteral("Halvora — 40 %"));
    qt->setStatus(QStringLiteral("Passive"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.received.size() >= 2; }, 5000));
    // The wait before this ends at two signals. The extra time lets a duplicate come in, which
    // would make a third entry and break the comparison.
    QTest::qWait(100);
    EXPECT_EQ(log.received, (QStringList{QStringLiteral("NewToolTip"), QStringLiteral("NewStatus Passive")}));
    // The earlier map is a snapshot, so the new values need a fresh read over the bus.
    properties = allProperties();
    EXPECT_EQ(qdbus_cast<ToolTip>(properties.value("ToolTip")).title, QStringLiteral("Halvora — 40 %"));
    EXPECT_EQ(properties.value("Status").toString(), QStringLiteral("Passive"));
}

// ProvideHint makes the item differ from the expected shape, so hearScroll() must decline, print
// one line and leave each call going to Qt's adaptor.
TEST_F(StatusNotifierWheelTest, AnItemOfAnotherShapeIsLeftAsQtMadeItAndOneLineSaysSo) {
    QObject item;
    auto* qt = new LaterStandInAdaptor(&item);
    exportAsQtDoes(item);
    bool heard = false;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(statusnotifier::hearScroll([&](int, const QString&) { heard = true; }));
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Counting line breaks checks that exactly one full line was printed: silence gives 0, a
    // second line gives 2.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("mouse wheel"), std::string::npos) << said;

    // Qt's item still answers everything, its own Scroll and the member this does not know too.
    for (const auto& [method, arguments, reached] :
         {std::tuple{"Scroll", QVariantList{120, QStringLiteral("vertical")}, "Scroll 120 vertical"},
          std::tuple{"ProvideHint", QVariantList{QStringLiteral("x")}, "hint x"},
          std::tuple{"Activate", QVariantList{1, 2}, "Activate 1 2"}}) {
        SCOPED_TRACE(method);
        qt->calls.clear();
        EXPECT_EQ(callItem(QString::fromLatin1(method), arguments).type(), QDBusMessage::ReplyMessage);
        // Here the scroll does reach Qt's list, as "Scroll 120 vertical", where the attached wheel
        // left that list empty.
        EXPECT_EQ(qt->calls, QStringList{QString::fromLatin1(reached)});
    }
    EXPECT_EQ(allProperties().value("IconName").toString(), QStringLiteral("halvora-symbolic"));
    // Checked last, after a real Scroll has gone over the bus, so it also covers a callback kept
    // in spite of the refusal.
    EXPECT_FALSE(heard);
}

// Nothing is exported here, and TearDown has dropped the connections of earlier cases, so the
// outcome does not depend on the order of the tests.
TEST_F(StatusNotifierWheelTest, WithoutQtsItemNothingIsAttachedAndOneLineSaysSo) {
    ::testing::internal::CaptureStderr();
    // The refusal must come back as a plain false, with the reason left to the line on standard
    // error.
    EXPECT_FALSE(statusnotifier::hearScroll([](int, const QString&) {}));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("mouse wheel"), std::string::npos) << said;
}

} // namespace

#include "StatusNotifierWheelTest.moc"
