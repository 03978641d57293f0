#include "app/Translations.h"

#include "model/settings/AppLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include <cstdio>

namespace halvora::app {

namespace {
// The languages with a catalogue, besides English.
const QStringList kTranslatedLanguages{QStringLiteral("pl")};

// "pl-PL", "pl_PL" and "pl" all name Polish; the region does not choose a catalogue.
QString primaryLanguage(const QString& name) {
    return name.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
}
} // namespace

std::optional<QString> translationLanguage(const std::string& code, const QStringList& uiLanguages) {
    const QString chosen = QString::fromStdString(code);
    if (chosen == QLatin1String("en")) return std::nullopt;
    if (kTranslatedLanguages.contains(chosen)) return chosen;
    for (const QString& name : uiLanguages) {
        const QString language = primaryLanguage(name);
        if (language == QLatin1String("en")) return std::nullopt;
        if (kTranslatedLanguages.contains(language)) return language;
    }
    return std::nullopt;
}

std::string storedInterfaceLanguage() {
    // Reading needs no relaunch; the settings page holds its own AppLanguage for that.
    return settings::AppLanguage(settings::Relauncher{}).current();
}

QString Translations::cataloguePath(const QString& language) {
    return QStringLiteral(":/i18n/halvora_%1.qm").arg(language);
}

Translations::Translations(const std::string& code, const QStringList& uiLanguages)
    : m_language(translationLanguage(code, uiLanguages)) {
    if (!m_language) return;
    if (m_ours.load(cataloguePath(*m_language))) {
        m_oursInstalled = QCoreApplication::installTranslator(&m_ours);
    } else {
        // Only a broken build lacks it; the interface then stays in English.
        std::fprintf(stderr, "halvora: no translation for \"%s\" in this build\n", qPrintable(*m_language));
        m_language.reset();
        return;
    }
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (m_qt.load(QLocale(*m_language), QStringLiteral("qtbase"), QStringLiteral("_"), qtFolder))
        m_qtInstalled = QCoreApplication::installTranslator(&m_qt);
    // Numbers and dates in Qt's own controls follow the interface, not only the words.
    if (code != "system") {
        m_previousLocale = QLocale();
        QLocale::setDefault(QLocale(*m_language));
    }
}

Translations::~Translations() {
    if (m_previousLocale) QLocale::setDefault(*m_previousLocale);
    if (m_qtInstalled) QCoreApplication::removeTranslator(&m_qt);
    if (m_oursInstalled) QCoreApplication::removeTranslator(&m_ours);
}

} // namespace halvora::app
