#include "app/TrayGlyph.h"

#include "app/TrayDecisions.h"

#include <QIconEngine>
#include <QPainter>

namespace halvora::app {
namespace {

// Paints one icon and answers to a theme name. QIcon::fromTheme would give the name too, but it
// would also paint the theme's file as it is (a mid grey), not the variant for the scheme.
class NamedIconEngine final : public QIconEngine {
public:
    NamedIconEngine(QString name, QIcon pixmaps) : m_name(std::move(name)), m_pixmaps(std::move(pixmaps)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        m_pixmaps.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return m_pixmaps.pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return m_pixmaps.pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return m_pixmaps.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return m_pixmaps.availableSizes(mode, state);
    }
    QString iconName() override { return m_name; }
    bool isNull() override { return m_pixmaps.isNull(); }
    QString key() const override { return QStringLiteral("halvora-named"); }
    QIconEngine* clone() const override { return new NamedIconEngine(m_name, m_pixmaps); }

private:
    QString m_name;
    QIcon m_pixmaps;
};

} // namespace

QIcon trayGlyph(bool desktopIsDark) {
    QIcon variant(trayIconResource(desktopIsDark));
    // Only a name the desktop can find: a host that cannot load it may show nothing at all.
    const QString name = QString::fromLatin1(kTraySymbolicIconName);
    // QIcon takes ownership of the engine.
    QIcon icon = QIcon::hasThemeIcon(name) ? QIcon(new NamedIconEngine(name, variant)) : variant;
    // One colour: hosts that recolour symbolic icons may take it as a mask.
    icon.setIsMask(true);
    return icon;
}

} // namespace halvora::app
