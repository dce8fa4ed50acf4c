/*
 * Gives game scripts their drawing functions: display, window, draw state, primitives, textures,
 * sprites, backgrounds, tiles, surfaces and skeletons. A built-in reads its arguments by position
 * through small conversion helpers, checks that the resource it names exists, and hands plain
 * numbers to the graphics, room or sprite code; what it answers goes into the result slot. A table
 * pairs script names with these functions, and InitGraphicFunctions registers the rows in order,
 * adding a faster all-real form for a few state setters. The _Direct functions offer some of the
 * same operations to compiled game code without script values. Tile built-ins work on CurrentRoom,
 * and self supplies the frame or the skeleton where a call leaves it to the caller.
 */
#include "Files/Function/Function_Graphics.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Variable/Variable_BuiltinValue.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"
#include "System/Window/Window.h"

// The instance that is drawing itself. F_DrawSelf_Direct sets it just before its SpriteDraw call
// and puts it back to null right after, so outside that span it is null as far as this code is
// concerned.
CObjectInstance* DrawingInstance = nullptr;
// Switched by draw_enable_swf_aa and off until a script turns it on. The level below is kept apart
// from it, so switching off and on again does not lose the chosen level.
bool g_SwfAntiAlias = false;
// Stays within 0 to 1, because F_DrawSetSwfAALevel clamps what it stores here. Starts at the full
// level.
float g_SwfAntiAliasLevel = 1.0f;

// Releases the old value and makes it the real 0 before the elements are written, so reals must
// not point into storage that result owns. The doubles are copied one by one, and the caller keeps
// its buffer. With a count of 0 the loop does not run and the result stays the plain real 0.
void ScriptValue_SetRealArray(ScriptValue* result, int count, const double* reals) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, 0.0);
    // The last element first: the row is sized once.
    for (int i = count - 1; i >= 0; --i) ScriptValue_InitReal(ScriptValue_ElementForWrite(result, i), reals[i]);
}

// Swaps bytes 0 and 2 of each four-byte pixel in place and leaves bytes 1 and 3 alone: 10 20 30 40
// becomes 30 20 10 40. A second run restores the first order, so a buffer must pass through here
// once, not twice, on its way to a file.
void Pixels_SwapRedBlue(uint8_t* pixels, int width, int height) {
    // Both sides are widened before the multiplication, so a large picture does not overflow int.
    // The widening also means a negative size would turn into a huge count; callers must pass
    // sizes that are not negative.
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = pixels + i * 4;
        const uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

// Writes 255 to the fourth byte of each pixel, index i * 4 + 3, so pixel 2 has its byte 11 set.
// The colour bytes are untouched, which makes the order of this step and the red and blue swap
// free.
void Pixels_SetOpaque(uint8_t* pixels, int width, int height) {
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 255;
}

namespace {

using Args = ScriptValue*;

// Arguments are read by position; a value that is not a number reads as its
// number or 0 (ScriptValue_AsReal), never its payload bits.
// Reals, nearly every argument, are read without a call.
inline double Real(Args a, int i) {
    return ScriptValue_Kind(a[i]) == VALUE_REAL ? a[i].real : ScriptValue_AsReal(a[i]);
}
// Narrows to single precision, which holds whole numbers exactly up to 16777216; 16777217 comes
// out as 16777216. The helpers with Single in their name go through this step, and they can
// therefore answer differently from the double ones for the same argument.
float Single(Args a, int i) { return static_cast<float>(Real(a, i)); }
// Rounds the full double to a 32-bit integer. This is the usual reader for resource indices and
// for pixel positions and sizes.
int Rounded(Args a, int i) { return Convert_RoundToInt32(Real(a, i)); }
// Narrows first and rounds second, so a whole number above 16777216 may already have changed
// before it is rounded. Keep a built-in on the reader it uses now: swapping this for Rounded
// changes what large arguments give.
int RoundedSingle(Args a, int i) { return Convert_RoundToInt32(double(Single(a, i))); }
// Drops the fraction towards zero: 2.7 gives 2 and -2.7 gives -2, where Rounded would give 3 and
// -3.
int Truncated(Args a, int i) { return Convert_TruncToInt32(Real(a, i)); }
// Goes through a signed integer and then takes the same bits as unsigned, so -1 becomes
// 0xFFFFFFFF. Nothing is masked here; a user that wants 24 bits alone has to mask.
uint32_t Colour(Args a, int i) { return uint32_t(Rounded(a, i)); }
// As Colour, but narrowed to single precision first. A plain 24-bit colour survives that exactly,
// since its largest value 16777215 is below the limit of 16777216; a value with bits above those
// 24 may lose some of its low bits.
uint32_t ColourSingle(Args a, int i) { return uint32_t(RoundedSingle(a, i)); }
// The three flag readers differ at the edge. This one takes exactly 0.5 as true; a NaN compares
// false and so reads as off in all three.
bool Flag(Args a, int i) { return Real(a, i) >= 0.5; }
// Exactly 0.5 is off here, unlike Flag.
bool FlagStrict(Args a, int i) { return Real(a, i) > 0.5; }
bool FlagSingle(Args a, int i) { return Single(a, i) >= 0.5f; }
// True for the real kind alone. Integer and pointer kinds fail this test even though Real can read
// a number from them, so the built-ins that check their own arguments are stricter than those that
// simply read.
bool IsReal(Args a, int i) { return ScriptValue_Kind(a[i]) == VALUE_REAL; }

// Releases what the slot held before writing, so a string or array left there is not lost. Where a
// call reads args inside the second parameter, that reading is finished before the release starts.
void SetReal(ScriptValue* result, double d) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, d);
}
// Stores a 64-bit value as the pointer kind. Texture handles go out this way rather than as a
// real, because a double cannot hold every 64-bit integer exactly.
void SetPointer(ScriptValue* result, int64_t value) {
    ScriptValue_Free(result);
    result->i64 = value;
    result->kind = VALUE_PTR;
}
// The old value is released before the text is read, so text must not point into the string that
// result already holds.
void SetString(ScriptValue* result, const char* text) {
    ScriptValue_Free(result);
    ScriptValue_InitString(result, text);
}
// Reports the message with the second parameter false. It does not leave the built-in for its
// caller, so the code after a report has to return by itself or be arranged to do nothing more.
void Error(const char* message) { Code_Error_Runtime(message, false); }

// Gives a function the signature that the registration table expects. The second instance
// parameter has no name, so bodies cannot use it; result, self, argc and args are the names a body
// may rely on.
#define BUILTIN(name) void name(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int argc, Args args)
// Quiets warnings about parameters a body does not use. The casts do nothing at run time, so a
// body that starts with this may still read them.
#define UNUSED_ARGS (void)result, (void)self, (void)argc, (void)args

// ---------------------------------------------------------------------------
// Display

BUILTIN(F_DisplayGetWidth) { UNUSED_ARGS; SetReal(result, Display_GetWidth()); }
BUILTIN(F_DisplayGetHeight) { UNUSED_ARGS; SetReal(result, Display_GetHeight()); }
BUILTIN(F_DisplayGetColourDepth) { UNUSED_ARGS; SetReal(result, Display_GetColourDepth()); }
BUILTIN(F_DisplayGetFrequency) { UNUSED_ARGS; SetReal(result, Display_GetFrequency()); }
// This platform's displays have one orientation.
BUILTIN(F_DisplayGetOrientation) { UNUSED_ARGS; SetReal(result, 0.0); }

// A refused mode answers 0; the device is reset all the same.
void AnswerModeChange(ScriptValue* result, bool changed) {
    // The mode call has already run by now, because it is evaluated as the second parameter of
    // this function. The reset below therefore comes after the attempt to change the mode,
    // whichever way that went.
    SetReal(result, changed ? 1.0 : 0.0);
    GR_D3D_Reset();
}
BUILTIN(F_DisplaySetSize) { UNUSED_ARGS; AnswerModeChange(result, Display_SetSize(Rounded(args, 0), Rounded(args, 1))); }
BUILTIN(F_DisplaySetColourDepth) { UNUSED_ARGS; AnswerModeChange(result, Display_SetColourDepth(Rounded(args, 0))); }
BUILTIN(F_DisplaySetFrequency) { UNUSED_ARGS; AnswerModeChange(result, Display_SetFrequency(Rounded(args, 0))); }
BUILTIN(F_DisplaySetAll) {
    UNUSED_ARGS;
    AnswerModeChange(result, Display_SetAll(Rounded(args, 0), Rounded(args, 1), Rounded(args, 2), Rounded(args, 3)));
}
// Asks about a mode without setting it, so the device is not reset here as it is after
// display_set_all.
BUILTIN(F_DisplayTestAll) {
    UNUSED_ARGS;
    SetReal(result, Display_TestAll(Rounded(args, 0), Rounded(args, 1), Rounded(args, 2), Rounded(args, 3)) ? 1 : 0);
}
BUILTIN(F_DisplayReset) {
    UNUSED_ARGS;
    // Keeps the low byte of the truncated number: 4 stays 4, 260 also gives 4, and -1 gives 255.
    Display_SetAntialias(Truncated(args, 0) & 0xFF);
    // Truncation comes before the comparison, so 0.9 counts as 0 and leaves vertical sync off,
    // while 1 turns it on.
    Display_SetVSync(Truncated(args, 1) > 0);
    // Raises a flag and nothing more. The device is not reset inside this call, unlike in the
    // display_set functions, so the script goes on running with the device as it was.
    Run_DeviceResetRequested = 1;
}
BUILTIN(F_DisplayMouseGetX) { UNUSED_ARGS; SetReal(result, Display_MouseGetX()); }
BUILTIN(F_DisplayMouseGetY) { UNUSED_ARGS; SetReal(result, Display_MouseGetY()); }
BUILTIN(F_DisplayMouseSet) { UNUSED_ARGS; Display_MouseSet(Rounded(args, 0), Rounded(args, 1)); }

// ---------------------------------------------------------------------------
// The drawing pass and vector-sprite anti-aliasing: these check their own calls.

bool CheckedOneReal(int argc, Args args) {
    // Tests the count before the kind, since args[0] may be looked at only once it is known that
    // one argument was passed. On false the message has been given, and the caller has to leave
    // its setting as it was.
    if (argc != 1) {
        Error("Illegal argument count");
        return false;
    }
    if (!IsReal(args, 0)) {
        Error("Illegal argument type");
        return false;
    }
    return true;
}
BUILTIN(F_DrawEnableDrawEvent) {
    UNUSED_ARGS;
    if (CheckedOneReal(argc, args)) Run_DrawingEnabled = Flag(args, 0) ? 1 : 0;
}
BUILTIN(F_DrawEnableSwfAA) {
    UNUSED_ARGS;
    if (CheckedOneReal(argc, args)) g_SwfAntiAlias = Flag(args, 0);
}
// Stores the level clamped to 0 to 1: 1.5 is kept as 1, 0.25 stays 0.25 and -3 becomes 0. After a
// failed check the former level stays.
BUILTIN(F_DrawSetSwfAALevel) {
    UNUSED_ARGS;
    if (!CheckedOneReal(argc, args)) return;
    const float level = Single(args, 0);
    g_SwfAntiAliasLevel = level > 1.0f ? 1.0f : level >= 0.0f ? level : 0.0f;  // NaN gives 0
}
// A call with arguments is reported and leaves result as it came in, so no level is written for
// it.
BUILTIN(F_DrawGetSwfAALevel) {
    UNUSED_ARGS;
    if (argc != 0) {
        Error("Illegal argument count");
        return;
    }
    SetReal(result, g_SwfAntiAliasLevel);
}

// ---------------------------------------------------------------------------
// Window

BUILTIN(F_WindowNoEffect) { UNUSED_ARGS; }
// This and the next built-in are fixed answers that several table rows share: visible answers 1,
// while border, icons, stay-on-top and sizeable answer 0. The matching setters point at
// F_WindowNoEffect, so what a script sets never shows up in these getters.
BUILTIN(F_WindowAnswerOne) { UNUSED_ARGS; SetReal(result, 1.0); }
BUILTIN(F_WindowAnswerZero) { UNUSED_ARGS; SetReal(result, 0.0); }
BUILTIN(F_WindowSetFullscreen) { UNUSED_ARGS; Window_SetFullscreen(Flag(args, 0)); }
BUILTIN(F_WindowGetFullscreen) { UNUSED_ARGS; SetReal(result, Window_GetFullscreen() ? 1.0 : 0.0); }
// A string is used in place, with a missing text pointer taken as an empty caption. Other kinds
// are turned into text first, so a number can serve as a caption.
BUILTIN(F_WindowSetCaption) {
    UNUSED_ARGS;
    if (ScriptValue_Kind(args[0]) == VALUE_STRING) {
        Window_SetCaption(args[0].str ? args[0].str : "");
        return;
    }
    // Anything else shows as its text.
    char* text = Math_String(&args[0]);
    Window_SetCaption(text ? text : "");
    // Math_String returned a block that this function owns, so it is released here, after the
    // caption call has had it. The string branch above must not free anything, because its text
    // belongs to the argument.
    if (text) MemMgr_Free(text);
}
BUILTIN(F_WindowGetCaption) {
    UNUSED_ARGS;
    const char* caption = Window_GetCaption();
    SetString(result, caption ? caption : "");
}
BUILTIN(F_WindowSetCursor) {
    UNUSED_ARGS;
    const int cursor = Rounded(args, 0);
    Window_SetCursor(cursor);
    // Keeps the cursor option in step with the window: -1 hides the cursor and another number
    // shows it. The test uses the rounded number, so -1.2 hides it too.
    Option_ShowCursor = cursor != -1;
}
BUILTIN(F_WindowGetCursor) { UNUSED_ARGS; SetReal(result, Window_GetCursor()); }
BUILTIN(F_WindowSetColour) { UNUSED_ARGS; Window_SetColour(Colour(args, 0)); }
// Masked to 24 bits so that a script does not see whatever the window keeps in the top byte.
BUILTIN(F_WindowGetColour) { UNUSED_ARGS; SetReal(result, Window_GetColour() & 0xFFFFFFu); }
BUILTIN(F_WindowSetPosition) { UNUSED_ARGS; Window_SetPosition(Rounded(args, 0), Rounded(args, 1)); }
BUILTIN(F_WindowSetSize) { UNUSED_ARGS; Window_SetSize(Rounded(args, 0), Rounded(args, 1)); }
BUILTIN(F_WindowSetRectangle) {
    UNUSED_ARGS;
    Window_SetRectangle(Rounded(args, 0), Rounded(args, 1), Rounded(args, 2), Rounded(args, 3));
}
BUILTIN(F_WindowCenter) { UNUSED_ARGS; Window_Center(); }
BUILTIN(F_WindowGetX) { UNUSED_ARGS; SetReal(result, Window_GetX()); }
BUILTIN(F_WindowGetY) { UNUSED_ARGS; SetReal(result, Window_GetY()); }
BUILTIN(F_WindowGetWidth) { UNUSED_ARGS; SetReal(result, Window_GetWidth()); }
BUILTIN(F_WindowGetHeight) { UNUSED_ARGS; SetReal(result, Window_GetHeight()); }
BUILTIN(F_WindowMouseGetX) { UNUSED_ARGS; SetReal(result, Window_MouseGetX()); }
BUILTIN(F_WindowMouseGetY) { UNUSED_ARGS; SetReal(result, Window_MouseGetY()); }
BUILTIN(F_WindowMouseSet) { UNUSED_ARGS; Window_MouseSet(Rounded(args, 0), Rounded(args, 1)); }
BUILTIN(F_WindowViewMouseGetX) { UNUSED_ARGS; SetReal(result, Window_ViewMouseGetX(Rounded(args, 0))); }
BUILTIN(F_WindowViewMouseGetY) { UNUSED_ARGS; SetReal(result, Window_ViewMouseGetY(Rounded(args, 0))); }
BUILTIN(F_WindowViewsMouseGetX) { UNUSED_ARGS; SetReal(result, Window_ViewsMouseGetX(0)); }
BUILTIN(F_WindowViewsMouseGetY) { UNUSED_ARGS; SetReal(result, Window_ViewsMouseGetY(0)); }

