#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QQuickView;

namespace halvora::app {

struct AboutCredits {
    QString sentence;
    QString linkText; // the site without its scheme; empty without a site
    QUrl link;
    bool operator==(const AboutCredits&) const = default;
};
AboutCredits aboutCredits(const std::optional<QUrl>& site);

// A small window with the icon, name, version and credits. Created on first use and kept, so a
// second "About Halvora" brings the same window to the front.
class AboutPanel {
public:
    AboutPanel(std::optional<QUrl> site, QString version);
    ~AboutPanel();
    void show(bool dark);
    // The window's appearance, also while it is open.
    void setDark(bool dark);
    QQuickView* window() const { return m_view.get(); }

private:
    std::optional<QUrl> m_site;
    QString m_version;
    bool m_dark = false;
    std::unique_ptr<QQuickView> m_view;
};

} // namespace halvora::app
