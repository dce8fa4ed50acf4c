/*
 * Gives the script engine its platform built-ins: constants, variables, and functions for text
 * encoding, digests, virtual keys, pointer devices, the GUI layer and system queries.
 * InitZarnFunctions sets up the locks and the achievement queue and registers the functions; a
 * script call then reaches an F_ body, which checks its arguments and writes result. Script
 * callbacks take another path: they are posted under a lock to g_posted, and
 * Zarn_ProcessScriptCallbacks moves them to a data-structure queue and runs them. Zarn_Tick
 * advances the achievement queue and the pause flag, and Zarn_Shutdown saves the achievements and
 * drops what is still posted.
 */
#include "Files/Function/Zarn_Functions.h"

#include <sys/utsname.h>

#include <cstdlib>

#include "Files/Code/Code_Constant.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_BuiltinValue.h"
#include "System/Window/Window.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Linux/Zarn_FunctionsM.h"
#include "Files/Function/Zarn_AchievementQueue.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"
#include "Platform/Convert.h"
#include "Platform/Thread.h"

#include <cctype>
#include <cmath>
#include <deque>

namespace {

struct ZarnConstant {
    const char* name;
    double value;
};

// A number has a meaning only together with its group: 2 is os_psp, device_ios_ipad and
// browser_firefox. Two names may share a number within a group, as os_win32 and os_windows do.
const ZarnConstant ZarnConstants[] = {
    // Operating systems
    {"os_unknown", -1}, {"os_win32", 0}, {"os_windows", 0}, {"os_macosx", 1}, {"os_psp", 2}, {"os_ios", 3},
    {"os_android", 4}, {"os_symbian", 5}, {"os_linux", 6}, {"os_winphone", 7}, {"os_tizen", 8},
    {"os_win8native", 9}, {"os_llvm_win32", 65536}, {"os_llvm_macosx", 65537}, {"os_llvm_psp", 65538},
    {"os_llvm_ios", 65539}, {"os_llvm_android", 65540}, {"os_llvm_symbian", 65541}, {"os_llvm_linux", 65542},
    {"os_llvm_winphone", 65543},
    // Devices
    {"device_ios_unknown", -1}, {"device_ios_iphone", 0}, {"device_ios_iphone_retina", 1}, {"device_ios_ipad", 2},
    {"device_ios_ipad_retina", 3}, {"device_ios_iphone5", 4}, {"device_emulator", 256}, {"device_tablet", 2},
    // Browsers
    {"browser_not_a_browser", -1}, {"browser_unknown", 0}, {"browser_ie", 1}, {"browser_firefox", 2},
    {"browser_chrome", 3}, {"browser_safari", 4}, {"browser_safari_mobile", 5}, {"browser_opera", 6},
    {"browser_android_default", 7}, {"browser_windows_store", 8}, {"browser_tizen", 9}, {"browser_ie_mobile", 10},
    // Challenges and leaderboards
    {"of_challenge_win", 0}, {"of_challenge_lose", 1}, {"of_challenge_tie", 2}, {"leaderboard_type_number", 0},
    {"leaderboard_type_time_mins_secs", 1},
    // Achievement events (asynchronous result kinds)
    {"achievement_our_info", 1002}, {"achievement_friends_info", 1003}, {"achievement_leaderboard_info", 1004},
    {"achievement_achievement_info", 1005}, {"achievement_pic_loaded", 1006},
    {"achievement_challenge_completed", 1007}, {"achievement_challenge_completed_by_remote", 1008},
    {"achievement_challenge_received", 1009}, {"achievement_challenge_list_received", 1010},
    {"achievement_challenge_launched", 1011}, {"achievement_filter_all_players", 0},
    {"achievement_filter_friends_only", 1}, {"achievement_type_achievement_challenge", 0},
    {"achievement_type_achievement_score", 1},
    // Asset kinds
    {"asset_unknown", -1}, {"asset_object", 0}, {"asset_sprite", 1}, {"asset_sound", 2}, {"asset_room", 3},
    {"asset_background", 4}, {"asset_path", 5}, {"asset_script", 6}, {"asset_font", 7}, {"asset_timeline", 8},
    // Data-structure kinds
    {"ds_type_map", 1}, {"ds_type_list", 2}, {"ds_type_stack", 3}, {"ds_type_queue", 4}, {"ds_type_grid", 5},
    {"ds_type_priority", 6},
};

}  // namespace

void InitZarnConstants() {
    // The platform's own constant hook comes first; it adds nothing here.
    for (const ZarnConstant& c : ZarnConstants) Code_Constant_AddReal(c.name, c.value);
}

