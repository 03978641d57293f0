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
    folders.append(QDir::cleanPath(homeData + QStringLiteral("/applications")));
    QStringList dirs;
    for (const auto& d : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(d)) dirs.append(d);
    }
    if (dirs.isEmpty()) dirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    for (const auto& d : dirs) {
        const QString folder = QDir::cleanPath(d + QStringLiteral("/applications"));
        if (!folders.contains(folder)) folders.append(folder);
    }
    return folders;
}

QStringList applicationFolders() {
    return applicationFolders(qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("XDG_DATA_DIRS"),
                              QDir::homePath());
}

QString desktopFileId(const QString& path, const QStringList& folders) {
    const QString clean = QDir::cleanPath(path);
    for (const auto& folder : folders) {
        const QString prefix = folderWithSlash(folder);
        if (clean.startsWith(prefix))
            return withoutSuffix(clean.mid(prefix.size()).replace(QLatin1Char('/'), QLatin1Char('-')));
    }
    return withoutSuffix(QFileInfo(clean).fileName());
}

std::optional<QString> desktopEntryName(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    bool inEntry = false;
    bool sawEntry = false;
    std::optional<QString> name;
    QString type;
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
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Name") && !name)
            name = value;
        else if (key == QLatin1String("Type"))
            type = value;
    }
    if (!sawEntry || !name || name->isEmpty()) return std::nullopt;
    if (type != QLatin1String("Application")) return std::nullopt;
    return name;
}

std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QStringList& folders) {
    const auto name = desktopEntryName(path);
    if (!name) return std::nullopt;
    const QString id = desktopFileId(path, folders);
    if (id.isEmpty()) return std::nullopt;
    return DesktopEntry{id, *name};
}

std::optional<QString> installedApplicationName(const QString& id, const QStringList& folders) {
    if (id.isEmpty() || id.contains(QLatin1Char('/'))) return std::nullopt;
    for (const auto& folder : folders) {
        const QString direct = folder + QLatin1Char('/') + id + kSuffix;
        if (QFile::exists(direct)) return desktopEntryName(direct);
    }
    return std::nullopt;
}

} // namespace halvora::ui
