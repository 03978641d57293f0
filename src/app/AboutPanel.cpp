#include "app/AboutPanel.h"

#include "app/MakerSite.h"
#include "ui/Panel.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickView>

namespace halvora::app {

AboutCredits aboutCredits(const std::optional<QUrl>& site) {
    AboutCredits credits;
    credits.sentence = QCoreApplication::translate(
        "AboutPanel", "Free per-app volume, output routing, equalizer and recording for macOS.\n\n");
    if (site) {
        credits.linkText = siteDisplayText(*site);
        credits.link = *site;
    }
    return credits;
}

AboutPanel::AboutPanel(std::optional<QUrl> site, QString version)
    : m_site(std::move(site))
    , m_version(std::move(version)) {}

AboutPanel::~AboutPanel() = default;

void AboutPanel::setDark(bool dark) {
    m_dark = dark;
    if (m_view && m_view->rootObject()) m_view->rootObject()->setProperty("dark", dark);
}

void AboutPanel::show(bool dark) {
    m_dark = dark;
    if (!m_view) {
        m_view = std::make_unique<QQuickView>();
        ui::prepareEngine(*m_view->engine());
        const AboutCredits credits = aboutCredits(m_site);
        m_view->setInitialProperties({{"version", m_version},
                                      {"sentence", credits.sentence.trimmed()},
                                      {"linkText", credits.linkText},
                                      {"link", credits.link},
                                      {"dark", m_dark}});
        m_view->setResizeMode(QQuickView::SizeViewToRootObject);
        m_view->setSource(QUrl(QStringLiteral("qrc:/Halvora/UI/AboutView.qml")));
        m_view->setTitle(QCoreApplication::translate("StatusMenu", "About Halvora"));
        m_view->setFlags(Qt::Dialog);
    }
    setDark(dark);
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

} // namespace halvora::app