// ---------------------------------------------------------------------------
// Screen saves and pixel reads

// Reads the rectangle of the current target, makes it opaque RGBA and writes it.
void SaveScreen(const char* name, int x, int y, int width, int height) {
    // The read takes width and height by address and may change them, so the steps below use the
    // values as they are after the call, not those passed in. A null answer means nothing was
    // read, and no file is written. Otherwise the returned block belongs to this function until
    // MemMgr_Free.
    uint32_t* pixels = Graphics::ReadBackBuffer(Graphics::g_BackBufferWidth, Graphics::g_BackBufferHeight, x, y,
                                                &width, &height);
    if (!pixels) return;
    auto* bytes = reinterpret_cast<uint8_t*>(pixels);
    Pixels_SwapRedBlue(bytes, width, height);
    // Replaces the alpha that drawing left in the target. Without it, places drawn with low alpha
    // would come out see-through in the saved picture.
    Pixels_SetOpaque(bytes, width, height);
    write_png_file(name, bytes, width, height);
    MemMgr_Free(pixels);
}
// A value that is not a string, a string without storage and an empty string get the same report
// and a null answer. The text returned still belongs to the argument and must not be freed.
const char* SaveName(Args args) {
    const char* name = ScriptValue_Kind(args[0]) == VALUE_STRING ? args[0].str : nullptr;
    if (!name || !*name) {
        Error("Trying to save screen to empty image file name.");
        return nullptr;
    }
    return name;
}
// Hands the name on without the checks of SaveName; an argument that is not a string goes on as
// null.
BUILTIN(F_ScreenSave) {
    UNUSED_ARGS;
    Run_ScreenSave(ScriptValue_Kind(args[0]) == VALUE_STRING ? args[0].str : nullptr);
}
// Clips the wanted rectangle to the back buffer before saving. With a buffer 640 wide, x = -10 and
// width 100 become x = 0 and width 90; x = 600 and width 100 become width 40. A refused name ends
// the call before the rectangle is read.
BUILTIN(F_ScreenSavePart) {
    UNUSED_ARGS;
    const char* name = SaveName(args);
    if (!name) return;
    int x = Rounded(args, 1), y = Rounded(args, 2);
    // Held in 64 bits so that the sums with x and y below cannot overflow: 2000000000 + 2000000000
    // does not fit an int.
    int64_t w = Rounded(args, 3), h = Rounded(args, 4);
    // The width has to shrink by the negative x before x is set to 0; the other way round nothing
    // would be taken off and the right edge would move.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > Graphics::g_BackBufferWidth) w = int64_t(Graphics::g_BackBufferWidth) - x;
    if (y + h > Graphics::g_BackBufferHeight) h = int64_t(Graphics::g_BackBufferHeight) - y;
    // Also catches rectangles that lie wholly outside. With a buffer 640 wide, x = 700 and width
    // 50 give 640 - 700 = -60 above and end here. Past this line both sizes fit an int again.
    if (w < 1 || h < 1) return;
    SaveScreen(name, x, y, int(w), int(h));
}
// Engine colour in the low 24 bits, alpha on top; 0 when the read fails.
uint32_t PixelAt(Args args) {
    // The script gives room coordinates; they are turned into window coordinates through the
    // current view before the pixel is read.
    int x = 0, y = 0;
    Window_RoomToWindow(view_current, Single(args, 0), Single(args, 1), &x, &y);
    return GR_Screen_GetPixel(x, y);
}
BUILTIN(F_DrawGetPixel) { UNUSED_ARGS; SetReal(result, PixelAt(args) & 0xFFFFFFu); }
// The plain form drops the alpha byte, while this one keeps it. The value is converted from
// unsigned, so a high alpha does not make it negative: 0xFF0000FF is answered as 4278190335.
BUILTIN(F_DrawGetPixelExt) { UNUSED_ARGS; SetReal(result, double(PixelAt(args))); }

// ---------------------------------------------------------------------------
// Draw state and colours

BUILTIN(F_DrawSetColour) { UNUSED_ARGS; GR_Draw_SetColour(Colour(args, 0)); }
BUILTIN(F_DrawSetAlpha) { UNUSED_ARGS; GR_Draw_SetAlpha(Single(args, 0)); }
BUILTIN(F_DrawGetColour) { UNUSED_ARGS; SetReal(result, GR_Draw_GetColour() & 0xFFFFFFu); }
BUILTIN(F_DrawGetAlpha) { UNUSED_ARGS; SetReal(result, GR_Draw_GetAlpha()); }
BUILTIN(F_MakeColourRGB) {
    UNUSED_ARGS;
    // Unmasked and unclamped: a channel past 255 spills into the next.
    const double r = Truncated(args, 0), g = Truncated(args, 1), b = Truncated(args, 2);
    // Red ends up in the low byte, then green, then blue: 255, 128, 0 gives 128 * 256 + 255 =
    // 33023. A red of 300 gives 300, which reads back as red 44 and green 1. The sum is done in
    // doubles, so large channels do not overflow.
    SetReal(result, (b * 256.0 + g) * 256.0 + r);
}
// Each of the three parts is cut to a byte, which wraps rather than clamps: 256 becomes 0 and 300
// becomes 44.
BUILTIN(F_MakeColourHSV) {
    UNUSED_ARGS;
    ColourBytes hsv;
    Colour_SetHSV(&hsv, uint8_t(Rounded(args, 0)), uint8_t(Rounded(args, 1)), uint8_t(Rounded(args, 2)));
    SetReal(result, Colour_MakeHSV(hsv));
}
// The remainder keeps the sign of the colour, as the integer division does.
BUILTIN(F_ColourGetRed) { UNUSED_ARGS; SetReal(result, Rounded(args, 0) % 256); }
// Division drops the lower channels and the remainder drops the higher ones. For 33023, green is
// 33023 / 256 = 128, red is 33023 % 256 = 255 and blue is 0, which undoes make_color_rgb for
// channels from 0 to 255. For a negative colour such as -1, red is -1 and green is 0.
BUILTIN(F_ColourGetGreen) { UNUSED_ARGS; SetReal(result, (Rounded(args, 0) / 256) % 256); }
BUILTIN(F_ColourGetBlue) { UNUSED_ARGS; SetReal(result, (Rounded(args, 0) / 65536) % 256); }
// Colour_GetHSV answers the three parts as bytes: index 0 is used for hue, 1 for saturation and 2
// for value. These getters convert the whole colour again and pick one byte out of it.
BUILTIN(F_ColourGetHue) { UNUSED_ARGS; SetReal(result, Colour_GetHSV(Colour(args, 0)).b[0]); }
BUILTIN(F_ColourGetSaturation) { UNUSED_ARGS; SetReal(result, Colour_GetHSV(Colour(args, 0)).b[1]); }
BUILTIN(F_ColourGetValue) { UNUSED_ARGS; SetReal(result, Colour_GetHSV(Colour(args, 0)).b[2]); }
BUILTIN(F_MergeColour) {
    UNUSED_ARGS;
    SetReal(result, Colour_Merge(ColourSingle(args, 0), ColourSingle(args, 1), Single(args, 2)) & 0xFFFFFFu);
}
BUILTIN(F_DrawSetBlendMode) { UNUSED_ARGS; GR_Draw_SetBlendMode(RoundedSingle(args, 0)); }
BUILTIN(F_DrawSetBlendModeExt) { UNUSED_ARGS; GR_Draw_SetBlendModeExt(RoundedSingle(args, 0), RoundedSingle(args, 1)); }
// The four switches are strict flags, so exactly 0.5 closes a channel. They are passed on in
// argument order.
BUILTIN(F_DrawSetColourWriteEnable) {
    UNUSED_ARGS;
    GR_Draw_SetColourWriteEnable(FlagStrict(args, 0), FlagStrict(args, 1), FlagStrict(args, 2), FlagStrict(args, 3));
}
BUILTIN(F_DrawSetAlphaTest) { UNUSED_ARGS; GR_Draw_SetAlphaTest(FlagStrict(args, 0)); }
BUILTIN(F_DrawGetAlphaTest) { UNUSED_ARGS; SetReal(result, GR_Draw_GetAlphaTest() ? 1.0 : 0.0); }
BUILTIN(F_DrawSetAlphaTestRef) { UNUSED_ARGS; GR_Draw_SetAlphaTestRef(uint32_t(Rounded(args, 0))); }
BUILTIN(F_DrawGetAlphaTestRef) { UNUSED_ARGS; SetReal(result, GR_Draw_GetAlphaTestRef()); }
// Top bits of the argument are dropped and the alpha byte is forced to 255, so 0x123456 clears
// with 0xFF123456. The form with an alpha argument, next, passes its colour on unmasked and its
// alpha separately.
BUILTIN(F_DrawClear) { UNUSED_ARGS; GR_Draw_Clear((ColourSingle(args, 0) & 0xFFFFFFu) | 0xFF000000u); }
BUILTIN(F_DrawClearAlpha) { UNUSED_ARGS; GR_Draw_ClearAlpha(ColourSingle(args, 0), Single(args, 1)); }

// ---------------------------------------------------------------------------
// Primitives

