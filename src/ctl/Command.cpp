/*
 * Turns the words of a halvora-ctl command line into a Command or a UsageError and holds the help
 * text. Options are first separated from words, then the first word selects a branch that checks
 * the number and form of the rest, with volumes and balances going through their own number
 * parsers. Nothing here contacts the running program, so application, device and preset names are
 * passed on as typed.
 */
#include "ctl/Command.h"

#include <cmath>

namespace halvora::ctl {

namespace {

// Also serves for a right number of words with a wrong one among them, such as "mute APP maybe".
// Both values go into a single arg() call, so a percent sign in the first is not taken for a
// placeholder when the second is filled in.
UsageError wrongCount(const QString& verb, const QString& form) {
    return {QStringLiteral("usage: halvora-ctl %1 %2").arg(verb, form)};
}

/// Digits, one optional point and an optional leading sign only: toDouble() alone would take
/// "nan", "inf" and "1e3".
std::optional<double> plainNumber(const QString& t) {
    // Skips one sign at most; a second one, as in "+-5", meets the loop's last branch and is
    // refused.
    const qsizetype first = (t.startsWith(u'+') || t.startsWith(u'-')) ? 1 : 0;
    qsizetype digits = 0;
    qsizetype points = 0;
    for (qsizetype i = first; i < t.size(); ++i) {
        // isDigit() also accepts the decimal digits of other scripts, hence the additional ASCII
        // test.
        if (t[i].isDigit() && t[i].unicode() < 128)
            ++digits;
        else if (t[i] == u'.')
            ++points;
        else
            return std::nullopt;
    }
    // Refuses "", "+" and ".", which contain no digit, and "1.2.3"; ".5" and "5." pass.
    if (digits == 0 || points > 1) return std::nullopt;
    bool ok = false;
    const double value = t.toDouble(&ok);
    // A string made only of digits can still be too large for a double, so the conversion itself
    // is checked as well.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

// The percent sign is optional and the result is a fraction: "50%" and "50" give an absolute 0.5,
// "-5%" a relative -0.05. Only the form is checked, not the range, so "900" gives 9.0.
std::optional<VolumeChange> parseVolume(const QString& text) {
    QString t = text.trimmed();
    VolumeChange change;
    // The sign alone makes a change relative, so "+50" is a step while "50" sets the level. It
    // stays in the text, because plainNumber() needs it to give a downward step its negative
    // value.
    if (t.startsWith(u'+') || t.startsWith(u'-')) change.relative = true;
    if (t.endsWith(u'%')) t.chop(1);
    const auto percent = plainNumber(t);
    if (!percent) return std::nullopt;
    change.value = *percent / 100.0;
    return change;
}

// Unlike in parseVolume(), a sign does not mean a step: "+0.5" and "0.5" are the same position.
// Numbers are taken as they are, not as percentages, so "50%" is refused, and so is "1.5" for
// being out of range.
std::optional<double> parseBalance(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("left")) return -1.0;
    if (t == QLatin1String("center") || t == QLatin1String("centre")) return 0.0;
    if (t == QLatin1String("right")) return 1.0;
    const auto number = plainNumber(t);
    if (!number || std::abs(*number) > 1.0) return std::nullopt;
    return *number;
}

// The order of the checks decides which error is reported when a line has several mistakes. A
// default Command stands for the request for help.
std::variant<Command, UsageError> parseCommand(const QStringList& args) {
    Command c;
    QStringList words;
    bool json = false;
    bool ids = false;
    for (const auto& a : args) {
        // Options may stand anywhere on the line, before or after the verb. A help option ends the
        // parsing at once, so mistakes after it are not reported, whereas an unknown option before
        // it is.
        if (a == QLatin1String("--json"))
            json = true;
        else if (a == QLatin1String("--ids"))
            ids = true;
        else if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            return Command{};
        // A leading minus is a volume step ("-5%"), not an option.
        else if (a.startsWith(QLatin1String("--")))
            return UsageError{QStringLiteral("unknown option %1").arg(a)};
        else
            words.append(a);
    }
    if (json && ids) return UsageError{QStringLiteral("--json and --ids exclude each other")};
    if (words.isEmpty()) return UsageError{QStringLiteral("no command given; try halvora-ctl help")};

    // Taking the verb out leaves only its arguments, so every count below excludes it and words[0]
    // is the first argument.
    const QString verb = words.takeFirst();
    // Shared by the three listing verbs, which take no further words. Since json and ids together
    // were refused above, the order in which the form is chosen does not matter.
    const auto listing = [&](Verb v) -> std::variant<Command, UsageError> {
        if (!words.isEmpty()) return wrongCount(verb, QStringLiteral("[--json|--ids]"));
        c.verb = v;
        c.form = json ? ListForm::json : ids ? ListForm::ids : ListForm::table;
        return c;
    };
    // Help ignores further words as well as --json and --ids, because it is handled before those
    // are checked.
    if (verb == QLatin1String("help")) return Command{};
    if (verb == QLatin1String("list")) return listing(Verb::list);
    if (verb == QLatin1String("devices")) return listing(Verb::devices);
    if (verb == QLatin1String("presets")) return listing(Verb::presets);
    // Must stay below the listing verbs, which return before reaching it. An unknown verb with
    // --json therefore gets this message rather than "unknown command".
    if (json || ids)
        return UsageError{QStringLiteral("--json and --ids belong to list, devices and presets")};

    if (verb == QLatin1String("volume")) {
        if (words.size() < 1 || words.size() > 2) return wrongCount(verb, QStringLiteral("APP [[+|-]N%]"));
        c.verb = Verb::volume;
        c.app = words[0];
        // With only APP given, c.volume stays empty, which marks a request to show the volume
        // rather than change it.
        if (words.size() == 2) {
            c.volume = parseVolume(words[1]);
            if (!c.volume)
                return UsageError{
                    QStringLiteral("not a volume: %1 (give a percentage such as 50%, +5% or -5%)")
                        .arg(words[1])};
        }
        return c;
    }
    if (verb == QLatin1String("mute")) {
        if (words.size() < 1 || words.size() > 2)
            return wrongCount(verb, QStringLiteral("APP [on|off|toggle]"));
        c.verb = Verb::mute;
        c.app = words[0];
        // A missing action becomes the word "toggle", so both spellings take the same path.
        // Actions are compared with case, so "ON" gets the usage message.
        const QString action = words.size() == 2 ? words[1] : QStringLiteral("toggle");
        if (action == QLatin1String("on"))
            c.mute = MuteAction::on;
        else if (action == QLatin1String("off"))
            c.mute = MuteAction::off;
        else if (action == QLatin1String("toggle"))
            c.mute = MuteAction::toggle;
        else
            return wrongCount(verb, QStringLiteral("APP [on|off|toggle]"));
        return c;
    }
    if (verb == QLatin1String("balance")) {
        const QString form = QStringLiteral("APP [-1..1|left|center|right]");
        if (words.size() < 1 || words.size() > 2) return wrongCount(verb, form);
        c.verb = Verb::balance;
        c.app = words[0];
        // As with volume, an empty c.balance means show; a word that cannot be parsed is an error
        // and never falls back to showing.
        if (words.size() == 2) {
            c.balance = parseBalance(words[1]);
            if (!c.balance)
                return UsageError{
                    QStringLiteral("not a balance: %1 (give a number from -1 to 1, or left, center or right)")
                        .arg(words[1])};
        }
        return c;
    }
    // For verbs that need exactly an application and one more word. An empty second word, as a
    // quoted but unset shell variable produces, counts as missing.
    const auto appAndTarget = [&](Verb v, const QString& form) -> std::variant<Command, UsageError> {
        if (words.size() != 2 || words[1].isEmpty()) return wrongCount(verb, form);
        c.verb = v;
        c.app = words[0];
        c.target = words[1];
        return c;
    };
    if (verb == QLatin1String("output"))
        return appAndTarget(Verb::output, QStringLiteral("APP DEVICE|system"));
    // The target is not checked here, since any word other than on or off may be the name of a
    // preset.
    if (verb == QLatin1String("eq")) return appAndTarget(Verb::eq, QStringLiteral("APP on|off|PRESET"));
    if (verb == QLatin1String("record")) {
        auto parsed = appAndTarget(Verb::record, QStringLiteral("APP start|stop"));
        // When appAndTarget() has already failed, get_if gives null, the test is skipped and its
        // usage error is returned unchanged.
        if (auto* cmd = std::get_if<Command>(&parsed);
            cmd && cmd->target != QLatin1String("start") && cmd->target != QLatin1String("stop"))
            return wrongCount(verb, QStringLiteral("APP start|stop"));
        return parsed;
    }
    if (verb == QLatin1String("leveler")) {
        auto parsed = appAndTarget(Verb::leveler, QStringLiteral("APP on|off"));
        if (auto* cmd = std::get_if<Command>(&parsed);
            cmd && cmd->target != QLatin1String("on") && cmd->target != QLatin1String("off"))
            return wrongCount(verb, QStringLiteral("APP on|off"));
        return parsed;
    }
    // The only verb with a target but no application, so its single word goes into c.target and
    // c.app is left as it was.
    if (verb == QLatin1String("default-output")) {
        if (words.size() != 1 || words[0].isEmpty()) return wrongCount(verb, QStringLiteral("DEVICE"));
        c.verb = Verb::defaultOutput;
        c.target = words[0];
        return c;
    }
    // Verbs are matched exactly, including case, so "List" ends here too.
    return UsageError{QStringLiteral("unknown command %1; try halvora-ctl help").arg(verb)};
}

// The argument forms are written out again in parseCommand() for its usage errors, so a change to
// a command's syntax has to be made in both places.
QString usageText() {
    return QStringLiteral(
        "usage: halvora-ctl COMMAND\n"
        "\n"
        "Controls a running Halvora over the session D-Bus.\n"
        "\n"
        "  list [--json|--ids]            applications in the mixer\n"
        "  devices [--json|--ids]         output devices (* marks the system output)\n"
        "  presets [--json|--ids]         equalizer presets, built-in and your own\n"
        "  volume APP [[+|-]N%]           show, set or step an application's volume\n"
        "  mute APP [on|off|toggle]       mute, unmute or toggle (the default)\n"
        "  output APP DEVICE|system       play an application on a device, or on the system output\n"
        "  eq APP on|off|PRESET           switch the equalizer, or apply a preset\n"
        "  record APP start|stop          record an application; prints the file\n"
        "  balance APP [-1..1|left|center|right]\n"
        "                                 show or set an application's balance (0 is centre)\n"
        "  leveler APP on|off             even out an application's volume, or stop\n"
        "  default-output DEVICE          change the system output\n"
        "\n"
        "APP is an identifier, else a name ignoring case, else a unique beginning of either;\n"
        "DEVICE and PRESET are matched the same way.\n"
        "\n"
        "Exit status: 0 done, 1 Halvora could not do it, 2 no such or more than one APP, DEVICE\n"
        "or PRESET, 3 Halvora is not running, 4 done but the settings could not be saved (the\n"
        "change lasts until Halvora quits), 64 wrong command line.\n");
}

} // namespace halvora::ctl