namespace {

// The hash rows answer "" for anything but one string argument.
const char* TextArgument(int argc, const ScriptValue* args) {
    // The pointer returned is the argument's own string, so it lasts no longer than the argument.
    if (argc != 1 || ScriptValue_Kind(args[0]) != VALUE_STRING || !args[0].str) return nullptr;
    return args[0].str;
}

void SetText(ScriptValue* result, const char* text) {
    // The old value goes first, so text must not point into the string that result holds.
    ScriptValue_Free(result);
    ScriptValue_InitString(result, text);
}

// A text as UTF-16 little-endian units, one per character; a four-byte
// sequence (beyond the engine's 16-bit characters) keeps its code point's low
// 16 bits.
std::vector<uint8_t> Utf16Units(const char* text) {
    std::vector<uint8_t> units;
    // Two bytes per input byte is an upper bound: a character takes at least one byte of UTF-8 and
    // gives one two-byte unit.
    units.reserve(std::strlen(text) * 2);
    while (*text) {
        // Utf8_NextChar also moves text on, which is what ends the loop. U+00E9 gives the bytes E9
        // 00; U+1F600 keeps F600 and gives 00 F6.
        const uint32_t code = Utf8_NextChar(&text);
        units.push_back(static_cast<uint8_t>(code & 0xFF));
        units.push_back(static_cast<uint8_t>((code >> 8) & 0xFF));
    }
    return units;
}

void F_Base64Encode(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    const char* text = TextArgument(argc, args);
    if (!text) return SetText(result, "");
    const size_t bytes = std::strlen(text);
    // Each encoding is a third longer than its text, so encoding the result
    // again and again would grow without bound.
    if (!String_Fits(4 * ((static_cast<uint64_t>(bytes) + 2) / 3))) {
        char message[128];
        std::snprintf(message, sizeof message, "base64_encode: the result would be longer than %lld bytes",
                      static_cast<long long>(String_MaxBytes()));
        Code_Error_Runtime(message, false);
        return SetText(result, "");
    }
    const int length = static_cast<int>(bytes);
    // Room for the padded result and its zero byte. One input byte gives 4 / 3 + 4 = 5, exactly
    // the four characters and the zero. The length is widened before it is multiplied, so a long
    // text does not overflow an int.
    std::vector<char> out(static_cast<size_t>(length) * 4 / 3 + 4, 0);
    Base64_Encode(text, length, out.data());
    SetText(result, out.data());
}

void F_Base64Decode(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    const char* text = TextArgument(argc, args);
    if (!text) return SetText(result, "");
    const int length = static_cast<int>(std::strlen(text));
    // Four characters hold three bytes, so 8 characters need at most 6 bytes and get 10, with
    // zeros left after the data. The result is taken as a C string and therefore ends at the first
    // zero byte among the decoded bytes.
    std::vector<char> out(static_cast<size_t>(length) * 3 / 4 + 4, 0);
    Base64_Decode(text, static_cast<int>(out.size()), out.data(), true);
    SetText(result, out.data());
}

// A digest over bytes: Begin, Add (any number of times), then the text.
struct MD5Digest {
    MD5Context context;
    MD5Digest() { MD5Init(&context); }
    void Add(const void* bytes, size_t length) { MD5Update(&context, bytes, length); }
    // Finishes the context, so it is called once, after the last Add. The buffer holds 32
    // hexadecimal digits and a zero byte.
    std::string Text() {
        char text[33];
        MD5Final(&context);
        MD5_DigestText(&context, text);
        return text;
    }
};
struct SHA1Digest {
    SHA1Context context;
    SHA1Digest() { SHA1Reset(&context); }
    void Add(const void* bytes, size_t length) { SHA1Input(&context, bytes, length); }
    // Has the same form as in MD5Digest, which lets the templates below take either type. The
    // buffer holds 40 hexadecimal digits and a zero byte; a failing SHA1Result gives "".
    std::string Text() {
        char text[41];
        if (!SHA1Result(&context)) return "";
        SHA1_DigestText(&context, text);
        return text;
    }
};

// Digest is MD5Digest or SHA1Digest. The bytes go in as they stand, without the closing zero byte.
// A text that is there but empty is digested as no bytes, while a wrong argument gives "".
template <typename Digest>
void F_DigestUtf8(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    const char* text = TextArgument(argc, args);
    if (!text) return SetText(result, "");
    Digest digest;
    digest.Add(text, std::strlen(text));
    SetText(result, digest.Text().c_str());
}

// Digests 16-bit units instead of UTF-8 bytes, so the result differs from F_DigestUtf8 even for
// ASCII: "a" goes in as the two bytes 61 00 rather than as 61.
template <typename Digest>
void F_DigestUnicode(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    const char* text = TextArgument(argc, args);
    if (!text) return SetText(result, "");
    const std::vector<uint8_t> units = Utf16Units(text);
    Digest digest;
    digest.Add(units.data(), units.size());
    SetText(result, digest.Text().c_str());
}

// The save area's copy when there is one (read a chunk at a time), else the
// program folder's (read whole); false when neither can be read.
constexpr size_t DigestChunk = size_t(1) << 16;
// The bytes are added to the caller's digest, which has to be fresh. A copy in the save area hides
// the program folder's: if it is there but cannot be opened, the answer is false and the program
// folder is not tried.
template <typename Digest>
bool DigestFile(const char* name, Digest* digest) {
    if (LoadSave_SaveFileExists(name)) {
        char path[2048];
        LoadSave_GetSavePath(path, sizeof path, name);
        FILE* file = path[0] ? std::fopen(path, "rb") : nullptr;
        if (!file) return false;
        // Read straight into chunks small enough to stay in the processor's
        // cache for the digest: the C library's buffer would be one more copy,
        // and it is only as large as the file system's block whatever size
        // setvbuf is asked for without a buffer, which made a system call
        // every 4 KB.
        std::setvbuf(file, nullptr, _IONBF, 0);
        std::unique_ptr<char[]> chunk(new char[DigestChunk]);
        // A file of 150000 bytes is added in pieces of 65536, 65536 and 18928 bytes; the digest is
        // the same as for one piece. A read of nothing ends the loop.
        for (size_t got; (got = std::fread(chunk.get(), 1, DigestChunk, file)) > 0;) digest->Add(chunk.get(), got);
        std::fclose(file);
        return true;
    }
    if (!LoadSave_ProgramFileExists(name)) return false;
    int size = 0;
    void* bytes = LoadSave_ReadProgramFile(name, &size);
    if (!bytes) return false;
    digest->Add(bytes, static_cast<size_t>(size));
    // The buffer read above is this function's to release, once the digest has taken its bytes.
    MemMgr_Free(bytes);
    return true;
}

// An empty file in the save area still gives the digest of no bytes; "" is the answer for a wrong
// argument or a file that could not be read.
template <typename Digest>
void F_DigestFile(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    const char* name = TextArgument(argc, args);
    Digest digest;
    if (!name || !DigestFile(name, &digest)) return SetText(result, "");
    SetText(result, digest.Text().c_str());
}

// A game that draws the application surface itself (scaled, shaken, framed)
// turns the room pass's own copy to the back buffer off.
void F_ApplicationSurfaceDrawEnable(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc != 1 || ScriptValue_Kind(args[0]) != VALUE_REAL) {
        // A wrong call leaves the switch as it was rather than reading a text as off.
        Code_Error_Runtime("application_surface_draw_enable: Illegal argument", false);
        return;
    }
    // Switches arrive as reals: above 0.5 is on, so 0.5 itself is off.
    AppSurface_DrawEnable(args[0].real > 0.5);
}