BUILTIN(F_DrawPoint) { UNUSED_ARGS; GR_Draw_Point(Single(args, 0), Single(args, 1)); }
BUILTIN(F_DrawLine) { UNUSED_ARGS; GR_Draw_Line(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3)); }
BUILTIN(F_DrawLineWidth) {
    UNUSED_ARGS;
    GR_Draw_LineWidth(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4));
}
BUILTIN(F_DrawRectangle) {
    UNUSED_ARGS;
    GR_Draw_Rectangle(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), FlagSingle(args, 4));
}
// The two values of 10 stand where the ext form passes its arguments 4 and 5, and the flag
// therefore sits at argument 4 here but at 6 there. The coloured pair of functions further down
// differs in the same way.
BUILTIN(F_DrawRoundRect) {
    UNUSED_ARGS;
    GR_Draw_RoundRect(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), 10, 10, FlagSingle(args, 4));
}
BUILTIN(F_DrawRoundRectExt) {
    UNUSED_ARGS;
    GR_Draw_RoundRect(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4),
                      Single(args, 5), FlagSingle(args, 6));
}
BUILTIN(F_DrawTriangle) {
    UNUSED_ARGS;
    GR_Draw_Triangle(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4),
                     Single(args, 5), FlagSingle(args, 6));
}
BUILTIN(F_DrawCircle) {
    UNUSED_ARGS;
    GR_Draw_Circle(Single(args, 0), Single(args, 1), Single(args, 2), FlagSingle(args, 3));
}
BUILTIN(F_DrawEllipse) {
    UNUSED_ARGS;
    GR_Draw_Ellipse(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), FlagSingle(args, 4));
}
BUILTIN(F_DrawArrow) {
    UNUSED_ARGS;
    GR_Draw_Arrow(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4));
}
BUILTIN(F_DrawButton) {
    UNUSED_ARGS;
    GR_Draw_Button(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), FlagSingle(args, 4));
}
BUILTIN(F_DrawHealthbar) {
    UNUSED_ARGS;
    // Read once up front because both colours are needed twice: as they are, and merged half and
    // half to make the colour for the middle of the bar. A script passes two bar colours, and
    // GR_Draw_Healthbar takes three.
    const uint32_t minColour = ColourSingle(args, 6), maxColour = ColourSingle(args, 7);
    GR_Draw_Healthbar(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4),
                      ColourSingle(args, 5), minColour, Colour_Merge(minColour, maxColour, 0.5f), maxColour,
                      RoundedSingle(args, 8), FlagSingle(args, 9), FlagSingle(args, 10));
}
BUILTIN(F_DrawPath) {
    UNUSED_ARGS;
    CPathDef* path = Path_Get(Rounded(args, 0));
    if (!path) {
        Error("Trying to drawn non-existing path.");
        return;
    }
    // With the flag set, the path is drawn where it was defined, and arguments 1 and 2 are not
    // read. Otherwise they give the position, and the path gets false to say so.
    if (FlagSingle(args, 3)) path->Draw(0, 0, true);
    else path->Draw(Single(args, 1), Single(args, 2), false);
}
BUILTIN(F_DrawPointColour) {
    UNUSED_ARGS;
    GR_Draw_PointColour(Single(args, 0), Single(args, 1), ColourSingle(args, 2));
}
BUILTIN(F_DrawLineColour) {
    UNUSED_ARGS;
    GR_Draw_LineColour(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), ColourSingle(args, 4),
                       ColourSingle(args, 5));
}
BUILTIN(F_DrawLineWidthColour) {
    UNUSED_ARGS;
    GR_Draw_LineWidthColour(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4),
                            ColourSingle(args, 5), ColourSingle(args, 6));
}
BUILTIN(F_DrawRectangleColour) {
    UNUSED_ARGS;
    GR_Draw_RectangleColour(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), ColourSingle(args, 4),
                            ColourSingle(args, 5), ColourSingle(args, 6), ColourSingle(args, 7), FlagSingle(args, 8));
}
BUILTIN(F_DrawRoundRectColour) {
    UNUSED_ARGS;
    GR_Draw_RoundRectColour(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), 10, 10,
                            ColourSingle(args, 4), ColourSingle(args, 5), FlagSingle(args, 6));
}
BUILTIN(F_DrawRoundRectColourExt) {
    UNUSED_ARGS;
    GR_Draw_RoundRectColour(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4),
                            Single(args, 5), ColourSingle(args, 6), ColourSingle(args, 7), FlagSingle(args, 8));
}
BUILTIN(F_DrawTriangleColour) {
    UNUSED_ARGS;
    GR_Draw_TriangleColour(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4),
                           Single(args, 5), ColourSingle(args, 6), ColourSingle(args, 7), ColourSingle(args, 8),
                           FlagSingle(args, 9));
}
BUILTIN(F_DrawCircleColour) {
    UNUSED_ARGS;
    GR_Draw_CircleColour(Single(args, 0), Single(args, 1), Single(args, 2), ColourSingle(args, 3),
                         ColourSingle(args, 4), FlagSingle(args, 5));
}
BUILTIN(F_DrawEllipseColour) {
    UNUSED_ARGS;
    GR_Draw_EllipseColour(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3), ColourSingle(args, 4),
                          ColourSingle(args, 5), FlagSingle(args, 6));
}
BUILTIN(F_DrawSetCirclePrecision) { UNUSED_ARGS; GR_Draw_SetCirclePrecision(RoundedSingle(args, 0)); }
// Passes -1 where the texture form passes a texture value, so a primitive begun here has no
// texture. Vertices follow through the draw_vertex functions, and draw_primitive_end closes the
// batch.
BUILTIN(F_DrawPrimitiveBegin) { UNUSED_ARGS; GR_Draw_PrimitiveBegin(RoundedSingle(args, 0), -1); }
// A texture value: a table index or a page-entry handle, as a number or pointer.
int64_t TextureValue(Args args, int i) {
    // A pointer keeps its full 64 bits by this path. Going through Real would turn it into a
    // double, which is exact for whole numbers only up to 2 to the power 53.
    if (ScriptValue_Kind(args[i]) == VALUE_PTR) return args[i].i64;
    const double d = Real(args, i);
    // Converting a NaN, an infinity or a number too large for the integer type is undefined in
    // C++, so those give -2 instead. The limit of 9.0e18 lies a little under the largest 64-bit
    // integer, about 9.22e18. Fractions are cut off: 3.9 gives 3.
    return std::isfinite(d) && std::fabs(d) < 9.0e18 ? int64_t(d) : -2;
}
}  // namespace
// TextureValue has internal linkage, so this wrapper is what code outside can call to read a
// texture argument by the same rules. The unnamed namespace is closed before it and opened again
// after it for that reason.
int64_t Function_TextureValue(ScriptValue* args, int i) { return TextureValue(args, i); }
namespace {
BUILTIN(F_DrawPrimitiveBeginTexture) {
    UNUSED_ARGS;
    GR_Draw_PrimitiveBegin(RoundedSingle(args, 0), TextureValue(args, 1));
}
BUILTIN(F_DrawPrimitiveEnd) { UNUSED_ARGS; GR_Draw_PrimitiveEnd(); }
BUILTIN(F_DrawVertex) { UNUSED_ARGS; GR_Draw_Vertex(Single(args, 0), Single(args, 1)); }
BUILTIN(F_DrawVertexColour) {
    UNUSED_ARGS;
    GR_Draw_VertexColour(Single(args, 0), Single(args, 1), ColourSingle(args, 2), Single(args, 3));
}
BUILTIN(F_DrawVertexTexture) {
    UNUSED_ARGS;
    GR_Draw_VertexTexture(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3));
}
BUILTIN(F_DrawVertexTextureColour) {
    UNUSED_ARGS;
    GR_Draw_VertexTextureColour(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3),
                                ColourSingle(args, 4), Single(args, 5));
}

// ---------------------------------------------------------------------------
// Textures

// [x / W, y / H, (x + w) / W, (y + h) / H] of a page-entry handle; the whole
// texture for an index, a negative value or a handle no longer answered.
void SetUVs(ScriptValue* result, int64_t value) {
    // The whole-texture answer is the starting point and stays unless both lookups below succeed.
    // For an entry at 64, 32 with a target size of 128 by 64 on a 256 by 256 texture, the four
    // values are 0.25, 0.125, 0.75 and 0.375.
    double uvs[4] = {0, 0, 1, 1};
    // Handles start at TEXTURE_ENTRY_HANDLE_BASE. The comparison comes first, so a plain index or
    // a negative value is never looked up as a handle.
    if (TexturePageEntry* e = value >= TEXTURE_ENTRY_HANDLE_BASE ? GR_Texture_EntryFromHandle(value) : nullptr) {
        if (Texture* device = GR_Texture_GetDeviceTexture(e->texture)) {
            const float w = float(device->Width()), h = float(device->Height());
            uvs[0] = float(e->sourceX) / w;
            uvs[1] = float(e->sourceY) / h;
            uvs[2] = float(e->sourceX + e->targetWidth) / w;
            uvs[3] = float(e->sourceY + e->targetHeight) / h;
        }
    }
    ScriptValue_SetRealArray(result, 4, uvs);
}
// Below 0: the caller's frame, rounded down.
int TextureFrame(CObjectInstance* self, Args args, int i) {
    // Rounds to the nearest frame, where DrawFrame rounds down: 1.6 means frame 2 here and frame 1
    // when drawing. The fallback does round down, so image_index 2.9 gives frame 2. Without a
    // calling instance the fallback is frame 0.
    const int frame = RoundedSingle(args, i);
    if (frame >= 0) return frame;
    return self ? int(std::floor(self->image_index)) : 0;
}
CSprite* TextureSprite(Args args) {
    // The index is rounded, and Sprite_Get is asked only for an index that exists. A null answer
    // means the error has been given already, so callers just return.
    CSprite* sprite = Sprite_Exists(Rounded(args, 0)) ? Sprite_Get(Rounded(args, 0)) : nullptr;
    if (!sprite) Error("Trying to get texture from non-existing sprite.");
    return sprite;
}
BUILTIN(F_SpriteGetTexture) {
    UNUSED_ARGS;
    CSprite* sprite = TextureSprite(args);
    if (!sprite) return;
    // These two kinds have no frame texture to hand out here. They answer -1, while a missing
    // sprite leaves result as it was; otherwise the answer is the frame's texture value as a
    // pointer.
    if (sprite->kind == SPRITE_VECTOR || sprite->kind == SPRITE_SKELETON) {
        Error(sprite->kind == SPRITE_VECTOR ? "sprite_get_texture: not supported for vector sprites"
                                            : "sprite_get_texture: not supported for skeleton based sprites");
        SetReal(result, -1.0);
        return;
    }
    SetPointer(result, sprite->GetFrameTexture(TextureFrame(self, args, 1)));
}
BUILTIN(F_SpriteGetUVs) {
    UNUSED_ARGS;
    CSprite* sprite = TextureSprite(args);
    if (!sprite) return;
    // Tested before the frame texture is asked for. Unlike sprite_get_texture, the refusal writes
    // nothing to result.
    if (sprite->kind == SPRITE_VECTOR || sprite->kind == SPRITE_SKELETON) {
        Error("sprite_get_uvs: not supported for vector sprites");
        return;
    }
    SetUVs(result, sprite->GetFrameTexture(TextureFrame(self, args, 1)));
}
// Shared by the two font built-ins. As with TextureSprite, null means that the error has been
// reported and that result is still untouched.
CFontVN* TextureFont(Args args) {
    CFontVN* font = Font_Exists(Rounded(args, 0)) ? Font_Get(Rounded(args, 0)) : nullptr;
    if (!font) Error("trying to get texture from non-existing font");
    return font;
}
BUILTIN(F_FontGetTexture) {
    UNUSED_ARGS;
    if (CFontVN* font = TextureFont(args)) SetPointer(result, font->GetTexture());
}
BUILTIN(F_FontGetUVs) {
    UNUSED_ARGS;
    if (CFontVN* font = TextureFont(args)) SetUVs(result, font->GetTexture());
}
// A texture-table index read as a number or pointer, narrowed to single
// precision and rounded; false (the reader's message given, result -1) for
// another kind. A page-entry handle lands outside the table.
bool TextureIndex(ScriptValue* result, Args args, int i, int* index) {
    // Result is written on failure alone. Callers must therefore leave at once on false, or they
    // would replace the -1, and must not read index, which has no value then.
    const uint32_t kind = ScriptValue_Kind(args[i]);
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_PTR) {
        // The argument reader's message, as an error the game survives.
        char message[160];
        // The position is shown counting from 1, so args[0] is called argument 1. snprintf cuts
        // the text to the buffer, with its closing zero, if the built-in's name is very long.
        std::snprintf(message, sizeof message, "%s argument %d incorrect type expecting a Number or Pointer",
                      Argument_BuiltinName(), i + 1);
        Error(message);
        SetReal(result, -1.0);
        return false;
    }
    // Integer and pointer kinds that carry 64 bits are read from i64, while real and 32-bit values
    // go through Real. The following step narrows to single precision, so the index is exact only
    // up to 16777216.
    const double value = kind == VALUE_PTR || kind == VALUE_INT64 ? double(args[i].i64) : Real(args, i);
    *index = Convert_RoundToInt32(double(float(value)));
    return true;
}
// Uses the answer of Background_Get itself as the test for a missing background, without asking
// Background_Exists as F_TileAdd does.
CBackground* TextureBackground(Args args) {
    CBackground* background = Background_Get(Rounded(args, 0));
    if (!background) Error("Trying to get texture from non-existing background.");
    return background;
}
BUILTIN(F_BackgroundGetTexture) {
    UNUSED_ARGS;
    if (CBackground* b = TextureBackground(args)) SetPointer(result, b->GetTexture());
}
BUILTIN(F_BackgroundGetUVs) {
    UNUSED_ARGS;
    if (CBackground* b = TextureBackground(args)) SetUVs(result, b->GetTexture());
}
// When the argument is of the wrong kind, TextureIndex has already stored -1, so this answers
// three ways: 1, 0, or -1 with an error. The width and height getters follow the same pattern.
BUILTIN(F_TextureExists) {
    UNUSED_ARGS;
    int index;
    if (TextureIndex(result, args, 0, &index)) SetReal(result, GR_Texture_Exists(index) ? 1.0 : 0.0);
}
BUILTIN(F_TextureGetWidth) {
    UNUSED_ARGS;
    int index;
    if (TextureIndex(result, args, 0, &index)) SetReal(result, GR_Texture_GetWidth(index));
}
BUILTIN(F_TextureGetHeight) {
    UNUSED_ARGS;
    int index;
    if (TextureIndex(result, args, 0, &index)) SetReal(result, GR_Texture_GetHeight(index));
}
BUILTIN(F_TextureSetInterpolation) { UNUSED_ARGS; GR_Texture_SetInterpolation(FlagSingle(args, 0)); }
BUILTIN(F_TextureSetInterpolationExt) {
    UNUSED_ARGS;
    GR_Texture_SetInterpolationExt(RoundedSingle(args, 0), FlagSingle(args, 1));
}
BUILTIN(F_TextureSetBlending) { UNUSED_ARGS; GR_Texture_SetBlending(FlagSingle(args, 0)); }
BUILTIN(F_TextureSetRepeat) { UNUSED_ARGS; GR_Texture_SetRepeat(FlagSingle(args, 0)); }
BUILTIN(F_TextureSetRepeatExt) { UNUSED_ARGS; GR_Texture_SetRepeatExt(RoundedSingle(args, 0), FlagSingle(args, 1)); }
// Nothing is written to result when the index was good; -1 appears there only for an argument of
// the wrong kind.
BUILTIN(F_TexturePreload) {
    UNUSED_ARGS;
    int index;
    if (TextureIndex(result, args, 0, &index)) GR_Texture_Preload(index);
}
BUILTIN(F_TextureSetPriority) {
    UNUSED_ARGS;
    int index;
    if (TextureIndex(result, args, 0, &index)) GR_Texture_SetPriority(index, RoundedSingle(args, 1));
}

// ---------------------------------------------------------------------------
// Sprite drawing

// The frame argument floored in single precision; below 0 the caller's frame.
int DrawFrame(CObjectInstance* self, Args args) {
    // Rounding down sends small negative numbers to -1, so -0.5 already means the caller's own
    // frame, while 1.9 is frame 1. No upper limit is applied here; the frame goes on to the sprite
    // code as it is.
    const int frame = int(std::floor(Single(args, 1)));
    if (frame >= 0) return frame;
    return self ? int(std::floor(self->image_index)) : 0;
}
// Cuts the fraction off the index, so 3.9 draws sprite 3, while the texture built-ins round the
// same number to 4.
CSprite* DrawnSprite(Args args) {
    CSprite* sprite = Sprite_Get(Truncated(args, 0));  // null for an index out of range or an empty slot
    if (!sprite) Error("Trying to draw non-existing sprite.");
    return sprite;
}
// The part, general and position forms draw bitmap frames only.
bool BitmapOnly(const CSprite* sprite, const char* vectorMessage, const char* skeletonMessage) {
    // Reports the message that fits the kind and falls through to false; true is returned from the
    // last branch alone. Callers test the sprite for null first, in the same condition, since kind
    // is read here without a check.
    if (sprite->kind == SPRITE_VECTOR) Error(vectorMessage);
    else if (sprite->kind == SPRITE_SKELETON) Error(skeletonMessage);
    else return true;
    return false;
}
// Tiling covers the current room; without a room nothing is tiled.
bool RoomArea(float* width, float* height) {
    // On false, width and height stay unset. Callers therefore keep this call last in their
    // condition and read the two sizes only inside it.
    if (!CurrentRoom) return false;
    *width = float(CurrentRoom->width);
    *height = float(CurrentRoom->height);
    return true;
}

