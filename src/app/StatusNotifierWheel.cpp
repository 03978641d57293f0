#include "app/StatusNotifierWheel.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSet>

#include <cstdio>
#include <optional>

namespace halvora::app::statusnotifier {

namespace {
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
// Qt names the private connection of its n-th tray icon "org.kde.StatusNotifierItem-PID-n"; every
// QSystemTrayIcon::isSystemTrayAvailable() makes and drops one more, so n is small but not fixed.
constexpr int kMaxTrayInstances = 64;

void sayWheelIsOff(const char* why) {
    std::fprintf(stderr, "halvora: %s; the mouse wheel over the tray icon does nothing on this desktop\n",
                 why);
}

// One pixmap of the icon in the host's wire shape (width, height, ARGB32 bytes). Only its shape
// is used: it names the element type of an empty pixmap list.
struct PixmapShape {
    int width = 0;
    int height = 0;
    QByteArray argb;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PixmapShape& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PixmapShape& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

// The pixmap lists and the tool tip are Qt's own types, registered with QtDBus by Qt's tray but
// not declared anywhere public. A property of ours holds Qt's value as it is and marshals it the
// way Qt registered it; an empty one (QtDBus marshals a default value to learn the signature)
// writes the same shape, empty.
struct ForwardedPixmaps {
    QVariant qtValue; // a(iiay)
};

struct ForwardedToolTip {
    QVariant qtValue; // (s a(iiay) s s): icon name, pixmaps, title, text
};

QDBusArgument& operator<<(QDBusArgument& argument, const ForwardedPixmaps& pixmaps) {
    if (pixmaps.qtValue.isValid()) {
        argument.appendVariant(pixmaps.qtValue);
    } else {
        argument.beginArray(QMetaType::fromType<PixmapShape>());
        argument.endArray();
    }
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ForwardedToolTip& toolTip) {
    if (toolTip.qtValue.isValid()) {
        argument.appendVariant(toolTip.qtValue);
    } else {
        argument.beginStructure();
        argument << QString() << ForwardedPixmaps{} << QString() << QString();
        argument.endStructure();
    }
    return argument;
}

// The properties are read-only: nothing ever reads these from a message.
const QDBusArgument& operator>>(const QDBusArgument& argument, ForwardedPixmaps& pixmaps) {
    pixmaps.qtValue = argument.asVariant();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ForwardedToolTip& toolTip) {
    toolTip.qtValue = argument.asVariant();
    return argument;
}

// The item interface, answered for Qt's adaptor `qt` on the object both belong to. Its members
// are exactly those of the Qt adaptor this is built against (Qt 6.4 as Debian ships it, with the
// activation token call); itemMatches() checks that Qt's has the same before one is made.
class ScrollingItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString AttentionIconName READ attentionIconName)
    Q_PROPERTY(ForwardedPixmaps AttentionIconPixmap READ attentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ attentionMovieName)
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(ForwardedPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString OverlayIconName READ overlayIconName)
    Q_PROPERTY(ForwardedPixmaps OverlayIconPixmap READ overlayIconPixmap)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(ForwardedToolTip ToolTip READ toolTip)

public:
    ScrollingItemAdaptor(QObject* item, QObject* qt, ScrollHandler handler)
        : QDBusAbstractAdaptor(item)
        , m_qt(qt)
        , m_handler(std::move(handler)) {
        // Qt's tray announces changes through its adaptor's signals; QtDBus now sends ours.
        const QMetaObject* ours = metaObject();
        for (int i = ours->methodOffset(); i < ours->methodCount(); ++i) {
            const QMetaMethod signal = ours->method(i);
            if (signal.methodType() != QMetaMethod::Signal) continue;
            const int theirs = m_qt->metaObject()->indexOfSignal(signal.methodSignature().constData());
            connect(m_qt, m_qt->metaObject()->method(theirs), this, signal);
        }
    }

    // Whether `qt` has exactly the properties (with the same D-Bus types), methods and signals
    // this adaptor passes through, so that putting it in front of Qt's loses nothing.
    static bool itemMatches(const QObject& qt) {
        return members(*qt.metaObject()) == members(staticMetaObject);
    }

    // Set when a Scroll call reaches this adaptor (and not Qt's).
    bool heardScroll() const { return m_heardScroll; }