// ---------------------------------------------------------------------------
// Conventions of the family: the result starts as real 0 (or ""), the argument
// errors end the built-in.

void IllegalCount() { Code_Error_Runtime("Illegal argument count", false); }
void IllegalType() { Code_Error_Runtime("Illegal argument type", false); }

bool IsReal(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_REAL; }
bool IsText(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_STRING; }

void SetReal(ScriptValue* result, double value) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}

// A message-only check went wrong: the argument reads as 0 or "" unless it is of its kind.
double RealOr0(int argc, const ScriptValue* args, int i) {
    return i < argc && IsReal(args[i]) ? args[i].real : 0.0;
}
const char* TextOrEmpty(int argc, const ScriptValue* args, int i) {
    return i < argc && IsText(args[i]) && args[i].str ? args[i].str : "";
}

// Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
int Trunc(double v) { return Convert_TruncToInt32(v); }

// --- Devices and virtual keys ------------------------------------------------

void F_VirtualKeyAdd(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc != 5) return IllegalCount();
    // The five kinds are checked before a slot is looked for, so a bad argument changes no record.
    for (int i = 0; i < 5; ++i)
        if (!IsReal(args[i])) return IllegalType();
    const int slot = IO_FindFreeVirtualKey();
    // 0 tells the script that no slot was free; real handles start at 1.
    if (slot < 0) return SetReal(result, 0.0);
    VirtualKey& k = g_VirtualKeys[slot];
    k.x = Trunc(args[0].real);
    k.y = Trunc(args[1].real);
    k.width = Trunc(args[2].real);
    k.height = Trunc(args[3].real);
    k.key = Trunc(args[4].real);
    // Wrapping sums, as the 32-bit fields hold them.
    k.right = static_cast<int32_t>(static_cast<uint32_t>(k.x) + static_cast<uint32_t>(k.width));
    k.bottom = static_cast<int32_t>(static_cast<uint32_t>(k.y) + static_cast<uint32_t>(k.height));
    k.u = k.v = 0;
    k.button = 0;
    k.index = static_cast<int16_t>(slot);
    // VIRTUAL_KEY_VISIBLE is left out: a new key is in use but lacks that flag until
    // virtual_key_show adds it.
    k.flags = VIRTUAL_KEY_USED;
    // Slot 0 becomes handle 1, and KeyOfHandle takes the 1 off again.
    SetReal(result, slot + 1);
}

// The record of a handle argument, or null after the error.
VirtualKey* KeyOfHandle(int argc, const ScriptValue* args) {
    if (argc != 1) {
        IllegalCount();
        return nullptr;
    }
    if (!IsReal(args[0])) {
        Code_Error_Runtime("Illegal argument", false);
        return nullptr;
    }
    // Widened before the subtraction, so the lowest 32-bit number does not overflow. Handle 0
    // becomes -1 and is refused below.
    const int64_t index = static_cast<int64_t>(Trunc(args[0].real)) - 1;
    if (!g_VirtualKeys || index < 0 || index >= g_VirtualKeyCount) {
        Code_Error_Runtime("Illegal virtual key handle", false);
        return nullptr;
    }
    return &g_VirtualKeys[index];
}

void F_VirtualKeyDelete(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // Pointer subtraction turns the record back into its slot: handle 3 is the record at index 2.
    if (VirtualKey* key = KeyOfHandle(argc, args)) IO_DeleteVirtualKey(static_cast<int>(key - g_VirtualKeys));
}
void F_VirtualKeyShow(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (VirtualKey* key = KeyOfHandle(argc, args)) key->flags = static_cast<int16_t>(key->flags | VIRTUAL_KEY_VISIBLE);
}
void F_VirtualKeyHide(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (VirtualKey* key = KeyOfHandle(argc, args))
        key->flags = static_cast<int16_t>(key->flags & ~VIRTUAL_KEY_VISIBLE);
}

// Rounds where Trunc cuts: 1.6 means device 2 here but device 1 in F_DeviceMouseRaw. A missing
// argument counts as 0, which as a device is the first one.
int RoundArg(int argc, const ScriptValue* args, int i) {
    return i < argc ? Convert_RoundToInt32(ScriptValue_AsReal(args[i])) : 0;
}
// Has to hold before a device number is used as an index into g_Input.mouse.
bool ValidDevice(int device) { return device >= 0 && device < IO_MOUSE_DEVICES; }

// Check is fixed when the function is registered, so one body serves the three button queries.
// Scripts pass the device first and the button second, while Check takes the button first.
template <bool (*Check)(int, int)>
void F_DeviceMouseCheck(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    const int device = RoundArg(argc, args, 0);
    if (!ValidDevice(device)) return SetReal(result, 0.0);
    SetReal(result, Check(RoundArg(argc, args, 1), device) ? 1.0 : 0.0);
}

// Y picks the axis at compile time. A device out of range reads as 0 and raises no error.
template <bool Y>
void F_DeviceMouseRoom(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    const int device = RoundArg(argc, args, 0);
    if (!ValidDevice(device)) return SetReal(result, 0.0);
    SetReal(result, Y ? Window_ViewsMouseGetY(device) : Window_ViewsMouseGetX(device));
}

