/*
 * Derives a complete QPalette from one light or dark flag. A few base colours are picked first and
 * then spread over the roles that share them, with the disabled text and the bevel shades set
 * afterwards.
 */
#include "app/AppearancePalette.h"

#include <QColor>

namespace halvora::app {

QPalette appearancePalette(bool dark) {
    // The panel's own colours: window, text levels and the accent.
    const QColor window = dark ? QColor(0x32, 0x32, 0x32) : QColor(0xec, 0xec, 0xec);
    const QColor base = dark ? QColor(0x2c, 0x2c, 0x2e) : QColor(0xfa, 0xfa, 0xfa);
    const QColor text = dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
    const QColor dimmed = dark ? QColor(255, 255, 255, 64) : QColor(0, 0, 0, 66);
    const QColor accent = dark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x7a, 0xff);
    // This constructor computes the whole palette from one colour, so roles not set below still
    // get a value.
    QPalette p(window);
    for (const auto role : {QPalette::Window, QPalette::Button})
        p.setColor(role, window);
    for (const auto role : {QPalette::Base, QPalette::AlternateBase, QPalette::ToolTipBase})
        p.setColor(role, base);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        p.setColor(role, text);
    // Must follow the loop above: setColor() without a group writes the disabled group too and
    // would overwrite the dimmed text.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dimmed);
    p.setColor(QPalette::PlaceholderText, dimmed);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::BrightText, Qt::white);
    // The factors are percentages: lighter(130) takes the dark window's 50 to 65, and darker(160)
    // divides, taking 50 to about 31.
    p.setColor(QPalette::Light, dark ? window.lighter(130) : Qt::white);
    p.setColor(QPalette::Midlight, dark ? window.lighter(115) : window.darker(105));
    p.setColor(QPalette::Mid, dark ? window.darker(120) : window.darker(130));
    p.setColor(QPalette::Dark, dark ? window.darker(160) : window.darker(160));
    p.setColor(QPalette::Shadow, Qt::black);
    return p;
}

} // namespace halvora::app
