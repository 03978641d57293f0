/*
 * Carries out one command line as a short series of calls to the service and prints the outcome.
 * run() parses the arguments and hands the Command to a Session, whose exec() first serves the
 * verbs that need no application and then resolves the application for the rest. Names the user
 * typed become identifiers by fetching the matching list and passing it through pick(). When
 * call() or pick() fails, it prints the message and leaves a status in m_code; the steps above
 * stop on the empty optional, and exec() returns that status.
 */
#include "ctl/Ctl.h"

#include "control/ControlNames.h"
#include "ctl/NameMatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantMap>

#include <cmath>
#include <optional>

namespace halvora::ctl {

namespace {

// A key the map lacks reads as an empty string, so an incomplete entry shows a blank instead of
// stopping the command.
QString text(const QVariantMap& map, const char* key) {
    return map.value(QLatin1String(key)).toString();
}

/// One command's conversation with the service; a failure leaves its exit status here.
class Session {
public:
    Session(Remote& remote, QTextStream& out, QTextStream& err)
        : m_remote(remote)
        , m_out(out)
        , m_err(err) {}

    ExitCode exec(const Command& c);

private:
    // Returns the reply on success. Otherwise the error name is mapped to an exit status, one
    // message is printed and nullopt comes back, so callers just stop and must not report the
    // failure again.
    std::optional<Reply> call(const QString& method, const QVariantList& args = {}) {
        Reply r = m_remote.call(method, args);
        if (r.ok) return r;
        // These errors mean that no service answered, so a fixed sentence naming the expected bus
        // name replaces the error's own text.
        if (meansNotRunning(r.errorName)) {
            fail(ExitCode::notRunning,
                 QStringLiteral("Halvora is not running (nothing answers at %1 on the session bus).")
                     .arg(QLatin1String(control::kServiceName)));
        } else if (r.errorName == QLatin1String(control::errors::kUnknownApp) ||
                   r.errorName == QLatin1String(control::errors::kUnknownDevice) ||
                   r.errorName == QLatin1String(control::errors::kUnknownPreset)) {
            fail(ExitCode::notFound, r.errorMessage);
        } else if (r.errorName == QLatin1String(control::errors::kInvalidArgument)) {
            fail(ExitCode::usage, r.errorMessage);
        } else if (r.errorName == QLatin1String(control::errors::kNotSaved)) {
            warnNotSaved(r.errorMessage);
        } else {
            // An error that carries no text is shown by its name, so the user still sees a reason.
            fail(ExitCode::failed, r.errorMessage.isEmpty() ? r.errorName : r.errorMessage);
        }
        return std::nullopt;
    }

    // For methods whose first return value is a list. nullopt means call() has already reported an
    // error; a successful reply without values gives an empty list instead.
    std::optional<QVariantList> list(const QString& method) {
        const auto r = call(method);
        if (!r) return std::nullopt;
        return r->first().toList();
    }

    // Qt::endl flushes, so the message appears at once even while results still sit in the buffer
    // of m_out.
    void fail(ExitCode code, const QString& message) {
        m_err << "halvora-ctl: " << message << Qt::endl;
        m_code = code;
    }

    void warnNotSaved(const QString& message) {
        m_err << "halvora-ctl: warning: " << message << Qt::endl;
        m_code = ExitCode::notSaved;
    }

    /// After a change: has Halvora write it now and says so when it could not. A service that
    /// does not know the method (an older Halvora) or has quit meanwhile made the change anyway.
    void confirmSaved() {
        // Goes to m_remote directly because call() would turn an unknown method or a vanished
        // service into an error message and a failing status, although the change was made.
        const Reply r = m_remote.call(QStringLiteral("SaveSettings"));
        if (!r.ok && r.errorName == QLatin1String(control::errors::kNotSaved)) warnNotSaved(r.errorMessage);
    }

    /// The running application the user meant, or a message listing the candidates.
    std::optional<QVariantMap> resolveApp(const QString& typed) {
        const auto apps = list(QStringLiteral("ListApps"));
        if (!apps) return std::nullopt;
        QList<Candidate> candidates;
        for (const auto& a : *apps)
            candidates.append({text(a.toMap(), "id"), text(a.toMap(), "name")});
        // pick() returns a position in candidates. They were appended in the order of the
        // service's list, so the same position selects the full entry there; skipping an entry in
        // the loop would break this.
        const auto idx =
            pick(typed, candidates, QStringLiteral("application"), QStringLiteral("Applications"));
        if (!idx) return std::nullopt;
        return (*apps)[*idx].toMap();
    }

