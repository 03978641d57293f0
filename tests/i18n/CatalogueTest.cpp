// The shipped Polish catalogue against the texts the sources really show: lupdate runs over the
// sources here, and every text it finds must be in i18n/halvora_pl.ts, finished, with the same
// inserted values; QML must not bind bare English literals to what the user reads.

#include "Catalogue.h"

#include "audio/dsp/EQPreset.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace halvora::i18n_test;

namespace {

const QString kSourceDir = QStringLiteral(HALVORA_SOURCE_DIR);
const QString kShipped = kSourceDir + QStringLiteral("/i18n/halvora_pl.ts");
// Polish has three plural forms: 1; 2–4, 22–24, …; everything else.
constexpr qsizetype kPolishPluralForms = 3;

QStringList lupdateInputs() {
    return {kSourceDir + QStringLiteral("/src"), kSourceDir + QStringLiteral("/i18n")};
}

// One lupdate run for the whole suite: it reads every source file.
const LupdateRun& fresh() {
    static QTemporaryDir folder;
    static const LupdateRun run =
        runLupdate(QStringLiteral(HALVORA_LUPDATE), lupdateInputs(), folder.path(), QStringLiteral("pl_PL"));
    return run;
}

const ParsedCatalogue& shipped() {
    static const ParsedCatalogue catalogue = readCatalogue(kShipped);
    return catalogue;
}

QString leadingSpace(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return text.left(i);
}

QString trailingSpace(const QString& text) {
    qsizetype i = text.size();
    while (i > 0 && text.at(i - 1).isSpace())
        --i;
    return text.mid(i);
}

} // namespace

TEST(Catalogue, LupdateReadsTheSourcesWithoutMisplacedTranslationCalls) {
    const auto& run = fresh();
    ASSERT_EQ(run.exitCode, 0) << run.diagnostics.toStdString();
    ASSERT_TRUE(run.catalogue.error.isEmpty()) << run.catalogue.error.toStdString();
    ASSERT_FALSE(run.catalogue.entries.empty());
    // A tr() lupdate cannot place files its text under a context the program never asks for, so
    // the translation would never be shown. Its other notes (template specialisations it skips)
    // are not about texts.
    for (const QString& line : run.diagnostics.split(QLatin1Char('\n'))) {
        EXPECT_FALSE(line.contains(QLatin1String("Q_OBJECT")) || line.contains(QLatin1String("tr()")) ||
                     line.contains(QLatin1String("translate(")) || line.contains(QLatin1String("context")))
            << line.toStdString();
    }
}

TEST(Catalogue, ShippedPolishHoldsExactlyTheTextsOfTheSources) {
    const auto& run = fresh();
    ASSERT_TRUE(run.catalogue.error.isEmpty()) << run.catalogue.error.toStdString();
    ASSERT_TRUE(shipped().error.isEmpty()) << shipped().error.toStdString();
    EXPECT_EQ(shipped().language, QStringLiteral("pl_PL"));
    for (const auto& [key, entry] : run.catalogue.entries) {
        const auto found = shipped().entries.find(key);
        EXPECT_TRUE(found != shipped().entries.end())
            << "missing from i18n/halvora_pl.ts (build update_translations and translate it): "
            << describe(key).toStdString();
        if (found != shipped().entries.end()) {
            EXPECT_EQ(found->second.numerus, entry.numerus) << describe(key).toStdString();
        }
    }
    for (const auto& [key, entry] : shipped().entries)
        EXPECT_TRUE(run.catalogue.entries.contains(key))
            << "no longer in the sources, remove it from the catalogue: " << describe(key).toStdString();
}

TEST(Catalogue, EveryPolishEntryIsFinishedAndInsertsTheSameValues) {
    ASSERT_TRUE(shipped().error.isEmpty()) << shipped().error.toStdString();
    for (const auto& [key, entry] : shipped().entries) {
        const std::string where = describe(key).toStdString();
        EXPECT_TRUE(entry.type.isEmpty()) << "marked " << entry.type.toStdString() << ": " << where;
        const qsizetype forms = entry.numerus ? kPolishPluralForms : 1;
        EXPECT_EQ(entry.translations.size(), forms) << where;
        for (const QString& translation : entry.translations) {
            EXPECT_FALSE(translation.trimmed().isEmpty()) << "empty translation: " << where;
            // %n may be left out of a plural form only where the form names its number itself.
            EXPECT_EQ(placeholders(translation), placeholders(entry.source)) << where;
            // Texts that are joined to a name or number keep their spaces and line breaks.
            EXPECT_EQ(leadingSpace(translation), leadingSpace(entry.source)) << where;
            EXPECT_EQ(trailingSpace(translation), trailingSpace(entry.source)) << where;
        }
    }
}

