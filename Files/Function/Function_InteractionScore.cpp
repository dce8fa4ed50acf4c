/*
 * Gives scripts access to the highscore table: handlers store its look and texts, add, read or
 * clear entries, and show or draw it. Look settings go into the shared g_ScoreDisplay and stay
 * there until another call overwrites them, so setters belong before the call that shows the
 * table. Drawing inside the game takes another path, through Score_DrawTable, which lays out ten
 * rows with the text functions and does not consult g_ScoreDisplay. Handlers that read arguments
 * check argc themselves, and a short call does nothing or falls back to a default.
 */
#include "Files/Function/Function_InteractionScore.h"

#include <cstdio>

#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Score.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"

namespace {

int Int(const ScriptValue& v) { return Convert_RoundToInt32(ScriptValue_AsReal(v)); }
// A non-text argument becomes null and is passed on as such, so the Score_ functions fed from here
// have to accept null.
const char* TextOrNull(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_STRING ? v.str : nullptr; }

void SetReal(ScriptValue* result, double value) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}

void F_HighscoreShow(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    Score_Show(argc > 0 ? Int(args[0]) : 0);
    IO_Clear();
}

void F_HighscoreShowExt(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // With fewer than seven arguments neither the settings nor the screen change.
    if (argc < 7) return;
    g_ScoreDisplay.background = Int(args[1]);
    // A number counts as true from 0.5 upwards: 0.4 is false, 0.5 and 1 are true.
    g_ScoreDisplay.border = ScriptValue_AsReal(args[2]) >= 0.5;
    g_ScoreDisplay.newColour = Int(args[3]);
    g_ScoreDisplay.otherColour = Int(args[4]);
    Score_SetFont(TextOrNull(args[5]), Int(args[6]));
    // The first argument is used last, because the settings must be in place before the table is
    // shown.
    Score_Show(Int(args[0]));
    IO_Clear();
}

void F_HighscoreSetBackground(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc > 0) g_ScoreDisplay.background = Int(args[0]);
}

void F_HighscoreSetBorder(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc > 0) g_ScoreDisplay.border = ScriptValue_AsReal(args[0]) >= 0.5;
}

void F_HighscoreSetFont(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc >= 2) Score_SetFont(TextOrNull(args[0]), Int(args[1]));
    g_TraceConsole->Output("Function F_HighscoreSetFont has no implementation.\n\n");
}

void F_HighscoreSetStrings(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // The three texts are set together or not at all.
    if (argc < 3) return;
    Score_SetCaption(TextOrNull(args[0]));
    Score_SetEmptyName(TextOrNull(args[1]));
    Score_SetEscapeHint(TextOrNull(args[2]));
}

void F_HighscoreSetColors(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // The same two entry colours are set by highscore_show_ext, so whichever call comes last wins.
    if (argc < 3) return;
    g_ScoreDisplay.backgroundColour = Int(args[0]);
    g_ScoreDisplay.newColour = Int(args[1]);
    g_ScoreDisplay.otherColour = Int(args[2]);
}

void F_HighscoreClear(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) { Score_Clear(); }

void F_HighscoreAdd(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc >= 2) Score_Add(TextOrNull(args[0]), Int(args[1]));
}

void F_HighscoreAddCurrent(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    // Files the current value of the global score under a fixed name.
    Score_Add("DEFAULT", score);
}

void F_HighscoreValue(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, argc > 0 ? Score_GetValue(Int(args[0])) : 0);
}

void F_HighscoreName(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    ScriptValue_Free(result);
    // A call without arguments gives an empty text, as highscore_value gives 0.
    ScriptValue_InitString(result, argc > 0 ? Score_GetName(Int(args[0])) : "");
}

void F_DrawHighscore(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc < 4) return;
    Score_DrawTable(ScriptValue_AsReal(args[0]), ScriptValue_AsReal(args[1]), ScriptValue_AsReal(args[2]),
                    ScriptValue_AsReal(args[3]));
}

}  // namespace

// The corners arrive unrounded and are rounded here, once, to whole positions.
void Score_DrawTable(double x1, double y1, double x2, double y2) {
    const int x = Convert_RoundToInt32(x1), y = Convert_RoundToInt32(y1);
    // The width is rounded from the difference, not from the two edges: x1 = 10.4 and x2 = 110.6
    // give x = 10 and width = 100, so scores end at 110 and not at 111.
    const int width = Convert_RoundToInt32(x2 - x1);
    // Rows have a whole height, so the table may not fill the area exactly: a span of 104 gives
    // rows of 10, starting at 0, 10 and so on up to 90.
    const int rowHeight = Convert_RoundToInt32((y2 - y1) / 10);
    // Positions count from 1, hence the position - 1 in the row offset.
    for (int position = 1; position <= 10; ++position) {
        const float rowY = float(y + (position - 1) * rowHeight);
        GR_Text_Draw(float(x), rowY, Score_GetName(position), -1, -1);
        // The longest int, "-2147483648", takes 12 bytes with its terminator.
        char value[16];
        std::snprintf(value, sizeof value, "%d", Score_GetValue(position));
        // Under left alignment the score ends at x + width because its measured width is taken off
        // the start: with x = 10, width = 100 and a text 30 wide it starts at 80. Measuring and
        // drawing must get the same last two arguments, or the edge shifts.
        GR_Text_Draw(float(x + width - GR_Text_Width(value, -1, -1)), rowY, value, -1, -1);
    }
}

void InitHighscoreFunctions() {
    // The counts given here are the script's argument counts; handlers that index args must stay
    // within them.
    Code_Function_Add("highscore_show", F_HighscoreShow, 1);
    Code_Function_Add("highscore_show_ext", F_HighscoreShowExt, 7);
    Code_Function_Add("highscore_set_background", F_HighscoreSetBackground, 1);
    Code_Function_Add("highscore_set_border", F_HighscoreSetBorder, 1);
    Code_Function_Add("highscore_set_font", F_HighscoreSetFont, 3);
    Code_Function_Add("highscore_set_strings", F_HighscoreSetStrings, 3);
    Code_Function_Add("highscore_set_colors", F_HighscoreSetColors, 3);
    Code_Function_Add("highscore_clear", F_HighscoreClear, 0);
    Code_Function_Add("highscore_add", F_HighscoreAdd, 2);
    Code_Function_Add("highscore_add_current", F_HighscoreAddCurrent, 0);
    Code_Function_Add("highscore_value", F_HighscoreValue, 1);
    Code_Function_Add("highscore_name", F_HighscoreName, 1);
    Code_Function_Add("draw_highscore", F_DrawHighscore, 4);
}
