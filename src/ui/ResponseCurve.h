#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace halvora::ui {

// The equalizer's response drawn behind the band sliders: the grid at −12, −6, 0, +6, +12 dB, the
// user's curve from the real filter design (preamp included, automatic headroom not), filled to
// the 0 dB line and stroked with the brand gradient. It ignores the pointer.
class ResponseCurve : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    /// Ten band gains in dB.
    Q_PROPERTY(QVariantList gains READ gains WRITE setGains NOTIFY gainsChanged)
    /// dB.
    Q_PROPERTY(double preamp READ preamp WRITE setPreamp NOTIFY preampChanged)
    /// The equalizer is on: the stroke is 1.6 wide, else 1.0.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    /// The primary label colour of the appearance; the grid takes it at low opacity.
    Q_PROPERTY(QColor primary READ primary WRITE setPrimary NOTIFY primaryChanged)

public:
    explicit ResponseCurve(QQuickItem* parent = nullptr);

    QVariantList gains() const { return m_gains; }
    void setGains(const QVariantList& gains);
    double preamp() const { return m_preamp; }
    void setPreamp(double preamp);
    bool active() const { return m_active; }
    void setActive(bool active);
    QColor primary() const { return m_primary; }
    void setPrimary(const QColor& colour);

    /// The curve's points on a canvas of this size (97 of them, left to right).
    QPolygonF curvePoints(QSizeF size) const;

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void gainsChanged();
    void preampChanged();
    void activeChanged();
    void primaryChanged();

private:
    void recompute();

    QVariantList m_gains;
    double m_preamp = 0;
    bool m_active = true;
    QColor m_primary = Qt::black;
    std::array<double, 97> m_levels{}; // dB, recomputed when gains or preamp change
};

} // namespace halvora::ui