TEST(Catalogue, EveryBuiltInPresetNameAndGroupIsTranslated) {
    // The preset table is Qt-free; its names reach the catalogue through i18n/EQPresetNames.cpp.
    const auto& entries = shipped().entries;
    for (const auto& group : halvora::dsp::EQPresets::groups()) {
        QStringList names{QString::fromStdString(group.title)};
        for (const auto& preset : group.presets)
            names.append(QString::fromStdString(preset.name));
        for (const QString& name : names) {
            const auto found = entries.find({QStringLiteral("EQPresets"), name, QString()});
            ASSERT_TRUE(found != entries.end())
                << "preset name not marked for translation: " << name.toStdString();
            EXPECT_TRUE(found->second.type.isEmpty()) << name.toStdString();
        }
    }
}

TEST(QmlScan, FindsBareLiteralsBoundToWhatTheUserReads) {
    const QStringList verbatim{QStringLiteral("Halvora")};
    struct Case {
        const char* line;
        QStringList expected;
    };
    const Case cases[] = {
        {R"(text: "Save")", {QStringLiteral("Save")}},
        {R"(    ToolTip.text: row.busy ? "Busy" : qsTr("Ready"))", {QStringLiteral("Busy")}},
        {R"(Accessible.name: 'Close')", {QStringLiteral("Close")}},
        {R"(out.push({ kind: "item", text: "Reset", key: { action: "flat" } }))", {QStringLiteral("Reset")}},
        {R"({ text: qsTr("A"), kind: "item" }, { text: "B" })", {QStringLiteral("B")}},
        {R"(title: qsTranslate("EQPresets", group.title))", {}},
        {R"(text: qsTr("Version %1").arg(about.version))", {}},
        {R"(text: mixer.controller ? mixer.controller.errorMessage : "")", {}},
        {R"(text: "›")", {}},
        {R"(text: "Halvora")", {}},
        {R"(objectName: "saveButton")", {}},
        {R"(kind: "separator")", {}},
        {R"(text: row.name // "not code")", {}},
        {R"(model: [{ code: "light", title: qsTr("Light") }, { code: "dark", title: "Dark" }])",
         {QStringLiteral("Dark")}},
        {R"(text: fmt("a", "b") + " Hz")", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral(" Hz")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(untranslatedLiterals(QString::fromUtf8(c.line), verbatim), c.expected) << c.line;
}

TEST(QmlScan, NoViewBindsABareLiteralToWhatTheUserReads) {
    // The product's name is the one text every language shows as it is.
    const QStringList verbatim{QStringLiteral("Halvora")};
    QDirIterator files(kSourceDir + QStringLiteral("/src"), {QStringLiteral("*.qml")}, QDir::Files,
                       QDirIterator::Subdirectories);
    int scanned = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
        QTextStream in(&file);
        for (int number = 1; !in.atEnd(); ++number) {
            const QString line = in.readLine();
            for (const QString& text : untranslatedLiterals(line, verbatim))
                ADD_FAILURE() << QDir(kSourceDir).relativeFilePath(path).toStdString() << ':' << number
                              << ": \"" << text.toStdString()
                              << "\" is shown untranslated; wrap it in qsTr()";
        }
        ++scanned;
    }
    EXPECT_GT(scanned, 0) << "no QML found under src/";
}

TEST(DesktopEntry, LaunchersShowPolishTextsBesideEnglishOnes) {
    // Launchers and menus read these from the entry, not from our catalogue. "Name" is the
    // product's name and stays as it is.
    QFile file(kSourceDir + QStringLiteral("/resources/halvora.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    std::map<QString, QString> values;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) values[line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }
    for (const char* key : {"GenericName", "Comment", "Keywords"}) {
        const QString english = QString::fromUtf8(key);
        const QString polish = english + QStringLiteral("[pl]");
        ASSERT_TRUE(values.contains(english)) << key;
        ASSERT_TRUE(values.contains(polish)) << key << " has no Polish form";
        EXPECT_FALSE(values.at(polish).isEmpty()) << key;
        EXPECT_NE(values.at(polish), values.at(english)) << key;
        // A list keeps its form: entries separated by ';' and closed by one.
        EXPECT_EQ(values.at(polish).endsWith(QLatin1Char(';')), values.at(english).endsWith(QLatin1Char(';')))
            << key;
    }
}
