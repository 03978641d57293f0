/*
 * Checks the login item stored as a desktop entry: how a program path is quoted for Exec=, how the
 * entry is written, removed and judged on or off, and where it lives by default. Quoting is tested
 * as a round trip, with execValue() encoding a path and parseExec() decoding it. registerItem()
 * and unregisterItem() return an error, so EXPECT_FALSE on them means success.
 */
#include "platform/linux/XdgAutostartLoginItem.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using halvora::platform::XdgAutostartLoginItem;

namespace {

// A file that cannot be opened reads as an empty string.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Reads an Exec= value back the way a desktop session does: string escapes first, then the
/// quoting of one argument. Returns the argument, or nothing when it is not one quoted argument.
std::optional<std::string> parseExec(const std::string& value) {
    std::string unescaped;
    // First pass: each pair of backslashes becomes one, and a single backslash stays for the
    // second pass. A backslash in a path is thus four in the value, two after this loop and one in
    // the argument.
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') {
            unescaped += '\\';
            ++i;
        } else {
            unescaped += value[i];
        }
    }
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') return std::nullopt;
    std::string argument;
    // Stops before the closing quote, so looking one character ahead stays inside the string.
    for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
        char c = unescaped[i];
        if (c == '\\')
            c = unescaped[++i];
        else if (c == '"')
            return std::nullopt; // an unescaped quote would end the argument early
        else if (c == '%') {
            // A doubled percent sign stands for one: 100%% reads back as 100%.
            if (unescaped[i + 1] != '%') return std::nullopt; // a field code
            ++i;
        }
        argument += c;
    }
    return argument;
}

class AutostartTest : public ::testing::Test {
protected:
    // The autostart folder is not created here, so registerItem() has to make it.
    std::filesystem::path entry() const {
        return std::filesystem::path(dir.path().toStdString()) / "autostart" / "halvora.desktop";
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(AutostartTest, ExecValueStartsExactlyTheProgram) {
    const std::string paths[] = {
        "/usr/bin/halvora",         "/opt/My Apps/halvora", "/tmp/a\"b$c`d/halvora",
        "/tmp/back\\slash/halvora", "/tmp/100%/halvora",    "/tmp/x; rm -rf ~/halvora",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const auto value = XdgAutostartLoginItem::execValue(path);
        // Must be an ASSERT, because the next line dereferences the value.
        ASSERT_TRUE(value);
        EXPECT_EQ(parseExec(*value), std::optional<std::string>(path)) << *value;
    }
}

TEST_F(AutostartTest, PathsThatWouldBreakTheEntryAreRefused) {
    // Written as is, the first path would put a line of its own starting with Hidden=true into the
    // entry.
    const std::string refused[] = {"/tmp/line\nHidden=true/halvora", "/tmp/tab\t/x", ""};
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(XdgAutostartLoginItem::execValue(path));
        XdgAutostartLoginItem item(entry(), path);
        EXPECT_TRUE(item.registerItem());
        EXPECT_FALSE(std::filesystem::exists(entry()));
    }
}

TEST_F(AutostartTest, RegisterWritesAnEnabledEntryAndUnregisterRemovesIt) {
    XdgAutostartLoginItem item(entry(), "/usr/bin/halvora");
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(item.registerItem());
    EXPECT_TRUE(item.isEnabled());
    const std::string text = read(entry());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    // The newlines on both sides make the match a whole line, not part of another key or value.
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/usr/bin/halvora\"\n"), std::string::npos);
    EXPECT_FALSE(item.unregisterItem());
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_FALSE(item.unregisterItem()) << "removing what is not there is not an error";
}

TEST_F(AutostartTest, EntriesSwitchedOffByTheDesktopReadAsDisabled) {
    struct Case {
        std::string text;
        bool enabled;
    };
    // Hidden=true counts only inside the [Desktop Entry] group: the fourth entry stays enabled
    // because its Hidden line belongs to a later group.
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=halvora\n", true},
        {"[Desktop Entry]\nExec=halvora\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=halvora\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=halvora\n[Desktop Action x]\nHidden=true\n", true},
        {"not an entry\n", false},
    };
    std::filesystem::create_directories(entry().parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The temporary stream truncates the previous case's text and closes at the end of the
        // statement, so isEnabled() sees this case alone.
        std::ofstream(entry()) << c.text;
        EXPECT_EQ(XdgAutostartLoginItem(entry(), "/usr/bin/halvora").isEnabled(), c.enabled);
    }
}

TEST_F(AutostartTest, FolderThatCannotBeMadeIsAnError) {
    // A regular file takes the name the folder needs, so the folder cannot be created.
    const auto blocker = std::filesystem::path(dir.path().toStdString()) / "autostart";
    std::ofstream(blocker) << "a file";
    XdgAutostartLoginItem item(entry(), "/usr/bin/halvora");
    EXPECT_TRUE(item.registerItem());
    EXPECT_FALSE(item.isEnabled());
}

TEST_F(AutostartTest, DefaultEntryFollowsTheConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv() may invalidate the pointer from getenv(); afterwards saved serves
    // only as a flag for whether the variable was set.
    const std::string keep = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(XdgAutostartLoginItem::defaultEntryFile(), "/tmp/xdg-test/autostart/halvora.desktop");
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    const auto fallback = XdgAutostartLoginItem::defaultEntryFile();
    EXPECT_EQ(fallback.filename(), "halvora.desktop");
    // Only the tail is compared, since the home folder differs between machines: dropping the file
    // name and then autostart leaves .config.
    EXPECT_EQ(fallback.parent_path().parent_path().filename(), ".config");
    // A variable that was unset is removed again, not left empty, so later tests see the
    // environment they started with.
    if (saved)
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
