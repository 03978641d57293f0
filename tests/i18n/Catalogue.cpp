/*
 * Reads Qt translation catalogues, runs lupdate to make a new one from sources, and finds QML
 * literals that bypass translation. readCatalogue streams a .ts file into a map, and runLupdate
 * uses it on the catalogue it has just generated, so both kinds of catalogue have the same form
 * and keys. untranslatedLiterals works apart from these, on one line of QML at a time, with
 * expressionEnd telling it where each bound expression stops. File, XML and process errors come
 * back as text in the result.
 */
#include "Catalogue.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>

namespace halvora::i18n_test {

// Makes one pass in which `context` holds the latest context name and `message` is filled field by
// field. If the XML breaks off, the entries read so far stay in the result beside the error, so
// callers should look at `error` first.
ParsedCatalogue readCatalogue(const QString& path) {
    ParsedCatalogue out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = file.errorString();
        return out;
    }
    QXmlStreamReader xml(&file);
    QString context;
    std::optional<CatalogueEntry> message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            if (xml.isEndElement() && xml.name() == QLatin1String("message") && message) {
                message->context = context;
                const CatalogueKey key{message->context, message->source, message->comment};
                // A second message with the same context, source and comment overwrites the first.
                out.entries[key] = *message;
                message.reset();
            }
            continue;
        }
        const auto name = xml.name();
        if (name == QLatin1String("TS")) {
            out.language = xml.attributes().value(QLatin1String("language")).toString();
        } else if (name == QLatin1String("name") && !message) {
            // readElementText() also consumes the end tag, so the loop goes on after the element.
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            message = CatalogueEntry{};
            message->numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
        } else if (message && name == QLatin1String("source")) {
            message->source = xml.readElementText();
        } else if (message && name == QLatin1String("comment")) {
            message->comment = xml.readElementText();
        } else if (message && name == QLatin1String("translation")) {
            message->type = xml.attributes().value(QLatin1String("type")).toString();
            // A numerus message has its texts in numerusform children. readElementText() would
            // raise an error on those, so they are left to the branch below, which adds one entry
            // for each plural form.
            if (!message->numerus) message->translations.append(xml.readElementText());
        } else if (message && name == QLatin1String("numerusform")) {
            message->translations.append(xml.readElementText());
        }
    }
    // atEnd() is also true after a parse error, so the loop ends there and the error is picked up
    // here.
    if (xml.hasError()) out.error = xml.errorString();
    return out;
}

// Gives a readable form of the key, such as Main: "Open" (menu), and leaves out the brackets when
// there is no comment.
QString describe(const CatalogueKey& key) {
    const auto& [context, source, comment] = key;
    QString text = context + QStringLiteral(": \"") + source + QLatin1Char('"');
    if (!comment.isEmpty()) text += QStringLiteral(" (") + comment + QLatin1Char(')');
    return text;
}

LupdateRun runLupdate(const QString& lupdate, const QStringList& inputs, const QString& folder,
                      const QString& targetLanguage) {
    LupdateRun run;
    // lupdate merges into a .ts file that already exists, so `folder` should not hold an older
    // fresh.ts.
    const QString ts = folder + QStringLiteral("/fresh.ts");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(lupdate, QStringList{QStringLiteral("-locations"), QStringLiteral("none"),
                                       QStringLiteral("-no-obsolete"), QStringLiteral("-target-language"),
                                       targetLanguage}
                               << inputs << QStringList{QStringLiteral("-ts"), ts});
    // Waits up to 120 seconds. If the tool fails to start or runs longer, only `diagnostics` is
    // set, and the QProcess destructor kills a tool that is still running.
    if (!process.waitForFinished(120000)) {
        run.diagnostics = process.errorString();
        return run;
    }
    run.diagnostics = QString::fromLocal8Bit(process.readAll());
    // exitCode() means something only after a normal exit, so a crash is reported as -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.catalogue = readCatalogue(ts);
    return run;
}

