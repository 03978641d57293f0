// halvora-ctl's logic: volume and command-line parsing, name matching, and whole commands run
// against a scripted service (calls made, output, exit status).

#include "ctl/Ctl.h"
#include "control/ControlNames.h"
#include "ctl/Command.h"
#include "ctl/NameMatch.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextStream>
#include <QVariantMap>

#include <cmath>
#include <map>
#include <optional>

using namespace halvora::ctl;

namespace {

// Tests halvora-ctl from its parts up to whole commands, with no bus and no child process. Volume,
// balance, command-line and name-matching functions are called directly; after them, run() takes
// argument lists through parsing, name lookup and service calls, with ScriptedRemote in the place
// of the service. That remote records the calls and answers from fixed data, while runLine
// collects output, messages and exit status for comparison. Command lines are mostly written as
// one string and split at blanks, so an argument that contains a blank has to be given as a list.
// Tables of whole commands use a new remote for each case, so no calls or failures carry over.
QStringList words(const char* line) {
    return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
}

TEST(CtlVolume, ParsesPercentagesAndSteps) {
    struct Case {
        const char* text;
        // No value means that the text must be refused. Otherwise the first member says whether it
        // is a step, and the second is a fraction in which 1.0 is 100%.
        std::optional<VolumeChange> expected;
    };
    // A leading sign makes the value a step: "+5%" is a change by 0.05, "50" an absolute 0.5. The
    // percent sign and outer blanks are optional. 250% passes because the parser sets no upper
    // limit; the service refuses it. Among the refused texts are some that common number parsers
    // accept, such as "nan", "1e3" and "0x10", and digits outside ASCII.
    const std::vector<Case> cases{
        {"50%", VolumeChange{false, 0.5}},
        {"50", VolumeChange{false, 0.5}},
        {"0%", VolumeChange{false, 0.0}},
        {"150%", VolumeChange{false, 1.5}},
        {"+5%", VolumeChange{true, 0.05}},
        {"-5%", VolumeChange{true, -0.05}},
        {"-12.5%", VolumeChange{true, -0.125}},
        {" 7% ", VolumeChange{false, 0.07}},
        {"250%", VolumeChange{false, 2.5}},
        {"", std::nullopt},
        {"%", std::nullopt},
        {"+%", std::nullopt},
        {"nan", std::nullopt},
        {"inf%", std::nullopt},
        {"1e3", std::nullopt},
        {"5%%", std::nullopt},
        {"5.5.5", std::nullopt},
        {"+-5", std::nullopt},
        {"half", std::nullopt},
        {"٥٠%", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseVolume(QString::fromUtf8(c.text));
        // Stops at a mismatch, because the lines below read both values and may do so only when
        // both are present.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->relative, c.expected->relative);
        // Allows for the last bits: dividing a percentage by 100 need not give exactly the double
        // that the literal does.
        EXPECT_DOUBLE_EQ(parsed->value, c.expected->value);
    }
}

TEST(CtlBalance, ParsesNumbersAndSides) {
    // Unlike with a volume, a sign here is part of the position and not a step: "+1" is fully
    // right. Values beyond -1 to 1 are refused and not clamped, so "1.01" gives nothing. A
    // percentage is refused too, even though the output shows one.
    const std::vector<std::pair<const char*, std::optional<double>>> cases{
        {"-0.3", -0.3},
        {"0.5", 0.5},
        {"+1", 1.0},
        {"-1", -1.0},
        {"0", 0.0},
        {"left", -1.0},
        {"Right", 1.0},
        {"center", 0.0},
        {"centre", 0.0},
        {"1.01", std::nullopt},
        {"-2", std::nullopt},
        {"30%", std::nullopt},
        {"nan", std::nullopt},
        {"1e-1", std::nullopt},
        {"", std::nullopt},
        {"middle", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseBalance(QString::fromUtf8(text)), expected);
    }
    EXPECT_EQ(balanceText(0.0), "center");
    // 0.004 rounds to 0 percent, and this is shown as center and not as "0% right".
    EXPECT_EQ(balanceText(0.004), "center");
    EXPECT_EQ(balanceText(-0.3), "30% left");
    EXPECT_EQ(balanceText(1.0), "100% right");
}

TEST(CtlCommandLine, ParsesEachCommand) {
    // Fields not named here keep the defaults of Command, so every expected value below states
    // only what its line should change.
    const auto command = [](Verb verb, const char* app = "", const char* target = "") {
        Command c;
        c.verb = verb;
        c.app = QString::fromUtf8(app);
        c.target = QString::fromUtf8(target);
        return c;
    };
    auto listJson = command(Verb::list);
    listJson.form = ListForm::json;
    auto devicesIds = command(Verb::devices);
    devicesIds.form = ListForm::ids;
    auto presetsJson = command(Verb::presets);
    presetsJson.form = ListForm::json;
    // With no amount on the line the volume field stays at its default, which is how "show the
    // volume" differs from "set it". Balance works the same way below.
    auto volumeShow = command(Verb::volume, "firefox");
    auto volumeDown = command(Verb::volume, "firefox");
    volumeDown.volume = VolumeChange{true, -0.05};
    auto muteOn = command(Verb::mute, "Music");
    muteOn.mute = MuteAction::on;
    auto muteOff = command(Verb::mute, "Music");
    muteOff.mute = MuteAction::off;
    // Sets no action on purpose: toggling is the default, so "mute Music" and "mute Music toggle"
    // must give equal commands.
    auto muteToggle = command(Verb::mute, "Music");
    auto balanceShow = command(Verb::balance, "firefox");
    auto balanceLeft = command(Verb::balance, "firefox");
    // The parser already turns the word "left" into its number, so later steps handle numbers
    // only.
    balanceLeft.balance = -1.0;
    auto balanceSome = command(Verb::balance, "firefox");
    balanceSome.balance = -0.3;

    // Options may stand before the verb, as in "--json list", yet "-5%" and "-0.3" must be taken
    // as values despite the dash. Names such as "head" and "Rock" stay as typed, since matching
    // them needs the service's lists. Help wins over the rest of the line: "volume firefox 50%
    // --help" gives the same default Command as "help".
    const std::vector<std::pair<const char*, Command>> cases{
        {"list", command(Verb::list)},
        {"list --json", listJson},
        {"--json list", listJson},
        {"devices --ids", devicesIds},
        {"presets --json", presetsJson},
        {"volume firefox", volumeShow},
        {"volume firefox -5%", volumeDown},
        {"mute Music on", muteOn},
        {"mute Music off", muteOff},
        {"mute Music", muteToggle},
        {"mute Music toggle", muteToggle},
        {"output firefox sim.headphones", command(Verb::output, "firefox", "sim.headphones")},
        {"output firefox system", command(Verb::output, "firefox", "system")},
        {"eq firefox on", command(Verb::eq, "firefox", "on")},
        {"eq firefox Rock", command(Verb::eq, "firefox", "Rock")},
        {"record firefox start", command(Verb::record, "firefox", "start")},
        {"record firefox stop", command(Verb::record, "firefox", "stop")},
        {"default-output head", command(Verb::defaultOutput, "", "head")},
        {"balance firefox", balanceShow},
        {"balance firefox left", balanceLeft},
        {"balance firefox -0.3", balanceSome},
        {"leveler firefox on", command(Verb::leveler, "firefox", "on")},
        {"leveler firefox off", command(Verb::leveler, "firefox", "off")},
        {"help", Command{}},
        {"volume firefox 50% --help", Command{}},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        const auto parsed = parseCommand(words(line));
        // The message after the assertion is evaluated only on failure, when the variant does hold
        // a UsageError; otherwise std::get would throw.
        ASSERT_TRUE(std::holds_alternative<Command>(parsed))
            << std::get<UsageError>(parsed).message.toStdString();
        // Compares the whole command, so a field that was set without cause fails as well as a
        // missing one.
        EXPECT_EQ(std::get<Command>(parsed), expected);
    }
    // Names with blanks arrive as one argument from the shell.
    const auto spaced =
        parseCommand({QStringLiteral("eq"), QStringLiteral("Firefox"), QStringLiteral("Bass Boost")});
    EXPECT_EQ(std::get<Command>(spaced).target, QStringLiteral("Bass Boost"));
}

TEST(CtlCommandLine, RefusesWrongLinesWithAHint) {
    // Each hint is only a part of the message, enough to show that the right rule refused the
    // line. An option can be known and still be refused: --json is valid with list but not with
    // volume. The empty line splits into no arguments at all, which is the "no command" case.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"", "no command"},
        {"louder firefox", "unknown command louder"},
        {"list extra", "usage: halvora-ctl list"},
        {"list --json --ids", "exclude"},
        {"volume", "usage: halvora-ctl volume APP"},
        {"volume firefox loud", "not a volume: loud"},
        {"volume firefox 5% 6%", "usage: halvora-ctl volume"},
        {"volume firefox 50% --json", "belong to list"},
        {"mute firefox maybe", "on|off|toggle"},
        {"output firefox", "APP DEVICE|system"},
        {"eq firefox", "on|off|PRESET"},
        {"record firefox pause", "start|stop"},
        {"record firefox", "start|stop"},
        {"default-output", "DEVICE"},
        {"balance", "usage: halvora-ctl balance APP"},
        {"balance firefox 2", "not a balance: 2"},
        {"balance firefox left right", "usage: halvora-ctl balance"},
        {"leveler firefox", "APP on|off"},
        {"leveler firefox loud", "APP on|off"},
        {"list --verbose", "unknown option --verbose"},
    };
    for (const auto& [line, hint] : cases) {
        SCOPED_TRACE(line);
        const auto parsed = parseCommand(words(line));
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
        EXPECT_TRUE(std::get<UsageError>(parsed).message.contains(QString::fromUtf8(hint)))
            << std::get<UsageError>(parsed).message.toStdString();
    }
}

// The expected results below are positions in this list, so its order matters and new entries
// belong at the end. It holds deliberate clashes: the identifier of entry 3 is also the name of
// entry 2, apart from case, and entries 4 and 5 share a name.
const QList<Candidate> kApps{
    {QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox")},
    {QStringLiteral("org.mozilla.nightly"), QStringLiteral("Firefox Nightly")},
    {QStringLiteral("com.example.music"), QStringLiteral("Music")},
    {QStringLiteral("music"), QStringLiteral("Jukebox")},
    {QStringLiteral("com.example.player"), QStringLiteral("Player")},
    {QStringLiteral("com.other.player"), QStringLiteral("Player")},
};

TEST(CtlNameMatch, IdentifierThenNameThenUniquePrefix) {
    using K = Match::Kind;
    // An exact identifier comes first and is case-sensitive, then a whole name in any case, and
    // last a prefix of either. So "music" finds entry 3 by identifier, while "Music" misses that
    // and finds entry 2 by name. An ambiguous result lists every match in list order. Empty text
    // matches nothing, although it is a prefix of everything.
    const std::vector<std::tuple<const char*, K, QList<qsizetype>>> cases{
        {"org.mozilla.firefox", K::found, {0}},
        {"firefox", K::found, {0}}, // the name, ignoring case, before any prefix
        {"FIREFOX NIGHTLY", K::found, {1}},
        {"night", K::none, {}},       // a prefix, not a part
        {"Firefox N", K::found, {1}}, // a unique prefix of a name
        {"fire", K::ambiguous, {0, 1}},
        {"org.mozilla", K::ambiguous, {0, 1}},
        {"music", K::found, {3}}, // the identifier wins over another's name
        {"Music", K::found, {2}}, // no identifier is "Music": the name
        {"juke", K::found, {3}},
        {"com.example.m", K::found, {2}},
        {"player", K::ambiguous, {4, 5}}, // two applications with one name
        {"com.other", K::found, {5}},
        {"", K::none, {}},
        {"vlc", K::none, {}},
    };
    for (const auto& [text, kind, indices] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(matchName(QString::fromUtf8(text), kApps), (Match{kind, indices}));
    }
}

TEST(CtlNameMatch, DescribesCandidatesByNameAndIdentifier) {
    EXPECT_EQ(describeCandidates(kApps, {0, 3}),
              QStringLiteral("Firefox (org.mozilla.firefox), Jukebox (music)"));
    // A preset has no identifier apart from its name, so the two are equal and the name is printed
    // once, without brackets.
    const QList<Candidate> presets{{QStringLiteral("Rock"), QStringLiteral("Rock")}};
    EXPECT_EQ(describeCandidates(presets, {0}), QStringLiteral("Rock"));
}

TEST(CtlPercent, RoundsAsThePanelLabel) {
    // Halves round up and not to the even number: 0.125 is 12.5 percent and shows as 13%. Just
    // below a half goes down, so 0.0049 shows as 0%. The float cases matter because volumes are
    // widened from float: 0.55f is slightly more than 0.55 and must still read 55%.
    const std::vector<std::pair<double, const char*>> cases{
        {0.5, "50%"},
        {1.0, "100%"},
        {0.005, "1%"},
        {0.0049, "0%"},
        {0.125, "13%"},
        {double(0.55f), "55%"},
        {double(0.285f), "28%"} /* the float is just below the half */,
        {2.0, "200%"},
        {0.0, "0%"}};
    for (const auto& [volume, text] : cases)
        EXPECT_EQ(percentText(volume).toStdString(), text) << volume;
}

/// The service as halvora-ctl sees it, answering from fixed lists and recording every call.
class ScriptedRemote : public Remote {
public:
    // Records the call first, so that calls which then fail are in the list too. After that a
    // stopped service beats a scripted failure, and a scripted failure beats the fixed answers.
    Reply call(const QString& method, const QVariantList& args) override {
        QStringList line{method};
        for (const auto& a : args)
            line.append(a.toString());
        // Arguments are flattened to text, so the tests compare strings: 0.5 becomes "0.5", 1.0
        // becomes "1" and a bool "true" or "false".
        calls.append(line.join(u' '));
        // ServiceUnknown is the error D-Bus gives for a name that nobody owns.
        if (!running)
            return {false,
                    {},
                    QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
                    QStringLiteral("gone")};
        // The failure is tied to the method name, so it meets every call of that method, whatever
        // the arguments.
        if (const auto f = failures.find(method); f != failures.end())
            return {false, {}, QString::fromLatin1(f->second.first), QString::fromLatin1(f->second.second)};
        if (method == QLatin1String("ListApps")) return ok(apps);
        if (method == QLatin1String("ListDevices")) return ok(devices);
        if (method == QLatin1String("ListPresets")) return ok(presets);
        // Argument 0 is the application's identifier and argument 1 the new value, which is echoed
        // without a range check. That is why 2.5 comes back as 250% here.
        if (method == QLatin1String("SetVolume") || method == QLatin1String("SetMute")) return ok(args.at(1));
        // The step is added to a fixed 0.5 and not to the volume of the application named: +0.05
        // gives 0.55, shown as 55%. Nothing is stored, so a second step would start from 0.5
        // again.
        if (method == QLatin1String("AdjustVolume")) return ok(0.5 + args.at(1).toDouble());
        // Always answers "muted", whatever the muted entry of the application says.
        if (method == QLatin1String("ToggleMute")) return ok(true);
        if (method == QLatin1String("ApplyPreset") || method == QLatin1String("SetBalance"))
            return ok(args.at(1));
        if (method == QLatin1String("StartRecording") || method == QLatin1String("StopRecording"))
            return ok(QStringLiteral("/home/u/Music/Halvora Recordings/Firefox 2026-12-18 14.50.00.wav"));
        // Methods that are not listed above, such as SetOutput, SetLeveler and SaveSettings,
        // succeed without returning a value. A misspelt method name would succeed too; only the
        // comparison of the recorded calls shows it.
        return {true, {}, {}, {}};
    }

    // Wraps the value as the single entry of the reply's list, so ListApps answers with one value
    // that is itself the list of applications.
    static Reply ok(const QVariant& value) { return {true, {value}, {}, {}}; }

    // Playing, microphone use and recording are the same for every application; the status text is
    // passed in on its own. There is no balance entry, so "balance firefox" showing center rests
    // on the default for a missing value.
    static QVariantMap app(const char* id, const char* name, double volume, bool muted, const char* output,
                           bool eq, const char* preset, const char* status) {
        return {{"id", id},         {"name", name},       {"playing", true},  {"usingMic", false},
                {"volume", volume}, {"muted", muted},     {"output", output}, {"eqEnabled", eq},
                {"preset", preset}, {"recording", false}, {"status", status}};
    }

    // When false, every call fails as if no service owned the name, but it is still recorded.
    bool running = true;
    // Maps a method name to the error name and message it should fail with. The pointers are kept
    // as they are, so the strings must outlive this object.
    std::map<QString, std::pair<const char*, const char*>> failures;
    QStringList calls;
    // The entries differ where the table shows different words: an equalizer that is on with a
    // named preset, one that is off although a preset is set, and one that is on with no preset
    // name.
    QVariantList apps{
        app("org.mozilla.firefox", "Firefox", 0.5, false, "system", true, "Rock", "playing"),
        app("org.mozilla.nightly", "Firefox Nightly", 1.25, true, "sim.headphones", false, "Flat", "idle"),
        app("com.example.music", "Music", 1.0, false, "system", true, "", "recording")};
    // One device is the default, so that the mark in the plain device list and its absence can
    // both be checked.
    QVariantList devices{QVariantMap{{"uid", "sim.speakers"}, {"name", "Speakers"}, {"default", true}},
                         QVariantMap{{"uid", "sim.headphones"}, {"name", "Headphones"}, {"default", false}}};
    QStringList presets{QStringLiteral("Flat"), QStringLiteral("Rock"), QStringLiteral("Bass Boost"),
                        QStringLiteral("My Mix")};
};

struct RunResult {
    ExitCode code;
    QString out;
    QString err;
};

RunResult runLine(ScriptedRemote& remote, const QStringList& args) {
    QString out;
    QString err;
    QTextStream o(&out);
    QTextStream e(&err);
    const ExitCode code = run(args, remote, o, e);
    // Flushed before the strings are copied into the result, so that nothing the command wrote can
    // be left behind in a stream.
    o.flush();
    e.flush();
    return {code, out, err};
}

TEST(CtlRun, CommandsCallTheServiceWithTheMatchedIdentifier) {
    struct Case {
        // A list and not a line, because "bass boost" has to arrive as one argument.
        QStringList args;
        // All calls in order. An extra or missing lookup fails the case just as a wrong change
        // does.
        QStringList calls;
        const char* out;
    };
    const QString ff = QStringLiteral("org.mozilla.firefox");
    // The usual order is lookup, change, save. Showing a value needs the lookup only, and
    // recording or changing the system output saves no settings. Fixed words skip the second
    // lookup: "System" asks for no devices and "off" for no presets. The change carries the
    // matched identifier and the preset's own spelling, so "bass boost" is sent as "Bass Boost".
    const std::vector<Case> cases{
        {words("volume firefox 50%"),
         {"ListApps", "SetVolume " + ff + " 0.5", "SaveSettings"},
         "Firefox: 50%\n"},
        {words("volume Firefox +5%"),
         {"ListApps", "AdjustVolume " + ff + " 0.05", "SaveSettings"},
         "Firefox: 55%\n"},
        {words("volume firefox -10%"),
         {"ListApps", "AdjustVolume " + ff + " -0.1", "SaveSettings"},
         "Firefox: 40%\n"},
        {words("volume firefox"), {"ListApps"}, "Firefox: 50%\n"},
        {words("volume firefox 250%"),
         {"ListApps", "SetVolume " + ff + " 2.5", "SaveSettings"},
         "Firefox: 250%\n"},
        {words("mute firefox"), {"ListApps", "ToggleMute " + ff, "SaveSettings"}, "Firefox: muted\n"},
        {words("mute firefox off"),
         {"ListApps", "SetMute " + ff + " false", "SaveSettings"},
         "Firefox: not muted\n"},
        {words("mute firefox on"),
         {"ListApps", "SetMute " + ff + " true", "SaveSettings"},
         "Firefox: muted\n"},
        {words("output firefox head"),
         {"ListApps", "ListDevices", "SetOutput " + ff + " sim.headphones", "SaveSettings"},
         "Firefox: Headphones\n"},
        {words("output firefox System"),
         {"ListApps", "SetOutput " + ff + " system", "SaveSettings"},
         "Firefox: system output\n"},
        {words("eq firefox off"),
         {"ListApps", "SetEqualizer " + ff + " false", "SaveSettings"},
         "Firefox: equalizer off\n"},
        {{"eq", "firefox", "bass boost"},
         {"ListApps", "ListPresets", "ApplyPreset " + ff + " Bass Boost", "SaveSettings"},
         "Firefox: equalizer on, Bass Boost\n"},
        {words("eq firefox my"),
         {"ListApps", "ListPresets", "ApplyPreset " + ff + " My Mix", "SaveSettings"},
         "Firefox: equalizer on, My Mix\n"},
        {words("record firefox start"),
         {"ListApps", "StartRecording " + ff},
         "/home/u/Music/Halvora Recordings/Firefox 2026-12-18 14.50.00.wav\n"},
        {words("record firefox stop"),
         {"ListApps", "StopRecording " + ff},
         "/home/u/Music/Halvora Recordings/Firefox 2026-12-18 14.50.00.wav\n"},
        {words("default-output headphones"),
         {"ListDevices", "SetSystemOutput sim.headphones"},
         "System output: Headphones\n"},
        {words("balance firefox -0.3"),
         {"ListApps", "SetBalance " + ff + " -0.3", "SaveSettings"},
         "Firefox: balance 30% left\n"},
        {words("balance firefox right"),
         {"ListApps", "SetBalance " + ff + " 1", "SaveSettings"},
         "Firefox: balance 100% right\n"},
        {words("balance firefox"), {"ListApps"}, "Firefox: balance center\n"},
        {words("leveler firefox on"),
         {"ListApps", "SetLeveler " + ff + " true", "SaveSettings"},
         "Firefox: leveler on\n"},
        {words("devices"), {"ListDevices"}, "* sim.speakers  Speakers\n  sim.headphones  Headphones\n"},
        {words("devices --ids"), {"ListDevices"}, "sim.speakers\nsim.headphones\n"},
        {words("list --ids"), {"ListApps"}, "org.mozilla.firefox\norg.mozilla.nightly\ncom.example.music\n"},
        {words("presets"), {"ListPresets"}, "Flat\nRock\nBass Boost\nMy Mix\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        // A new remote for every case, since the recorded calls are compared as a whole.
        ScriptedRemote remote;
        const auto r = runLine(remote, c.args);
        EXPECT_EQ(r.code, ExitCode::ok) << r.err.toStdString();
        EXPECT_EQ(remote.calls, c.calls);
        EXPECT_EQ(r.out.toStdString(), c.out);
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
}

TEST(CtlRun, ListShowsATableOrJson) {
    ScriptedRemote remote;
    const auto table = runLine(remote, words("list"));
    ASSERT_EQ(table.code, ExitCode::ok);
    const QStringList lines = table.out.split(u'\n', Qt::SkipEmptyParts);
    // The header and three applications; the empty part after the last newline has been dropped.
    ASSERT_EQ(lines.size(), 4);
    // simplified() folds the padding between columns into single blanks, so these checks hold
    // whatever the widths; the alignment has its own checks below.
    EXPECT_EQ(lines[0].simplified(), QStringLiteral("ID NAME VOLUME MUTED OUTPUT EQ STATUS"));
    EXPECT_EQ(lines[1].simplified(),
              QStringLiteral("org.mozilla.firefox Firefox 50% no system Rock playing"));
    // The preset of this application is "Flat", but its equalizer is off, and the column shows
    // "off" in that case.
    EXPECT_EQ(lines[2].simplified(),
              QStringLiteral("org.mozilla.nightly Firefox Nightly 125% yes sim.headphones off idle"));
    // An equalizer that is on without a preset name shows as "custom".
    EXPECT_EQ(lines[3].simplified(),
              QStringLiteral("com.example.music Music 100% no system custom recording"));
    // Columns line up.
    EXPECT_EQ(lines[0].indexOf(QStringLiteral("NAME")), lines[1].indexOf(QStringLiteral("Firefox")));
    // The last column proves the padding of all those before it, here against the row whose
    // identifier and name are shorter than those above.
    EXPECT_EQ(lines[0].indexOf(QStringLiteral("STATUS")), lines[3].indexOf(QStringLiteral("recording")));

    const auto json = runLine(remote, words("list --json"));
    ASSERT_EQ(json.code, ExitCode::ok);
    const auto doc = QJsonDocument::fromJson(json.out.toUtf8());
    ASSERT_TRUE(doc.isArray()) << json.out.toStdString();
    ASSERT_EQ(doc.array().size(), 3);
    const auto nightly = doc.array().at(1).toObject();
    EXPECT_EQ(nightly.value("id").toString(), QStringLiteral("org.mozilla.nightly"));
    // JSON carries the plain fraction and not the rounded percentage. 1.25 is exact in binary, so
    // comparing for equality is sound.
    EXPECT_EQ(nightly.value("volume").toDouble(), 1.25);
    EXPECT_TRUE(nightly.value("muted").toBool());
    EXPECT_EQ(nightly.value("output").toString(), QStringLiteral("sim.headphones"));

    const auto devices = QJsonDocument::fromJson(runLine(remote, words("devices --json")).out.toUtf8());
    ASSERT_TRUE(devices.isArray());
    EXPECT_TRUE(devices.array().at(0).toObject().value("default").toBool());
}

TEST(CtlRun, FailuresExitWithTheirStatusAndAClearMessage) {
    struct Case {
        QStringList args;
        ExitCode code;
        const char* message;
        // The defaults describe a running service with no scripted error, so a case whose lookup
        // or parsing fails by itself gives only the first three members.
        bool notRunning = false;
        const char* failingMethod = nullptr;
        const char* errorName = nullptr;
        const char* errorMessage = nullptr;
    };
    // Failures come from a name that does not match, from the command line, or from the service,
    // whose errors are mapped to a status: an invalid argument to usage, an unknown application to
    // notFound, a general failure or a recording that is not running to failed. No owner of the
    // name and no bus at all both count as notRunning.
    const std::vector<Case> cases{
        {words("volume fire 50%"), ExitCode::notFound,
         "\"fire\" matches more than one application: Firefox (org.mozilla.firefox), Firefox Nightly "
         "(org.mozilla.nightly)"},
        {words("volume vlc 50%"), ExitCode::notFound,
         "no application matches \"vlc\". Applications: Firefox (org.mozilla.firefox), Firefox Nightly "
         "(org.mozilla.nightly), Music (com.example.music)."},
        {words("output firefox usb"), ExitCode::notFound,
         "no output device matches \"usb\". Devices: Speakers (sim.speakers), Headphones (sim.headphones)."},
        {words("default-output usb"), ExitCode::notFound, "no output device matches \"usb\""},
        {words("eq firefox jazz"), ExitCode::notFound,
         "no preset matches \"jazz\". Presets: Flat, Rock, Bass Boost"},
        {words("list"), ExitCode::notRunning, "Halvora is not running", true},
        {words("mute firefox"), ExitCode::notRunning, "Halvora is not running", true},
        {words("volume firefox 50%"), ExitCode::usage, "Volume must be", false, "SetVolume",
         halvora::control::errors::kInvalidArgument, "Volume must be a number from 0 to 2"},
        {words("record music start"), ExitCode::failed,
         "Start playback in this app first, then press record.", false, "StartRecording",
         halvora::control::errors::kFailed, "Start playback in this app first, then press record."},
        {words("record music stop"), ExitCode::failed, "Music is not being recorded.", false, "StopRecording",
         halvora::control::errors::kNotRecording, "Music is not being recorded."},
        // The application went away between the lookup and the change.
        {words("mute music"), ExitCode::notFound, "No application", false, "ToggleMute",
         halvora::control::errors::kUnknownApp, "No application \"com.example.music\" is in the mixer."},
        {words("list"), ExitCode::notRunning, "Halvora is not running", false, "ListApps",
         "org.freedesktop.DBus.Error.NoServer", "no bus"},
        {words("volume firefox loud"), ExitCode::usage, "not a volume: loud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        ScriptedRemote remote;
        remote.running = !c.notRunning;
        if (c.failingMethod)
            remote.failures[QString::fromLatin1(c.failingMethod)] = {c.errorName, c.errorMessage};
        const auto r = runLine(remote, c.args);
        // Compared as numbers, so that a failure prints the two exit statuses.
        EXPECT_EQ(int(r.code), int(c.code));
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("halvora-ctl: "))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // Only lookups and the failing call itself may appear, which also rules out a save after a
        // refused change. Without a failing method the text "-" is used; it begins no method name,
        // so just the List calls pass.
        for (const auto& call : remote.calls) {
            EXPECT_TRUE(call.startsWith(QStringLiteral("List")) ||
                        call.startsWith(QString::fromLatin1(c.failingMethod ? c.failingMethod : "-")))
                << "nothing changed after a failed lookup: " << call.toStdString();
        }
    }
}

TEST(CtlRun, AChangeThatCouldNotBeSavedWarnsAndExitsFour) {
    // The text has to reach the user unchanged, so it is long enough to hold a path, several
    // sentences and a semicolon.
    const char* reason = "Could not save settings: The file /s/settings.json could not be written: "
                         "No space left on device. The change is in effect until Halvora quits; the next "
                         "change tries to save again.";
    struct Case {
        QStringList args;
        const char* failingMethod; // the change itself, or the save that follows it
        // When only the save fails, the change has already been answered and its result is printed
        // as usual. When the change itself gives the error, no value came back, so nothing is
        // printed.
        const char* out;
    };
    const std::vector<Case> cases{
        {words("volume firefox 50%"), "SaveSettings", "Firefox: 50%\n"},
        {words("mute firefox"), "SaveSettings", "Firefox: muted\n"},
        {words("eq firefox off"), "SaveSettings", "Firefox: equalizer off\n"},
        {words("output firefox system"), "SaveSettings", "Firefox: system output\n"},
        // An earlier save already failed: the change answers so at once.
        {words("volume firefox +5%"), "AdjustVolume", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        ScriptedRemote remote;
        // The same error name leads to the same status, whether the save or the change returned
        // it.
        remote.failures[QString::fromLatin1(c.failingMethod)] = {halvora::control::errors::kNotSaved, reason};
        const auto r = runLine(remote, c.args);
        EXPECT_EQ(int(r.code), int(ExitCode::notSaved));
        EXPECT_EQ(r.out.toStdString(), c.out);
        // The whole of stderr is compared: the word "warning" sets this apart from the plain
        // errors above, and it may appear only once.
        EXPECT_EQ(r.err.toStdString(), "halvora-ctl: warning: " + std::string(reason) + "\n");
    }
    // Saved: nothing more to say.
    ScriptedRemote remote;
    // The same command without a scripted failure, which shows that status and warning come from
    // the failed save alone.
    EXPECT_EQ(runLine(remote, words("mute firefox")).code, ExitCode::ok);
}

TEST(CtlRun, HelpNeedsNoService) {
    ScriptedRemote remote;
    // Any call would now fail with notRunning. The exit status and the empty call list together
    // show that help is answered before the service is asked for anything.
    remote.running = false;
    const auto r = runLine(remote, words("help"));
    EXPECT_EQ(r.code, ExitCode::ok);
    EXPECT_TRUE(r.out.contains(QStringLiteral("volume APP [[+|-]N%]")));
    EXPECT_TRUE(remote.calls.isEmpty());
}

} // namespace
