// The pages' rules as tables: what a card, the mixer, the equalizer and the settings page show.

#include "model/settings/SettingsData.h"
#include "ui/DesktopEntries.h"
#include "ui/EQLogic.h"
#include "ui/Pages.h"
#include "ui/RowLogic.h"
#include "ui/SettingsLogic.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

using namespace halvora::ui;
using namespace std::chrono_literals;

// GoogleTest finds PrintTo by argument-dependent lookup, which searches the namespace of QString
// and ignores using-directives. It therefore has to stand in the global namespace; inside the
// unnamed one below it would not be found, and failures would not print as plain text.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Both functions turn a fraction into whole percent. 0.125 is exact in binary, so it is a true
// half: 12.5 rounds to 13 and truncates to 12.
TEST(PageLogic, PercentagesRoundHalvesAwayFromZeroExceptTheCallNoticeWhichTruncates) {
    struct Case {
        float value;
        int rounded;
        int truncated;
    };
    // Values such as 0.555 have no exact float and lie only close to a half, so the table pins
    // down on which side they land.
    const Case cases[] = {
        {0.555f, 56, 55}, {0.554f, 55, 55}, {0.155f, 16, 15}, {0.125f, 13, 12}, {0.2f, 20, 20},
        {0.05f, 5, 5},    {0.5f, 50, 50},   {1.0f, 100, 100}, {1.5f, 150, 150}, {0.0f, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(roundedPercent(c.value), c.rounded);
        EXPECT_EQ(truncatedPercent(c.value), c.truncated);
    }
    // The text takes the rounded value, 13 and not 12.
    EXPECT_EQ(duckPercentText(0.125f), "13%");
    EXPECT_EQ(duckPercentText(0.2f), "20%");
}

// Positions closer than about 0.04 to 1 become exactly 1: 0.9601 snaps while 0.96 is kept, and
// 1.03 snaps down. The limit caps the rest, so 1.8 under a limit of 1.5 gives 1.5. Results are
// compared exactly, so 0.95 has to come out as 0.95f itself.
TEST(PageLogic, VolumeSliderSnapsNearHundredPercentAndNeverPassesTheLimit) {
    struct Case {
        double position;
        double limit;
        float stored;
    };
    const Case cases[] = {
        {0.97, 1.0, 1.0f}, {1.03, 1.5, 1.0f}, {0.9601, 1.0, 1.0f}, {0.95, 1.0, 0.95f}, {0.96, 1.0, 0.96f},
        {1.5, 1.5, 1.5f},  {1.8, 1.5, 1.5f},  {2.0, 1.25, 1.25f},  {0.0, 1.0, 0.0f},   {1.2, 2.0, 1.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.position << " limit " << c.limit);
        EXPECT_EQ(volumeFromSlider(c.position, c.limit), c.stored);
    }
}

// The snap works as for the volume, around 0: 0.039 becomes 0 while -0.04 is kept. Beyond the ends
// the value is clamped, -7 to -1. NaN needs its own rule, giving 0, because it fails every ordered
// comparison and would slip through an ordinary clamp.
TEST(PageLogic, BalanceSliderSnapsToTheCentreAndStaysInRange) {
    struct Case {
        double position;
        float stored;
    };
    const Case cases[] = {
        {0.0, 0.0f},   {0.039, 0.0f}, {-0.039, 0.0f}, {0.05, 0.05f}, {-0.04, -0.04f}, {-0.3, -0.3f},
        {1.0, 1.0f},   {1.4, 1.0f},   {-7.0, -1.0f},  {std::nan(""), 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(balanceFromSlider(c.position), c.stored);
    }
}

// Centre is decided on the rounded percentage: 0.004 is 0 % and reads as centre, not as a side
// with 0. The half in 35.5 rounds up to 36, and the left side drops its minus sign.
TEST(PageLogic, BalanceReadsAsASideAndAPercentage) {
    struct Case {
        double balance;
        BalanceLook look;
    };
    const Case cases[] = {
        {0.0, {"Centre", "Music balance, centre"}},
        {0.004, {"Centre", "Music balance, centre"}},
        {-0.3, {"L 30", "Music balance, 30 % left"}},
        {0.355, {"R 36", "Music balance, 36 % right"}},
        {1.0, {"R 100", "Music balance, 100 % right"}},
        {-1.0, {"L 100", "Music balance, 100 % left"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.balance);
        EXPECT_EQ(balanceLook(c.balance, "Music"), c.look);
    }
}

// The order of precedence is tap error, missing output, unmoved streams, recording, the
// application's own call, lowered for another's call, playing, idle. The rows set several
// conditions at once so that a change of this order makes one of them fail.
TEST(PageLogic, StatusLineShowsTheFirstConditionThatHolds) {
    // An application on this list is not shown as lowered when another one is on a call.
    const QStringList callApps{"us.zoom.xos", "com.apple.FaceTime"};
    struct Case {
        const char* name;
        StatusInput in;
        StatusKind kind;
        QString text;
        QString toolTip;
    };
    // The default id is not a listed call application. Passing the same id as callApp makes it the
    // one on the call, and passing another id makes it one that is lowered.
    const auto input = [&](bool playing, std::optional<QString> error, bool missing, bool recording,
                           std::optional<QString> callApp, QString id = "com.apple.Music") {
        return StatusInput{id, playing, error, missing, recording, callApp, callApps};
    };
    // Works on its own copy, so a row can wrap any input. The rows without this wrapper rely on
    // unmovedStreams being off by default.
    const auto unmoved = [](StatusInput in) {
        in.unmovedStreams = true;
        return in;
    };
    const QString unmovedText = "Part of this app's sound plays directly: it asked not to be moved";
    const Case cases[] = {
        {"error and missing output", input(true, "Tap failed (-50)", true, true, "us.zoom.xos"),
         StatusKind::tapError, "Can’t control audio", "Tap failed (-50)"},
        {"missing output over recording", input(true, {}, true, true, {}), StatusKind::outputMissing,
         "Output disconnected, muted", "Choose another output below, or reconnect the device."},
        {"error over unmoved streams", unmoved(input(true, "Tap failed (-50)", false, false, {})),
         StatusKind::tapError, "Can’t control audio", "Tap failed (-50)"},
        {"missing output over unmoved streams", unmoved(input(true, {}, true, false, {})),
         StatusKind::outputMissing, "Output disconnected, muted",
         "Choose another output below, or reconnect the device."},
        {"unmoved streams over recording and call", unmoved(input(true, {}, false, true, "com.apple.Music")),
         StatusKind::unmovedStreams, unmovedText, unmovedText},
        {"unmoved streams over being lowered", unmoved(input(true, {}, false, false, "us.zoom.xos")),
         StatusKind::unmovedStreams, unmovedText, unmovedText},
        {"unmoved streams of an idle app", unmoved(input(false, {}, false, false, {})),
         StatusKind::unmovedStreams, unmovedText, unmovedText},
        {"recording over call", input(true, {}, false, true, "com.apple.Music"), StatusKind::recording,
         "Recording", ""},
        {"the call application", input(false, {}, false, false, "com.apple.Music"), StatusKind::onCall,
         "On a call", ""},
        {"lowered for another's call", input(true, {}, false, false, "us.zoom.xos"), StatusKind::lowered,
         "Lowered for call", ""},
        {"a listed call app is not lowered",
         input(true, {}, false, false, "us.zoom.xos", "com.apple.FaceTime"), StatusKind::playing, "Playing",
         ""},
        {"idle listed call app", input(false, {}, false, false, "us.zoom.xos", "com.apple.FaceTime"),
         StatusKind::idle, "Idle", ""},
        {"playing", input(true, {}, false, false, {}), StatusKind::playing, "Playing", ""},
        {"idle", input(false, {}, false, false, {}), StatusKind::idle, "Idle", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = statusLine(c.in);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.toolTip, c.toolTip);
    }
    // Three kinds share orange, so the colour does not identify the kind and is checked apart from
    // the table.
    const auto colourOf = [&](StatusInput in) { return statusLine(in).colour; };
    EXPECT_EQ(colourOf(input(true, "e", false, false, {})), StatusColour::orange);
    EXPECT_EQ(colourOf(input(true, {}, true, false, {})), StatusColour::orange);
    EXPECT_EQ(colourOf(unmoved(input(true, {}, false, false, {}))), StatusColour::orange);
    EXPECT_EQ(colourOf(input(true, {}, false, true, {})), StatusColour::red);
    EXPECT_EQ(colourOf(input(true, {}, false, false, "com.apple.Music")), StatusColour::green);
    EXPECT_EQ(colourOf(input(true, {}, false, false, "us.zoom.xos")), StatusColour::secondary);
}

// The words name what a press will do, so a muted application offers "Unmute", while the icon
// shows the present state. The application's name appears in the last text alone.
TEST(PageLogic, MuteAndExpandButtonsNameTheirActionAndTheApplication) {
    EXPECT_EQ(muteButtonLook(true, "TV"),
              (MuteButtonLook{"speaker.slash.fill", true, "Unmute", "Unmute TV"}));
    EXPECT_EQ(muteButtonLook(false, "TV"), (MuteButtonLook{"speaker.wave.2.fill", false, "Mute", "Mute TV"}));
    EXPECT_EQ(expandButtonLook(true, "Music"), (ExpandButtonLook{180, "Less", "Collapse Music"}));
    EXPECT_EQ(expandButtonLook(false, "Music"),
              (ExpandButtonLook{0, "Output, equalizer and recording", "Expand Music"}));
}

// 0.155 reads 15 here, where rounding would give 16. The name "50% Club" checks that a percent
// sign inside a name comes through untouched and is not taken for a placeholder.
TEST(PageLogic, CallNoticeNamesTheKnownAppOrACallAppWithTheTruncatedLevel) {
    EXPECT_EQ(callNoticeText(QString("Zoom"), 0.2f), "Zoom is on a call. Other apps lowered to 20%.");
    EXPECT_EQ(callNoticeText(std::nullopt, 0.155f), "A call app is on a call. Other apps lowered to 15%.");
    EXPECT_EQ(callNoticeText(QString("50% Club"), 0.0f), "50% Club is on a call. Other apps lowered to 0%.");
}

TEST(PageLogic, OutputPickerAndDeviceRowNameTheRightDevice) {
    // Two devices share a name on purpose: the lookup goes by uid, and the label alone cannot tell
    // them apart.
    const std::vector<Device> devices{{"a", "Speakers"}, {"b", "HomePod"}, {"c", "HomePod"}};
    EXPECT_EQ(outputPickerLabel(devices, "b"), "HomePod");
    EXPECT_EQ(outputPickerLabel(devices, ""), "No output");
    EXPECT_EQ(outputPickerLabel(devices, "gone"), "No output");
    EXPECT_EQ(outputPickerLabel({}, "a"), "No output");

    struct Case {
        const char* name;
        QString defaultUID;
        std::optional<QString> chosen;
        DeviceRowText expected;
    };
    // The default's name falls back to "System" when its uid is empty or not listed, without
    // affecting a chosen device, which still reads HomePod. A chosen device that is gone is
    // reported as disconnected and is not replaced by the default.
    const Case cases[] = {
        {"follows the system",
         "a",
         std::nullopt,
         {"Speakers", false, "System Output", "System Output (Speakers)"}},
        {"chosen and present", "a", QString("c"), {"Speakers", false, "HomePod", "System Output (Speakers)"}},
        {"chosen and gone",
         "a",
         QString("x"),
         {"Speakers", true, "Disconnected, muted", "System Output (Speakers)"}},
        {"no default known", "", std::nullopt, {"System", false, "System Output", "System Output (System)"}},
        {"default not listed", "z", QString("b"), {"System", false, "HomePod", "System Output (System)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deviceRowText(devices, c.defaultUID, c.chosen), c.expected);
    }
}

// Seconds are cut, not rounded, so 7500 ms reads 0:07. There is no hour field, hence 60:00 for an
// hour, and negative times read 0:00.
TEST(PageLogic, ElapsedTimeReadsMinutesAndTwoDigitSecondsAndTicksOnWholeSeconds) {
    const std::pair<std::chrono::milliseconds, const char*> texts[] = {
        {0ms, "0:00"},   {999ms, "0:00"},  {1000ms, "0:01"}, {7500ms, "0:07"}, {75s, "1:15"},
        {754s, "12:34"}, {3600s, "60:00"}, {-400ms, "0:00"}, {-5s, "0:00"},
    };
    for (const auto& [elapsed, text] : texts) {
        SCOPED_TRACE(elapsed.count());
        EXPECT_EQ(elapsedText(elapsed), text);
    }
    // The wait runs up to the next whole second, when the text changes: 75400 ms leaves 600. On a
    // whole second it is a full 1000 ms and not 0, which would make a timer fire again at once.
    // From -300 ms the next whole second is 0, 300 ms away.
    const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> waits[] = {
        {0ms, 1000ms}, {250ms, 750ms}, {999ms, 1ms}, {75000ms, 1000ms}, {75400ms, 600ms}, {-300ms, 300ms},
    };
    for (const auto& [elapsed, wait] : waits) {
        SCOPED_TRACE(elapsed.count());
        EXPECT_EQ(untilNextSecond(elapsed), wait);
    }
    EXPECT_EQ(fileNameOf("/home/a/Music/Halvora Recordings/Music 2026-12-18.wav"), "Music 2026-12-18.wav");
    // Without a slash the whole text is the file name.
    EXPECT_EQ(fileNameOf("plain.wav"), "plain.wav");
}

// The gain is rounded to whole decibels, 2.6 to 3. Positive values get a plus sign and 0 gets
// none.
TEST(PageLogic, GainTextsShowTheSignAndNoDecimals) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0 dB"}, {3.0, "+3 dB"}, {-5.0, "-5 dB"}, {12.0, "+12 dB"}, {-12.0, "-12 dB"}, {2.6, "+3 dB"},
    };
    for (const auto& [gain, text] : cases) {
        SCOPED_TRACE(gain);
        EXPECT_EQ(gainText(gain), text);
    }
    // The first argument is a band index from 0 to 9 in the order of bandLabels(), so 5 is 1k and
    // 9 is 16k.
    EXPECT_EQ(bandToolTip(0, 0), "32 Hz: 0 dB");
    EXPECT_EQ(bandToolTip(5, 3), "1k Hz: +3 dB");
    EXPECT_EQ(bandToolTip(9, -5), "16k Hz: -5 dB");
    EXPECT_EQ(bandAccessibleName(6), "2k hertz");
    // The spoken value is cut towards zero, -5.7 to -5 and 4.9 to 4, unlike gainText, which
    // rounds.
    EXPECT_EQ(decibelsAccessibleValue(-5.7), "-5 decibels");
    EXPECT_EQ(decibelsAccessibleValue(4.9), "4 decibels");
    EXPECT_EQ(bandLabels(), (QStringList{"32", "64", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"}));
}

TEST(PageLogic, PresetTitlesAndTheSaveRow) {
    EXPECT_EQ(presetTitle(std::nullopt), "Custom");
    EXPECT_EQ(presetTitle(QString("Rock")), "Rock");
    EXPECT_EQ(presetTitle(QString("Flat")), "Flat");
    EXPECT_EQ(presetTitle(QString("My Late Night")), "My Late Night");

    const QStringList mine{"Mine", "Podcast Voice"};
    // The field is prefilled when the current preset is one of the user's own. Rock is not in that
    // list and a custom curve has no name, so both start empty.
    EXPECT_EQ(initialSavingName(QString("Mine"), mine), "Mine");
    EXPECT_EQ(initialSavingName(QString("Rock"), mine), "");
    EXPECT_EQ(initialSavingName(std::nullopt, mine), "");

    // One character that is not blank is enough. Spaces around a name do not rule it out, and
    // neither does the name of a built-in preset.
    const std::pair<const char*, bool> names[] = {
        {"", false}, {"   ", false}, {"\t \t", false}, {" a ", true}, {"Rock", true},
    };
    for (const auto& [name, ok] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(canSavePresetName(name), ok);
    }
}

// The track runs downwards, from +12 dB at y = 0 to -12 dB at y = 96, so one pixel is 24 / 96 =
// 0.25 dB. A quarter of the way down is y = 24, which gives 12 - 6 = 6. Positions outside the
// track, such as -30, are held at its ends.
TEST(PageLogic, BandSliderMovesInWholeDecibelsWithinItsRange) {
    const double h = 96;
    struct Case {
        double y;
        double value;
    };
    const Case cases[] = {
        {0, 12},          {-30, 12},  {h, -12},
        {h + 40, -12},    {h / 2, 0}, {h / 2 - 2, 1}, // +0.5 dB rounds away from zero
        {h / 2 + 2, -1},                              // −0.5 dB likewise
        {h / 2 - 1.9, 0},                             // +0.475 dB
        {h * 0.25, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(sliderValueAt(c.y, h, -12, 12), c.value);
    }
    // The second argument is the direction and one step is 1 dB. At an end the value stays where
    // it is, so 12 stepped up remains 12.
    EXPECT_EQ(sliderStep(12, 1, -12, 12), 12);
    EXPECT_EQ(sliderStep(11, 1, -12, 12), 12);
    EXPECT_EQ(sliderStep(-12, -1, -12, 12), -12);
    EXPECT_EQ(sliderStep(0, -1, -12, 12), -1);
}

// The points are evenly spaced in the logarithm of the frequency. Point 48, halfway along, is
// therefore the geometric mean of the ends, the square root of 20 * 20000 = 632.46, and not the
// arithmetic mean of 10010.
TEST(PageLogic, ResponseCurveSpansTwentyHertzToTwentyKilohertz) {
    EXPECT_DOUBLE_EQ(curveFrequency(0), 20.0);
    // Dividing by the expected value makes the tolerance relative, so it means the same at each
    // end of the range.
    EXPECT_NEAR(curveFrequency(48) / 632.455532, 1.0, 1e-9);
    EXPECT_NEAR(curveFrequency(96) / 20000.0, 1.0, 1e-12);

    // With every gain at 0 the curve is the preamp alone. It has to be exactly that, so flat bands
    // may not leave a rounding residue.
    const std::array<float, 10> flat{};
    for (const double level : curveLevels(flat, 0.0f))
        EXPECT_EQ(level, 0.0);
    for (const double level : curveLevels(flat, 15.0f))
        EXPECT_EQ(curveY(level, 80), 0.0); // the top edge
    // The height covers +15 dB at the top to -15 dB at the bottom, which puts 7.5 dB at (15 - 7.5)
    // / 30 * 80 = 20. Levels beyond this are held at the edge, so -40 lands where -15 does.
    EXPECT_EQ(curveY(0, 80), 40.0);
    EXPECT_EQ(curveY(-15, 80), 80.0);
    EXPECT_EQ(curveY(-40, 80), 80.0);
    EXPECT_EQ(curveY(7.5, 80), 20.0);
}

// Raises one band at a time by 6 dB with the preamp at -2 dB, so the peak belongs near 6 - 2 = 4
// and the rest of the curve near -2.
TEST(PageLogic, ResponseCurveFollowsEachBandAndThePreamp) {
    for (int band = 0; band < 10; ++band) {
        SCOPED_TRACE(band);
        std::array<float, 10> gains{};
        gains[std::size_t(band)] = 6.0f;
        const auto levels = curveLevels(gains, -2.0f);
        const auto peak = std::max_element(levels.begin(), levels.end());
        // The highest point sits near the band's centre (within a third of an octave) at about
        // +6 dB, and far from it the curve returns to the preamp.
        const double centre = std::array{32.0, 64.0, 125.0, 250.0, 500.0, 1e3, 2e3, 4e3, 8e3, 16e3}[band];
        const double peakFrequency = curveFrequency(int(peak - levels.begin()));
        // The base-2 logarithm of the ratio counts octaves, so peaks above and below the centre
        // are judged alike. Neighbouring points lie about 0.1 octave apart, log2(1000) / 96, so
        // the highest one can miss the centre even when the filter is exact.
        EXPECT_LT(std::abs(std::log2(peakFrequency / centre)), 0.34);
        EXPECT_NEAR(*peak, 4.0, 0.6);
        // Takes the end of the curve farther from the raised band. Even for the middle bands at
        // 500 Hz and 1 kHz that is more than five octaves away.
        const double far = band < 5 ? levels.back() : levels.front();
        EXPECT_NEAR(far, -2.0, 0.3);
    }
}

// When no source knows the application, its identifier is shown as it is.
TEST(PageLogic, DisplayNamesPreferRecordedThenBuiltInThenInstalledNames) {
    const std::map<QString, QString> known{{"org.example.Chat", "Example Chat"}, {"us.zoom.xos", "My Zoom"}};
    // Answers for Chat as well, with another text, so that row shows which source is asked first
    // and not merely which one knows the name.
    const auto installed = [](const QString& id) -> std::optional<QString> {
        if (id == "org.gnome.Calls" || id == "org.example.Chat") return QString("Installed ") + id;
        return std::nullopt;
    };
    struct Case {
        const char* id;
        const char* name;
    };
    const Case cases[] = {
        {"org.example.Chat", "Example Chat"}, // recorded wins over installed
        {"us.zoom.xos", "My Zoom"},           // recorded wins over built-in
        {"com.apple.FaceTime", "FaceTime"},   // built-in
        {"org.gnome.Calls", "Installed org.gnome.Calls"},
        {"com.unknown.App", "com.unknown.App"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(displayName(c.id, known, installed), c.name);
    }
    // The lookup may be null, so displayName must test it before calling it.
    EXPECT_EQ(displayName("com.unknown.App", {}, nullptr), "com.unknown.App");
}

// The displayed name is the grouping key. Rows appear in the order of their first identifier, and
// identifiers keep their list order within a row: the interleaved Zoom and Discord identifiers
// become one row of three and one of two. Recording "Zoom (work)" for zoom changes its key, so it
// leaves the shared Zoom row.
TEST(PageLogic, CallAppRowsHoldOneApplicationEachWithAllItsIdentifiers) {
    // A client the desktop knows under the same name as a built-in service.
    const auto installed = [](const QString& id) -> std::optional<QString> {
        if (id == "org.example.ZoomClient") return QString("Zoom");
        return std::nullopt;
    };
    using Rows = std::vector<CallAppRow>;
    struct Case {
        const char* what;
        QStringList callApps;
        std::map<QString, QString> known;
        Rows expected;
    };
    const Case cases[] = {
        {"empty list", {}, {}, {}},
        {"one service under several identifiers is one row",
         {"us.zoom.Zoom", "com.discordapp.Discord", "zoom", "Zoom", "discord"},
         {},
         {{"Zoom", {"us.zoom.Zoom", "zoom", "Zoom"}}, {"Discord", {"com.discordapp.Discord", "discord"}}}},
        {"the installed application's name joins it to its row",
         {"zoom", "org.example.ZoomClient"},
         {},
         {{"Zoom", {"zoom", "org.example.ZoomClient"}}}},
        {"recorded names group an added application's identifiers",
         {"org.example.Chat", "chat-app", "org.example.Other"},
         {{"org.example.Chat", "Chat"}, {"chat-app", "Chat"}},
         {{"Chat", {"org.example.Chat", "chat-app"}}, {"org.example.Other", {"org.example.Other"}}}},
        {"a recorded name sets one apart", {"zoom", "us.zoom.Zoom"}, {{"zoom", "Zoom (work)"}},
         {{"Zoom (work)", {"zoom"}}, {"Zoom", {"us.zoom.Zoom"}}}},
        {"an identifier listed twice is behind its row once", {"zoom", "zoom"}, {}, {{"Zoom", {"zoom"}}}},
#if defined(__linux__)
        {"another platform's identifiers show no row",
         {"com.apple.FaceTime", "us.zoom.xos", "com.tinyspeck.slackmacgap", "slack"},
         {},
         {{"Slack", {"slack"}}}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(callAppRows(c.callApps, c.known, installed), c.expected);
    }
}

#if defined(__linux__)
TEST(PageLogic, DefaultCallAppsShowEachServiceOnceAndOnlyLinuxIdentifiers) {
    // With no recorded names and no lookup, the names do not depend on what is installed on the
    // machine running the test.
    const auto rows = callAppRows(defaultCallApps(), {}, nullptr);
    QStringList names;
    for (const auto& row : rows) {
        names.append(row.name);
        for (const auto& id : row.identifiers)
            EXPECT_TRUE(halvora::settings::FocusSettings::occursOnThisPlatform(id.toStdString())) << id.toStdString();
    }
    // removeDuplicates() returns how many entries it took out, so 0 means that no service has two
    // rows.
    EXPECT_EQ(names.removeDuplicates(), 0);
    for (const char* hidden : {"FaceTime", "WhatsApp"})
        EXPECT_FALSE(names.contains(hidden)) << hidden;
    const auto zoom = std::find_if(rows.begin(), rows.end(), [](const CallAppRow& r) { return r.name == "Zoom"; });
    ASSERT_NE(zoom, rows.end());
    // The default list also holds us.zoom.xos, which must not appear here because it belongs to
    // another platform.
    EXPECT_EQ(zoom->identifiers, (QStringList{"us.zoom.Zoom", "Zoom", "zoom"}));
}
#endif

// The menu offers the running applications that are not yet on the list, in their original order.
TEST(PageLogic, AddAppMenuAndCallAppListEdits) {
    const std::vector<RunningApp> apps{{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}};
    EXPECT_EQ(addAppChoices(apps, {"b"}), (std::vector<RunningApp>{{"a", "Alpha"}, {"c", "Gamma"}}));
    EXPECT_TRUE(addAppChoices(apps, {"c", "a", "b"}).empty());
    EXPECT_EQ(addAppChoices(apps, {}), apps);

    // Each occurrence of a given identifier goes, here both of a, and one that is not on the list
    // changes nothing.
    EXPECT_EQ(withoutCallApps({"a", "b", "a", "c", "d"}, {"a", "d"}), (QStringList{"b", "c"}));
    EXPECT_EQ(withoutCallApps({"a"}, {"z"}), (QStringList{"a"}));

    // "Reset List" offers the platform's whole list, in its order.
    const QStringList defaults = defaultCallApps();
    const auto& platform = halvora::settings::FocusSettings::defaultCallApps();
    // Asserted first because the loop indexes both lists. The list is whole, with identifiers of
    // other platforms included, even though callAppRows hides those.
    ASSERT_EQ(static_cast<std::size_t>(defaults.size()), platform.size());
    for (qsizetype i = 0; i < defaults.size(); ++i)
        EXPECT_EQ(defaults[i].toStdString(), platform[static_cast<std::size_t>(i)]);
    EXPECT_EQ(defaults.front(), "us.zoom.xos");
}

// A limit of 1.0 carries a plain note, and each choice above it a warning. Only the start of the
// warning is compared, so the rest of its wording is free to change.
TEST(PageLogic, VolumeLimitNotesChoicesAndTexts) {
    EXPECT_FALSE(limitNote(1.0).warning);
    EXPECT_EQ(limitNote(1.0).text, "Apps can never play louder than their original level.");
    for (const double limit : {1.25, 1.5, 2.0}) {
        SCOPED_TRACE(limit);
        EXPECT_TRUE(limitNote(limit).warning);
        EXPECT_TRUE(limitNote(limit).text.startsWith("Boost makes apps louder"));
    }
    EXPECT_EQ(
        volumeLimitChoices(),
        (std::vector<LimitChoice>{{1.0, "100% (no boost)"}, {1.25, "125%"}, {1.5, "150%"}, {2.0, "200%"}}));
    EXPECT_EQ(languageChoices(),
              (std::vector<LanguageChoice>{{"system", "System"}, {"en", "English"}, {"pl", "Polski"}}));

    // The home folder becomes a tilde, with or without a trailing slash of its own. A home of "/"
    // shortens nothing, as otherwise each absolute path would match it.
    EXPECT_EQ(abbreviatedPath("/home/ann/Music/Halvora Recordings", "/home/ann"),
              "~/Music/Halvora Recordings");
    EXPECT_EQ(abbreviatedPath("/home/ann/", "/home/ann/"), "~/");
    EXPECT_EQ(abbreviatedPath("/srv/rec", "/home/ann"), "/srv/rec");
    EXPECT_EQ(abbreviatedPath("/srv/rec", "/"), "/srv/rec");
    EXPECT_EQ(aboutTitle("1.2.0"), "About Halvora 1.2.0");
    // An empty version shows a question mark, so the title never ends in a blank.
    EXPECT_EQ(aboutTitle(""), "About Halvora ?");
}

// Gives each test a temporary folder to build application folders in. QTemporaryDir deletes it
// together with the fixture.
class DesktopEntriesTest : public ::testing::Test {
protected:
    // Takes a path relative to the temporary folder. The parent folders are made first because
    // QFile does not create them. The file is closed when f goes out of scope, so the text is
    // written out before a test reads it. A failed assertion ends this helper but not the calling
    // test.
    void write(const QString& relative, const QByteArray& text) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QTemporaryDir dir;
};

// The user's folder comes first, then the system's in the order given. Empty variables give the
// defaults, relative entries are skipped and a trailing slash is dropped. In the last call nothing
// usable remains in either variable, so both defaults apply.
TEST_F(DesktopEntriesTest, FoldersFollowTheXdgVariablesAndTheirDefaults) {
    EXPECT_EQ(applicationFolders("", "", "/home/ann"),
              (QStringList{"/home/ann/.local/share/applications", "/usr/local/share/applications",
                           "/usr/share/applications"}));
    EXPECT_EQ(applicationFolders("/data", "/opt/share:relative:/usr/share/", "/home/ann"),
              (QStringList{"/data/applications", "/opt/share/applications", "/usr/share/applications"}));
    EXPECT_EQ(applicationFolders("relative", ":", "/h"),
              (QStringList{"/h/.local/share/applications", "/usr/local/share/applications",
                           "/usr/share/applications"}));
}

// The id is the path below an application folder with slashes turned into dashes, so
// kde/org.kde.kdeconnect.desktop becomes kde-org.kde.kdeconnect. A file outside the given folders,
// like Signal here, goes by its bare file name.
TEST_F(DesktopEntriesTest, EntriesGiveTheirIdAndUntranslatedName) {
    const QString apps = dir.filePath("share/applications");
    const QStringList folders{dir.filePath("home/applications"), apps};
    // A translated name stands before the plain one and another group follows with its own Name,
    // so the reader must match the exact key and stay within the entry's group.
    write("share/applications/org.gnome.Calls.desktop",
          "# comment\n[Desktop Entry]\nName[pl]=Połączenia\nName=Calls\nType=Application\nExec=calls\n"
          "[Desktop Action new]\nName=Other\n");
    write("share/applications/kde/org.kde.kdeconnect.desktop",
          "[Desktop Entry]\nType=Application\nName=KDE Connect\n");
    write("share/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=A link\nURL=https://x\n");
    write("share/applications/noname.desktop", "[Desktop Entry]\nType=Application\nExec=x\n");
    // This entry is complete, but its group is not the first in the file, and that alone makes it
    // refused.
    write("share/applications/late.desktop",
          "[Other]\nName=x\n[Desktop Entry]\nType=Application\nName=Late\n");
    write("elsewhere/Signal.desktop", "[Desktop Entry]\nType=Application\nName=Signal\n");

    EXPECT_EQ(readDesktopEntry(apps + "/org.gnome.Calls.desktop", folders),
              (DesktopEntry{"org.gnome.Calls", "Calls", {"org.gnome.Calls", "calls"}}));
    EXPECT_EQ(readDesktopEntry(apps + "/kde/org.kde.kdeconnect.desktop", folders),
              (DesktopEntry{"kde-org.kde.kdeconnect", "KDE Connect", {"kde-org.kde.kdeconnect"}}));
    EXPECT_EQ(readDesktopEntry(dir.filePath("elsewhere/Signal.desktop"), folders),
              (DesktopEntry{"Signal", "Signal", {"Signal"}}));
    EXPECT_EQ(readDesktopEntry(apps + "/link.desktop", folders), std::nullopt);
    EXPECT_EQ(readDesktopEntry(apps + "/noname.desktop", folders), std::nullopt);
    EXPECT_EQ(readDesktopEntry(apps + "/late.desktop", folders), std::nullopt);
    EXPECT_EQ(readDesktopEntry(apps + "/missing.desktop", folders), std::nullopt);

    EXPECT_EQ(installedApplicationName("org.gnome.Calls", folders), QString("Calls"));
    EXPECT_EQ(installedApplicationName("org.unknown", folders), std::nullopt);
    // An identifier is a name, never a path.
    EXPECT_EQ(installedApplicationName("../elsewhere/Signal", {apps}), std::nullopt);
}

// The desktop id comes first, then the Flatpak id, then the program's name, each listed once. The
// order is part of the check, as the Chrome row shows with three different values.
TEST_F(DesktopEntriesTest, AnApplicationsIdentifiersComeFromItsIdFlatpakIdAndProgram) {
    const QString apps = dir.filePath("applications");
    struct Case {
        const char* file;
        const char* exec;
        QStringList expected;
    };
    // The program is the bare file name of the command, without quotes, folder or arguments. A
    // leading env and its assignments are skipped, which yields Discord. The launchers flatpak and
    // sh are not listed, as many applications share them, and the value of --command is not taken
    // either.
    const Case cases[] = {
        {"signal-desktop", "/opt/Signal/signal-desktop --no-sandbox %U", {"signal-desktop"}},
        {"zoom", "\"/usr/bin/zoom\" %U", {"zoom"}},
        {"org.signal.Signal",
         "/usr/bin/flatpak run --branch=stable --command=signal-desktop org.signal.Signal\nX-Flatpak=org.signal.Signal",
         {"org.signal.Signal"}},
        {"discord", "env GDK_BACKEND=x11 /usr/share/discord/Discord", {"discord", "Discord"}},
        {"webex", "sh -c webex", {"webex"}},
        {"chrome-kjg-Default", "/opt/google/chrome/google-chrome --app-id=kjg\nX-Flatpak=org.example.Chrome",
         {"chrome-kjg-Default", "org.example.Chrome", "google-chrome"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The command is pasted in as text, so a row can carry a further key after a line break,
        // as the X-Flatpak rows do.
        write(QStringLiteral("applications/%1.desktop").arg(c.file),
              QStringLiteral("[Desktop Entry]\nType=Application\nName=N\nExec=%1\n").arg(c.exec).toUtf8());
        EXPECT_EQ(applicationIdentifiers(c.file, {apps}), c.expected);
    }
    // Not installed: the running application's own identifier.
    EXPECT_EQ(applicationIdentifiers("org.unknown", {apps}), QStringList{"org.unknown"});
}

// The same file given as a URL and as a path yields two equal entries, so repeats are not merged
// here. A file without an entry and one that does not exist are passed over without stopping the
// rest.
TEST_F(DesktopEntriesTest, ChosenFilesArriveAsUrlsOrPathsAndUnreadableOnesAreLeftOut) {
    write("Signal.desktop", "[Desktop Entry]\nType=Application\nName=Signal\n");
    write("broken.desktop", "not a desktop entry\n");
    const QVariantList chosen{QUrl::fromLocalFile(dir.filePath("Signal.desktop")),
                              dir.filePath("Signal.desktop"),
                              QUrl::fromLocalFile(dir.filePath("broken.desktop")),
                              QUrl::fromLocalFile(dir.filePath("missing.desktop"))};
    const QVariantMap signal{{"id", "Signal"}, {"name", "Signal"}, {"identifiers", QStringList{"Signal"}}};
    EXPECT_EQ(Pages().readDesktopEntries(chosen), (QVariantList{signal, signal}));
}

} // namespace
