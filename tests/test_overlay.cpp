// The timing overlay: the frame rate and the run's figures, the hidden taps
// that open its panel, and the debug font's pen.
#include <gtest/gtest.h>

#include <string>

#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Text.h"
#include "tests/CaptureConsole.h"

namespace {

class Overlay : public ::testing::Test {
protected:
    void SetUp() override {
        savedW_ = Graphics::g_BackBufferWidth;
        savedH_ = Graphics::g_BackBufferHeight;
        savedFlags_ = g_DebugOverlayFlags;
        Graphics::g_BackBufferWidth = 200;
        Graphics::g_BackBufferHeight = 100;
        g_DebugOverlayFlags = 0;
        DebugOverlay_ResetFigures();
    }
    void TearDown() override {
        Graphics::g_BackBufferWidth = savedW_;
        Graphics::g_BackBufferHeight = savedH_;
        g_DebugOverlayFlags = savedFlags_;
        DebugOverlay_ResetFigures();
    }
    // A release in the middle of grid cell (cx, cy).
    static bool TapCell(int cx, int cy) { return DebugOverlay_Tap(cx * 20 + 10, cy * 10 + 5); }

    int savedW_ = 0, savedH_ = 0;
    uint32_t savedFlags_ = 0;
};

const int Opening[7][2] = {{3, 2}, {6, 4}, {1, 8}, {6, 4}, {7, 1}, {6, 4}, {2, 7}};

TEST_F(Overlay, TheOpeningTapsOpenThePanelAndAWrongTapStartsAgain) {
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(TapCell(Opening[i][0], Opening[i][1])) << i;
    EXPECT_TRUE(TapCell(Opening[6][0], Opening[6][1]));
    EXPECT_TRUE(g_DebugOverlayFlags & OVERLAY_PANEL);

    g_DebugOverlayFlags = 0;
    for (int i = 0; i < 3; ++i) TapCell(Opening[i][0], Opening[i][1]);
    EXPECT_EQ(DebugOverlay_TapProgress(), 3);
    // Outside the window: neither on nor off the sequence.
    EXPECT_FALSE(DebugOverlay_Tap(-30, 5));
    EXPECT_FALSE(DebugOverlay_Tap(5, 100));
    EXPECT_EQ(DebugOverlay_TapProgress(), 3);
    EXPECT_FALSE(TapCell(9, 9));
    EXPECT_EQ(DebugOverlay_TapProgress(), 0) << "a wrong tap restarts";
    for (int i = 3; i < 7; ++i) TapCell(Opening[i][0], Opening[i][1]);
    EXPECT_FALSE(g_DebugOverlayFlags & OVERLAY_PANEL);
    // The tolerance: (6, 4) takes anything within 2 cells.
    EXPECT_FALSE(TapCell(3, 2));
    EXPECT_FALSE(TapCell(8, 6));
    EXPECT_EQ(DebugOverlay_TapProgress(), 2);
}

TEST_F(Overlay, WithTheFlagsOffNothingIsDrawnButTheRateIsMeasured) {
    fps_real = 0;
    DebugOverlay_FrameStart();
    DebugOverlay_PushTiming(0xFF0000FFu, "Update");
    DebugOverlay_PopTiming();
    DebugOverlay_FrameEnd();
    EXPECT_GT(fps_real, 0.0f);
    EXPECT_EQ(DebugOverlay_Figures().framesSeen, 1);
    ASSERT_GE(DebugOverlay_TimingCount(), 2);
    EXPECT_STREQ(DebugOverlay_TimingBar(0)->name, "Total");
    EXPECT_GE(DebugOverlay_TimingBar(0)->end, 0) << "the frame end closes the Total bar";
}

TEST_F(Overlay, TheSummaryOfAShortRunHasTheStartingFigures) {
    for (int i = 0; i < 101; ++i) {
        DebugOverlay_FrameStart();
        DebugOverlay_FrameEnd();
    }
    CaptureConsole capture;
    tagIConsole* saved = g_TraceConsole;
    g_TraceConsole = &capture;
    DebugOverlay_PrintFPSSummary();
    g_TraceConsole = saved;
    const std::string dashes(63, '-');
    EXPECT_EQ(capture.text, dashes + "\nminFPS, maxFPS, avgFPS\n2147483647, -2147483648, 30\n" + dashes + "\n");
    // From the 102nd frame on the figures follow the frames.
    DebugOverlay_FrameStart();
    DebugOverlay_FrameEnd();
    const DebugFrameFigures figures = DebugOverlay_Figures();
    EXPECT_EQ(figures.minimum, figures.maximum);
    EXPECT_NE(figures.minimum, 2147483647);
}

// What the exit summary's figures are: the rate each frame's work (its own
// time plus the last present) would allow, and an "average" in which every
// frame halves the weight of the ones before, so it tells the last few frames.
TEST_F(Overlay, TheSummarysAverageFollowsTheLastFramesRates) {
    const int64_t savedPresent = g_PresentTime;
    auto frames = [](int n, int64_t present) {
        for (int i = 0; i < n; ++i) {
            g_PresentTime = present;
            DebugOverlay_FrameStart();
            DebugOverlay_FrameEnd();
        }
    };
    frames(101, 100000);
    frames(50, 100000);  // 0.1 s a frame: 10 frames a second, or a little under
    const int slow = DebugOverlay_Figures().maximum;
    EXPECT_LE(slow, 10);
    EXPECT_GE(DebugOverlay_Figures().average, 1);
    frames(10, 20000);  // then 0.02 s: 50 a second
    g_PresentTime = savedPresent;
    const DebugFrameFigures figures = DebugOverlay_Figures();
    EXPECT_LE(figures.minimum, slow);
    EXPECT_LE(figures.maximum, 50);
    EXPECT_GT(figures.maximum, 25);
    // The run's mean rate would be under 17; the figure is the last frames'.
    EXPECT_GT(figures.average, 30) << "avgFPS gives the last frames' rate";
    EXPECT_LE(figures.average, 50);
}

TEST_F(Overlay, ATabMovesThePenToTheNextMultipleOf64) {
    EXPECT_EQ(DebugOverlay_DrawText(10, 0, 1, 1, 0xFFFFFFFFu, "\t", 1), 54.0f);
    EXPECT_EQ(DebugOverlay_DrawText(64, 0, 1, 1, 0xFFFFFFFFu, "\t", 1), 0.0f);
    // A space advances by its glyph, codes past the table by nothing.
    auto width = [](char c) { return float(BuiltinImage_DebugFontRectangles[c - DEBUG_FONT_FIRST][2]); };
    EXPECT_EQ(DebugOverlay_DrawText(0, 0, 1, 1, 0xFFFFFFFFu, " ", 1), width(' '));
    EXPECT_EQ(DebugOverlay_DrawText(0, 0, 1, 1, 0xFFFFFFFFu, "\xF0", 1), 0.0f);
    EXPECT_EQ(DebugOverlay_DrawText(0, 0, 2, 1, 0xFFFFFFFFu, "AW", 2), 2.0f * (width('A') + width('W')));
    EXPECT_EQ(DebugOverlay_DrawText(0, 0, 1, 1, 0xFFFFFFFFu, "AW", 1), width('A')) << "count stops it";
}

}  // namespace
