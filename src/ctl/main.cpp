// halvora-ctl: one command to a running Halvora over the session D-Bus, for scripts and
// keyboard shortcuts.

#include "ctl/Ctl.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QTextStream out(stdout);
    QTextStream err(stderr);
    halvora::ctl::DBusRemote remote(QDBusConnection::sessionBus());
    return static_cast<int>(halvora::ctl::run(args, remote, out, err));
}
