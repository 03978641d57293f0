#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Installed applications on a freedesktop system: their desktop entries in the XDG applications
// folders. An application's identifier is its desktop-file id without ".desktop" (the name the
// sound server's streams carry as their application id), its display name the entry's Name.
namespace halvora::ui {

struct DesktopEntry {
    QString id;
    QString name;
    // Every identifier the sound server may give the running application: the desktop-file id
    // first, then its Flatpak id (X-Flatpak) and the file name of the program it starts, each once.
    QStringList identifiers;
    bool operator==(const DesktopEntry&) const = default;
};

// $XDG_DATA_HOME/applications (default ~/.local/share), then each of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share) with /applications, in that order of precedence.
QStringList applicationFolders();
QStringList applicationFolders(const QString& dataHome, const QString& dataDirs, const QString& home);

// The desktop-file id of a file: its path below the first applications folder that holds it with
// "/" written as "-", or its file name when no folder holds it; without ".desktop".
QString desktopFileId(const QString& path, const QStringList& folders);

// The [Desktop Entry] group's untranslated Name of a file, absent when the file cannot be read, is
// not a desktop entry, has no Name, or is not of type Application.
std::optional<QString> desktopEntryName(const QString& path);

// An entry chosen by the user: id and name, absent as for desktopEntryName.
std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QStringList& folders);

// The identifiers of the installed application with that desktop-file id (as DesktopEntry has
// them), or the id alone when none is installed under it.
QStringList applicationIdentifiers(const QString& id, const QStringList& folders);

// The name of the installed application with that identifier, from the first folder that has it.
std::optional<QString> installedApplicationName(const QString& id, const QStringList& folders);

} // namespace halvora::ui
