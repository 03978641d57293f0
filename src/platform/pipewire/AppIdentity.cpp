/*
 * Works out which application a process belongs to from its stream properties, its /proc files and
 * the installed desktop entries. IdentityResolver::resolve() collects the clues and asks
 * DesktopIndex, whose lookups call refresh() to rescan the application folders through
 * parseDesktopEntry() when the last scan is too old. The procfs functions keep nothing between
 * calls and report an unreadable file as an absent value, so a process that exits midway leaves
 * fewer clues instead of an error. Pointers handed out by the index lead into its map and last
 * only until a later lookup rescans.
 */
#include "platform/pipewire/AppIdentity.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace halvora::pw {

namespace {

namespace fs = std::filesystem;

// Lookups within ten seconds of a scan share its result; a newly installed entry is found by the
// first lookup after that.
constexpr auto kIndexLifetime = std::chrono::seconds(10);

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Reads until the stream ends instead of asking for the size first, since files in /proc report a
// size of zero. A file that cannot be opened gives an empty string, which the callers treat as
// absent or as an entry without keys.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first variable that is set and not empty decides, even when it names no language: LC_ALL=C
// gives an empty result whatever LANG says. The encoding and modifier are cut off, so de_DE.UTF-8
// becomes de_DE.
std::string userLanguage() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value == nullptr || *value == '\0') continue;
        std::string language = value;
        language = language.substr(0, language.find_first_of(".@"));
        return language == "C" || language == "POSIX" ? std::string() : language;
    }
    return {};
}

/// The words of an Exec line, with double-quoted words kept whole.
std::vector<std::string> execWords(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // Remembers that a quote was seen, so that "" still counts as a word although it has no
    // characters.
    bool any = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        // A backslash escapes the next character only inside quotes; elsewhere it is kept as an
        // ordinary character.
        if (quoted && c == '\\' && i + 1 < exec.size()) {
            word += exec[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && c == ' ') {
            if (any || !word.empty()) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    if (any || !word.empty()) words.push_back(word);
    return words;
}

/// The program of an Exec line: its first word without environment assignments or the `env`
/// that merely runs the real program.
std::string execProgram(const std::string& exec) {
    // From "env LANG=C /usr/bin/player %U" the first two words are skipped and "player" is
    // returned. An Exec line with nothing else in it gives an empty name.
    for (const std::string& word : execWords(exec)) {
        if (word == "env" || word.find('=') != std::string::npos) continue;
        return fs::path(word).filename().string();
    }
    return {};
}

/// The program's own name where a sound library wrapped it in its own: the PipeWire ALSA
/// plug-in calls every ALSA program "PipeWire ALSA [aplay]", the Pulse one "ALSA plug-in [aplay]".
std::string undecorated(const std::string& name) {
    for (const std::string prefix : {"PipeWire ALSA [", "ALSA plug-in ["}) {
        // "ALSA plug-in [aplay]" has 20 characters and its prefix 14, which leaves 20 - 14 - 1 = 5
        // for "aplay". The size test keeps a name with empty brackets as it is, so the result is
        // not emptied.
        if (name.size() > prefix.size() + 1 && name.rfind(prefix, 0) == 0 && name.back() == ']')
            return name.substr(prefix.size(), name.size() - prefix.size() - 1);
    }
    return name;
}

// The order is the precedence: refresh() keeps the first entry it meets for an id, so the user's
// own folder has to come before the system ones.
std::vector<fs::path> applicationDirs() {
    std::vector<fs::path> dirs;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome != nullptr && *dataHome != '\0')
        dirs.emplace_back(fs::path(dataHome) / "applications");
    else if (home != nullptr)
        dirs.emplace_back(fs::path(home) / ".local/share/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream list(dataDirs != nullptr && *dataDirs != '\0' ? dataDirs
                                                                    : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty()) dirs.emplace_back(fs::path(dir) / "applications");
    return dirs;
}

} // namespace