// Shares its body with the direct entry, so a script call and compiled code get the same
// missing-sprite check and the same handling of DrawingInstance.
BUILTIN(F_DrawSelf) { UNUSED_ARGS; F_DrawSelf_Direct(self); }
BUILTIN(F_DrawSprite) {
    UNUSED_ARGS;
    const int frame = DrawFrame(self, args);
    if (CSprite* s = DrawnSprite(args)) SpriteDrawSimple(s, frame, Single(args, 2), Single(args, 3));
}
// Takes scale, angle, colour and alpha from the arguments, where draw_sprite passes just the
// position. The colour keeps its bits as read, without a mask.
BUILTIN(F_DrawSpriteExt) {
    UNUSED_ARGS;
    const int frame = DrawFrame(self, args);
    if (CSprite* s = DrawnSprite(args))
        SpriteDraw(s, frame, Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5), Single(args, 6),
                   Colour(args, 7), Single(args, 8));
}
BUILTIN(F_DrawSpritePos) {
    UNUSED_ARGS;
    CSprite* s = DrawnSprite(args);
    if (!s || !BitmapOnly(s, "draw_sprite_pos: not supported for vector sprites",
                          "draw_sprite_pos: not supported for skeleton based sprites"))
        return;
    // The frame is truncated and passed on directly. It does not go through DrawFrame, so a
    // negative number is not replaced by the caller's image_index. Arguments 2 to 9 are the four
    // corner points in x, y pairs, and 10 is the alpha.
    s->DrawPos(Truncated(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5), Single(args, 6),
               Single(args, 7), Single(args, 8), Single(args, 9), 0xFFFFFFFFu, Single(args, 10));
}
BUILTIN(F_DrawSpritePart) {
    UNUSED_ARGS;
    const int frame = DrawFrame(self, args);
    CSprite* s = DrawnSprite(args);
    if (!s || !BitmapOnly(s, "draw_sprite_part: not supported for vector sprites",
                          "draw_sprite_part: not supported for skeleton based sprites"))
        return;
    // The short form fills in what a script did not give: scale 1 by 1, white as the blend colour,
    // and the current draw alpha. The ext form below takes those from arguments 8 to 11. The
    // current draw colour is not used by either.
    s->DrawPart(frame, Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5), Single(args, 6),
                Single(args, 7), 1, 1, 0xFFFFFF, GR_Draw_GetAlpha());
}
BUILTIN(F_DrawSpritePartExt) {
    UNUSED_ARGS;
    const int frame = DrawFrame(self, args);
    CSprite* s = DrawnSprite(args);
    if (!s || !BitmapOnly(s, "draw_sprite_part_ext: not supported for vector sprites",
                          "draw_sprite_part_ext: not supported for skeleton based sprites"))
        return;
    s->DrawPart(frame, Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5), Single(args, 6),
                Single(args, 7), Single(args, 8), Single(args, 9), Colour(args, 10), Single(args, 11));
}
BUILTIN(F_DrawSpriteGeneral) {
    UNUSED_ARGS;
    const int frame = DrawFrame(self, args);
    CSprite* s = DrawnSprite(args);
    if (!s || !BitmapOnly(s, "draw_sprite_general: not supported for vector sprites",
                          "draw_sprite_general: not supported for skeleton based sprites"))
        return;
    // Arguments 11 to 14 are four separate colours and 15 is one alpha for the whole piece, which
    // is why this form takes 16 arguments.
    s->DrawGeneral(frame, Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5), Single(args, 6),
                   Single(args, 7), Single(args, 8), Single(args, 9), Single(args, 10), Colour(args, 11),
                   Colour(args, 12), Colour(args, 13), Colour(args, 14), Single(args, 15));
}
// No BitmapOnly test here: the stretched and tiled forms hand vector and skeleton sprites on to
// the sprite's own methods as well.
BUILTIN(F_DrawSpriteStretched) {
    UNUSED_ARGS;
    const int frame = DrawFrame(self, args);
    if (CSprite* s = DrawnSprite(args))
        s->DrawStretched(frame, Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5), 0xFFFFFF,
                         GR_Draw_GetAlpha());
}
BUILTIN(F_DrawSpriteStretchedExt) {
    UNUSED_ARGS;
    const int frame = DrawFrame(self, args);
    if (CSprite* s = DrawnSprite(args))
        s->DrawStretched(frame, Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5), Colour(args, 6),
                         Single(args, 7));
}
BUILTIN(F_DrawSpriteTiled) {
    UNUSED_ARGS;
    const int frame = DrawFrame(self, args);
    CSprite* s = DrawnSprite(args);
    float w, h;
    // The sprite is tested first, so a missing one is reported even when there is no room; a
    // missing room by itself stops the drawing silently. Both directions are repeated over the
    // area from 0, 0 to the room's width and height.
    if (s && RoomArea(&w, &h))
        s->DrawTiled(frame, Single(args, 2), Single(args, 3), 1, 1, true, true, 0, 0, w, h, 0xFFFFFF,
                     GR_Draw_GetAlpha());
}
BUILTIN(F_DrawSpriteTiledExt) {
    UNUSED_ARGS;
    const int frame = DrawFrame(self, args);
    CSprite* s = DrawnSprite(args);
    float w, h;
    if (s && RoomArea(&w, &h))
        s->DrawTiled(frame, Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5), true, true, 0, 0, w,
                     h, Colour(args, 6), Single(args, 7));
}
// ---------------------------------------------------------------------------
// Background drawing

CBackground* DrawnBackground(Args args) {
    // Background indices are rounded, so 2.6 means background 3, whereas DrawnSprite would cut it
    // to 2.
    CBackground* background = Background_Get(Rounded(args, 0));
    if (!background) Error("Trying to draw non-existing background.");
    return background;
}
BUILTIN(F_DrawBackground) {
    UNUSED_ARGS;
    if (CBackground* b = DrawnBackground(args)) b->Draw(Single(args, 1), Single(args, 2));
}
BUILTIN(F_DrawBackgroundExt) {
    UNUSED_ARGS;
    if (CBackground* b = DrawnBackground(args))
        b->DrawExt(Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5), Colour(args, 6),
                   Single(args, 7));
}
// Mirrors draw_sprite_part without the frame argument, so the positions are one lower: the source
// rectangle starts at argument 1. Backgrounds have no kinds to refuse here. Scale, white and draw
// alpha are filled in as for sprites.
BUILTIN(F_DrawBackgroundPart) {
    UNUSED_ARGS;
    if (CBackground* b = DrawnBackground(args))
        b->DrawPart(Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5),
                    Single(args, 6), 1, 1, 0xFFFFFF, GR_Draw_GetAlpha());
}
BUILTIN(F_DrawBackgroundPartExt) {
    UNUSED_ARGS;
    if (CBackground* b = DrawnBackground(args))
        b->DrawPart(Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5),
                    Single(args, 6), Single(args, 7), Single(args, 8), Colour(args, 9), Single(args, 10));
}
BUILTIN(F_DrawBackgroundGeneral) {
    UNUSED_ARGS;
    if (CBackground* b = DrawnBackground(args))
        b->DrawGeneral(Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5),
                       Single(args, 6), Single(args, 7), Single(args, 8), Single(args, 9), Colour(args, 10),
                       Colour(args, 11), Colour(args, 12), Colour(args, 13), Single(args, 14));
}
BUILTIN(F_DrawBackgroundStretched) {
    UNUSED_ARGS;
    if (CBackground* b = DrawnBackground(args))
        b->DrawStretched(Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), 0xFFFFFF,
                         GR_Draw_GetAlpha());
}
BUILTIN(F_DrawBackgroundStretchedExt) {
    UNUSED_ARGS;
    if (CBackground* b = DrawnBackground(args))
        b->DrawStretched(Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), Colour(args, 5),
                         Single(args, 6));
}
BUILTIN(F_DrawBackgroundTiled) {
    UNUSED_ARGS;
    CBackground* b = DrawnBackground(args);
    float w, h;
    // Follows the sprite version: no room means nothing is drawn, and the tiles cover the room,
    // not just the view.
    if (b && RoomArea(&w, &h))
        b->DrawTiled(Single(args, 1), Single(args, 2), 1, 1, true, true, 0, 0, w, h, 0xFFFFFF, GR_Draw_GetAlpha());
}
BUILTIN(F_DrawBackgroundTiledExt) {
    UNUSED_ARGS;
    CBackground* b = DrawnBackground(args);
    float w, h;
    if (b && RoomArea(&w, &h))
        b->DrawTiled(Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), true, true, 0, 0, w, h,
                     Colour(args, 5), Single(args, 6));
}

BUILTIN(F_ShaderEnableCornerId) {
    UNUSED_ARGS;
    // The answer is -1 whether or not the switch was changed, so a script cannot tell success from
    // this value. The else chain below makes sure args[0] is looked at only when exactly one
    // argument came in.
    SetReal(result, -1.0);
    if (argc != 1) Error("draw_enable_corner_id: Illegal argument count");
    else if (!IsReal(args, 0)) Error("draw_enable_corner_id: Illegal argument type");
    else GR_CornerIdEnabled = Real(args, 0) > 0.5;
}

// ---------------------------------------------------------------------------
// Surfaces