    QString attentionIconName() const { return forwarded("AttentionIconName").toString(); }
    ForwardedPixmaps attentionIconPixmap() const { return {forwarded("AttentionIconPixmap")}; }
    QString attentionMovieName() const { return forwarded("AttentionMovieName").toString(); }
    QString category() const { return forwarded("Category").toString(); }
    QString iconName() const { return forwarded("IconName").toString(); }
    ForwardedPixmaps iconPixmap() const { return {forwarded("IconPixmap")}; }
    QString id() const { return forwarded("Id").toString(); }
    bool itemIsMenu() const { return forwarded("ItemIsMenu").toBool(); }
    QDBusObjectPath menu() const { return forwarded("Menu").value<QDBusObjectPath>(); }
    QString overlayIconName() const { return forwarded("OverlayIconName").toString(); }
    ForwardedPixmaps overlayIconPixmap() const { return {forwarded("OverlayIconPixmap")}; }
    QString status() const { return forwarded("Status").toString(); }
    QString title() const { return forwarded("Title").toString(); }
    ForwardedToolTip toolTip() const { return {forwarded("ToolTip")}; }

public Q_SLOTS:
    void Activate(int x, int y) { QMetaObject::invokeMethod(m_qt, "Activate", Q_ARG(int, x), Q_ARG(int, y)); }
    void ContextMenu(int x, int y) {
        QMetaObject::invokeMethod(m_qt, "ContextMenu", Q_ARG(int, x), Q_ARG(int, y));
    }
    void SecondaryActivate(int x, int y) {
        QMetaObject::invokeMethod(m_qt, "SecondaryActivate", Q_ARG(int, x), Q_ARG(int, y));
    }
    // Wayland hosts hand over an activation token before Activate, so that the panel may take focus.
    void ProvideXdgActivationToken(const QString& token) {
        QMetaObject::invokeMethod(m_qt, "ProvideXdgActivationToken", Q_ARG(QString, token));
    }
    void Scroll(int delta, const QString& orientation) {
        m_heardScroll = true;
        if (delta != 0) m_handler(delta, orientation);
    }

Q_SIGNALS:
    void NewAttentionIcon();
    void NewIcon();
    void NewOverlayIcon();
    void NewMenu();
    void NewStatus(const QString& status);
    void NewTitle();
    void NewToolTip();

private:
    QVariant forwarded(const char* property) const { return m_qt->property(property); }

    // "property Name a(iiay)", "slot Activate(int,int)", "signal NewStatus(QString)", ...
    static QSet<QByteArray> members(const QMetaObject& meta) {
        QSet<QByteArray> result;
        for (int i = QObject::staticMetaObject.propertyCount(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            const char* signature = QDBusMetaType::typeToSignature(property.metaType());
            result.insert(QByteArray("property ") + property.name() + ' ' + (signature ? signature : "?") +
                          (property.isReadable() ? "" : " unreadable") +
                          (property.isWritable() ? " writable" : ""));
        }
        for (int i = QDBusAbstractAdaptor::staticMetaObject.methodCount(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            if (method.access() != QMetaMethod::Public) continue;
            const char* kind = method.methodType() == QMetaMethod::Signal ? "signal " : "slot ";
            result.insert(kind + method.methodSignature());
        }
        return result;
    }

    QObject* m_qt;
    ScrollHandler m_handler;
    bool m_heardScroll = false;
};

// Qt's item interface on its tray's object, or nothing where there is none of the expected shape.
struct QtItem {
    QDBusConnection connection;
    QObject* object;
    QObject* adaptor;
};

std::optional<QtItem> findQtItem() {
    for (int instance = kMaxTrayInstances; instance >= 1; --instance) {
        const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(instance);
        QDBusConnection connection(name);
        if (!connection.isConnected()) continue;
        QObject* object = connection.objectRegisteredAt(QLatin1String(kItemPath));
        if (!object) continue;
        for (QObject* child : object->children()) {
            const QMetaObject* meta = child->metaObject();
            const int info = meta->indexOfClassInfo("D-Bus Interface");
            if (qobject_cast<QDBusAbstractAdaptor*>(child) && info >= 0 &&
                qstrcmp(meta->classInfo(info).value(), kItemInterface) == 0)
                return QtItem{connection, object, child};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A host's call, sent through the session bus like one: heard by our adaptor, the wheel works.
void checkOursAnswers(const QtItem& item, ScrollingItemAdaptor* ours) {
    QDBusMessage probe =
        QDBusMessage::createMethodCall(item.connection.baseService(), QLatin1String(kItemPath),
                                       QLatin1String(kItemInterface), QStringLiteral("Scroll"));
    probe << 0 << QStringLiteral("vertical");
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(probe), ours);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, ours, [watcher, ours] {
        watcher->deleteLater();
        if (!ours->heardScroll()) sayWheelIsOff("Qt's StatusNotifier item kept the wheel to itself");
    });
}
} // namespace

bool hearScroll(ScrollHandler handler) {
    qDBusRegisterMetaType<PixmapShape>();
    qDBusRegisterMetaType<ForwardedPixmaps>();
    qDBusRegisterMetaType<ForwardedToolTip>();
    const std::optional<QtItem> item = findQtItem();
    if (!item) {
        sayWheelIsOff("Qt's StatusNotifier item is not where this build looks for it");
        return false;
    }
    if (!ScrollingItemAdaptor::itemMatches(*item->adaptor)) {
        sayWheelIsOff("Qt's StatusNotifier item is not the one this build knows");
        return false;
    }
    auto* ours =
        new ScrollingItemAdaptor(item->object, item->adaptor, std::move(handler)); // owned by Qt's item
    checkOursAnswers(*item, ours);
    return true;
}

} // namespace halvora::app::statusnotifier

#include "StatusNotifierWheel.moc"
