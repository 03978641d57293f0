// The interface language at start-up: which catalogue a stored choice loads, the Polish texts
// and Qt's own in the running program, the localised tap errors, the relaunch after a pick, and
// the built pages and the about window in Polish with every text inside its control at the
// panel's width.

#include "app/AboutPanel.h"
#include "app/DemoData.h"
#include "app/Translations.h"
#include "app/UpdateChecker.h"
#include "audio/controller/TapErrorText.h"
#include "model/settings/AppLanguage.h"
#include "ui/Panel.h"
#include "ui/UIState.h"

#include "Catalogue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

using halvora::app::translationLanguage;
using halvora::app::Translations;
using namespace halvora;

namespace {

std::string text(const std::optional<QString>& language) {
    return language ? language->toStdString() : std::string("(English)");
}

// What the relaunch asked of the platform.
struct RecordingRelauncher {
    int opened = 0;
    int terminated = 0;
    settings::Relauncher relauncher() {
        return {[this](std::function<void()> done) {
                    ++opened;
                    done();
                },
                [this] { ++terminated; }};
    }
};

void runEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The root view on the demonstration data, as the screenshots show it, in a window of its own.
class BuiltPanel {
public:
    struct Options {
        bool showSettings = false;
        QString expandedApp;
        /// "notDetermined" or "denied": the permission page alone, which the root view shows
        /// before the others while capture is not allowed (the demonstration always allows it).
        QString permissionPage;
        bool noApps = false;
        /// The about window instead of the panel.
        bool about = false;
    };

    explicit BuiltPanel(const Options& options)
        : m_controller(demoData(options), controller::ControllerServices{})
        , m_updates(app::UpdateChecker::Options{}) {
        ui::prepareEngine(m_engine);
        m_state.setShowSettings(options.showSettings);
        QString view = QStringLiteral("RootView");
        QVariantMap properties{{"controller", QVariant::fromValue<QObject*>(&m_controller)},
                               {"ui", QVariant::fromValue<QObject*>(&m_state)},
                               {"updates", QVariant::fromValue<QObject*>(&m_updates)},
                               {"expandedApp", options.expandedApp}};
        if (!options.permissionPage.isEmpty()) {
            view = QStringLiteral("PermissionView");
            properties = {{"controller", QVariantMap{{"permission", options.permissionPage}}}};
        } else if (options.about) {
            const auto credits = app::aboutCredits(QUrl(QStringLiteral("https://example.org")));
            view = QStringLiteral("AboutView");
            properties = {{"version", QStringLiteral("0.1.0")},
                          {"sentence", credits.sentence},
                          {"linkText", credits.linkText},
                          {"link", credits.link}};
        }
        QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Halvora/UI/%1.qml").arg(view)));
        m_root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
        if (!m_root) {
            m_error = component.errorString();
            return;
        }
        m_root->setParentItem(m_window.contentItem());
        m_window.setPosition(-20000, -20000);
        m_window.show();
        for (int pass = 0; pass < 2; ++pass) {
            // Views size themselves by implicit size, the about window by a fixed width.
            const auto fitted = [](qreal implicit, qreal fixed) {
                return std::ceil(implicit > 0 ? implicit : fixed);
            };
            const QSizeF size(fitted(m_root->implicitWidth(), m_root->width()),
                              fitted(m_root->implicitHeight(), m_root->height()));
            m_root->setSize(size);
            m_window.resize(size.toSize());
            runEventLoopFor(150);
            m_window.grabWindow(); // a full polish and layout pass
        }
    }

    QQuickItem* root() const { return m_root.get(); }
    const QString& error() const { return m_error; }

