#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <optional>
#include <string>

namespace halvora::app {

/// The language whose catalogue to load for an interface-language code ("system", "en", "pl"),
/// or nothing for English, the language the texts are written in. "system" follows the
/// desktop's order of languages (`uiLanguages`, most preferred first): the first one Halvora
/// speaks wins, so a desktop that prefers English to Polish gets English. Unknown codes count as
/// "system".
std::optional<QString> translationLanguage(const std::string& code, const QStringList& uiLanguages);

/// The interface language the user stored in the settings page ("system" when none).
std::string storedInterfaceLanguage();

/// Our catalogue and Qt's own (standard dialogs and buttons) for the chosen language, installed
/// into the running application for as long as this object lives. Needs the application object;
/// create it before any window or QML engine so that every text is looked up translated.
class Translations {
public:
    explicit Translations(const std::string& code,
                          const QStringList& uiLanguages = QLocale::system().uiLanguages());
    ~Translations();
    Translations(const Translations&) = delete;
    Translations& operator=(const Translations&) = delete;

    /// The language loaded, nothing when the interface is in English.
    const std::optional<QString>& language() const { return m_language; }
    /// Whether Qt's own catalogue for the language was found; it ships in a separate package.
    bool hasQtCatalogue() const { return m_qtInstalled; }

    /// Where our catalogue of a language lives (embedded in the program).
    static QString cataloguePath(const QString& language);

private:
    std::optional<QString> m_language;
    QTranslator m_ours;
    QTranslator m_qt;
    std::optional<QLocale> m_previousLocale;
    bool m_oursInstalled = false;
    bool m_qtInstalled = false;
};

} // namespace halvora::app