template <bool Y>
void F_DeviceMouseRaw(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // -1 is not a valid device, so a call without arguments answers 0.
    const int device = argc >= 1 ? Trunc(ScriptValue_AsReal(args[0])) : -1;
    if (!ValidDevice(device)) return SetReal(result, 0.0);
    SetReal(result, Y ? g_Input.mouse[device].y : g_Input.mouse[device].x);
}

// Scales the raw pointer position by the GUI size over the back buffer size. With a buffer 1280
// wide, a GUI width of 640 and the pointer at 333, the scale is 0.5 and 166.5 is floored to 166.
template <bool Y>
void F_DeviceMouseToGUI(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // The message does not end the built-in: a missing or non-real argument is then read as device
    // 0.
    if (argc != 1 || !IsReal(args[0]))
        Code_Error_Show(Y ? "Too few arguments to device_mouse_y_to_gui()" : "Too few arguments to device_mouse_x_to_gui()",
                        false);
    const int device = Trunc(RealOr0(argc, args, 0));
    if (!ValidDevice(device)) return SetReal(result, 0.0);
    const int buffer = Y ? Window_GetBackBufferHeight() : Window_GetBackBufferWidth();
    const int gui = Y ? GUI_Height : GUI_Width;
    // Keeps the division below from dividing by zero when the back buffer has no size.
    if (buffer <= 0) return SetReal(result, 0.0);
    // A negative GUI size means that the layer follows the back buffer, which makes the scale 1.
    const float g = static_cast<float>(gui < 0 ? buffer : gui);
    const float scale = g / static_cast<float>(buffer);
    const float position = scale * static_cast<float>(Y ? g_Input.mouse[device].y : g_Input.mouse[device].x);
    SetReal(result, std::floor(position));
}

// Rows that answer a fixed real; with Counted, another argument count is an error.
template <int Value, int Count = -1>
void F_Fixed(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue*) {
    // A negative Count skips the check, so F_Fixed<96> answers whatever the arguments are, while
    // F_Fixed<0, 0> refuses a call that has some.
    if (Count >= 0 && argc != Count) return IllegalCount();
    SetReal(result, Value);
}

// --- System queries --------------------------------------------------------------

void F_GetTimer(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue*) {
    if (argc != 0) return IllegalCount();
    SetReal(result, static_cast<double>(Timing_GetTime()));
}

void F_OSGetConfig(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue*) {
    // Set before the count is checked, so that a refused call still leaves a text and not a real.
    SetText(result, "");
    if (argc != 0) return IllegalCount();
    SetText(result, IFFWad_ConfigName());
}

void F_OSGetLanguage(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetText(result, Zarn_LanguageCode().c_str());
}
void F_OSGetRegion(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetText(result, Zarn_RegionCode().c_str());
}
void F_OSIsNetworkConnected(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetReal(result, Zarn_IsNetworkConnected() ? 1.0 : 0.0);
}
void F_OSIsPaused(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue*) {
    if (argc != 0) return IllegalCount();
    SetReal(result, Zarn_IsPaused() ? 1.0 : 0.0);
}
void F_OSPowersaveEnable(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // A wrong count or kind is passed over without a message and leaves the setting as it was.
    if (argc == 1 && IsReal(args[0])) Zarn_PowerSaveEnable(args[0].real > 0.5);
}
void F_OSLockOrientation(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // With no argument or a flag below 1, the four orientations are allowed again. Otherwise just
    // the present one stays allowed: orientation 2 gives false, false, true, false.
    const int flag = argc >= 1 ? Trunc(ScriptValue_AsReal(args[0])) : 0;
    if (flag < 1) {
        Zarn_LockOrientation(true, true, true, true);
    } else {
        const int o = Zarn_GetOrientation();
        Zarn_LockOrientation(o == 0, o == 1, o == 2, o == 3);
    }
}

// An address the opener would refuse does not leave full screen either.
void OpenURL(const char* url) {
    if (!Shell_IsWebAddress(url)) return;
    Graphics::ExitFullscreen();
    // The folder text is this function's to release, after ShellOpenURL has used it.
    char* folder = Directory_GetCurrent();
    ShellOpenURL(url, folder);
    MemMgr_Free(folder);
}

// Count is the number of arguments the script name is registered with. url_open demands exactly
// one; the two longer forms need at least one and read the first alone.
template <int Count>
void F_URLOpen(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (Count == 1 && argc != 1) return IllegalCount();
    if (argc < 1) return IllegalCount();
    if (!IsText(args[0])) return IllegalType();
    OpenURL(args[0].str ? args[0].str : "");
}

void F_URLGetDomain(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetText(result, "localhost");
}
void F_EmptyText(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) { SetText(result, ""); }

// --- Display, GUI layer, application surface and runner ---------------------------

constexpr double NoOffset = 2147483648.0;

// Without a graphics device there is no transform to set, but the callers have stored the new
// sizes by then.
void RebuildGUITransform() {
    if (Graphics::g_pDevice) SetGUITransform();
}

void F_DisplaySetGUISize(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    GUI_Width = Trunc(RealOr0(argc, args, 0));
    GUI_Height = Trunc(RealOr0(argc, args, 1));
    Display_SetGUISize(GUI_Width, GUI_Height);
    // Scale 1 and NoOffset are also the values F_DisplaySetGUIMaximise starts from. They are put
    // back before the transform is rebuilt, so a fixed size does not keep the scale or offsets of
    // an earlier call.
    g_GUI.scaleX = g_GUI.scaleY = 1.0f;
    g_GUI.offsetX = g_GUI.offsetY = NoOffset;
    RebuildGUITransform();
}