bool SurfaceFound(int id) {
    // Guards the surface built-ins that need a live surface. Surfaces can be missing at run time,
    // so a drawing call with such an id is reported and then skipped.
    if (Surface_Exists(id)) return true;
    Error("Trying to use non-existing surface.");
    return false;
}
BUILTIN(F_SurfaceCreate) {
    UNUSED_ARGS;
    const double w = Real(args, 0), h = Real(args, 1);
    // Written as a negated comparison so that NaN is refused along with 0 and negative sizes; w <=
    // 0 would let NaN through. A refusal leaves result as it was, so a new id is written only
    // after Surface_Create has run.
    if (!(w > 0) || !(h > 0)) {
        Error("Invalid surface dimensions");
        return;
    }
    SetReal(result, Surface_Create(Rounded(args, 0), Rounded(args, 1), -1));
}
BUILTIN(F_SurfaceResize) {
    UNUSED_ARGS;
    // Reports without returning; the loop below decides. Two arguments give this message and then
    // the one in the loop. Four real arguments give this message alone, and the resize still goes
    // ahead.
    if (argc != 3) Error("Invalid argument count");
    // An argument not passed counts as one that is not a real.
    for (int i = 0; i < 3; ++i) {
        // The position is compared with argc before the value is looked at, so a slot that was not
        // passed is never read.
        if (i >= argc || !IsReal(args, i)) {
            Error("Invalid arguments");
            return;
        }
    }
    const double w = Real(args, 1), h = Real(args, 2);
    // The negated comparisons refuse NaN, and neither side may exceed 8192. These tests look at
    // the full doubles; the sizes used further down have their fractions cut off.
    if (!(w >= 0) || !(h > 0) || w > 8192 || h > 8192) {
        Error("Invalid surface dimensions");
        return;
    }
    const int id = Truncated(args, 0);
    // The application surface is not resized on the spot. The new size and a flag are stored, and
    // the answer is 1 at once. This test stands before the existence check, so the request is
    // accepted without asking whether that surface exists at the moment.
    if (id == ApplicationSurface.id) {
        // The drawing pass resizes it before it next draws the room.
        ApplicationSurface.pendingResize = 1;
        ApplicationSurface.requestedWidth = Truncated(args, 1);
        ApplicationSurface.requestedHeight = Truncated(args, 2);
        SetReal(result, 1.0);
        return;
    }
    if (!Surface_Exists(id)) {
        Error("Surface does not exist");
        return;
    }
    // Writes 1 on success. When the resize fails, nothing is written and no message is given here.
    if (Surface_Resize(id, Truncated(args, 1), Truncated(args, 2))) SetReal(result, 1.0);
}
BUILTIN(F_SurfaceExists) { UNUSED_ARGS; SetReal(result, Surface_Exists(Rounded(args, 0)) ? 1.0 : 0.0); }
BUILTIN(F_SurfaceFree) { UNUSED_ARGS; Surface_Free(Rounded(args, 0), false); }
BUILTIN(F_SurfaceGetWidth) {
    UNUSED_ARGS;
    const int id = Rounded(args, 0);
    // A missing surface answers -1 without an error, so scripts can ask about an id freely. The
    // height and texture getters do the same, the latter with -1 as a pointer value.
    SetReal(result, Surface_Exists(id) ? Surface_GetWidth(id) : -1);
}
BUILTIN(F_SurfaceGetHeight) {
    UNUSED_ARGS;
    const int id = Rounded(args, 0);
    SetReal(result, Surface_Exists(id) ? Surface_GetHeight(id) : -1);
}
BUILTIN(F_SurfaceGetTexture) {
    UNUSED_ARGS;
    const int id = Rounded(args, 0);
    SetPointer(result, Surface_Exists(id) ? Surface_GetTexture(id) : -1);
}
BUILTIN(F_SurfaceSetTarget) { UNUSED_ARGS; SetReal(result, Surface_SetTarget(Rounded(args, 0)) ? 1.0 : 0.0); }
BUILTIN(F_SurfaceSetTargetExt) {
    UNUSED_ARGS;
    SetReal(result, Surface_SetTargetExt(Rounded(args, 0), Rounded(args, 1)) ? 1.0 : 0.0);
}
BUILTIN(F_SurfaceResetTarget) { UNUSED_ARGS; SetReal(result, Surface_ResetTarget() ? 1.0 : 0.0); }
BUILTIN(F_DrawSurface) {
    UNUSED_ARGS;
    const int id = Rounded(args, 0);
    // The position and the current state are left to Surface_Draw. The ext form adds scale, angle,
    // colour and alpha from arguments 3 to 7.
    if (SurfaceFound(id)) Surface_Draw(id, Single(args, 1), Single(args, 2));
}
BUILTIN(F_DrawSurfaceExt) {
    UNUSED_ARGS;
    const int id = Rounded(args, 0);
    if (SurfaceFound(id))
        Surface_DrawExt(id, Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5),
                        Colour(args, 6), Single(args, 7));
}
BUILTIN(F_DrawSurfacePart) {
    UNUSED_ARGS;
    const int id = Rounded(args, 0);
    if (SurfaceFound(id))
        Surface_DrawPart(id, Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5),
                         Single(args, 6), 1, 1, 0xFFFFFF, GR_Draw_GetAlpha());
}
BUILTIN(F_DrawSurfacePartExt) {
    UNUSED_ARGS;
    const int id = Rounded(args, 0);
    if (SurfaceFound(id))
        Surface_DrawPart(id, Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5),
                         Single(args, 6), Single(args, 7), Single(args, 8), Colour(args, 9), Single(args, 10));
}
BUILTIN(F_DrawSurfaceGeneral) {
    UNUSED_ARGS;
    const int id = Rounded(args, 0);
    if (SurfaceFound(id))
        Surface_DrawGeneral(id, Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), Single(args, 5),
                            Single(args, 6), Single(args, 7), Single(args, 8), Single(args, 9), Colour(args, 10),
                            Colour(args, 11), Colour(args, 12), Colour(args, 13), Single(args, 14));
}
BUILTIN(F_DrawSurfaceStretched) {
    UNUSED_ARGS;
    const int id = Rounded(args, 0);
    if (SurfaceFound(id))
        Surface_DrawStretched(id, Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), 0xFFFFFF,
                              GR_Draw_GetAlpha());
}
BUILTIN(F_DrawSurfaceStretchedExt) {
    UNUSED_ARGS;
    const int id = Rounded(args, 0);
    if (SurfaceFound(id))
        Surface_DrawStretched(id, Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), Colour(args, 5),
                              Single(args, 6));
}
BUILTIN(F_DrawSurfaceTiled) {
    UNUSED_ARGS;
    const int id = Rounded(args, 0);
    float w, h;
    if (SurfaceFound(id) && RoomArea(&w, &h))
        Surface_DrawTiled(id, Single(args, 1), Single(args, 2), 1, 1, true, true, 0, 0, w, h, 0xFFFFFF,
                          GR_Draw_GetAlpha());
}
BUILTIN(F_DrawSurfaceTiledExt) {
    UNUSED_ARGS;
    const int id = Rounded(args, 0);
    float w, h;
    if (SurfaceFound(id) && RoomArea(&w, &h))
        Surface_DrawTiled(id, Single(args, 1), Single(args, 2), Single(args, 3), Single(args, 4), true, true, 0, 0, w,
                          h, Colour(args, 5), Single(args, 6));
}
// Larger pictures are refused rather than half written.
constexpr int64_t SurfaceSaveLimit = int64_t(1) << 30;
// Checks run from cheap to costly: the surface, the file name, an empty rectangle, then the size
// limit. Pixels are read only after these, so a refused save allocates nothing. An empty rectangle
// is dropped without a message.
void SaveSurface(int id, const ScriptValue& file, int x, int y, int width, int height) {
    if (!SurfaceFound(id)) return;
    const char* name = ScriptValue_Kind(file) == VALUE_STRING ? file.str : nullptr;
    if (!name || !*name) {
        Error("Trying to save surface to empty image file name.");
        return;
    }
    if (width <= 0 || height <= 0) return;
    // The product is formed in 64 bits, four bytes for a pixel. A picture of 16384 by 16384 is
    // exactly 1073741824 bytes, the limit, and is still saved; one more row is refused. The
    // refusal goes to the trace console rather than through Error.
    if (int64_t(width) * int64_t(height) * 4 > SurfaceSaveLimit) {
        g_TraceConsole->Output("surface_save_part: %d x %d pixels is too large to save\n", width, height);
        return;
    }
    uint32_t* pixels = Surface_ReadPixelsRect(id, x, y, width, height);
    if (!pixels) return;
    auto* bytes = reinterpret_cast<uint8_t*>(pixels);
    // Red and blue are swapped as for a screen save, but Pixels_SetOpaque is left out, so the file
    // keeps the alpha of the surface.
    Pixels_SwapRedBlue(bytes, width, height);
    write_png_file(name, bytes, width, height);
    MemMgr_Free(pixels);
}
BUILTIN(F_SurfaceSave) {
    UNUSED_ARGS;
    const int id = Rounded(args, 0);
    // Both sizes are fetched before SaveSurface tests the id. For a missing surface it reports the
    // error and leaves without using them.
    SaveSurface(id, args[1], 0, 0, Surface_GetWidth(id), Surface_GetHeight(id));
}
BUILTIN(F_SurfaceSavePart) {
    UNUSED_ARGS;
    // The rectangle is passed on without clipping here, unlike in screen_save_part. Its four
    // numbers are narrowed to single precision before rounding.
    SaveSurface(Rounded(args, 0), args[1], RoundedSingle(args, 2), RoundedSingle(args, 3), RoundedSingle(args, 4),
                RoundedSingle(args, 5));
}
// Alpha on top, then blue, green, red in the low byte; unsigned.
bool SurfacePixel(ScriptValue* result, Args args, uint32_t* pixel) {
    // Returns false only for a missing surface, and the callers then leave result alone. A read
    // that fails on an existing surface still returns true, with the pixel at 0.
    const int id = Rounded(args, 0);
    if (!SurfaceFound(id)) return false;
    *pixel = 0;
    uint32_t* p = Surface_ReadPixelsRect(id, RoundedSingle(args, 1), RoundedSingle(args, 2), 1, 1);
    if (p) {
        // Green and alpha stay in place while red and blue change places: 0x80112233 becomes
        // 0x80332211. The block read for this one pixel is freed right after.
        const uint32_t c = p[0];
        *pixel = (c & 0xFF00FF00u) | (c & 0xFF) << 16 | ((c >> 16) & 0xFF);
        MemMgr_Free(p);
    }
    (void)result;
    return true;
}
BUILTIN(F_SurfaceGetPixel) {
    UNUSED_ARGS;
    uint32_t pixel;
    if (SurfacePixel(result, args, &pixel)) SetReal(result, pixel & 0xFFFFFFu);
}
BUILTIN(F_SurfaceGetPixelExt) {
    UNUSED_ARGS;
    uint32_t pixel;
    // Converted from unsigned, so an alpha of 128 or more does not turn the answer negative. The
    // plain form masks the alpha off instead.
    if (SurfacePixel(result, args, &pixel)) SetReal(result, double(pixel));
}
// Both ids are tested before a texture is looked up, and a missing destination is reported without
// testing the source. Each surface id becomes a texture value first and then a device texture.
// There is one size for both sides, so the copy does not scale.
void CopySurface(int dest, int x, int y, int source, int sx, int sy, int sw, int sh) {
    if (!SurfaceFound(dest) || !SurfaceFound(source)) return;
    Graphics::CopyTextureRect(GR_Texture_GetDeviceTexture(Surface_GetTexture(dest)), x, y,
                              GR_Texture_GetDeviceTexture(Surface_GetTexture(source)), sx, sy, sw, sh);
}
BUILTIN(F_SurfaceCopy) {
    UNUSED_ARGS;
    // Read once because the id is needed three times: for the copy itself and for the width and
    // height that make it cover the whole source.
    const int source = Rounded(args, 3);
    CopySurface(Rounded(args, 0), Rounded(args, 1), Rounded(args, 2), source, 0, 0, Surface_GetWidth(source),
                Surface_GetHeight(source));
}
BUILTIN(F_SurfaceCopyPart) {
    UNUSED_ARGS;
    CopySurface(Rounded(args, 0), Rounded(args, 1), Rounded(args, 2), Rounded(args, 3), Rounded(args, 4),
                Rounded(args, 5), Rounded(args, 6), Rounded(args, 7));
}

// ---------------------------------------------------------------------------
// Tiles of the room being played; with no room there are no tiles.

// The index of the tile with that id in the current room, or -1 after the report.
int TileIndex(double id) {
    // Having no room and having no such tile both give -1 and the same message. The id is the
    // number a tile carries, while the index is its place in the room's array; deleting or sorting
    // tiles can change the index, so it should be used at once.
    const int index = CurrentRoom ? CurrentRoom->FindTile(Convert_RoundToInt32(id)) : -1;
    if (index < 0) Error("Tile does not exist.");
    return index;
}
// Points into the room's tile array, which may move when a tile is added. Use the pointer within
// the same built-in and do not keep it.
SRoomTile* TileOf(double id) {
    const int index = TileIndex(id);
    return index < 0 ? nullptr : &CurrentRoom->tiles[index];
}
// Getters answer 0 for a tile that does not exist.
template <typename Field>
void GetTileField(ScriptValue* result, double id, Field field) {
    // The 0 is stored first and replaced only if the tile is found, so an unknown id leaves 0
    // together with the error from TileOf.
    SetReal(result, 0.0);
    if (const SRoomTile* t = TileOf(id)) SetReal(result, field(*t));
}
// Builds a whole built-in from a name, the way to read the id, and an expression on a tile called
// t. The id expression is placed inside the body, where args is in scope. The result is converted
// to double, so integer and float fields share this one form.
#define TILE_GETTER(name, id, expression)                                              \
    BUILTIN(name) {                                                                     \
        UNUSED_ARGS;                                                                    \
        GetTileField(result, id, [](const SRoomTile& t) { return double(expression); }); \
    }
// The position getters read the id in single precision first.
TILE_GETTER(F_TileGetX, Single(args, 0), t.x)
TILE_GETTER(F_TileGetY, Single(args, 0), t.y)
TILE_GETTER(F_TileGetLeft, Real(args, 0), t.left)
TILE_GETTER(F_TileGetTop, Real(args, 0), t.top)
TILE_GETTER(F_TileGetWidth, Real(args, 0), t.width)
TILE_GETTER(F_TileGetHeight, Real(args, 0), t.height)
TILE_GETTER(F_TileGetDepth, Real(args, 0), t.depth)
TILE_GETTER(F_TileGetVisible, Real(args, 0), t.visible ? 1 : 0)
TILE_GETTER(F_TileGetXScale, Real(args, 0), t.xscale)
TILE_GETTER(F_TileGetYScale, Real(args, 0), t.yscale)
TILE_GETTER(F_TileGetBlend, Real(args, 0), t.blend)
TILE_GETTER(F_TileGetAlpha, Real(args, 0), t.alpha)
TILE_GETTER(F_TileGetBackground, Real(args, 0), t.background)
#undef TILE_GETTER

BUILTIN(F_TileSetPosition) {
    UNUSED_ARGS;
    // The tile setters write straight into the tile in the room. An unknown id is reported by
    // TileOf and changes nothing, and result is left alone in either case.
    if (SRoomTile* t = TileOf(Real(args, 0))) {
        t->x = Single(args, 1);
        t->y = Single(args, 2);
    }
}
BUILTIN(F_TileSetVisible) {
    UNUSED_ARGS;
    // Stored as 1 or 0, so tile_get_visible answers one of those two whatever number was passed.
    if (SRoomTile* t = TileOf(Real(args, 0))) t->visible = FlagSingle(args, 1) ? 1 : 0;
}
BUILTIN(F_TileSetBackground) {
    UNUSED_ARGS;
    // The index is stored without asking whether such a background exists; tile_add does ask.
    if (SRoomTile* t = TileOf(Real(args, 0))) t->background = RoundedSingle(args, 1);
}
BUILTIN(F_TileSetRegion) {
    UNUSED_ARGS;
    if (SRoomTile* t = TileOf(Real(args, 0))) {
        t->left = RoundedSingle(args, 1);
        t->top = RoundedSingle(args, 2);
        t->width = RoundedSingle(args, 3);
        t->height = RoundedSingle(args, 4);
    }
}
// The drawing order follows when the room next sorts its tiles.
BUILTIN(F_TileSetDepth) {
    UNUSED_ARGS;
    if (SRoomTile* t = TileOf(Real(args, 0))) t->depth = Single(args, 1);
}
BUILTIN(F_TileSetScale) {
    UNUSED_ARGS;
    if (SRoomTile* t = TileOf(Real(args, 0))) {
        t->xscale = Single(args, 1);
        t->yscale = Single(args, 2);
    }
}
BUILTIN(F_TileSetBlend) {
    UNUSED_ARGS;
    // The colour is kept with all its bits, so tile_get_blend gives back more than 24 bits if they
    // were passed.
    if (SRoomTile* t = TileOf(Real(args, 0))) t->blend = Colour(args, 1);
}
BUILTIN(F_TileSetAlpha) {
    UNUSED_ARGS;
    if (SRoomTile* t = TileOf(Real(args, 0))) t->alpha = Single(args, 1);
}