    // Every visible text item with what it shows.
    std::vector<QQuickItem*> texts() const {
        std::vector<QQuickItem*> out;
        if (m_root) collect(m_root.get(), out);
        return out;
    }

private:
    static controller::AudioController::DemoData demoData(const Options& options) {
        auto demo = app::screenshotDemoData(false);
        if (options.noApps) demo.apps.clear();
        return demo;
    }
    // A list that scrolls inside the page (the call apps) draws only what is in its viewport;
    // the rows scrolled out of it are not shown, so they cannot collide with anything. The page's
    // own scroll area holds one column of everything and hides nothing that could collide.
    static void collect(QQuickItem* item, std::vector<QQuickItem*>& out, QQuickItem* pageClip = nullptr,
                        QQuickItem* innerClip = nullptr) {
        if (!item->isVisible() || item->opacity() == 0.0) return;
        if (innerClip) {
            const QRectF viewport = innerClip->mapRectToScene(QRectF(0, 0, innerClip->width(), innerClip->height()));
            if (!viewport.intersects(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())))) return;
        }
        if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) out.push_back(item);
        if (item->clip()) (pageClip ? innerClip : pageClip) = item;
        for (QQuickItem* child : item->childItems())
            collect(child, out, pageClip, innerClip);
    }

    controller::AudioController m_controller;
    app::UpdateChecker m_updates;
    ui::UIState m_state;
    QQmlEngine m_engine;
    QQuickWindow m_window;
    std::unique_ptr<QQuickItem> m_root;
    QString m_error;
};

// Where a text item's glyphs lie in `root`'s coordinates, by its alignment within its box.
QRectF drawnRect(QQuickItem* item, QQuickItem* root) {
    const double content = std::min(item->property("contentWidth").toDouble(), item->width());
    const int alignment = item->property("horizontalAlignment").toInt();
    double offset = 0.0;
    if (alignment & Qt::AlignRight) offset = item->width() - content;
    if (alignment & Qt::AlignHCenter) offset = (item->width() - content) / 2.0;
    const QPointF origin = item->mapToItem(root, QPointF(offset, 0));
    return {origin, QSizeF(content, item->height())};
}

struct PanelPage {
    const char* name;
    BuiltPanel::Options options;
    const char* polishTitle; // a text only this page shows, to know it is the page meant
};
const PanelPage kPages[] = {
    {"mixer", {}, "Wyjście"},
    {"equalizer", {.expandedApp = app::screenshotExpandedApp()}, "Korektor"},
    {"settings", {.showSettings = true}, "Ogólne"},
    {"empty mixer", {.noApps = true}, "Nic nie jest odtwarzane"},
    {"permission not asked yet", {.permissionPage = QStringLiteral("notDetermined")}, "Kontynuuj"},
    {"permission denied", {.permissionPage = QStringLiteral("denied")}, "Otwórz ustawienia"},
    {"about window", {.about = true}, "Wersja 0.1.0"},
};

} // namespace

