/*
 * Resolves typed text by filtering the candidates with ever looser tests. The first test with any
 * hit decides, so a looser one can neither add rivals nor settle a tie. Results are positions in
 * the caller's list, which must stay unchanged while they are used.
 */
#include "ctl/NameMatch.h"

#include <QStringList>

namespace halvora::ctl {

namespace {

template <typename Predicate> QList<qsizetype> select(const QList<Candidate>& candidates, Predicate fits) {
    QList<qsizetype> out;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (fits(candidates[i])) out.append(i);
    }
    return out;
}

Match decide(QList<qsizetype> indices) {
    if (indices.isEmpty()) return {Match::Kind::none, {}};
    // Braces evaluate left to right, so the size is read before the list is moved.
    return {indices.size() == 1 ? Match::Kind::found : Match::Kind::ambiguous, std::move(indices)};
}

} // namespace

Match matchName(const QString& text, const QList<Candidate>& candidates) {
    // Needed because every string starts with the empty one, so the prefix step would match all
    // candidates.
    if (text.isEmpty()) return {};
    if (auto exact = select(candidates, [&](const Candidate& c) { return c.id == text; }); !exact.isEmpty())
        return decide(std::move(exact));
    if (auto named = select(
            candidates, [&](const Candidate& c) { return c.name.compare(text, Qt::CaseInsensitive) == 0; });
        !named.isEmpty())
        return decide(std::move(named));
    return decide(select(candidates, [&](const Candidate& c) {
        return c.id.startsWith(text, Qt::CaseInsensitive) || c.name.startsWith(text, Qt::CaseInsensitive);
    }));
}

QString describeCandidates(const QList<Candidate>& candidates, const QList<qsizetype>& indices) {
    QStringList parts;
    for (const auto i : indices) {
        const auto& c = candidates[i];
        // Presets have equal name and identifier and are shown once.
        parts.append(c.name.isEmpty() || c.name == c.id ? c.id : QStringLiteral("%1 (%2)").arg(c.name, c.id));
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace halvora::ctl