void F_DisplaySetGUIMaximise(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // A negative size makes the layer follow the back buffer, which is how F_DisplayGetGUISize and
    // F_DeviceMouseToGUI read it.
    GUI_Width = GUI_Height = -1;
    g_GUI.width = g_GUI.height = -1;
    float scaleX = 1.0f, scaleY = 1.0f;
    double offsetX = NoOffset, offsetY = NoOffset;
    // The four arguments are optional from the right: a call with two sets both scales and leaves
    // the offsets at NoOffset.
    if (argc > 0) scaleX = static_cast<float>(ScriptValue_AsReal(args[0]));
    if (argc > 1) scaleY = static_cast<float>(ScriptValue_AsReal(args[1]));
    if (argc > 2) offsetX = static_cast<float>(ScriptValue_AsReal(args[2]));
    if (argc > 3) offsetY = static_cast<float>(ScriptValue_AsReal(args[3]));
    Display_SetGUIMaximise(scaleX, scaleY, offsetX, offsetY);
    RebuildGUITransform();
}

template <bool Height>
void F_DisplayGetGUISize(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    const int gui = Height ? GUI_Height : GUI_Width;
    // A size set to 0 is answered as 0; a negative one is replaced by the size of the back buffer.
    SetReal(result, gui >= 0 ? gui : (Height ? Window_GetBackBufferHeight() : Window_GetBackBufferWidth()));
}

void F_VNSReleaseMode(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc != 1 || !IsReal(args[0])) Code_Error_Show("Too few arguments to vns_release_mode()", false);
    // The sense is turned round: an argument of 1 passes false and 0 passes true. After the
    // message above, a missing or non-real argument counts as 0 and so passes true.
    SetReleaseMode(RealOr0(argc, args, 0) <= 0.5);
}

void F_ApplicationSurfaceEnable(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    AppSurface_Enable(argc >= 1 ? ScriptValue_AsReal(args[0]) : 0.0);
}
void F_ApplicationSurfaceIsEnabled(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetReal(result, AppSurface_IsEnabled() ? 1.0 : 0.0);
}
void F_ApplicationGetPosition(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    int left, top, right, bottom;
    Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    // The window gives edges, the script gets position and size: left 100 and right 740 become x
    // 100 and width 640. The array order is x, y, width, height.
    const double values[4] = {double(left), double(top), double(right - left), double(bottom - top)};
    SetReal(result, 0.0);
    for (int i = 0; i < 4; ++i) {
        ScriptValue v;
        v.reserved = 0;
        ScriptValue_InitReal(&v, values[i]);
        ScriptValue_SetElement(result, &v, i);
    }
}

// The save area's copy, else the program folder's; with preferSave the save
// area's path also when neither has the file.
std::string MappedPath(const char* name, bool programOnlyWhenThere) {
    char path[1024] = {0};
    // The program folder's path is used only if programOnlyWhenThere is true, the save area lacks
    // the file and the program folder has it. With false, the result is the save area's path
    // whether or not a file is there.
    if (LoadSave_SaveFileExists(name) || !(programOnlyWhenThere && LoadSave_ProgramFileExists(name)))
        LoadSave_GetSavePath(path, sizeof path, name);
    else
        LoadSave_GetProgramPath(path, sizeof path, name);
    return path;
}

void F_PlayerRun(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // The message does not stop the call; a missing or non-text argument is taken as "".
    if (argc != 2) Code_Error_Show("Incorrect arguments to player_run()", false);
    const char* game = TextOrEmpty(argc, args, 0);
    const char* back = TextOrEmpty(argc, args, 1);
    const std::string gamePath = MappedPath(game, true);
    // An empty second name is replaced by GameFilePath. That pointer may be null, and a
    // std::string must not be built from null, hence the inner choice.
    const std::string backPath = back[0] ? MappedPath(back, true) : std::string(GameFilePath ? GameFilePath : "");
    player_run(gamePath.c_str(), backPath.c_str());
}

}  // namespace

