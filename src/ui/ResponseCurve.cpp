/*
 * Paints an equalizer response as a filled and stroked line over a faint level grid. Changes of
 * gains or preamp rebuild the cached levels through recompute, which also schedules a repaint;
 * changes of appearance only schedule the repaint. Painting maps the cached levels to the item's
 * current size, so a resize needs no new levels.
 */
#include "ui/ResponseCurve.h"

#include "ui/Brand.h"
#include "ui/EQLogic.h"

#include <QLinearGradient>
#include <QPainter>

namespace halvora::ui {

ResponseCurve::ResponseCurve(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::NoButton);
    // Fills the cache for the default gains and preamp, so that a paint before any property is set
    // already has its levels.
    recompute();
}

void ResponseCurve::setGains(const QVariantList& gains) {
    if (gains == m_gains) return;
    m_gains = gains;
    recompute();
    // Emitted after the levels are rebuilt, so a handler that reads the curve sees the new one.
    Q_EMIT gainsChanged();
}

void ResponseCurve::setPreamp(double preamp) {
    if (preamp == m_preamp) return;
    m_preamp = preamp;
    recompute();
    Q_EMIT preampChanged();
}

void ResponseCurve::setActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    update();
    Q_EMIT activeChanged();
}

void ResponseCurve::setPrimary(const QColor& colour) {
    if (colour == m_primary) return;
    m_primary = colour;
    update();
    Q_EMIT primaryChanged();
}

void ResponseCurve::recompute() {
    std::array<float, kEQBandCount> gains{};
    // A short list leaves the remaining bands at 0 dB and extra entries are ignored.
    for (int i = 0; i < kEQBandCount && i < m_gains.size(); ++i)
        gains[std::size_t(i)] = m_gains[i].toFloat();
    m_levels = curveLevels(gains, static_cast<float>(m_preamp));
    update();
}

QPolygonF ResponseCurve::curvePoints(QSizeF size) const {
    QPolygonF points;
    points.reserve(kCurvePointCount);
    // Dividing by the count less one puts the last point exactly on the right edge: with 97
    // points, index 48 lands at 48 / 96, half the width.
    for (int i = 0; i < kCurvePointCount; ++i)
        points.append(QPointF(size.width() * i / double(kCurvePointCount - 1),
                              curveY(m_levels[std::size_t(i)], size.height())));
    return points;
}

void ResponseCurve::paint(QPainter* painter) {
    const double w = width();
    const double h = height();
    if (w <= 0 || h <= 0) return;
    painter->setRenderHint(QPainter::Antialiasing, true);

    for (const double level : {-12.0, -6.0, 0.0, 6.0, 12.0}) {
        QColor c = m_primary;
        // Scales the colour's own alpha instead of replacing it: at alpha 0.5 the 0 dB line gets
        // 0.09 and the others 0.035.
        c.setAlphaF(m_primary.alphaF() * (level == 0.0 ? 0.18f : 0.07f));
        painter->setPen(QPen(c, 0.5));
        const double y = curveY(level, h);
        painter->drawLine(QPointF(0, y), QPointF(w, y));
    }

    const QPolygonF points = curvePoints(QSizeF(w, h));
    const double zero = curveY(0.0, h);

    QLinearGradient fillGradient(0, 0, w, 0);
    QColor cyan = Brand::cyan();
    QColor violet = Brand::violet();
    cyan.setAlphaF(0.18f);
    violet.setAlphaF(0.18f);
    fillGradient.setColorAt(0, cyan);
    fillGradient.setColorAt(1, violet);
    QPainterPath fill;
    fill.addPolygon(points);
    // The polygon ends at the right edge; going to the 0 dB line and back along it closes the
    // area, so boosts fill above that line and cuts below it.
    fill.lineTo(w, zero);
    fill.lineTo(0, zero);
    fill.closeSubpath();
    painter->fillPath(fill, fillGradient);

    QLinearGradient strokeGradient(0, 0, w, 0);
    strokeGradient.setColorAt(0, Brand::cyan());
    strokeGradient.setColorAt(1, Brand::violet());
    QPen pen(QBrush(strokeGradient), m_active ? 1.6 : 1.0);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    painter->drawPolyline(points);
}

} // namespace halvora::ui
