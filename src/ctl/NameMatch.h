#pragma once

#include <QList>
#include <QString>

namespace halvora::ctl {

/// Something the user may name on the command line: an application, a device or a preset.
struct Candidate {
    QString id;   ///< bundle identifier, device UID or preset name
    QString name; ///< display name
};

struct Match {
    enum class Kind { found, ambiguous, none };
    Kind kind = Kind::none;
    /// The chosen candidate (found), or every candidate that fits equally well (ambiguous).
    QList<qsizetype> indices;

    friend bool operator==(const Match&, const Match&) = default;
};

/// Resolves what the user typed, in order of precedence: the identifier exactly; else the
/// display name ignoring case; else the one candidate whose identifier or name begins with the
/// text, ignoring case. Two candidates at the same step make the text ambiguous; an empty text
/// matches nothing.
Match matchName(const QString& text, const QList<Candidate>& candidates);

/// "Firefox (org.mozilla.firefox), Music (org.gnome.Music)": the candidates for an error message.
QString describeCandidates(const QList<Candidate>& candidates, const QList<qsizetype>& indices);

} // namespace halvora::ctl