// Registers the table below, one built-in per row. The template arguments in a row select the
// variant, so device_mouse_x and device_mouse_y come from one body with a different axis.
void InitZarnPlatformFunctions() {
    struct Row {
        const char* name;
        const char* alias;
        BuiltinFunctionProc function;
        // Passed on to Code_Function_Add. The row for display_set_gui_maximise gives -1, as its
        // body accepts from zero to four arguments.
        int argc;
    };
    const Row rows[] = {
        {"virtual_key_add", "Zarn_AddVirtualKey", F_VirtualKeyAdd, 5},
        {"virtual_key_delete", "Zarn_DeleteVirtualKey", F_VirtualKeyDelete, 1},
        {"virtual_key_show", "Zarn_ShowVirtualKey", F_VirtualKeyShow, 1},
        {"virtual_key_hide", "Zarn_HideVirtualKey", F_VirtualKeyHide, 1},
        {"device_mouse_check_button", "Zarn_MouseCheckButton", F_DeviceMouseCheck<MouseCheckButton>, 2},
        {"device_mouse_check_button_pressed", "Zarn_MouseCheckButtonPressed", F_DeviceMouseCheck<MouseCheckButtonPressed>,
         2},
        {"device_mouse_check_button_released", "Zarn_MouseCheckButtonReleased",
         F_DeviceMouseCheck<MouseCheckButtonReleased>, 2},
        {"device_mouse_x", "Zarn_MouseX", F_DeviceMouseRoom<false>, 1},
        {"device_mouse_y", "Zarn_MouseY", F_DeviceMouseRoom<true>, 1},
        {"device_mouse_raw_x", "Zarn_MouseXRaw", F_DeviceMouseRaw<false>, 1},
        {"device_mouse_raw_y", "Zarn_MouseYRaw", F_DeviceMouseRaw<true>, 1},
        {"device_mouse_x_to_gui", nullptr, F_DeviceMouseToGUI<false>, 1},
        {"device_mouse_y_to_gui", nullptr, F_DeviceMouseToGUI<true>, 1},
        {"device_get_tilt_x", "Zarn_GetTiltX", F_Fixed<0, 0>, 0},
        {"device_get_tilt_y", "Zarn_GetTiltY", F_Fixed<0, 0>, 0},
        {"device_get_tilt_z", "Zarn_GetTiltZ", F_Fixed<0, 0>, 0},
        {"device_is_keypad_open", "Zarn_IsKeypadOpen", F_Fixed<0>, 0},
        {"get_timer", "Zarn_GetTimer", F_GetTimer, 0},
        {"Zarn_GetPlatform", nullptr, F_Fixed<0, 0>, 0},
        {"Zarn_GetDevice", nullptr, F_Fixed<-1, 0>, 0},
        {"Zarn_GetCPUDetails", nullptr, F_Fixed<0, 0>, 0},
        {"os_get_config", "Zarn_GetConfig", F_OSGetConfig, 0},
        {"os_get_info", nullptr, F_Fixed<-1>, 0},
        {"os_get_language", nullptr, F_OSGetLanguage, 0},
        {"os_get_region", nullptr, F_OSGetRegion, 0},
        {"os_is_network_connected", nullptr, F_OSIsNetworkConnected, 0},
        {"os_is_paused", "Zarn_OSPauseEvent", F_OSIsPaused, 0},
        {"os_powersave_enable", nullptr, F_OSPowersaveEnable, 1},
        {"os_lock_orientation", nullptr, F_OSLockOrientation, 1},
        {"window_has_focus", nullptr, F_Fixed<1>, 0},
        {"code_is_compiled", nullptr, F_Fixed<1, 0>, 0},
        {"url_open", "Zarn_OpenURL", F_URLOpen<1>, 1},
        {"url_open_ext", "Zarn_OpenURL_ext", F_URLOpen<2>, 2},
        {"url_open_full", "Zarn_OpenURL_full", F_URLOpen<3>, 3},
        {"url_get_domain", nullptr, F_URLGetDomain, 1},
        {"extension_stubfunc_real", nullptr, F_Fixed<0>, 0},
        {"extension_stubfunc_string", nullptr, F_EmptyText, 0},
        {"display_get_dpi_x", nullptr, F_Fixed<96>, 0},
        {"display_get_dpi_y", nullptr, F_Fixed<96>, 0},
        {"display_set_gui_size", nullptr, F_DisplaySetGUISize, 2},
        {"display_set_gui_maximise", nullptr, F_DisplaySetGUIMaximise, -1},
        {"display_get_gui_width", nullptr, F_DisplayGetGUISize<false>, 0},
        {"display_get_gui_height", nullptr, F_DisplayGetGUISize<true>, 0},
        {"vns_release_mode", nullptr, F_VNSReleaseMode, 1},
        {"application_surface_draw_enable", nullptr, F_ApplicationSurfaceDrawEnable, 1},
        {"application_surface_enable", nullptr, F_ApplicationSurfaceEnable, 1},
        {"application_surface_is_enabled", nullptr, F_ApplicationSurfaceIsEnabled, 0},
        {"application_get_position", nullptr, F_ApplicationGetPosition, 0},
        {"player_run", nullptr, F_PlayerRun, 2},
    };
    // Both names of a row call the same body.
    for (const Row& row : rows) {
        if (row.alias) Code_Function_Add(row.alias, row.function, row.argc);
        Code_Function_Add(row.name, row.function, row.argc);
    }
}

// The order matters for the achievement queue: AchievementQueue_Init empties it and resets its
// state, so it has to run before AchievementQueue_Load brings in the saved records.
void InitZarnFunctions() {
    Zarn_InitLocks();
    AchievementQueue_Init();
    Zarn_ScriptCallbackQueue = -1;
    InitZarnPlatformFunctions();
    InitZarnServiceFunctions();
    Code_Function_Add("base64_encode", F_Base64Encode, 1);
    Code_Function_Add("base64_decode", F_Base64Decode, 1);
    Code_Function_Add("md5_string_utf8", F_DigestUtf8<MD5Digest>, 1);
    Code_Function_Add("md5_string_unicode", F_DigestUnicode<MD5Digest>, 1);
    Code_Function_Add("md5_file", F_DigestFile<MD5Digest>, 1);
    Code_Function_Add("sha1_string_utf8", F_DigestUtf8<SHA1Digest>, 1);
    Code_Function_Add("sha1_string_unicode", F_DigestUnicode<SHA1Digest>, 1);
    Code_Function_Add("sha1_file", F_DigestFile<SHA1Digest>, 1);
    AchievementQueue_Load();
    // AchievementQueue_Process returns at once while this is false, so the loaded records stay in
    // the queue until something sets it.
    AchievementsOnline = false;
}

// -1 stands for no fixed GUI size: the size queries answer with the back buffer's until
// display_set_gui_size gives one.
int32_t GUI_Width = -1;
int32_t GUI_Height = -1;
// Packs the first two numbers of a release text into one int, the major number in the upper 16
// bits: "6.8.0-45-generic" gives 6 * 65536 + 8 = 393224. What follows the minor number is ignored.
// Null, or a text that does not begin with two such numbers, gives -1.
int Zarn_OSVersion(const char* release) {
    if (!release) return -1;
    char* end;
    long major = std::strtol(release, &end, 10);
    // The dot is required, so "6" alone fails. With the major number at most 32767 and the minor
    // at most 65535, the largest result is 2147483647, which just fits an int.
    if (end == release || *end != '.' || major < 0 || major > 32767) return -1;
    const char* minorText = end + 1;
    long minor = std::strtol(minorText, &end, 10);
    if (end == minorText || minor < 0 || minor > 65535) return -1;
    return static_cast<int>(major * 65536 + minor);
}