std::optional<DesktopEntry> parseDesktopEntry(const std::string& text, const std::string& id,
                                              const std::string& language) {
    std::string shortLanguage = language.substr(0, language.find('_'));
    std::map<std::string, std::string> keys;
    bool inMain = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        auto eq = line.find('=');
        if (!inMain || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        std::string value = line.substr(eq + 1);
        // For a value that is empty or all spaces the search returns npos, and the erase then
        // clears the whole string.
        value.erase(0, value.find_first_not_of(' '));
        // emplace() does not overwrite, so the first of several lines with the same key counts.
        keys.emplace(key, value);
    }
    auto get = [&](const std::string& key) {
        auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    if (get("Type") != "Application") return std::nullopt;
    DesktopEntry entry;
    entry.id = id;
    // For de_DE the order is Name[de_DE], Name[de], Name. An empty translation is passed over like
    // a missing one, and without a language just the plain Name is tried.
    for (const std::string& key :
         {"Name[" + language + "]", "Name[" + shortLanguage + "]", std::string("Name")}) {
        if (language.empty() && key != "Name") continue;
        if (std::string value = get(key); !value.empty()) {
            entry.name = value;
            break;
        }
    }
    entry.icon = get("Icon");
    entry.program = execProgram(get("Exec"));
    entry.wmClass = get("StartupWMClass");
    entry.visible = get("NoDisplay") != "true" && get("Hidden") != "true";
    std::istringstream categories(get("Categories"));
    for (std::string category; std::getline(categories, category, ';');)
        entry.terminal = entry.terminal || category == "TerminalEmulator";
    return entry;
}

// A rescan empties both maps, which invalidates every DesktopEntry pointer returned before it. The
// language is read again at each scan.
void DesktopIndex::refresh() {
    auto now = std::chrono::steady_clock::now();
    if (m_valid && now - m_loaded < kIndexLifetime) return;
    m_byId.clear();
    m_idByProgram.clear();
    const std::string language = userLanguage();
    for (const fs::path& dir : applicationDirs()) {
        std::error_code error;
        // A folder that does not exist sets the error code and simply contributes nothing; an
        // error while advancing ends the walk of that folder and goes on to the next.
        for (auto it = fs::recursive_directory_iterator(dir, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_regular_file() || it->path().extension() != ".desktop") continue;
            // The desktop-file id: the path below applications/, with '/' as '-'.
            std::string id = fs::relative(it->path(), dir).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (m_byId.count(id) != 0) continue; // an earlier directory wins
            auto entry = parseDesktopEntry(readFile(it->path()), id, language);
            // A file that is no Application entry leaves its id free, so a later folder can still
            // supply it. Hidden entries are stored, and so they do mask a later one with the same
            // id.
            if (!entry) continue;
            // When several entries start the same program, the first one scanned keeps it; the
            // others can still be found by their id.
            for (const std::string& program : {entry->program, entry->wmClass})
                if (!program.empty()) m_idByProgram.emplace(lower(program), id);
            m_byId.emplace(id, std::move(*entry));
        }
    }
    m_loaded = now;
    m_valid = true;
}

const DesktopEntry* DesktopIndex::byId(const std::string& id) {
    refresh();
    auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : &it->second;
}

const DesktopEntry* DesktopIndex::byProgram(const std::string& program) {
    refresh();
    auto it = m_idByProgram.find(lower(program));
    if (it != m_idByProgram.end()) return byId(it->second);
    // No entry lists this program, so its name is tried as an id, this time with its case
    // unchanged.
    return byId(program);
}

namespace procfs {

namespace {
/// Field `number` (counted from 1, as proc(5) does; 3 or later) of /proc/<pid>/stat as a
/// number; absent when the process is gone. The command name (field 2) is in parentheses and may
/// itself contain ") ", so the count starts after the last parenthesis.
template <typename Number> std::optional<Number> statField(std::int32_t pid, std::size_t number) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    // Counting starts at 3 because the text after the parenthesis begins with the state field. For
    // "7 (a) b) S 1" and number 4, the first pass reads "S" and the second "1", the parent's pid.
    std::string field;
    for (std::size_t i = 3; i <= number; ++i)
        if (!(rest >> field)) return std::nullopt;
    Number value{};
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The whole field has to be a number that fits the type; trailing characters or an overflow
    // give nothing instead of a partial value.
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}
} // namespace

std::optional<std::int32_t> parentPid(std::int32_t pid) {
    return statField<std::int32_t>(pid, 4);
}

std::optional<std::uint64_t> startTime(std::int32_t pid) {
    return statField<std::uint64_t>(pid, 22);
}

std::optional<std::string> binary(std::int32_t pid) {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error && !exe.empty()) {
        std::string name = exe.filename().string();
        // A replaced executable reads "name (deleted)".
        if (auto pos = name.find(" (deleted)"); pos != std::string::npos) name.erase(pos);
        return name;
    }
    // The exe link cannot be read for some processes, such as those of another user. The kernel
    // cuts comm to 15 characters, so a long program name arrives shortened here.
    std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm.empty()) return std::nullopt;
    return comm;
}

