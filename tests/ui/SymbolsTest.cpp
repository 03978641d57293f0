/*
 * Renders symbols to images and judges them by their pixels, without reference pictures. The
 * inspect helper counts the nearly opaque pixels and notes whether they all have the requested
 * colour; the tests apply it to direct rendering and to the image provider. Translucent output is
 * measured by its highest alpha instead, because inspect skips such pixels.
 */
#include "ui/Symbols.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace halvora::ui;

namespace {

// Every symbol name the panel's views use.
const char* const kPanelSymbols[] = {
    "gearshape",
    "chevron.backward",
    "power",
    "arrow.down.circle.fill",
    "waveform.badge.mic",
    "xmark",
    "speaker.wave.2.fill",
    "speaker.wave.2",
    "speaker.slash.fill",
    "speaker.slash",
    "slider.vertical.3",
    "shield.lefthalf.filled",
    "record.circle.fill",
    "record.circle",
    "phone.fill",
    "phone",
    "minus.circle.fill",
    "hifispeaker.2",
    "hifispeaker",
    "exclamationmark.triangle.fill",
    "circle.lefthalf.filled",
    "chevron.down",
    "checkmark",
    "waveform",
    "arrow.left.and.right",
    "arrow.down.and.line.horizontal.and.arrow.up",
};

struct Coverage {
    int painted = 0;
    // Stays true when no pixel is counted, so it means something only together with a check on
    // painted.
    bool onlyRequestedColour = true;
};

Coverage inspect(const QImage& image, QColor colour) {
    Coverage c;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 250) continue; // edges are anti-aliased
            ++c.painted;
            // QColor::rgb() reports full opacity whatever the alpha, so a pixel at alpha 250 to
            // 254 still matches on colour alone.
            if (pixel.rgb() != colour.rgb()) c.onlyRequestedColour = false;
        }
    }
    return c;
}

TEST(Symbols, EveryPanelSymbolRendersInTheRequestedColour) {
    const QColor colours[] = {QColor("#ff2d55"), QColor("#ffffff"), QColor("#000000")};
    for (const char* name : kPanelSymbols) {
        SCOPED_TRACE(name);
        const auto resource = symbolResource(name);
        // Has to be fatal, since the next line dereferences the optional.
        ASSERT_TRUE(resource.has_value());
        EXPECT_TRUE(QFile::exists(*resource)) << resource->toStdString();
        for (const QColor& colour : colours) {
            const QImage image = renderSymbol(name, colour, QSize(48, 48));
            EXPECT_EQ(image.size(), QSize(48, 48));
            const Coverage c = inspect(image, colour);
            EXPECT_GT(c.painted, 20) << "almost nothing drawn";
            EXPECT_TRUE(c.onlyRequestedColour) << colour.name().toStdString();
        }
    }
}

TEST(Symbols, TranslucentColourAndUnknownNames) {
    const QImage half = renderSymbol("power", QColor(255, 0, 0, 128), QSize(32, 32));
    int maxAlpha = 0;
    for (int y = 0; y < half.height(); ++y)
        for (int x = 0; x < half.width(); ++x)
            maxAlpha = std::max(maxAlpha, half.pixelColor(x, y).alpha());
    // The maximum is taken because edge pixels are fainter than the fill; a tolerance of 2 leaves
    // room for rounding in blending.
    EXPECT_NEAR(maxAlpha, 128, 2);

    EXPECT_EQ(symbolResource("no.such.symbol"), std::nullopt);
    const QImage unknown = renderSymbol("no.such.symbol", Qt::red, QSize(16, 16));
    // An unknown name still yields an image of the requested size, with nothing opaque in it.
    EXPECT_EQ(unknown.size(), QSize(16, 16));
    EXPECT_EQ(inspect(unknown, Qt::red).painted, 0);
}

TEST(Symbols, ProviderReadsTheColourFromTheQuery) {
    SymbolImageProvider provider;
    QSize size;
    // The # is written as %23 because a bare # would start a URL fragment. The eight digits are
    // alpha first, so ff00ff00 is opaque green and matches #00ff00 below.
    const QImage image = provider.requestImage("gearshape?color=%23ff00ff00", &size, QSize(24, 24));
    EXPECT_EQ(size, QSize(24, 24));
    EXPECT_GT(inspect(image, QColor("#00ff00")).painted, 10);
    EXPECT_TRUE(inspect(image, QColor("#00ff00")).onlyRequestedColour);
}

} // namespace