namespace {

bool GetOSType(CObjectInstance*, int, ScriptValue* out) {
    BuiltinValue_SetReal(out, 0.0);  // os_windows: the game picks its layout from it
    return true;
}
bool GetOSDevice(CObjectInstance*, int, ScriptValue* out) {
    BuiltinValue_SetReal(out, -1.0);
    return true;
}
bool GetOSVersion(CObjectInstance*, int, ScriptValue* out) {
    utsname name;
    // A failing uname and a release text that cannot be parsed both answer -1.
    BuiltinValue_SetReal(out, uname(&name) == 0 ? Zarn_OSVersion(name.release) : -1);
    return true;
}
bool GetOSBrowser(CObjectInstance*, int, ScriptValue* out) {
    BuiltinValue_SetReal(out, -1.0);  // browser_not_a_browser
    return true;
}
bool GetBrowserWidth(CObjectInstance*, int, ScriptValue* out) {
    BuiltinValue_SetReal(out, Window_GetBackBufferWidth());
    return true;
}
bool GetBrowserHeight(CObjectInstance*, int, ScriptValue* out) {
    BuiltinValue_SetReal(out, Window_GetBackBufferHeight());
    return true;
}

}  // namespace

void InitZarnVariables() {
    Variable_AddBuiltin("os_type", GetOSType, nullptr);
    Variable_AddBuiltin("os_device", GetOSDevice, nullptr);
    Variable_AddBuiltin("os_version", GetOSVersion, nullptr);
    Variable_AddBuiltin("os_browser", GetOSBrowser, nullptr);
    Variable_AddBuiltin("browser_width", GetBrowserWidth, nullptr);
    Variable_AddBuiltin("browser_height", GetBrowserHeight, nullptr);
}

// -1 means that there is no queue yet; Zarn_ProcessScriptCallbacks makes one when it first finds
// posted entries.
int32_t Zarn_ScriptCallbackQueue = -1;

namespace {

// Both guard state that platform services may reach from other threads.
Mutex g_callbackLock;

// Holds the mutex to the end of the scope, so an early return releases it too.
struct Locked {
    explicit Locked(Mutex& m) : mutex(m) { mutex.Lock(); }
    ~Locked() { mutex.Unlock(); }
    Mutex& mutex;
};

// Whole calls posted since the last drain, in posting order: they join the
// data-structure queue on the main thread, which alone touches the tables.
struct PostedEntry {
    // Tells which of the two values below counts, so that an empty text stays different from the
    // number 0.
    bool text;
    double real;
    // A copy of the poster's text, which may therefore go away as soon as the post returns.
    std::string string;
};
// Guarded by g_callbackLock.
std::deque<PostedEntry> g_posted;

// Takes the next entry of the queue into value; false when it is empty.
bool NextEntry(ScriptValue* value) {
    // On an empty queue value is left untouched. Callers set it to real 0 first and so read a
    // missing entry as 0.
    if (DSQueue_Size(Zarn_ScriptCallbackQueue) <= 0) return false;
    DSQueue_Dequeue(Zarn_ScriptCallbackQueue, value);
    return true;
}

}  // namespace

// A repeated call does nothing, so the functions that take the lock call this first and work even
// before InitZarnFunctions has run.
void Zarn_InitLocks() {
    if (!g_callbackLock.IsInitialised()) g_callbackLock.Init("comsvnscallbacks");
}

// One lock covers the whole batch, so calls posted from two threads cannot mix their entries. A
// batch has to be laid out as script index, argument count and arguments, because
// Zarn_ProcessScriptCallbacks reads the entries back in that order.
void Zarn_PostScriptCallbackEntries(int count, const DSQueueItem* items) {
    if (count <= 0 || !items) return;
    Zarn_InitLocks();
    Locked lock(g_callbackLock);
    for (int i = 0; i < count; ++i)
        g_posted.push_back({items[i].text != nullptr, items[i].real, items[i].text ? items[i].text : ""});
}

// Lays out one call as a batch: script 12 with the arguments 3.5 and "ok" is posted as the four
// entries 12, 2, 3.5, "ok". A negative count, or a missing array for a positive one, posts
// nothing.
void Zarn_PostScriptCall(int script, int argc, const DSQueueItem* args) {
    if (argc < 0 || (argc > 0 && !args)) return;
    std::vector<DSQueueItem> call;
    call.push_back({static_cast<double>(script), nullptr});
    call.push_back({static_cast<double>(argc), nullptr});
    for (int i = 0; i < argc; ++i) call.push_back(args[i]);
    Zarn_PostScriptCallbackEntries(static_cast<int>(call.size()), call.data());
}

