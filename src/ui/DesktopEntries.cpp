/*
 * Finds desktop entries in the applications folders and reads from them what identifies and names
 * an application. The folder list from applicationFolders is passed to the other functions, and
 * its order decides which file wins. One parser, readEntryFields, serves both directions: from a
 * chosen file to its entry, and from an identifier back to the installed file. Nothing read is
 * kept between calls, so each call sees the files as they are then.
 */
#include "ui/DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace halvora::ui {

namespace {
constexpr QLatin1String kSuffix(".desktop");

QString withoutSuffix(QString name) {
    if (name.endsWith(kSuffix)) name.chop(kSuffix.size());
    return name;
}

// The closing slash makes a prefix test stop at a folder boundary: /usr/share/applications must
// not match /usr/share/applications-old/a.desktop. The root folder already ends in one.
QString folderWithSlash(const QString& folder) {
    QString f = QDir::cleanPath(folder);
    if (!f.endsWith(QLatin1Char('/'))) f.append(QLatin1Char('/'));
    return f;
}
} // namespace

QStringList applicationFolders(const QString& dataHome, const QString& dataDirs, const QString& home) {
    QStringList folders;
    // Relative entries in these variables are invalid and ignored, as the base-directory rules say.
    const QString homeData =
        QDir::isAbsolutePath(dataHome) ? dataHome : home + QStringLiteral("/.local/share");
    // The user's own folder comes first and so takes precedence over the system ones. An unset
    // variable arrives as an empty string, which is not absolute either, and leads to the default.
    folders.append(QDir::cleanPath(homeData + QStringLiteral("/applications")));
    QStringList dirs;
    for (const auto& d : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(d)) dirs.append(d);
    }
    // The defaults step in only when no absolute entry is left: "rel:/opt/share" yields /opt/share
    // alone.
    if (dirs.isEmpty()) dirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    for (const auto& d : dirs) {
        const QString folder = QDir::cleanPath(d + QStringLiteral("/applications"));
        // Comparing cleaned paths lets /usr/share and /usr/share/ count once, at the earlier
        // place.
        if (!folders.contains(folder)) folders.append(folder);
    }
    return folders;
}

QStringList applicationFolders() {
    return applicationFolders(qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("XDG_DATA_DIRS"),
                              QDir::homePath());
}

// For example, /usr/share/applications/kde/foo.desktop gives "kde-foo" when
// /usr/share/applications is among the folders, and "foo" when no folder matches.
QString desktopFileId(const QString& path, const QStringList& folders) {
    const QString clean = QDir::cleanPath(path);
    for (const auto& folder : folders) {
        const QString prefix = folderWithSlash(folder);
        if (clean.startsWith(prefix))
            return withoutSuffix(clean.mid(prefix.size()).replace(QLatin1Char('/'), QLatin1Char('-')));
    }
    return withoutSuffix(QFileInfo(clean).fileName());
}

namespace {
// The keys of the [Desktop Entry] group that name an application and how it starts.
struct EntryFields {
    // Optional, so that a Name already read, even an empty one, is told apart from none and keeps
    // its place.
    std::optional<QString> name;
    QString type;
    QString exec;
    QString flatpak;
};

std::optional<EntryFields> readEntryFields(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    bool inEntry = false;
    bool sawEntry = false;
    EntryFields fields;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (sawEntry) break; // only the first group counts
            inEntry = line == QLatin1String("[Desktop Entry]");
            if (!inEntry) return std::nullopt; // the Desktop Entry group must come first
            sawEntry = true;
            continue;
        }
        if (!inEntry) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" and lines with nothing before it. Splitting at the first "="
        // leaves later ones in the value, as in Exec=env A=b foo.
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // The first Name counts, while for the other keys a later line replaces an earlier one.
        // Translated names such as Name[de] are different keys and match nothing here.
        if (key == QLatin1String("Name") && !fields.name)
            fields.name = value;
        else if (key == QLatin1String("Type"))
            fields.type = value;
        else if (key == QLatin1String("Exec"))
            fields.exec = value;
        else if (key == QLatin1String("X-Flatpak"))
            fields.flatpak = value;
    }
    if (!sawEntry || !fields.name || fields.name->isEmpty()) return std::nullopt;
    if (fields.type != QLatin1String("Application")) return std::nullopt;
    return fields;
}

// The file name of the program an Exec line starts, past "env" and its assignments; empty for a
// launcher that names no program of its own (flatpak, a shell).
QString startedBinary(const QString& exec) {
    // In `env LANG=C "/usr/bin/foo" %U`, "env" and the assignment are passed over, the quotes are
    // stripped and "foo" is returned; the arguments after it are never reached.
    for (QString word : exec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word.size() >= 2 && word.front() == QLatin1Char('"') && word.back() == QLatin1Char('"'))
            word = word.mid(1, word.size() - 2);
        const QString name = QFileInfo(word).fileName();
        if (name == QLatin1String("env") || word.contains(QLatin1Char('='))) continue;
        // A launcher's own name would be shared by unrelated applications, so the search ends with
        // an empty result, which readDesktopEntry leaves out.
        static const QStringList launchers{QStringLiteral("flatpak"), QStringLiteral("sh"), QStringLiteral("bash")};
        return launchers.contains(name) ? QString() : name;
    }
    return {};
}
} // namespace

std::optional<QString> desktopEntryName(const QString& path) {
    const auto fields = readEntryFields(path);
    if (!fields) return std::nullopt;
    return fields->name;
}

std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QStringList& folders) {
    const auto fields = readEntryFields(path);
    if (!fields) return std::nullopt;
    const QString id = desktopFileId(path, folders);
    // A file called just ".desktop" outside the folders has nothing left once the suffix is gone.
    if (id.isEmpty()) return std::nullopt;
    DesktopEntry entry{id, *fields->name, {id}};
    for (const QString& other : {fields->flatpak, startedBinary(fields->exec)}) {
        // An entry "firefox" that starts /usr/bin/firefox ends up with one identifier, not two.
        if (!other.isEmpty() && !entry.identifiers.contains(other)) entry.identifiers.append(other);
    }
    return entry;
}

QStringList applicationIdentifiers(const QString& id, const QStringList& folders) {
    // A slash would let the identifier reach into other folders once it is joined to a path, so
    // such an identifier is returned unchanged.
    if (!id.isEmpty() && !id.contains(QLatin1Char('/'))) {
        for (const auto& folder : folders) {
            const QString direct = folder + QLatin1Char('/') + id + kSuffix;
            if (!QFile::exists(direct)) continue;
            if (const auto entry = readDesktopEntry(direct, folders)) return entry->identifiers;
            // The first folder that has the file decides, even when its entry cannot be used:
            // later folders are not tried and the identifier alone is returned.
            break;
        }
    }
    return {id};
}

std::optional<QString> installedApplicationName(const QString& id, const QStringList& folders) {
    if (id.isEmpty() || id.contains(QLatin1Char('/'))) return std::nullopt;
    for (const auto& folder : folders) {
        const QString direct = folder + QLatin1Char('/') + id + kSuffix;
        // As in applicationIdentifiers, the first file found settles it, so an unusable one gives
        // no name rather than that of a later folder.
        if (QFile::exists(direct)) return desktopEntryName(direct);
    }
    return std::nullopt;
}

} // namespace halvora::ui