    // Works as resolveApp() does, with the uid as identifier. The whole entry is returned because
    // callers send its uid and print its name.
    std::optional<QVariantMap> resolveDevice(const QString& typed) {
        const auto devices = list(QStringLiteral("ListDevices"));
        if (!devices) return std::nullopt;
        QList<Candidate> candidates;
        for (const auto& d : *devices)
            candidates.append({text(d.toMap(), "uid"), text(d.toMap(), "name")});
        const auto idx = pick(typed, candidates, QStringLiteral("output device"), QStringLiteral("Devices"));
        if (!idx) return std::nullopt;
        return (*devices)[*idx].toMap();
    }

    // Identifier and name are the same text here, so the case-insensitive name step of matchName()
    // also applies: "rock" finds "Rock", and the service's own spelling is returned.
    std::optional<QString> resolvePreset(const QString& typed) {
        const auto r = call(QStringLiteral("ListPresets"));
        if (!r) return std::nullopt;
        QList<Candidate> candidates;
        for (const auto& name : r->first().toStringList())
            candidates.append({name, name});
        const auto idx = pick(typed, candidates, QStringLiteral("preset"), QStringLiteral("Presets"));
        if (!idx) return std::nullopt;
        return candidates[*idx].id;
    }

    // Gives the position of the single match, or reports notFound and returns nullopt. An
    // ambiguous text lists just the candidates that fit; a text without a match lists them all, so
    // the user can see what may be typed.
    std::optional<qsizetype> pick(const QString& typed, const QList<Candidate>& candidates,
                                  const QString& what, const QString& heading) {
        const Match m = matchName(typed, candidates);
        if (m.kind == Match::Kind::found) return m.indices.front();
        if (m.kind == Match::Kind::ambiguous) {
            // The arguments go into one arg() call, which replaces all markers in a single pass.
            // With chained calls, a "%2" inside the typed text would be taken for a marker.
            fail(ExitCode::notFound,
                 QStringLiteral("\"%1\" matches more than one %2: %3. Give more of the name "
                                "or the identifier.")
                     .arg(typed, what, describeCandidates(candidates, m.indices)));
        } else {
            QList<qsizetype> all;
            for (qsizetype i = 0; i < candidates.size(); ++i)
                all.append(i);
            fail(ExitCode::notFound,
                 QStringLiteral("no %1 matches \"%2\". %3: %4.")
                     .arg(what, typed, heading,
                          all.isEmpty() ? QStringLiteral("none") : describeCandidates(candidates, all)));
        }
        return std::nullopt;
    }

    void printApps(const QVariantList& apps, ListForm form);
    void printDevices(const QVariantList& devices, ListForm form);

