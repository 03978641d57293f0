#pragma once

// Reading Qt Linguist catalogues (.ts) and running lupdate over the sources, for the tests that
// hold the shipped translations to the texts the program really shows.

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <ostream>
#include <tuple>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace halvora::i18n_test {

/// One message of a catalogue. The key is what Qt looks a text up by: context, source text and
/// disambiguation comment.
struct CatalogueEntry {
    QString context;
    QString source;
    QString comment;
    bool numerus = false;
    /// "", "unfinished", "vanished" or "obsolete".
    QString type;
    /// One text, or one per plural form for numerus entries.
    QStringList translations;
};

using CatalogueKey = std::tuple<QString, QString, QString>;
using Catalogue = std::map<CatalogueKey, CatalogueEntry>;

struct ParsedCatalogue {
    Catalogue entries;
    QString language;
    QString error; // empty when the file was read whole
};

ParsedCatalogue readCatalogue(const QString& path);

/// A key as a reader wants it in a failure message: context, then the text.
QString describe(const CatalogueKey& key);

struct LupdateRun {
    ParsedCatalogue catalogue;
    QString diagnostics; // what lupdate wrote to standard error and output
    int exitCode = -1;
};

/// Runs lupdate over `inputs` into a new catalogue in `folder`, with the options the build uses.
LupdateRun runLupdate(const QString& lupdate, const QStringList& inputs, const QString& folder,
                      const QString& targetLanguage);

/// The placeholders of a text (%1 … %99, %L1, %n), sorted, so that a translation can be
/// checked to insert every value its source inserts.
QStringList placeholders(const QString& text);

/// The string literals bound to a user-visible QML property (text, title, ToolTip.text,
/// Accessible.name, …) on one line of QML that are not passed through qsTr/qsTranslate and that
/// hold a letter. `verbatim` lists the literals that are names and stay as written.
QStringList untranslatedLiterals(const QString& qmlLine, const QStringList& verbatim);

} // namespace halvora::i18n_test