BUILTIN(F_TileAdd) {
    UNUSED_ARGS;
    // Stays the answer when the background is missing, which is reported, and when there is no
    // room, which is not.
    SetReal(result, -1.0);
    const int background = Rounded(args, 0);
    if (!Background_Exists(background)) {
        Error("Background does not exist.");
        return;
    }
    if (!CurrentRoom) return;
    // The braces set every field to zero first, so fields not assigned below have a known value.
    // The arguments come as background, the source rectangle in 1 to 4, position in 5 and 6, and
    // depth in 7; scale, blend, alpha and visibility start at neutral values.
    SRoomTile tile{};
    tile.x = Single(args, 5);
    tile.y = Single(args, 6);
    tile.background = background;
    tile.left = Rounded(args, 1);
    tile.top = Rounded(args, 2);
    tile.width = Rounded(args, 3);
    tile.height = Rounded(args, 4);
    tile.depth = Single(args, 7);
    tile.xscale = tile.yscale = 1.0f;
    tile.blend = 0xFFFFFF;
    tile.alpha = 1.0f;
    tile.visible = 1;
    const int32_t index = CurrentRoom->AddTile(tile);  // the array may move
    // The id is read from the stored tile, not from the local copy, whose id was never filled in
    // here. The array is reached again through CurrentRoom, since adding may have moved it.
    SetReal(result, CurrentRoom->tiles[index].id);
}
BUILTIN(F_TileFind) {
    UNUSED_ARGS;
    // The last argument is a flag handed on to the search. Finding nothing is an ordinary answer
    // of -1 without an error, and so is having no room.
    const int index = CurrentRoom ? CurrentRoom->FindTileAt(Rounded(args, 0), Rounded(args, 1), Flag(args, 2)) : -1;
    SetReal(result, index < 0 ? -1.0 : double(CurrentRoom->tiles[index].id));
}
BUILTIN(F_TileExists) {
    UNUSED_ARGS;
    // Looks the id up directly instead of through TileIndex, which would report an error for an id
    // that is merely being asked about.
    SetReal(result, CurrentRoom && CurrentRoom->FindTile(Rounded(args, 0)) >= 0 ? 1.0 : 0.0);
}
BUILTIN(F_TileDelete) {
    UNUSED_ARGS;
    const int index = TileIndex(Real(args, 0));
    // The index comes straight from the lookup, so it is still valid here. After the deletion,
    // indices and tile pointers taken earlier should not be used.
    if (index >= 0) CurrentRoom->DeleteTile(index);
}
BUILTIN(F_TileDeleteAt) {
    UNUSED_ARGS;
    if (CurrentRoom) CurrentRoom->DeleteTilesAt(Rounded(args, 0), Rounded(args, 1), Flag(args, 2));
}
BUILTIN(F_TileGetCount) {
    UNUSED_ARGS;
    SetReal(result, CurrentRoom ? CurrentRoom->tileCount : 0);
}
BUILTIN(F_TileGetId) {
    UNUSED_ARGS;
    if (argc != 1 || !IsReal(args, 0)) {
        Error("Incorrect argument type");
        return;
    }
    // The argument is known to be a real here, so its payload is read directly. Truncating to 64
    // bits keeps large numbers large: 4294967296 stays out of range instead of wrapping round to
    // tile 0.
    const int64_t index = Convert_TruncToInt64(args[0].real);
    const int32_t count = CurrentRoom ? CurrentRoom->tileCount : 0;
    SetReal(result, index >= 0 && index < count ? double(CurrentRoom->tiles[index].id) : -1.0);
}
// An array of one row holding the ids of the tiles keep accepts, in array order;
// the one element 0 when none does.
template <typename Keep>
void SetTileIds(ScriptValue* result, Keep keep) {
    // Callers must have made sure that there is a room with at least one tile. That also
    // guarantees the block one slot, which the lone 0 below needs when no tile is accepted.
    const CGameRoom* room = CurrentRoom;
    double* ids = static_cast<double*>(MemMgr_AllocRaw(sizeof(double) * size_t(room->tileCount)));
    int count = 0;
    for (int32_t i = 0; i < room->tileCount; ++i)
        if (keep(room->tiles[i])) ids[count++] = room->tiles[i].id;
    if (count == 0) ids[count++] = 0.0;
    // Copies the numbers into the result, so the work block can be freed straight after.
    ScriptValue_SetRealArray(result, count, ids);
    MemMgr_Free(ids);
}
BUILTIN(F_TileGetIds) {
    UNUSED_ARGS;
    // Comes before the argument check, so without a room or without tiles the call ends quietly
    // and writes nothing, even if the count is wrong.
    if (!CurrentRoom || CurrentRoom->tileCount == 0) return;
    if (argc != 0) {
        Error("Incorrect argument count");
        return;
    }
    SetTileIds(result, [](const SRoomTile&) { return true; });
}
BUILTIN(F_TileGetIdsAtDepth) {
    UNUSED_ARGS;
    if (!CurrentRoom || CurrentRoom->tileCount == 0) return;
    if (argc != 1 || !IsReal(args, 0)) {
        Error("Incorrect arguments");
        return;
    }
    // Narrowed to single precision as tile_set_depth and tile_add do, so a depth such as 0.1
    // matches a tile given the same number. The comparison is exact, with no tolerance.
    const float depth = Single(args, 0);
    SetTileIds(result, [depth](const SRoomTile& t) { return t.depth == depth; });
}

BUILTIN(F_TileLayerHide) {
    UNUSED_ARGS;
    // The layer functions address tiles by a depth in single precision, not by an id. Without a
    // room they do nothing and report nothing.
    if (CurrentRoom) CurrentRoom->HideTileLayer(Single(args, 0));
}
BUILTIN(F_TileLayerShow) {
    UNUSED_ARGS;
    if (CurrentRoom) CurrentRoom->ShowTileLayer(Single(args, 0));
}
BUILTIN(F_TileLayerDelete) {
    UNUSED_ARGS;
    if (CurrentRoom) CurrentRoom->DeleteTileLayer(Single(args, 0));
}
BUILTIN(F_TileLayerShift) {
    UNUSED_ARGS;
    if (CurrentRoom) CurrentRoom->ShiftTileLayer(Single(args, 0), Single(args, 1), Single(args, 2));
}
BUILTIN(F_TileLayerDeleteAt) {
    UNUSED_ARGS;
    if (CurrentRoom) CurrentRoom->DeleteTileLayerAt(Single(args, 0), Single(args, 1), Single(args, 2));
}
BUILTIN(F_TileLayerFind) {
    UNUSED_ARGS;
    const int index = CurrentRoom ? CurrentRoom->FindTileInLayer(Single(args, 0), Single(args, 1), Single(args, 2)) : -1;
    // The search answers an index, which is turned into the tile's id here; -1 says that nothing
    // was found or that there is no room.
    SetReal(result, index < 0 ? -1.0 : double(CurrentRoom->tiles[index].id));
}
BUILTIN(F_TileLayerDepth) {
    UNUSED_ARGS;
    if (CurrentRoom) CurrentRoom->SetTileLayerDepth(Single(args, 0), Single(args, 1));
}

// ---------------------------------------------------------------------------
// Skeletons: the calling instance's skeleton animation, and skeleton sprites
// drawn without an instance.

CSkeletonInstance* SelfSkeleton(CObjectInstance* self) { return self ? self->GetSkeletonAnimation() : nullptr; }
bool IsString(Args a, int i) { return ScriptValue_Kind(a[i]) == VALUE_STRING; }
// A string argument's text ("" for a string without storage); null otherwise.
const char* Text(Args a, int i) { return IsString(a, i) ? (a[i].str ? a[i].str : "") : nullptr; }

// The count and type checks of the setters that take one name.
bool OneName(int argc, Args args, const char* countMessage, const char* typeMessage) {
    // The count is tested before the kind, so args[0] is not looked at when no argument was
    // passed. One message at most is given.
    if (argc != 1) Error(countMessage);
    else if (!IsString(args, 0)) Error(typeMessage);
    else return true;
    return false;
}

BUILTIN(F_SkeletonAnimationSet) {
    // Most skeleton setters start this way: -1 is stored first and replaced near the end, so each
    // early return answers -1. Since this releases result before the arguments are read, result
    // must be a slot apart from args.
    SetReal(result, -1);
    if (!OneName(argc, args, "skeleton_animation_set: Illegal argument count",
                 "skeleton_animation_set: Illegal argument type"))
        return;
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    s->SetAnimation(Text(args, 0));
    // Starts the new animation from its first frame. self is known to be there, because
    // SelfSkeleton gives null for a missing instance. An instance without a skeleton has already
    // left with -1 and no message.
    self->image_index = 0;
    SetReal(result, 1);
}

BUILTIN(F_SkeletonAnimationGet) {
    // Serves two rows: skeleton_animation_get passes no argument and gets number 0, while
    // skeleton_animation_get_ext passes the number itself. Without a skeleton the answer is an
    // empty string.
    CSkeletonInstance* s = SelfSkeleton(self);
    SetString(result, s ? s->GetAnimationName(argc >= 1 ? Rounded(args, 0) : 0) : "");
}

BUILTIN(F_SkeletonAnimationMix) {
    SetReal(result, -1);
    if (argc != 3) {
        Error("skeleton_animation_mix: Illegal argument count");
        return;
    }
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // Only the count was checked above, so a name that is not a string arrives here as null, which
    // is what Text gives for other kinds.
    s->SetAnimationMix(Text(args, 0), Text(args, 1), Single(args, 2));
    SetReal(result, 1);
}

BUILTIN(F_SkeletonAnimationSetExt) {
    SetReal(result, -1);
    if (argc != 2) {
        Error("skeleton_animation_set_ext: Illegal argument count");
        return;
    }
    if (!IsString(args, 0) || !IsReal(args, 1)) {
        Error("skeleton_animation_set_ext: Illegal argument type");
        return;
    }
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // Unlike skeleton_animation_set, this leaves the instance's image_index as it is.
    s->SetAnimationExt(Text(args, 0), Rounded(args, 1));
    SetReal(result, 1);
}

BUILTIN(F_SkeletonAnimationGetDuration) {
    CSkeletonInstance* s = SelfSkeleton(self);
    // The duration is 0 when there is no skeleton or when no name was passed; argc is tested
    // before the name is read.
    SetReal(result, s && argc >= 1 ? s->GetAnimationDuration(Text(args, 0)) : 0.0);
}

BUILTIN(F_SkeletonSkinSet) {
    SetReal(result, -1);
    if (!OneName(argc, args, "skeleton_skin_set: Illegal argument count", "skeleton_skin_set: Illegal argument type"))
        return;
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    s->SetSkin(Text(args, 0));
    SetReal(result, 1);
}

BUILTIN(F_SkeletonSkinGet) {
    UNUSED_ARGS;
    CSkeletonInstance* s = SelfSkeleton(self);
    SetString(result, s ? s->GetSkinName() : "");
}

BUILTIN(F_SkeletonAttachmentSet) {
    SetReal(result, -1);
    if (argc != 2) {
        Error("skeleton_attachment_set: Illegal argument count");
        return;
    }
    if (!IsString(args, 0)) {
        Error("skeleton_attachment_set: Illegal argument type");
        return;
    }
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // A number names a sprite, whose name is the attachment's; no such sprite clears the slot.
    const char* attachment;
    // Null is what tells SetAttachment to clear the slot. Besides a number that names no sprite,
    // an argument that is neither a real nor a string ends up as null too.
    if (IsReal(args, 1)) {
        const int sprite = Rounded(args, 1);
        attachment = Sprite_Exists(sprite) ? Sprite_Get(sprite)->name : nullptr;
    } else {
        attachment = Text(args, 1);
    }
    s->SetAttachment(Text(args, 0), attachment);
    SetReal(result, 1);
}

BUILTIN(F_SkeletonAttachmentGet) {
    CSkeletonInstance* s = SelfSkeleton(self);
    // Registered for two arguments; a call with none reads none.
    SetString(result, s && argc >= 1 ? s->GetAttachmentName(Text(args, 0)) : "");
}

BUILTIN(F_SkeletonAttachmentCreate) {
    SetReal(result, -1);
    if (argc != 8) {
        Error("skeleton_attachment_create: Illegal argument count");
        return;
    }
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const int sprite = Rounded(args, 1), image = Rounded(args, 2);
    // A missing sprite or a negative image skips the creation but does not change the answer: 1
    // here says that the count was right and the instance has a skeleton.
    if (Sprite_Exists(sprite) && image >= 0)
        s->CreateAttachment(Text(args, 0), Sprite_Get(sprite), image, Single(args, 3), Single(args, 4),
                            Single(args, 5), Single(args, 6), Single(args, 7));
    SetReal(result, 1);
}

BUILTIN(F_SkeletonCollisionDrawSet) {
    SetReal(result, -1);
    if (argc != 1) {
        Error("skeleton_collision_draw_set: Illegal argument count");
        return;
    }
    if (!IsReal(args, 0)) {
        Error("skeleton_collision_draw_set: Illegal argument type");
        return;
    }
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    s->drawCollision = FlagStrict(args, 0);
    SetReal(result, 1);
}

// The four bone built-ins: (bone name, map id), 1 or 0 as the operation answers.
template <bool (*Operation)(CSkeletonInstance*, const char*, int)>
void BoneBuiltin(ScriptValue* result, CObjectInstance* self, int argc, Args args, const char* countMessage) {
    // Three answers are possible: -1 when the count was wrong or there is no skeleton, otherwise 1
    // or 0 from the operation itself. The operation is a template parameter, so the four built-ins
    // differ just in that and in their message.
    SetReal(result, -1);
    if (argc != 2) {
        Error(countMessage);
        return;
    }
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    SetReal(result, Operation(s, Text(args, 0), Rounded(args, 1)) ? 1 : 0);
}
// These four are plain functions around the member calls, because the template above takes an
// ordinary function pointer, which a member function does not fit.
bool GetBoneData(CSkeletonInstance* s, const char* bone, int map) { return s->GetBoneData(bone, map); }
bool SetBoneData(CSkeletonInstance* s, const char* bone, int map) { return s->SetBoneData(bone, map); }
bool GetBoneState(CSkeletonInstance* s, const char* bone, int map) { return s->GetBoneState(bone, map); }
bool SetBoneState(CSkeletonInstance* s, const char* bone, int map) { return s->SetBoneState(bone, map); }

BUILTIN(F_SkeletonBoneDataGet) {
    BoneBuiltin<GetBoneData>(result, self, argc, args, "skeleton_bone_data_get: Illegal argument count");
}
BUILTIN(F_SkeletonBoneDataSet) {
    BoneBuiltin<SetBoneData>(result, self, argc, args, "skeleton_bone_data_set: Illegal argument count");
}
BUILTIN(F_SkeletonBoneStateGet) {
    BoneBuiltin<GetBoneState>(result, self, argc, args, "skeleton_bone_state_get: Illegal argument count");
}
BUILTIN(F_SkeletonBoneStateSet) {
    BoneBuiltin<SetBoneState>(result, self, argc, args, "skeleton_bone_state_set: Illegal argument count");
}

// The skeleton sprite of a draw built-in's first argument, or null.
CSkeletonSprite* SkeletonSpriteArg(Args args) {
    // A missing sprite and a sprite of another kind both give null without a message, and the
    // drawing built-ins that use this then draw nothing.
    const int index = Rounded(args, 0);
    CSprite* sprite = Sprite_Exists(index) ? Sprite_Get(index) : nullptr;
    return sprite && sprite->kind == SPRITE_SKELETON ? sprite->skeleton : nullptr;
}

BUILTIN(F_DrawSkeleton) {
    (void)self;
    // The answer stays -1 after drawing as well, so it says nothing about success. The same holds
    // for the two built-ins that follow.
    SetReal(result, -1);
    if (argc != 11) {
        Error("draw_skeleton: Illegal argument count");
        return;
    }
    if (CSkeletonSprite* s = SkeletonSpriteArg(args))
        s->DrawAnimation(Text(args, 1), Text(args, 2), Truncated(args, 3), Single(args, 4), Single(args, 5),
                         Single(args, 6), Single(args, 7), Single(args, 8), uint32_t(Truncated(args, 9)),
                         Single(args, 10));
}

