#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace halvora::ctl {

/// Exit statuses of halvora-ctl, for scripts to tell failures apart.
enum class ExitCode : int {
    ok = 0,
    /// Halvora refused or could not do it (a recording that did not start, a refused switch).
    failed = 1,
    /// The application, device or preset named matches none, or more than one.
    notFound = 2,
    /// No Halvora is running on the session bus (or there is no session bus).
    notRunning = 3,
    /// The change is in effect but Halvora could not save its settings (a full disk, say): it
    /// lasts until Halvora quits unless a later save succeeds.
    notSaved = 4,
    /// The command line itself is wrong (EX_USAGE).
    usage = 64,
};

/// `volume APP [+|-]N%`: an absolute volume or a step, as linear gains (50 % = 0.5).
struct VolumeChange {
    bool relative = false;
    double value = 0;
    friend bool operator==(const VolumeChange&, const VolumeChange&) = default;
};

enum class Verb {
    help,
    list,
    devices,
    presets,
    volume,
    mute,
    output,
    eq,
    record,
    defaultOutput,
    balance,
    leveler
};
enum class ListForm { table, json, ids };
enum class MuteAction { on, off, toggle };

/// One parsed command line. Only the members of its verb are set.
struct Command {
    Verb verb = Verb::help;
    ListForm form = ListForm::table;
    QString app;                        ///< as typed; matched against the running applications later
    std::optional<VolumeChange> volume; ///< volume: absent shows the current volume
    MuteAction mute = MuteAction::toggle;
    std::optional<double> balance; ///< balance: −1 … 1; absent shows the current balance
    QString target; ///< output: device or "system"; eq: on, off or a preset; record: start or stop;
                    ///< default-output: device; leveler: on or off
    friend bool operator==(const Command&, const Command&) = default;
};

struct UsageError {
    QString message;
    friend bool operator==(const UsageError&, const UsageError&) = default;
};

/// Parses the arguments after the program name.
std::variant<Command, UsageError> parseCommand(const QStringList& args);

/// "50%", "50", "+5%", "-12.5%": a percentage, signed for a step. Absent for anything else,
/// including NaN, infinities and numbers with trailing text.
std::optional<VolumeChange> parseVolume(const QString& text);

/// "-0.3", "0.5", "left" (−1), "center" or "centre" (0), "right" (1). Absent for anything else,
/// numbers outside −1 … 1 included.
std::optional<double> parseBalance(const QString& text);

/// The help text.
QString usageText();

} // namespace halvora::ctl
