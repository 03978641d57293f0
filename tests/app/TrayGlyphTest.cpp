#include "app/TrayDecisions.h"
#include "app/TrayGlyph.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace halvora::app;

namespace {

// An icon theme folder of its own for each case, holding the symbolic glyph where the package
// installs it or not, searched ahead of the system's (whose hicolor index lists the symbolic/apps
// folder); the search paths are put back afterwards.
class TrayGlyphTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedPaths = QIcon::themeSearchPaths();
        m_savedTheme = QIcon::themeName();
        QIcon::setThemeName(QStringLiteral("hicolor"));
    }
    void TearDown() override {
        QIcon::setThemeSearchPaths(m_savedPaths);
        QIcon::setThemeName(m_savedTheme);
    }
    void searchIcons(bool withGlyph) {
        m_icons = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_icons->isValid());
        if (withGlyph) {
            const QString folder = m_icons->path() + QStringLiteral("/hicolor/symbolic/apps");
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QFile::copy(QStringLiteral(HALVORA_SOURCE_DIR "/resources/icons/halvora-symbolic.svg"),
                                    folder + QStringLiteral("/halvora-symbolic.svg")));
        }
        QIcon::setThemeSearchPaths({m_icons->path(), QStringLiteral("/usr/share/icons")});
    }

    std::unique_ptr<QTemporaryDir> m_icons;
    QStringList m_savedPaths;
    QString m_savedTheme;
};

QImage rendered(const QIcon& icon) {
    return icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST_F(TrayGlyphTest, CarriesTheSymbolicNameWhenTheThemeHoldsItAndDrawsTheSchemesVariant) {
    struct Case {
        const char* name;
        bool installed;
        bool desktopIsDark;
        QString expectedName;
    };
    const Case cases[] = {
        {"installed, light desktop", true, false, QStringLiteral("halvora-symbolic")},
        {"installed, dark desktop", true, true, QStringLiteral("halvora-symbolic")},
        // A name the host cannot find would leave an empty slot in its panel.
        {"not installed, light desktop", false, false, QString()},
        {"not installed, dark desktop", false, true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        searchIcons(c.installed);
        const QIcon icon = trayGlyph(c.desktopIsDark);
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.name().toStdString(), c.expectedName.toStdString());
        EXPECT_TRUE(icon.isMask());
        // XEmbed trays and hosts that draw the exported pixmaps see the variant for the scheme.
        EXPECT_EQ(rendered(icon), rendered(QIcon(trayIconResource(c.desktopIsDark))));
    }
}

} // namespace