BUILTIN(F_DrawSkeletonTime) {
    (void)self;
    // Takes the same 11 arguments as draw_skeleton, except that argument 3 is a time kept with its
    // fraction instead of a frame number cut to an integer.
    SetReal(result, -1);
    if (argc != 11) {
        Error("draw_skeleton_time: Illegal argument count");
        return;
    }
    if (CSkeletonSprite* s = SkeletonSpriteArg(args))
        s->DrawAnimationAtTime(Text(args, 1), Text(args, 2), Single(args, 3), Single(args, 4), Single(args, 5),
                               Single(args, 6), Single(args, 7), Single(args, 8), uint32_t(Truncated(args, 9)),
                               Single(args, 10));
}

BUILTIN(F_DrawSkeletonCollision) {
    (void)self;
    SetReal(result, -1);
    if (argc != 9) {
        Error("draw_skeleton_collision: Illegal argument count");
        return;
    }
    // The colour argument is not used: the lines take the draw colour.
    if (CSkeletonSprite* s = SkeletonSpriteArg(args))
        s->DrawCollision(Text(args, 1), Truncated(args, 2), Single(args, 3), Single(args, 4), Single(args, 5),
                         Single(args, 6), Single(args, 7));
}

#undef UNUSED_ARGS
#undef BUILTIN

// Real forms of the drawing state's setters, which the game's Draw events call
// around nearly every sprite they draw: each reads its reals as the row's
// function reads a real argument and leaves nothing in the result.
double SetColourForm(CObjectInstance*, CObjectInstance*, int, const double* a) {
    // Reads the colour as the helper Colour does, rounding the full double and taking the bits as
    // unsigned. If the reading in F_DrawSetColour changes, this has to change with it.
    GR_Draw_SetColour(uint32_t(Convert_RoundToInt32(a[0])));
    return 0.0;
}
double SetAlphaForm(CObjectInstance*, CObjectInstance*, int, const double* a) {
    GR_Draw_SetAlpha(static_cast<float>(a[0]));
    return 0.0;
}
double SetBlendModeForm(CObjectInstance*, CObjectInstance*, int, const double* a) {
    // Must give the same mode as RoundedSingle in F_DrawSetBlendMode, since both forms are
    // registered for one and the same script function.
    GR_Draw_SetBlendMode(BuiltinValue_NearestOfFloat(a[0]));
    return 0.0;
}
double SetBlendModeExtForm(CObjectInstance*, CObjectInstance*, int, const double* a) {
    GR_Draw_SetBlendModeExt(BuiltinValue_NearestOfFloat(a[0]), BuiltinValue_NearestOfFloat(a[1]));
    return 0.0;
}
// Pairs a built-in with its form for plain doubles. The function pointer serves as the key, so the
// pair is found without comparing names.
struct GraphicRealForm {
    BuiltinFunctionProc function;
    RealBuiltinProc real;
};
// A new real form takes effect only once it is listed here. Built-ins that are not listed are
// registered with a null form.
const GraphicRealForm GraphicRealForms[] = {
    {F_DrawSetColour, SetColourForm},
    {F_DrawSetAlpha, SetAlphaForm},
    {F_DrawSetBlendMode, SetBlendModeForm},
    {F_DrawSetBlendModeExt, SetBlendModeExtForm},
};
// Searches by function address, so aliases such as draw_set_color and draw_set_colour get the same
// form from one entry. The plain search is run while registering, with at most four comparisons
// for a row.
RealBuiltinProc GraphicRealFormFor(BuiltinFunctionProc function) {
    for (const GraphicRealForm& form : GraphicRealForms)
        if (form.function == function) return form.real;
    return nullptr;
}

// The registration order fixes every built-in's index. Aliases name one function.
#define BUILT(name, count, function) {name, count, function}

}  // namespace

// ---------------------------------------------------------------------------
// Direct entries of compiled game code

void F_DrawSetColour_Direct(int colour) { GR_Draw_SetColour(uint32_t(colour)); }
// Compiled code passes native types, so nothing is read from script values, rounded or checked
// here.
void F_DrawSetAlpha_Direct(float alpha) { GR_Draw_SetAlpha(alpha); }
// Agrees with the script form for ordinary channels: 255, 128, 0 gives 33023 in both. They part
// once the sum leaves 32 bits: a blue of 40000 gives 2621440000 in the script form, while here it
// wraps to -1673527296.
int F_MakeColourRGB_Direct(int red, int green, int blue) {
    // Wrapping arithmetic: no clamping, and no overflow trap for odd channels.
    return int((uint32_t(blue) * 256u + uint32_t(green)) * 256u + uint32_t(red));
}
void F_DrawSetBlendMode_Direct(int mode) { GR_Draw_SetBlendMode(mode); }

// Draws the instance with its own sprite, position, scale, angle, blend and alpha. An instance
// that is null or has no valid sprite is reported, so nothing below has to check again.
void F_DrawSelf_Direct(CObjectInstance* instance) {
    if (!instance || !Sprite_Exists(instance->sprite_index)) {
        Error("Trying to draw non-existing sprite.");
        // Cleared on this path too, so DrawingInstance is null after this function whichever way
        // it ends. An earlier value is not restored.
        DrawingInstance = nullptr;
        return;
    }
    DrawingInstance = instance;
    // image_index is rounded down to a whole frame, so 2.9 draws frame 2. The call has to stay
    // between the two assignments to DrawingInstance, or the drawing would run without its
    // instance being marked.
    SpriteDraw(Sprite_Get(instance->sprite_index), int(std::floor(instance->image_index)), instance->x, instance->y,
               instance->image_xscale, instance->image_yscale, instance->image_angle, instance->image_blend,
               instance->image_alpha);
    DrawingInstance = nullptr;
}

void F_DrawSpriteExt_Direct(CObjectInstance* instance, int sprite, int subimg, float x, float y, float xscale,
                            float yscale, float rot, uint32_t colour, float alpha) {
    // The instance is needed for this fallback alone and may be null, which gives frame 0. The
    // conversion cuts the fraction off, which equals rounding down as long as image_index is not
    // negative.
    if (subimg < 0) subimg = instance ? int(instance->image_index) : 0;
    // Compiled code passes sprites of the game data; anything else is ignored.
    if (CSprite* s = Sprite_Exists(sprite) ? Sprite_Get(sprite) : nullptr)
        SpriteDraw(s, subimg, x, y, xscale, yscale, rot, colour, alpha);
}