    Remote& m_remote;
    QTextStream& m_out;
    QTextStream& m_err;
    // Stays ok until fail() or warnNotSaved() sets it; the last one to run decides, and nothing
    // sets it back.
    ExitCode m_code = ExitCode::ok;
};

// The enabled flag is checked first, so an application with a preset but a disabled equalizer
// shows "off". "custom" stands for an enabled equalizer without a preset name.
QString eqText(const QVariantMap& app) {
    if (!app.value(QStringLiteral("eqEnabled")).toBool()) return QStringLiteral("off");
    const QString preset = text(app, "preset");
    return preset.isEmpty() ? QStringLiteral("custom") : preset;
}

/// Left-aligned columns two blanks apart; the last column is not padded.
void printTable(QTextStream& out, const QList<QStringList>& rows) {
    // The first pass finds the widest cell of each column, adding a column when a row is longer
    // than those before. With "ID" and "org.mozilla.firefox" (19 characters) in the first column,
    // the second pass pads both to 21.
    QList<qsizetype> widths;
    for (const auto& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (widths.size() <= i) widths.append(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const auto& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        out << line << '\n';
    }
}

// Passes the service's maps through whole, so scripts also receive keys that the table leaves out.
// toJson() returns UTF-8, which is how QTextStream reads a QByteArray.
void printJson(QTextStream& out, const QVariantList& items) {
    out << QJsonDocument(QJsonArray::fromVariantList(items)).toJson(QJsonDocument::Indented);
}

// The JSON and identifier forms carry no heading, so an empty list gives an empty array or no
// lines at all. The table prints its heading row even then.
void Session::printApps(const QVariantList& apps, ListForm form) {
    if (form == ListForm::json) return printJson(m_out, apps);
    if (form == ListForm::ids) {
        for (const auto& a : apps)
            m_out << text(a.toMap(), "id") << '\n';
        return;
    }
    QList<QStringList> rows{{QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("VOLUME"),
                             QStringLiteral("MUTED"), QStringLiteral("OUTPUT"), QStringLiteral("EQ"),
                             QStringLiteral("STATUS")}};
    for (const auto& v : apps) {
        const auto a = v.toMap();
        rows.append({text(a, "id"), text(a, "name"),
                     percentText(a.value(QStringLiteral("volume")).toDouble()),
                     a.value(QStringLiteral("muted")).toBool() ? QStringLiteral("yes") : QStringLiteral("no"),
                     text(a, "output"), eqText(a), text(a, "status")});
    }
    printTable(m_out, rows);
}

void Session::printDevices(const QVariantList& devices, ListForm form) {
    if (form == ListForm::json) return printJson(m_out, devices);
    for (const auto& v : devices) {
        const auto d = v.toMap();
        if (form == ListForm::ids) {
            m_out << text(d, "uid") << '\n';
            continue;
        }
        // The default device is marked with "* " and the others get two blanks, which keeps the
        // uids aligned.
        m_out << (d.value(QStringLiteral("default")).toBool() ? "* " : "  ") << text(d, "uid") << "  "
              << text(d, "name") << '\n';
    }
}

// Works in two stages: the first switch finishes the verbs that concern no single application, and
// its default case leads on to resolving c.app for the second. A new verb that needs no
// application belongs in the first switch, or it would fail on an empty name.
ExitCode Session::exec(const Command& c) {
    switch (c.verb) {
    case Verb::help:
        m_out << usageText();
        return ExitCode::ok;
    case Verb::list:
        // On failure nothing goes to the output, and m_code already holds the status that call()
        // set.
        if (const auto apps = list(QStringLiteral("ListApps"))) printApps(*apps, c.form);
        return m_code;
    case Verb::devices:
        if (const auto devices = list(QStringLiteral("ListDevices"))) printDevices(*devices, c.form);
        return m_code;
    case Verb::presets:
        if (const auto r = call(QStringLiteral("ListPresets"))) {
            const QStringList names = r->first().toStringList();
            if (c.form == ListForm::json)
                printJson(m_out, QVariantList(names.begin(), names.end()));
            else
                for (const auto& n : names)
                    m_out << n << '\n';
        }
        return m_code;
    case Verb::defaultOutput:
        if (const auto d = resolveDevice(c.target)) {
            // Sends the uid but prints the display name, so a user who typed an abbreviation sees
            // which device was meant.
            if (call(QStringLiteral("SetSystemOutput"), {text(*d, "uid")}))
                m_out << "System output: " << text(*d, "name") << '\n';
        }
        return m_code;
    default:
        break;
    }

    const auto app = resolveApp(c.app);
    // The status and message were set while resolving, either by call() or by pick().
    if (!app) return m_code;
    const QString id = text(*app, "id");
    const QString shown = text(*app, "name");
    switch (c.verb) {
    case Verb::volume: {
        // Without a new value this figure from the list is what gets printed. After a change the
        // service's reply replaces it, which matters for a step: "+5%" sends 0.05, and the
        // resulting volume is known from the reply alone.
        double volume = app->value(QStringLiteral("volume")).toDouble();
        if (c.volume) {
            const auto r =
                call(c.volume->relative ? QStringLiteral("AdjustVolume") : QStringLiteral("SetVolume"),
                     {id, c.volume->value});
            if (!r) return m_code;
            volume = r->first().toDouble();
        }
        m_out << shown << ": " << percentText(volume) << '\n';
        // Showing the volume changes nothing, so a save is requested just after a change. The
        // result line is written first, since the change holds even if saving fails.
        if (c.volume) confirmSaved();
        break;
    }
    case Verb::mute: {
        // Both methods answer with the resulting state, so the line printed reflects the service's
        // answer even for a toggle, where the client does not know the outcome beforehand.
        const auto r = c.mute == MuteAction::toggle
                           ? call(QStringLiteral("ToggleMute"), {id})
                           : call(QStringLiteral("SetMute"), {id, c.mute == MuteAction::on});
        if (r) {
            m_out << shown << ": " << (r->first().toBool() ? "muted" : "not muted") << '\n';
            confirmSaved();
        }
        break;
    }
    case Verb::output: {
        // The keyword is compared before any device lookup, so it wins over a device of the same
        // name and needs no ListDevices call. The constant is sent rather than the typed text,
        // which may differ in case.
        if (c.target.compare(QLatin1String(control::kSystemOutput), Qt::CaseInsensitive) == 0) {
            if (call(QStringLiteral("SetOutput"), {id, QString::fromLatin1(control::kSystemOutput)})) {
                m_out << shown << ": system output\n";
                confirmSaved();
            }
        } else if (const auto d = resolveDevice(c.target)) {
            if (call(QStringLiteral("SetOutput"), {id, text(*d, "uid")})) {
                m_out << shown << ": " << text(*d, "name") << '\n';
                confirmSaved();
            }
        }
        break;
    }
    case Verb::eq: {
        // The two switch words are handled before presets are fetched; any other text is resolved
        // as a preset name, where abbreviations are accepted if they fit one preset.
        if (c.target == QLatin1String("on") || c.target == QLatin1String("off")) {
            const bool on = c.target == QLatin1String("on");
            if (call(QStringLiteral("SetEqualizer"), {id, on})) {
                m_out << shown << ": equalizer " << (on ? "on" : "off") << '\n';
                confirmSaved();
            }
        } else if (const auto preset = resolvePreset(c.target)) {
            if (const auto r = call(QStringLiteral("ApplyPreset"), {id, *preset})) {
                m_out << shown << ": equalizer on, " << r->first().toString() << '\n';
                confirmSaved();
            }
        }
        break;
    }
    case Verb::balance: {
        double balance = app->value(QStringLiteral("balance")).toDouble();
        // Follows the same pattern as volume: the listed value is shown unless a new one was sent,
        // in which case the reply's value is.
        if (c.balance) {
            const auto r = call(QStringLiteral("SetBalance"), {id, *c.balance});
            if (!r) return m_code;
            balance = r->first().toDouble();
        }
        m_out << shown << ": balance " << balanceText(balance) << '\n';
        if (c.balance) confirmSaved();
        break;
    }
    case Verb::leveler: {
        // Any text but "on" sends false, so this relies on the parser letting through just on and
        // off.
        const bool on = c.target == QLatin1String("on");
        if (call(QStringLiteral("SetLeveler"), {id, on})) {
            m_out << shown << ": leveler " << (on ? "on" : "off") << '\n';
            confirmSaved();
        }
        break;
    }
    case Verb::record: {
        // Relies on the parser in the same way: whatever is not "start" calls StopRecording. The
        // service's reply text is printed as it comes, and no save is requested, unlike after the
        // settings changes above.
        const bool start = c.target == QLatin1String("start");
        if (const auto r =
                call(start ? QStringLiteral("StartRecording") : QStringLiteral("StopRecording"), {id}))
            m_out << r->first().toString() << '\n';
        break;
    }
    default:
        break;
    }
    return m_code;
}

} // namespace

// For example, 0.125 becomes 12.5 and is shown as "13%".
QString percentText(double volume) {
    return QStringLiteral("%1%").arg(std::lround(volume * 100.0));
}

QString balanceText(double balance) {
    // The side is dropped before rounding and the zero test comes after it, so a tiny offset reads
    // as centered: −0.004 gives 0.4, rounds to 0 and shows "center", while −0.3 shows "30% left".
    const long percent = std::lround(std::abs(balance) * 100.0);
    if (percent == 0) return QStringLiteral("center");
    return QStringLiteral("%1% %2").arg(percent).arg(balance < 0 ? QLatin1String("left")
                                                                 : QLatin1String("right"));
}

ExitCode run(const QStringList& args, Remote& remote, QTextStream& out, QTextStream& err) {
    const auto parsed = parseCommand(args);
    // A wrong command line ends here, before a Session exists, so it makes no call to the service.
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        err << "halvora-ctl: " << usage->message << Qt::endl;
        return ExitCode::usage;
    }
    Session session(remote, out, err);
    const ExitCode code = session.exec(std::get<Command>(parsed));
    // Results are buffered up to here; flushing hands them over before the caller receives the
    // status.
    out.flush();
    return code;
}

} // namespace halvora::ctl