// The file holds NUL-separated name=value strings. Comparing with the "=" included keeps a search
// for HOME from matching HOMEPAGE. A variable that is set but empty returns an empty string, which
// differs from an absent one.
std::optional<std::string> environment(std::int32_t pid, const std::string& name) {
    std::string environ = readFile("/proc/" + std::to_string(pid) + "/environ");
    std::string prefix = name + "=";
    for (std::size_t start = 0; start < environ.size();) {
        std::size_t end = environ.find('\0', start);
        if (end == std::string::npos) end = environ.size();
        if (environ.compare(start, prefix.size(), prefix) == 0)
            return environ.substr(start + prefix.size(), end - start - prefix.size());
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> commandName(std::int32_t pid) {
    std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::string first = cmdline.substr(0, cmdline.find('\0'));
    if (first.empty()) return std::nullopt;
    return fs::path(first).filename().string();
}

// A process that has ended but has not been reaped by its parent still has its /proc folder and
// counts as alive.
bool alive(std::int32_t pid) {
    std::error_code error;
    return pid > 0 && fs::exists("/proc/" + std::to_string(pid), error);
}

} // namespace procfs

AppIdentity IdentityResolver::resolve(std::int32_t pid, const Props& props) {
    auto prop = [&](const char* key) {
        auto it = props.find(key);
        return it == props.end() ? std::string() : it->second;
    };
    std::string binary = prop("application.process.binary");
    if (binary.empty() && pid > 0) binary = procfs::binary(pid).value_or("");

    // Each lookup below runs only while entry is still null. This also keeps the pointer valid:
    // once one is found, no further lookup can rescan the index under it.
    const DesktopEntry* entry = nullptr;
    if (pid > 0)
        if (auto launched = procfs::environment(pid, "GIO_LAUNCHED_DESKTOP_FILE"))
            entry = m_desktop.byId(fs::path(*launched).stem().string());
    std::string portal = prop("pipewire.access.portal.app_id");
    std::string own = prop("application.id");
    if (entry == nullptr && !portal.empty()) entry = m_desktop.byId(portal);
    if (entry == nullptr && !own.empty()) entry = m_desktop.byId(own);
    if (entry == nullptr && !binary.empty()) entry = m_desktop.byProgram(binary);
    // Started through a link ("sh" for dash, "vi" for vim): the name it was started by.
    if (entry == nullptr && pid > 0)
        if (auto name = procfs::commandName(pid); name && *name != binary) entry = m_desktop.byProgram(*name);

    AppIdentity identity;
    // The portal id wins even over an entry found through the launcher; that entry then still
    // supplies the name and icon. With no other clue the binary name is used, which is empty if
    // /proc could not be read either.
    if (!portal.empty())
        identity.identifier = portal;
    else if (entry != nullptr)
        identity.identifier = entry->id;
    else if (!own.empty())
        identity.identifier = own;
    else
        identity.identifier = binary;
    identity.name = entry != nullptr && !entry->name.empty() ? entry->name : undecorated(prop("application.name"));
    if (identity.name.empty()) identity.name = binary;
    identity.icon = entry != nullptr && !entry->icon.empty() ? entry->icon : prop("application.icon-name");
    // An identifier declared by the application is enough by itself. A process known only through
    // its desktop entry counts when that entry is visible, and a bare binary does not.
    identity.userApp = !portal.empty() || !own.empty() || (entry != nullptr && entry->visible);
    identity.terminal = entry != nullptr && entry->terminal;
    return identity;
}

} // namespace halvora::pw