// Finds %1 to %99, also with an L as in %L1, and %n. The result is sorted and keeps repeats, so a
// translation that swaps %1 and %2 compares equal, while one that drops a second %1 does not.
QStringList placeholders(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("%(L?[1-9][0-9]?|n)"));
    QStringList found;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found.append(it.next().captured(0));
    std::sort(found.begin(), found.end());
    return found;
}

namespace {
// Where a bound expression ends: at the line's end, or in an object literal at the "}" that closes
// it or the "," before its next member, outside strings and brackets.
qsizetype expressionEnd(const QString& code, qsizetype from) {
    // A comma ends the expression only if a name and a colon follow, as in ", title:". The ^ fits
    // because the text handed to the pattern starts at the comma.
    static const QRegularExpression nextMember(QStringLiteral("^,\\s*[A-Za-z_][\\w.]*\\s*:"));
    QChar quote;
    int depth = 0;
    for (qsizetype i = from; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (!quote.isNull()) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
            // A closing bracket with nothing open belongs to the surrounding literal: in { text: a
            // } the scan starts at a and stops at the brace.
            if (depth == 0) return i;
            --depth;
        } else if (c == QLatin1Char(',') && depth == 0 && nextMember.match(code.mid(i)).hasMatch()) {
            return i;
        }
    }
    return code.size();
}
} // namespace

// Cuts out each bound expression, removes the translation calls and reports the literals that are
// left. For example, text: on ? qsTr("On") : "Off" gives Off.
QStringList untranslatedLiterals(const QString& qmlLine, const QStringList& verbatim) {
    // A binding of a property the user reads, also inside a JavaScript object literal
    // ({ text: ... }).
    static const QRegularExpression binding(
        QStringLiteral("(?:^|[\\s{,;(])(?:text|title|placeholderText|ToolTip\\.text|Accessible\\.name|"
                       "Accessible\\.description|label|toolTip|help|nameFilters)\\s*:\\s*(.*)$"));
    // Matches up to the last of the leading string arguments, so both strings of qsTr("Open",
    // "menu") go. The closing bracket that stays behind holds no literal.
    static const QRegularExpression translated(QStringLiteral(
        "qsTr(?:anslate|Id)?\\s*\\((?:\\s*(?:\"(?:[^\"\\\\]|\\\\.)*\"|'(?:[^'\\\\]|\\\\.)*')\\s*,?)+"));
    static const QRegularExpression literal(
        QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\"|'((?:[^'\\\\]|\\\\.)*)'"));
    QString code = qmlLine;
    // A // after a double quote may be part of a string, such as a URL, so the line is cut only if
    // no double quote comes before it.
    if (const qsizetype comment = code.indexOf(QStringLiteral("//"));
        comment >= 0 && !code.left(comment).contains(QLatin1Char('"')))
        code.truncate(comment);
    QStringList found;
    for (qsizetype from = 0;;) {
        const auto bound = binding.match(code, from);
        if (!bound.hasMatch()) break;
        const qsizetype start = bound.capturedStart(1);
        // `end` is the position of the closing comma or bracket itself. The search resumes there
        // because the binding pattern needs such a character, or a space, before the next name, as
        // in ,title:.
        const qsizetype end = expressionEnd(code, start);
        QString expression = code.mid(start, end - start);
        // The rest of the line may bind another member of the same or the next object literal.
        from = std::max(end, start + 1);
        expression.remove(translated);
        for (auto it = literal.globalMatch(expression); it.hasNext();) {
            const auto match = it.next();
            // captured() gives a null string for the alternative that took no part, which differs
            // from an empty literal.
            const QString text = match.captured(1).isNull() ? match.captured(2) : match.captured(1);
            const bool hasLetter =
                std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
            // Literals without a letter, such as "--", are skipped, and an entry in `verbatim`
            // must equal the whole literal.
            if (hasLetter && !verbatim.contains(text)) found.append(text);
        }
    }
    return found;
}

} // namespace halvora::i18n_test
