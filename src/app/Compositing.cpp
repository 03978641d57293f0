/*
 * Puts two questions to the display server by different routes. desktopComposites uses the running
 * Qt application's own X connection, so it needs a QGuiApplication, while x11DisplayReachable
 * opens and closes a connection of its own and can run before one exists.
 */
#include "app/Compositing.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace halvora::app {

namespace {
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

int x11ScreenNumber() {
    // DISPLAY is ":<display>[.<screen>]"; the screen is 0 unless named.
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    const qsizetype colon = display.lastIndexOf(':');
    // A dot before the colon belongs to the host name: ":0.1" gives screen 1, "a.b:0" gives 0.
    if (dot > colon && colon >= 0) return display.mid(dot + 1).toInt();
    return 0;
}
} // namespace

bool desktopComposites() {
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) return true;
    if (platform != QLatin1String("xcb")) return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(x11ScreenNumber());
    // The 1 asks for the atom only if it already exists; XCB_ATOM_NONE then means that no client
    // has ever used the name.
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
        nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, FreeReply> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
    return owner && owner->owner != XCB_NONE;
}

bool x11DisplayReachable(const QByteArray& display) {
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    // A failed xcb_connect still returns an object, with its error state set, and that object must
    // be released too.
    const bool reachable = connection && xcb_connection_has_error(connection) == 0;
    if (connection) xcb_disconnect(connection);
    return reachable;
}

} // namespace halvora::app
