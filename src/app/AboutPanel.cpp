/*
 * Shows the about window, building it on the first show(). That call creates the view and hands it
 * version, credits and appearance as initial properties; later calls update the appearance and
 * bring the same window forward. Closing it, by Escape too, leaves the view object alive in
 * m_view.
 */
#include "app/AboutPanel.h"

#include "app/MakerSite.h"
#include "ui/Panel.h"
#include "ui/PlatformTexts.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickView>

namespace halvora::app {

namespace {

// Escape closes the window, as it does a dialog of the desktop's own. Taken at the window, before
// any item: nothing in it has a use for the key, and the focus may rest on no item at all.
class CloseOnEscape final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        // The cast holds because the filter is installed on the QQuickView alone, which is a
        // QWindow.
        static_cast<QWindow*>(watched)->close();
        return true;
    }
};

} // namespace

AboutCredits aboutCredits(const std::optional<QUrl>& site) {
    AboutCredits credits;
    credits.sentence = ui::platformText(ui::PlatformText::aboutCredits);
    if (site) {
        credits.linkText = siteDisplayText(*site);
        credits.link = *site;
    }
    return credits;
}

AboutPanel::AboutPanel(std::optional<QUrl> site, QString version)
    : m_site(std::move(site))
    , m_version(std::move(version)) {}

// Defined here because destroying the unique_ptr needs the complete QQuickView, which the header
// only forward-declares.
AboutPanel::~AboutPanel() = default;

void AboutPanel::setDark(bool dark) {
    m_dark = dark;
    // There is no view before the first show(), and no root object if the QML failed to load.
    if (m_view && m_view->rootObject()) m_view->rootObject()->setProperty("dark", dark);
}

void AboutPanel::show(bool dark) {
    m_dark = dark;
    if (!m_view) {
        m_view = std::make_unique<QQuickView>();
        ui::prepareEngine(*m_view->engine());
        const AboutCredits credits = aboutCredits(m_site);
        // Has to precede setSource(), which creates the root object with these values.
        m_view->setInitialProperties({{"version", m_version},
                                      {"sentence", credits.sentence.trimmed()},
                                      {"linkText", credits.linkText},
                                      {"link", credits.link},
                                      {"dark", m_dark}});
        m_view->setResizeMode(QQuickView::SizeViewToRootObject);
        m_view->setSource(QUrl(QStringLiteral("qrc:/Halvora/UI/AboutView.qml")));
        m_view->setTitle(QCoreApplication::translate("StatusMenu", "About Halvora"));
        m_view->setFlags(Qt::Dialog);
        // The view is the filter's parent and deletes it.
        m_view->installEventFilter(new CloseOnEscape(m_view.get()));
    }
    // Repeats the initial value on the first show; on later ones it is what updates the window.
    setDark(dark);
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

} // namespace halvora::app