// A row holds the script name, the argument count given to the registry and the function. Since
// the order fixes the indices, a row put in the middle shifts those after it. The count does not
// limit what a function accepts; several test argc themselves. Spelling variants are separate rows
// that point at one function.
const GraphicFunctionRow GraphicFunctionTable[] = {
    // 1. Display
    BUILT("display_get_width", 0, F_DisplayGetWidth),
    BUILT("display_get_height", 0, F_DisplayGetHeight),
    BUILT("display_get_colordepth", 0, F_DisplayGetColourDepth),
    BUILT("display_get_frequency", 0, F_DisplayGetFrequency),
    BUILT("display_get_orientation", 0, F_DisplayGetOrientation),
    BUILT("display_set_size", 2, F_DisplaySetSize),
    BUILT("display_set_colordepth", 1, F_DisplaySetColourDepth),
    BUILT("display_set_frequency", 1, F_DisplaySetFrequency),
    BUILT("display_set_all", 4, F_DisplaySetAll),
    BUILT("display_test_all", 4, F_DisplayTestAll),
    BUILT("display_reset", 2, F_DisplayReset),
    BUILT("display_mouse_get_x", 0, F_DisplayMouseGetX),
    BUILT("display_mouse_get_y", 0, F_DisplayMouseGetY),
    BUILT("display_mouse_set", 2, F_DisplayMouseSet),
    // 2. The drawing pass
    BUILT("draw_enable_drawevent", 1, F_DrawEnableDrawEvent),
    // 3. Window, screen saves and pixel reads
    BUILT("window_set_visible", 1, F_WindowNoEffect),
    BUILT("window_set_showborder", 1, F_WindowNoEffect),
    BUILT("window_set_showicons", 1, F_WindowNoEffect),
    BUILT("window_set_stayontop", 1, F_WindowNoEffect),
    BUILT("window_set_sizeable", 1, F_WindowNoEffect),
    BUILT("window_get_visible", 0, F_WindowAnswerOne),
    BUILT("window_get_showborder", 0, F_WindowAnswerZero),
    BUILT("window_get_showicons", 0, F_WindowAnswerZero),
    BUILT("window_get_stayontop", 0, F_WindowAnswerZero),
    BUILT("window_get_sizeable", 0, F_WindowAnswerZero),
    BUILT("window_set_fullscreen", 1, F_WindowSetFullscreen),
    BUILT("window_get_fullscreen", 0, F_WindowGetFullscreen),
    BUILT("window_set_caption", 1, F_WindowSetCaption),
    BUILT("window_get_caption", 0, F_WindowGetCaption),
    BUILT("window_set_cursor", 1, F_WindowSetCursor),
    BUILT("window_get_cursor", 0, F_WindowGetCursor),
    BUILT("window_set_color", 1, F_WindowSetColour),
    BUILT("window_set_colour", 1, F_WindowSetColour),
    BUILT("window_get_color", 0, F_WindowGetColour),
    BUILT("window_get_colour", 0, F_WindowGetColour),
    BUILT("window_set_position", 2, F_WindowSetPosition),
    BUILT("window_set_size", 2, F_WindowSetSize),
    BUILT("window_set_rectangle", 4, F_WindowSetRectangle),
    BUILT("window_center", 0, F_WindowCenter),
    BUILT("window_default", 0, F_WindowNoEffect),
    BUILT("window_get_x", 0, F_WindowGetX),
    BUILT("window_get_y", 0, F_WindowGetY),
    BUILT("window_get_width", 0, F_WindowGetWidth),
    BUILT("window_get_height", 0, F_WindowGetHeight),
    BUILT("window_mouse_get_x", 0, F_WindowMouseGetX),
    BUILT("window_mouse_get_y", 0, F_WindowMouseGetY),
    BUILT("window_mouse_set", 2, F_WindowMouseSet),
    BUILT("window_view_mouse_get_x", 1, F_WindowViewMouseGetX),
    BUILT("window_view_mouse_get_y", 1, F_WindowViewMouseGetY),
    BUILT("window_view_mouse_set", 3, F_WindowNoEffect),
    BUILT("window_views_mouse_get_x", 0, F_WindowViewsMouseGetX),
    BUILT("window_views_mouse_get_y", 0, F_WindowViewsMouseGetY),
    BUILT("window_views_mouse_set", 2, F_WindowNoEffect),
    BUILT("screen_save", 1, F_ScreenSave),
    BUILT("screen_save_part", 5, F_ScreenSavePart),
    BUILT("draw_getpixel", 2, F_DrawGetPixel),
    BUILT("draw_getpixel_ext", 2, F_DrawGetPixelExt),
    // 4. Draw state and colours
    BUILT("draw_set_color", 1, F_DrawSetColour),
    BUILT("draw_set_colour", 1, F_DrawSetColour),
    BUILT("draw_set_alpha", 1, F_DrawSetAlpha),
    BUILT("draw_get_color", 0, F_DrawGetColour),
    BUILT("draw_get_colour", 0, F_DrawGetColour),
    BUILT("draw_get_alpha", 0, F_DrawGetAlpha),
    BUILT("make_color", 3, F_MakeColourRGB),
    BUILT("make_colour", 3, F_MakeColourRGB),
    BUILT("make_color_rgb", 3, F_MakeColourRGB),
    BUILT("make_colour_rgb", 3, F_MakeColourRGB),
    BUILT("make_color_hsv", 3, F_MakeColourHSV),
    BUILT("make_colour_hsv", 3, F_MakeColourHSV),
    BUILT("color_get_red", 1, F_ColourGetRed),
    BUILT("colour_get_red", 1, F_ColourGetRed),
    BUILT("color_get_green", 1, F_ColourGetGreen),
    BUILT("colour_get_green", 1, F_ColourGetGreen),
    BUILT("color_get_blue", 1, F_ColourGetBlue),
    BUILT("colour_get_blue", 1, F_ColourGetBlue),
    BUILT("color_get_hue", 1, F_ColourGetHue),
    BUILT("colour_get_hue", 1, F_ColourGetHue),
    BUILT("color_get_saturation", 1, F_ColourGetSaturation),
    BUILT("colour_get_saturation", 1, F_ColourGetSaturation),
    BUILT("color_get_value", 1, F_ColourGetValue),
    BUILT("colour_get_value", 1, F_ColourGetValue),
    BUILT("merge_color", 3, F_MergeColour),
    BUILT("merge_colour", 3, F_MergeColour),
    BUILT("draw_set_blend_mode", 1, F_DrawSetBlendMode),
    BUILT("draw_set_blend_mode_ext", 2, F_DrawSetBlendModeExt),
    BUILT("draw_set_color_write_enable", 4, F_DrawSetColourWriteEnable),
    BUILT("draw_set_colour_write_enable", 4, F_DrawSetColourWriteEnable),
    BUILT("draw_set_alpha_test", 1, F_DrawSetAlphaTest),
    BUILT("draw_get_alpha_test", 0, F_DrawGetAlphaTest),
    BUILT("draw_set_alpha_test_ref_value", 1, F_DrawSetAlphaTestRef),
    BUILT("draw_get_alpha_test_ref_value", 0, F_DrawGetAlphaTestRef),
    BUILT("draw_clear", 1, F_DrawClear),
    BUILT("draw_clear_alpha", 2, F_DrawClearAlpha),
    // 5. Primitives
    BUILT("draw_point", 2, F_DrawPoint),
    BUILT("draw_line", 4, F_DrawLine),
    BUILT("draw_line_width", 5, F_DrawLineWidth),
    BUILT("draw_rectangle", 5, F_DrawRectangle),
    BUILT("draw_roundrect", 5, F_DrawRoundRect),
    BUILT("draw_roundrect_ext", 7, F_DrawRoundRectExt),
    BUILT("draw_triangle", 7, F_DrawTriangle),
    BUILT("draw_circle", 4, F_DrawCircle),
    BUILT("draw_ellipse", 5, F_DrawEllipse),
    BUILT("draw_arrow", 5, F_DrawArrow),
    BUILT("draw_button", 5, F_DrawButton),
    BUILT("draw_healthbar", 11, F_DrawHealthbar),
    BUILT("draw_path", 4, F_DrawPath),
    BUILT("draw_point_color", 3, F_DrawPointColour),
    BUILT("draw_point_colour", 3, F_DrawPointColour),
    BUILT("draw_line_color", 6, F_DrawLineColour),
    BUILT("draw_line_colour", 6, F_DrawLineColour),
    BUILT("draw_line_width_color", 7, F_DrawLineWidthColour),
    BUILT("draw_line_width_colour", 7, F_DrawLineWidthColour),
    BUILT("draw_rectangle_color", 9, F_DrawRectangleColour),
    BUILT("draw_rectangle_colour", 9, F_DrawRectangleColour),
    BUILT("draw_roundrect_color", 7, F_DrawRoundRectColour),
    BUILT("draw_roundrect_colour", 7, F_DrawRoundRectColour),
    BUILT("draw_roundrect_color_ext", 9, F_DrawRoundRectColourExt),
    BUILT("draw_roundrect_colour_ext", 9, F_DrawRoundRectColourExt),
    BUILT("draw_triangle_color", 10, F_DrawTriangleColour),
    BUILT("draw_triangle_colour", 10, F_DrawTriangleColour),
    BUILT("draw_circle_color", 6, F_DrawCircleColour),
    BUILT("draw_circle_colour", 6, F_DrawCircleColour),
    BUILT("draw_ellipse_color", 7, F_DrawEllipseColour),
    BUILT("draw_ellipse_colour", 7, F_DrawEllipseColour),
    BUILT("draw_set_circle_precision", 1, F_DrawSetCirclePrecision),
    BUILT("draw_primitive_begin", 1, F_DrawPrimitiveBegin),
    BUILT("draw_primitive_begin_texture", 2, F_DrawPrimitiveBeginTexture),
    BUILT("draw_primitive_end", 0, F_DrawPrimitiveEnd),
    BUILT("draw_vertex", 2, F_DrawVertex),
    BUILT("draw_vertex_color", 4, F_DrawVertexColour),
    BUILT("draw_vertex_colour", 4, F_DrawVertexColour),
    BUILT("draw_vertex_texture", 4, F_DrawVertexTexture),
    BUILT("draw_vertex_texture_color", 6, F_DrawVertexTextureColour),
    BUILT("draw_vertex_texture_colour", 6, F_DrawVertexTextureColour),
    // 6. Textures (the uvs rows first, as the registry has them)
    BUILT("sprite_get_uvs", 2, F_SpriteGetUVs),
    BUILT("background_get_uvs", 2, F_BackgroundGetUVs),
    BUILT("font_get_uvs", 2, F_FontGetUVs),
    BUILT("sprite_get_texture", 2, F_SpriteGetTexture),
    BUILT("background_get_texture", 1, F_BackgroundGetTexture),
    BUILT("font_get_texture", 1, F_FontGetTexture),
    BUILT("texture_exists", 1, F_TextureExists),
    BUILT("texture_get_width", 1, F_TextureGetWidth),
    BUILT("texture_get_height", 1, F_TextureGetHeight),
    BUILT("texture_set_interpolation", 1, F_TextureSetInterpolation),
    BUILT("texture_set_interpolation_ext", 2, F_TextureSetInterpolationExt),
    BUILT("texture_set_blending", 1, F_TextureSetBlending),
    BUILT("texture_set_repeat", 1, F_TextureSetRepeat),
    BUILT("texture_set_repeat_ext", 2, F_TextureSetRepeatExt),
    BUILT("texture_preload", 1, F_TexturePreload),
    BUILT("texture_set_priority", 2, F_TextureSetPriority),
    // 7. Text
    BUILT("draw_set_font", 1, F_DrawSetFont),
    BUILT("draw_set_halign", 1, F_DrawSetHAlign),
    BUILT("draw_set_valign", 1, F_DrawSetVAlign),
    BUILT("string_width", 1, F_StringWidth),
    BUILT("string_height", 1, F_StringHeight),
    BUILT("string_width_ext", 3, F_StringWidthExt),
    BUILT("string_height_ext", 3, F_StringHeightExt),
    BUILT("draw_text", 3, F_DrawText),
    BUILT("draw_text_ext", 5, F_DrawTextExt),
    BUILT("draw_text_transformed", 6, F_DrawTextTransformed),
    BUILT("draw_text_ext_transformed", 8, F_DrawTextExtTransformed),
    BUILT("draw_text_color", 8, F_DrawTextColour),
    BUILT("draw_text_colour", 8, F_DrawTextColour),
    BUILT("draw_text_ext_color", 10, F_DrawTextExtColour),
    BUILT("draw_text_ext_colour", 10, F_DrawTextExtColour),
    BUILT("draw_text_transformed_color", 11, F_DrawTextTransformedColour),
    BUILT("draw_text_transformed_colour", 11, F_DrawTextTransformedColour),
    BUILT("draw_text_ext_transformed_color", 13, F_DrawTextExtTransformedColour),
    BUILT("draw_text_ext_transformed_colour", 13, F_DrawTextExtTransformedColour),
    // 8. Sprite and background drawing
    BUILT("draw_self", 0, F_DrawSelf),
    BUILT("draw_sprite", 4, F_DrawSprite),
    BUILT("draw_sprite_ext", 9, F_DrawSpriteExt),
    BUILT("draw_sprite_pos", 11, F_DrawSpritePos),
    BUILT("draw_sprite_part", 8, F_DrawSpritePart),
    BUILT("draw_sprite_part_ext", 12, F_DrawSpritePartExt),
    BUILT("draw_sprite_general", 16, F_DrawSpriteGeneral),
    BUILT("draw_sprite_stretched", 6, F_DrawSpriteStretched),
    BUILT("draw_sprite_stretched_ext", 8, F_DrawSpriteStretchedExt),
    BUILT("draw_sprite_tiled", 4, F_DrawSpriteTiled),
    BUILT("draw_sprite_tiled_ext", 8, F_DrawSpriteTiledExt),
    BUILT("draw_background", 3, F_DrawBackground),
    BUILT("draw_background_ext", 8, F_DrawBackgroundExt),
    BUILT("draw_background_part", 7, F_DrawBackgroundPart),
    BUILT("draw_background_part_ext", 11, F_DrawBackgroundPartExt),
    BUILT("draw_background_general", 15, F_DrawBackgroundGeneral),
    BUILT("draw_background_stretched", 5, F_DrawBackgroundStretched),
    BUILT("draw_background_stretched_ext", 7, F_DrawBackgroundStretchedExt),
    BUILT("draw_background_tiled", 3, F_DrawBackgroundTiled),
    BUILT("draw_background_tiled_ext", 7, F_DrawBackgroundTiledExt),
    BUILT("shader_enable_corner_id", 1, F_ShaderEnableCornerId),
    // 9. Tiles (tile_layer_find before tile_layer_depth), then surfaces
    BUILT("tile_get_x", 1, F_TileGetX),
    BUILT("tile_get_y", 1, F_TileGetY),
    BUILT("tile_get_left", 1, F_TileGetLeft),
    BUILT("tile_get_top", 1, F_TileGetTop),
    BUILT("tile_get_width", 1, F_TileGetWidth),
    BUILT("tile_get_height", 1, F_TileGetHeight),
    BUILT("tile_get_depth", 1, F_TileGetDepth),
    BUILT("tile_get_visible", 1, F_TileGetVisible),
    BUILT("tile_get_xscale", 1, F_TileGetXScale),
    BUILT("tile_get_yscale", 1, F_TileGetYScale),
    BUILT("tile_get_blend", 1, F_TileGetBlend),
    BUILT("tile_get_alpha", 1, F_TileGetAlpha),
    BUILT("tile_get_background", 1, F_TileGetBackground),
    BUILT("tile_set_position", 3, F_TileSetPosition),
    BUILT("tile_set_visible", 2, F_TileSetVisible),
    BUILT("tile_set_background", 2, F_TileSetBackground),
    BUILT("tile_set_region", 5, F_TileSetRegion),
    BUILT("tile_set_depth", 2, F_TileSetDepth),
    BUILT("tile_set_scale", 3, F_TileSetScale),
    BUILT("tile_set_blend", 2, F_TileSetBlend),
    BUILT("tile_set_alpha", 2, F_TileSetAlpha),
    BUILT("tile_add", 8, F_TileAdd),
    BUILT("tile_find", 3, F_TileFind),
    BUILT("tile_exists", 1, F_TileExists),
    BUILT("tile_delete", 1, F_TileDelete),
    BUILT("tile_delete_at", 3, F_TileDeleteAt),
    BUILT("tile_get_count", 0, F_TileGetCount),
    BUILT("tile_get_id", 1, F_TileGetId),
    BUILT("tile_get_ids", 0, F_TileGetIds),
    BUILT("tile_get_ids_at_depth", 1, F_TileGetIdsAtDepth),
    BUILT("tile_layer_hide", 1, F_TileLayerHide),
    BUILT("tile_layer_show", 1, F_TileLayerShow),
    BUILT("tile_layer_delete", 1, F_TileLayerDelete),
    BUILT("tile_layer_shift", 3, F_TileLayerShift),
    BUILT("tile_layer_delete_at", 3, F_TileLayerDeleteAt),
    BUILT("tile_layer_find", 3, F_TileLayerFind),
    BUILT("tile_layer_depth", 2, F_TileLayerDepth),
    BUILT("surface_create", 2, F_SurfaceCreate),
    BUILT("surface_resize", 3, F_SurfaceResize),
    BUILT("surface_exists", 1, F_SurfaceExists),
    BUILT("surface_free", 1, F_SurfaceFree),
    BUILT("surface_get_width", 1, F_SurfaceGetWidth),
    BUILT("surface_get_height", 1, F_SurfaceGetHeight),
    BUILT("surface_get_texture", 1, F_SurfaceGetTexture),
    BUILT("surface_set_target", 1, F_SurfaceSetTarget),
    BUILT("surface_set_target_ext", 2, F_SurfaceSetTargetExt),
    BUILT("surface_reset_target", 0, F_SurfaceResetTarget),
    BUILT("draw_surface", 3, F_DrawSurface),
    BUILT("draw_surface_ext", 8, F_DrawSurfaceExt),
    BUILT("draw_surface_part", 7, F_DrawSurfacePart),
    BUILT("draw_surface_part_ext", 11, F_DrawSurfacePartExt),
    BUILT("draw_surface_general", 15, F_DrawSurfaceGeneral),
    BUILT("draw_surface_stretched", 5, F_DrawSurfaceStretched),
    BUILT("draw_surface_stretched_ext", 7, F_DrawSurfaceStretchedExt),
    BUILT("draw_surface_tiled", 3, F_DrawSurfaceTiled),
    BUILT("draw_surface_tiled_ext", 7, F_DrawSurfaceTiledExt),
    BUILT("surface_save", 2, F_SurfaceSave),
    BUILT("surface_save_part", 6, F_SurfaceSavePart),
    BUILT("surface_getpixel", 3, F_SurfaceGetPixel),
    BUILT("surface_getpixel_ext", 3, F_SurfaceGetPixelExt),
    BUILT("surface_copy", 4, F_SurfaceCopy),
    BUILT("surface_copy_part", 8, F_SurfaceCopyPart),
    // 10. Skeletons
    BUILT("skeleton_animation_set", 1, F_SkeletonAnimationSet),
    BUILT("skeleton_animation_get", 0, F_SkeletonAnimationGet),
    BUILT("skeleton_animation_mix", 3, F_SkeletonAnimationMix),
    BUILT("skeleton_animation_set_ext", 2, F_SkeletonAnimationSetExt),
    BUILT("skeleton_animation_get_ext", 1, F_SkeletonAnimationGet),
    BUILT("skeleton_animation_get_duration", 1, F_SkeletonAnimationGetDuration),
    BUILT("skeleton_skin_set", 1, F_SkeletonSkinSet),
    BUILT("skeleton_skin_get", 2, F_SkeletonSkinGet),
    BUILT("skeleton_attachment_set", 2, F_SkeletonAttachmentSet),
    BUILT("skeleton_attachment_get", 2, F_SkeletonAttachmentGet),
    BUILT("skeleton_attachment_create", 8, F_SkeletonAttachmentCreate),
    BUILT("skeleton_collision_draw_set", 1, F_SkeletonCollisionDrawSet),
    BUILT("skeleton_bone_data_get", 2, F_SkeletonBoneDataGet),
    BUILT("skeleton_bone_data_set", 2, F_SkeletonBoneDataSet),
    BUILT("skeleton_bone_state_get", 2, F_SkeletonBoneStateGet),
    BUILT("skeleton_bone_state_set", 2, F_SkeletonBoneStateSet),
    BUILT("draw_skeleton", 11, F_DrawSkeleton),
    BUILT("draw_skeleton_time", 11, F_DrawSkeletonTime),
    BUILT("draw_skeleton_collision", 9, F_DrawSkeletonCollision),
    // 11. Vector-sprite anti-aliasing, last
    BUILT("draw_enable_swf_aa", 1, F_DrawEnableSwfAA),
    BUILT("draw_set_swf_aa_level", 1, F_DrawSetSwfAALevel),
    BUILT("draw_get_swf_aa_level", 0, F_DrawGetSwfAALevel),
};
#undef BUILT
// Worked out from the array itself, so the loop in InitGraphicFunctions follows the table without
// a number to maintain.
const int GraphicFunctionTableCount = sizeof GraphicFunctionTable / sizeof GraphicFunctionTable[0];
// Stops the build when a row is added or lost until the number is changed on purpose. It does not
// notice two rows that have changed places.
static_assert(sizeof GraphicFunctionTable / sizeof GraphicFunctionTable[0] == 274, "the group has 274 members");

// Walks the table from first to last, which is what gives the built-ins their order. Needs to run
// before scripts look these names up.
void InitGraphicFunctions() {
    for (int i = 0; i < GraphicFunctionTableCount; ++i) {
        const GraphicFunctionRow& row = GraphicFunctionTable[i];
        // A row without a function would be skipped. The real form is looked up by the function
        // and is null for most rows, which leaves those with the ordinary form alone.
        if (row.function) Function_AddRow(row.name, row.function, row.argumentCount, GraphicRealFormFor(row.function));
    }
}