// Moves the posted entries into the data-structure queue, then takes calls from it until it is
// empty. The lock is held while the scripts run, so a post from another thread waits, and one made
// by a callback locks the mutex a second time, which it must allow. Such a post lands in g_posted
// and is run by the next call of this function.
void Zarn_ProcessScriptCallbacks() {
    Zarn_InitLocks();
    Locked lock(g_callbackLock);
    if (!g_posted.empty()) {
        // The id may name a queue that no longer exists, so it is looked up before it is used and
        // replaced when nothing is found.
        if (Zarn_ScriptCallbackQueue < 0 || !DSQueue_Get(Zarn_ScriptCallbackQueue))
            Zarn_ScriptCallbackQueue = DSQueue_Create();
        for (const PostedEntry& e : g_posted) {
            // item borrows its text from g_posted, which is why the entries are cleared after the
            // loop and not one by one before it.
            const DSQueueItem item{e.real, e.text ? e.string.c_str() : nullptr};
            DSQueue_EnqueueValues(Zarn_ScriptCallbackQueue, 1, &item);
        }
        g_posted.clear();
    }
    // Reached with nothing posted as well: a queue that already exists is still drained.
    if (Zarn_ScriptCallbackQueue == -1 || !DSQueue_Get(Zarn_ScriptCallbackQueue)) return;
    ScriptValue entry;
    entry.reserved = 0;
    ScriptValue_InitReal(&entry, 0.0);
    while (NextEntry(&entry)) {
        // Anything but a script index starts no call: it is dropped alone.
        if (!IsReal(entry) || !(entry.real >= 0.0)) {
            // The negated comparison above also catches NaN. A dropped text is released here, and
            // entry is a plain real again before the next entry is written into it.
            ScriptValue_Free(&entry);
            ScriptValue_InitReal(&entry, 0.0);
            continue;
        }
        const double script = entry.real;
        ScriptValue count;
        count.reserved = 0;
        ScriptValue_InitReal(&count, 0.0);
        // An index that ends the queue has no count after it: count stays 0 and the script runs
        // without arguments.
        NextEntry(&count);
        int n = Convert_TruncToInt32(ScriptValue_AsReal(count));
        ScriptValue_Free(&count);
        if (n < 0) n = 0;
        // A count past the queue's end takes what is there.
        const int left = DSQueue_Size(Zarn_ScriptCallbackQueue);
        // With a count of 5 and two entries left, the call gets two arguments.
        if (n > left) n = left;
        // Has at least one element, so that data() is not null for a call without arguments.
        std::vector<ScriptValue> args(static_cast<size_t>(n > 0 ? n : 1));
        // The arguments leave the queue even if the call is refused below, so the next entry read
        // is the index of the following call.
        for (int i = 0; i < n; ++i) {
            args[static_cast<size_t>(i)].reserved = 0;
            ScriptValue_InitReal(&args[static_cast<size_t>(i)], 0.0);
            NextEntry(&args[static_cast<size_t>(i)]);
        }
        ScriptValue result;
        result.reserved = 0;
        ScriptValue_InitReal(&result, 0.0);
        // Converting a double beyond the int range is undefined, so an index of 2147483647 or more
        // becomes -1. When Script_Execute fails for an index that Script_Exists does not know, the
        // call is passed over without a message.
        const int index = script < 2147483647.0 ? static_cast<int>(script) : -1;
        if (n > ArgumentRegisterCount) {
            // More than the registers hold would end the game: this call alone fails.
            char message[96];
            std::snprintf(message, sizeof message, "Too many arguments: %d (at most %d)", n, ArgumentRegisterCount);
            Code_Error_Runtime(message, false);
            // The arguments may hold texts and are released on this path too; result is still the
            // plain real 0 set above.
            for (int i = 0; i < n; ++i) ScriptValue_Free(&args[static_cast<size_t>(i)]);
            continue;
        }
        // A failing callback is reported and the next one runs.
        if (!Script_Execute(index, nullptr, nullptr, n, &result, args.data()) && Script_Exists(index))
            Code_Error_Runtime(g_LastCompileError ? g_LastCompileError : "", false);
        // What the script returned is not used, just released together with the arguments.
        ScriptValue_Free(&result);
        for (int i = 0; i < n; ++i) ScriptValue_Free(&args[static_cast<size_t>(i)]);
    }
}

void Push_Tick() {}

namespace {
// A registered event is first pending; the next Zarn_UpdatePauseEvent turns it into g_paused, the
// flag that os_is_paused reports.
bool g_pausePending = false, g_paused = false;
}  // namespace

void Zarn_RegisterPauseEvent() { g_pausePending = true; }

// Keeps the paused flag up from one update to the next. An event registered before update 5 sets
// it in update 5, and update 6 clears it, unless another event was registered in between, which
// keeps it set for one more round.
void Zarn_UpdatePauseEvent() {
    if (g_pausePending) {
        g_TraceConsole->Output("Pause event has been registered for this frame\n");
        g_paused = true;
        g_pausePending = false;
    } else if (g_paused) {
        g_TraceConsole->Output("Pause event has been unregistered\n");
        g_paused = false;
    }
}

bool Zarn_IsPaused() { return g_paused; }

// Each call is one step of the achievement queue's wait, which is counted in calls and not in
// time. Script callbacks are not run from here; Zarn_ProcessScriptCallbacks has to be called
// separately.
void Zarn_Tick() {
    // The platform's own per-frame hook has nothing to do here.
    AchievementQueue_Process();
    Zarn_UpdatePauseEvent();
}

// The achievement queue is written to its file before it is emptied. Callbacks still in g_posted
// are dropped without being run, and resetting the id to -1 makes a later drain start with a new
// queue.
void Zarn_Shutdown() {
    AchievementQueue_Shutdown();
    Zarn_InitLocks();
    Locked lock(g_callbackLock);
    g_posted.clear();
    Zarn_ScriptCallbackQueue = -1;
    g_pausePending = g_paused = false;
}

namespace {

std::string g_MachineIdOverride;
// Kept apart from the text, because an empty override differs from none: it stops the files from
// being read.
bool g_MachineIdOverridden = false;

// The first line of a small file, or "" when it cannot be read.
std::string FirstLine(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) return "";
    // fgets stores at most 1023 characters and a zero byte, so a longer first line is cut there.
    char line[1024];
    std::string text;
    if (std::fgets(line, sizeof line, f)) text = line;
    std::fclose(f);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

// Uses the override if one is set, else the first line of /etc/machine-id, else that of the D-Bus
// file. If the chosen text is empty, even an override, the answer is "NOT SUPPORTED", so the
// result is never an empty string.
char* Zarn_GetMachineId() {
    std::string id = g_MachineIdOverridden ? g_MachineIdOverride : FirstLine("/etc/machine-id");
    if (!g_MachineIdOverridden && id.empty()) id = FirstLine("/var/lib/dbus/machine-id");
    if (id.empty()) id = "NOT SUPPORTED";
    // A new block for each call, one byte longer than the text so that the copy includes the zero
    // byte. No pointer to it is kept here: the caller owns it.
    char* text = static_cast<char*>(MemMgr_AllocRaw(id.size() + 1));
    std::memcpy(text, id.c_str(), id.size() + 1);
    return text;
}

// Null takes the override away, and the next Zarn_GetMachineId reads the files again. The text is
// copied, so id need not outlive the call.
void Zarn_SetMachineIdOverride(const char* id) {
    g_MachineIdOverridden = id != nullptr;
    g_MachineIdOverride = id ? id : "";
}
