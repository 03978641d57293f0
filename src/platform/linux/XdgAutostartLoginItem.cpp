/*
 * Keeps the login item as a single file that is the whole state: registerItem() writes it,
 * unregisterItem() deletes it and isEnabled() parses it anew at each call. Since the object stores
 * just two paths, edits made by other programs show up at the next query. The two changing methods
 * return an error text on failure and nullopt on success.
 */
#include "platform/linux/XdgAutostartLoginItem.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <cstdlib>

namespace halvora::platform {

namespace {

QString qpath(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path entryFile,
                                             std::filesystem::path executable)
    : m_entryFile(std::move(entryFile))
    , m_executable(std::move(executable)) {}

std::filesystem::path XdgAutostartLoginItem::defaultEntryFile() {
    std::filesystem::path config;
    // An empty or relative XDG_CONFIG_HOME fails the absolute test and falls through to HOME. With
    // it unset and HOME=/home/u the entry is /home/u/.config/autostart/halvora.desktop.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && std::filesystem::path(xdg).is_absolute()) {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = std::filesystem::path(home) / ".config";
    } else {
        config = QDir::homePath().toStdString() + "/.config";
    }
    return config / "autostart" / "halvora.desktop";
}

// Escapes in two passes, which a reader undoes in reverse order. The path /opt/a$b%c first becomes
// "/opt/a\$b%%c" with its quotes, then "/opt/a\\$b%%c". A backslash in the path therefore ends up
// as four.
std::optional<std::string> XdgAutostartLoginItem::execValue(const std::filesystem::path& executable) {
    const std::string raw = executable.string();
    if (raw.empty()) return std::nullopt;
    std::string quoted = "\"";
    for (const char c : raw) {
        // A control character (a line break above all) would end the entry's line and let the
        // rest of the path become entries of its own.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        // Inside a quoted argument these four need a backslash; '%' starts a field code.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The value is then a desktop-entry string, in which every backslash is itself escaped.
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

// A file that cannot be opened counts as not enabled. Keys are looked at only while inside
// [Desktop Entry], so Hidden=true in an action group further down has no effect.
bool XdgAutostartLoginItem::isEnabled() const {
    QFile file(qpath(m_entryFile));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        const auto eq = line.indexOf('=');
        if (eq < 0) continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    // A file without the main group is no desktop entry, so its mere existence does not count as
    // enabled.
    return sawMainGroup;
}

std::optional<std::string> XdgAutostartLoginItem::registerItem() {
    const auto exec = execValue(m_executable);
    // These reach the user after "Launch at login: "; the file system's own texts stay verbatim.
    if (!exec)
        return QCoreApplication::translate("LoginItem",
                                           "the program's path cannot be written into an autostart entry")
            .toStdString();
    const QString folder = qpath(m_entryFile.parent_path());
    if (!QDir().mkpath(folder))
        return QCoreApplication::translate("LoginItem", "could not create %1").arg(folder).toStdString();

    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failure halfway
    // leaves an earlier entry as it was.
    QSaveFile file(qpath(m_entryFile));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return file.errorString().toStdString();
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Halvora\n"
                              "Comment=Volume, equalizer and recording for every application\n"
                              "Exec=" +
                              *exec +
                              "\n"
                              "Icon=halvora\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n";
    // The result of write() needs no check of its own, because commit() fails after a write error.
    file.write(entry.data(), static_cast<qint64>(entry.size()));
    if (!file.commit()) return file.errorString().toStdString();
    return std::nullopt;
}

std::optional<std::string> XdgAutostartLoginItem::unregisterItem() {
    QFile file(qpath(m_entryFile));
    // A missing file is already the wanted state, so unregistering twice succeeds.
    if (!file.exists()) return std::nullopt;
    if (!file.remove()) return file.errorString().toStdString();
    return std::nullopt;
}

} // namespace halvora::platform