TEST(InterfaceLanguage, StoredCodeAndDesktopOrderChooseTheCatalogue) {
    struct Case {
        const char* code;
        QStringList desktop;
        std::optional<QString> expected;
    };
    const QString pl = QStringLiteral("pl");
    const Case cases[] = {
        {"pl", {QStringLiteral("en-US")}, pl},
        {"en", {QStringLiteral("pl-PL")}, std::nullopt},
        {"system", {QStringLiteral("pl-PL"), QStringLiteral("en-US")}, pl},
        {"system", {QStringLiteral("pl_PL")}, pl},
        {"system", {QStringLiteral("PL")}, pl},
        {"system", {QStringLiteral("en-GB"), QStringLiteral("pl-PL")}, std::nullopt},
        {"system", {QStringLiteral("de-DE"), QStringLiteral("fr"), QStringLiteral("pl")}, pl},
        {"system", {QStringLiteral("de-DE")}, std::nullopt},
        {"system", {}, std::nullopt},
        {"fr", {QStringLiteral("pl-PL")}, pl}, // unknown stored codes follow the desktop
        {"", {QStringLiteral("de"), QStringLiteral("en")}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(translationLanguage(c.code, c.desktop)), text(c.expected))
            << c.code << " with " << c.desktop.join(QLatin1Char(',')).toStdString();
}

TEST(InterfaceLanguage, PolishAndQtsOwnTextsHoldWhileTheTranslationsLive) {
    const auto restart = [] { return QCoreApplication::translate("SettingsView", "Restart to Apply"); };
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    {
        const Translations polish("pl", {QStringLiteral("en-US")});
        EXPECT_EQ(text(polish.language()), "pl");
        EXPECT_EQ(restart(), QStringLiteral("Uruchom ponownie, aby zastosować"));
        EXPECT_EQ(QCoreApplication::translate("EQPresets", "Bass Boost"), QStringLiteral("Więcej basu"));
        // Standard dialogs' buttons: Qt's own catalogue, which scripts/setup installs.
        ASSERT_TRUE(polish.hasQtCatalogue());
        EXPECT_EQ(cancel(), QStringLiteral("Anuluj"));
        EXPECT_EQ(QLocale().language(), QLocale::Polish);
    }
    EXPECT_EQ(restart(), QStringLiteral("Restart to Apply"));
    EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
    EXPECT_NE(QLocale().language(), QLocale::Polish);

    const Translations english("en", {QStringLiteral("pl-PL")});
    EXPECT_EQ(text(english.language()), "(English)");
    EXPECT_FALSE(english.hasQtCatalogue());
    EXPECT_EQ(restart(), QStringLiteral("Restart to Apply"));
}

TEST(InterfaceLanguage, TapErrorsReadInTheInterfaceLanguage) {
    struct Case {
        const char* step;
        std::int32_t status;
        const char* english;
        const char* polish;
    };
    const Case cases[] = {
        {"Create aggregate device", -50, "Could not connect the app to its output device.",
         "Nie udało się połączyć aplikacji z jej urządzeniem wyjściowym."},
        {"Unsupported tap format", 1819304813, "The app's sound comes in a format that cannot be processed.",
         "Dźwięk aplikacji ma format, którego nie da się przetworzyć."},
        {"Create process tap", -2147483647 - 1, "Could not take over the app's sound.",
         "Nie udało się przejąć dźwięku aplikacji."},
        {"Create IOProc", 560947818, "Could not start processing the app's sound.",
         "Nie udało się uruchomić przetwarzania dźwięku aplikacji."},
        {"Start device", 1, "Could not start the output device.", "Nie udało się uruchomić urządzenia wyjściowego."},
        {"Create recording file", 13, "Could not create the recording file.",
         "Nie udało się utworzyć pliku nagrania."},
        {"Set recording format", 3, "Could not set the recording's format.",
         "Nie udało się ustawić formatu nagrania."},
        // A step the panel has no words for still says plainly that something failed.
        {"Reticulate splines", 7, "Could not set up the app's sound.",
         "Nie udało się przygotować dźwięku aplikacji."},
    };
    for (const auto& c : cases) {
        const engine::TapError error{c.step, c.status};
        const QString text = controller::tapErrorText(error);
        EXPECT_EQ(text, QString::fromUtf8(c.english)) << c.step;
        // The status code is for the log, which keeps it.
        EXPECT_FALSE(text.contains(QString::number(c.status))) << c.step;
        EXPECT_NE(error.description().find(std::to_string(c.status)), std::string::npos) << c.step;
    }
    const Translations polish("pl", {});
    for (const auto& c : cases)
        EXPECT_EQ(controller::tapErrorText({c.step, c.status}), QString::fromUtf8(c.polish)) << c.step;
}

TEST(InterfaceLanguage, PickingPolishAndRelaunchingBringsTheProgramBackInPolish) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::filesystem::path preferences =
        folder.filePath(QStringLiteral("preferences.json")).toStdString();
    RecordingRelauncher platform;
    {
        // The running instance: the settings page stores the pick, "Restart to Apply" relaunches.
        settings::AppLanguage language(platform.relauncher(), preferences);
        ASSERT_EQ(language.current(), "system");
        ASSERT_FALSE(language.set("pl"));
        language.relaunch();
        EXPECT_EQ(platform.opened, 1);
        EXPECT_EQ(platform.terminated, 1);
    }
    // The instance that comes back reads the stored language at start-up, whatever the desktop
    // prefers, and builds its pages in Polish.
    const std::string stored = settings::AppLanguage(settings::Relauncher{}, preferences).current();
    EXPECT_EQ(stored, "pl");
    const Translations translations(stored, {QStringLiteral("en-US")});
    ASSERT_EQ(text(translations.language()), "pl");
    const BuiltPanel settingsPage({.showSettings = true});
    ASSERT_NE(settingsPage.root(), nullptr) << settingsPage.error().toStdString();
    QStringList shown;
    for (QQuickItem* item : settingsPage.texts())
        shown.append(item->property("text").toString());
    for (const char* expected :
         {"Ustawienia", "Język", "Ogólne", "Tryb skupienia", "Uruchamiaj po zalogowaniu"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_FALSE(shown.contains(QStringLiteral("Language")));
    EXPECT_FALSE(shown.contains(QStringLiteral("Settings")));
}

TEST(InterfaceLanguage, EveryShownTextIsTranslatedAndFitsItsControlAtThePanelsWidth) {
    // The English sources whose Polish differs: one of them on screen in Polish means a text
    // that escaped translation at run time (a C++ string the scan of the sources cannot see).
    const auto catalogue = i18n_test::readCatalogue(QStringLiteral(HALVORA_SOURCE_DIR "/i18n/halvora_pl.ts"));
    ASSERT_TRUE(catalogue.error.isEmpty()) << catalogue.error.toStdString();
    QSet<QString> translatedSources;
    for (const auto& [key, entry] : catalogue.entries)
        if (!entry.translations.contains(entry.source)) translatedSources.insert(entry.source);

    for (const char* language : {"en", "pl"}) {
        const Translations translations(language, {});
        for (const auto& page : kPages) {
            const std::string where = std::string(language) + " " + page.name + ": ";
            const BuiltPanel panel(page.options);
            ASSERT_NE(panel.root(), nullptr) << where << panel.error().toStdString();
            const double panelWidth = panel.root()->width();
            ASSERT_GT(panelWidth, 0.0) << where;
            const auto texts = panel.texts();
            ASSERT_FALSE(texts.empty()) << where;
            if (std::string_view(language) == "pl") {
                EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                        [&](QQuickItem* item) {
                                            return item->property("text").toString() ==
                                                   QString::fromUtf8(page.polishTitle);
                                        }))
                    << where << "not the page meant, or not in Polish";
            }
            // Texts on the same line keep apart: a label that runs into its neighbour, with no
            // space left between them, reads as one word.
            constexpr double kMinimumGap = 4.0;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                const QRectF a = drawnRect(texts[i], panel.root());
                for (std::size_t j = i + 1; j < texts.size(); ++j) {
                    const QRectF b = drawnRect(texts[j], panel.root());
                    const bool sameLine = a.top() < b.bottom() - 2.0 && b.top() < a.bottom() - 2.0;
                    const double gap = std::max(b.left() - a.right(), a.left() - b.right());
                    EXPECT_FALSE(sameLine && gap < kMinimumGap)
                        << where << "\"" << texts[i]->property("text").toString().toStdString() << "\" and \""
                        << texts[j]->property("text").toString().toStdString() << "\" are " << gap
                        << " apart";
                }
            }
            for (QQuickItem* item : texts) {
                const QString shown = item->property("text").toString();
                const std::string what = where + "\"" + shown.toStdString() + "\"";
                if (std::string_view(language) == "pl") {
                    EXPECT_FALSE(translatedSources.contains(shown)) << what << " is shown in English";
                }
                // Eliding or wrapping would hide the overflow; a cut text is one as well.
                EXPECT_FALSE(item->property("truncated").toBool()) << what << " is cut short";
                const double contentWidth = item->property("contentWidth").toDouble();
                const bool wraps = item->property("wrapMode").toInt() != 0;
                if (!wraps) {
                    EXPECT_LE(contentWidth, item->width() + 1.0) << what << " is wider than its box";
                }
                // Its box lies within every enclosing item that has a width, up to the panel; the
                // innermost one it leaves is named.
                const double drawn = std::min(contentWidth, item->width());
                const QPointF left = item->mapToItem(panel.root(), QPointF(0, 0));
                EXPECT_GE(left.x(), -1.0) << what;
                EXPECT_LE(left.x() + drawn, panelWidth + 1.0) << what << " runs past the panel's edge";
                for (QQuickItem* outer = item->parentItem(); outer && outer != panel.root();
                     outer = outer->parentItem()) {
                    if (outer->width() <= 0.0 || outer->inherits("QQuickFlickable")) continue;
                    const QPointF inOuter = item->mapToItem(outer, QPointF(0, 0));
                    if (inOuter.x() + drawn > outer->width() + 1.0) {
                        ADD_FAILURE() << what << " runs past its " << outer->metaObject()->className()
                                      << " \"" << outer->objectName().toStdString() << "\"";
                        break;
                    }
                }
            }
        }
    }
}
