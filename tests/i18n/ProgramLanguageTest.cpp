// The program itself picks its language at start-up: `halvora --render-screenshots` run with a
// stored choice, or with none and a desktop language order, draws its panels in that language.

#include "model/settings/AppLanguage.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

const QStringList kPanels{QStringLiteral("panel-pl.png"), QStringLiteral("eq-pl.png"),
                          QStringLiteral("settings-pl.png")};
const std::size_t kPanelCount = static_cast<std::size_t>(kPanels.size());

// Renders the three light panels with `stored` as the saved interface language (none: never
// chosen) and `desktopLanguages` as the desktop's order; returns the images in kPanels' order.
std::vector<QImage> render(const std::optional<std::string>& stored, const QString& desktopLanguages,
                           std::string& failure) {
    QTemporaryDir home;
    if (!home.isValid()) {
        failure = "no temporary folder";
        return {};
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    environment.remove(QStringLiteral("LC_ALL"));
    environment.remove(QStringLiteral("LC_MESSAGES"));
    environment.insert(QStringLiteral("LANGUAGE"), desktopLanguages);
    if (stored) {
        const auto preferences =
            std::filesystem::path(home.filePath(QStringLiteral("config")).toStdString()) / "Halvora" /
            "preferences.json";
        std::filesystem::create_directories(preferences.parent_path());
        // The settings page's own store, so the file is the one a pick writes.
        if (const auto error =
                halvora::settings::AppLanguage(halvora::settings::Relauncher{}, preferences).set(*stored)) {
            failure = "cannot store the language: " + error.message();
            return {};
        }
    }
    const QString out = home.filePath(QStringLiteral("shots"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(HALVORA_PROGRAM), {QStringLiteral("--render-screenshots"), out,
                                                    QStringLiteral("-pl"), QStringLiteral("light")});
    if (!program.waitForFinished(60000) || program.exitCode() != 0) {
        failure = "halvora failed: " + program.readAll().toStdString();
        return {};
    }
    std::vector<QImage> images;
    for (const QString& name : kPanels) {
        QImage image(QDir(out).filePath(name));
        if (image.isNull()) {
            failure = "no " + name.toStdString() + ": " + program.readAll().toStdString();
            return {};
        }
        images.push_back(image);
    }
    return images;
}

} // namespace

TEST(ProgramLanguage, TheStoredChoiceOrElseTheDesktopsOrderSetsTheLanguageOfThePanels) {
    std::string failure;
    const auto english = render(std::nullopt, QStringLiteral("en_US"), failure);
    ASSERT_EQ(english.size(), kPanelCount) << failure;
    const auto polish = render(std::string("pl"), QStringLiteral("en_US"), failure);
    ASSERT_EQ(polish.size(), kPanelCount) << failure;
    for (std::size_t i = 0; i < kPanelCount; ++i)
        EXPECT_NE(polish[i], english[i])
            << kPanels[static_cast<qsizetype>(i)].toStdString() << " was not drawn in Polish";

    struct Case {
        std::optional<std::string> stored;
        const char* desktop;
        bool drawnInPolish;
    };
    const Case cases[] = {
        {std::nullopt, "pl_PL:en", true},     // "system": the desktop prefers Polish
        {std::string("system"), "pl", true},  // chosen "System" explicitly
        {std::string("en"), "pl_PL", false},  // English chosen on a Polish desktop
        {std::nullopt, "de_DE:en_GB", false}, // no language of ours before English
    };
    for (const auto& c : cases) {
        const std::string what = c.stored.value_or("(nothing stored)") + " with LANGUAGE=" + c.desktop;
        const auto images = render(c.stored, QString::fromUtf8(c.desktop), failure);
        ASSERT_EQ(images.size(), kPanelCount) << what << ": " << failure;
        for (std::size_t i = 0; i < kPanelCount; ++i)
            EXPECT_EQ(images[i], c.drawnInPolish ? polish[i] : english[i])
                << what << ": " << kPanels[static_cast<qsizetype>(i)].toStdString();
    }
}
