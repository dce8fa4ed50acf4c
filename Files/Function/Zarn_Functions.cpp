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
#include <string>

#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"

namespace {

struct ZarnConstant {
    const char* name;
    double value;
};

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
    if (argc != 1 || ScriptValue_Kind(args[0]) != VALUE_STRING || !args[0].str) return nullptr;
    return args[0].str;
}

void SetText(ScriptValue* result, const char* text) {
    ScriptValue_Free(result);
    ScriptValue_InitString(result, text);
}

// A text as UTF-16 little-endian units, one per character; a four-byte
// sequence (beyond the engine's 16-bit characters) keeps its code point's low
// 16 bits.
std::vector<uint8_t> Utf16Units(const char* text) {
    std::vector<uint8_t> units;
    units.reserve(std::strlen(text) * 2);
    while (*text) {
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
    std::vector<char> out(static_cast<size_t>(length) * 4 / 3 + 4, 0);
    Base64_Encode(text, length, out.data());
    SetText(result, out.data());
}

void F_Base64Decode(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    const char* text = TextArgument(argc, args);
    if (!text) return SetText(result, "");
    const int length = static_cast<int>(std::strlen(text));
    std::vector<char> out(static_cast<size_t>(length) * 3 / 4 + 4, 0);
    Base64_Decode(text, static_cast<int>(out.size()), out.data(), true);
    SetText(result, out.data());
}

// A digest over bytes: Begin, Add (any number of times), then the text.
struct MD5Digest {
    MD5Context context;
    MD5Digest() { MD5Init(&context); }
    void Add(const void* bytes, size_t length) { MD5Update(&context, bytes, length); }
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
    std::string Text() {
        char text[41];
        if (!SHA1Result(&context)) return "";
        SHA1_DigestText(&context, text);
        return text;
    }
};

template <typename Digest>
void F_DigestUtf8(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    const char* text = TextArgument(argc, args);
    if (!text) return SetText(result, "");
    Digest digest;
    digest.Add(text, std::strlen(text));
    SetText(result, digest.Text().c_str());
}

template <typename Digest>
void F_DigestUnicode(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    const char* text = TextArgument(argc, args);
    if (!text) return SetText(result, "");
    const std::vector<uint8_t> units = Utf16Units(text);
    Digest digest;
    digest.Add(units.data(), units.size());
    SetText(result, digest.Text().c_str());
}

// The save area's copy when there is one (read in pieces), else the program
// folder's (read whole); false when neither can be read.
template <typename Digest>
bool DigestFile(const char* name, Digest* digest) {
    if (LoadSave_SaveFileExists(name)) {
        char path[2048];
        LoadSave_GetSavePath(path, sizeof path, name);
        FILE* file = path[0] ? std::fopen(path, "rb") : nullptr;
        if (!file) return false;
        // Fed in pieces of 2048 bytes; read from the system in larger ones.
        std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
        char piece[2048];
        for (size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;) digest->Add(piece, got);
        std::fclose(file);
        return true;
    }
    if (!LoadSave_ProgramFileExists(name)) return false;
    int size = 0;
    void* bytes = LoadSave_ReadProgramFile(name, &size);
    if (!bytes) return false;
    digest->Add(bytes, static_cast<size_t>(size));
    MemMgr_Free(bytes);
    return true;
}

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
    AppSurface_DrawEnable(args[0].real > 0.5);
}

// Microseconds since the engine's clock started, as a real.
void F_GetTimer(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue*) {
    if (argc != 0) {
        Code_Error_Runtime("Illegal argument count", false);
        return;
    }
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, static_cast<double>(Timing_GetTime()));
}

}  // namespace

void InitZarnFunctions() {
    // The rows of the other platform services come before these as they are built.
    Code_Function_Add("Zarn_GetTimer", F_GetTimer, 0);
    Code_Function_Add("get_timer", F_GetTimer, 0);
    Code_Function_Add("base64_encode", F_Base64Encode, 1);
    Code_Function_Add("base64_decode", F_Base64Decode, 1);
    Code_Function_Add("md5_string_utf8", F_DigestUtf8<MD5Digest>, 1);
    Code_Function_Add("md5_string_unicode", F_DigestUnicode<MD5Digest>, 1);
    Code_Function_Add("md5_file", F_DigestFile<MD5Digest>, 1);
    Code_Function_Add("sha1_string_utf8", F_DigestUtf8<SHA1Digest>, 1);
    Code_Function_Add("sha1_string_unicode", F_DigestUnicode<SHA1Digest>, 1);
    Code_Function_Add("sha1_file", F_DigestFile<SHA1Digest>, 1);
    Code_Function_Add("application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1);
}

int32_t GUI_Width = -1;
int32_t GUI_Height = -1;
int Zarn_OSVersion(const char* release) {
    if (!release) return -1;
    char* end;
    long major = std::strtol(release, &end, 10);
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

int32_t Zarn_ScriptCallbackQueue = -1;

void Zarn_ProcessScriptCallbacks() {
    // No service of this platform posts script calls, so the queue never comes
    // into being; draining it needs the data-structure queues, which arrive with
    // the standard library's data structures.
    if (Zarn_ScriptCallbackQueue == -1) return;
}

void Push_Tick() {}

namespace {
bool g_pausePending = false, g_paused = false;
}  // namespace

void Zarn_RegisterPauseEvent() { g_pausePending = true; }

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

void Zarn_Tick() {
    // No per-frame platform hook and no achievement service on this platform.
    Zarn_UpdatePauseEvent();
}

namespace {

std::string g_MachineIdOverride;
bool g_MachineIdOverridden = false;

// The first line of a small file, or "" when it cannot be read.
std::string FirstLine(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) return "";
    char line[1024];
    std::string text;
    if (std::fgets(line, sizeof line, f)) text = line;
    std::fclose(f);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

char* Zarn_GetMachineId() {
    std::string id = g_MachineIdOverridden ? g_MachineIdOverride : FirstLine("/etc/machine-id");
    if (!g_MachineIdOverridden && id.empty()) id = FirstLine("/var/lib/dbus/machine-id");
    if (id.empty()) id = "NOT SUPPORTED";
    char* text = static_cast<char*>(MemMgr_AllocRaw(id.size() + 1));
    std::memcpy(text, id.c_str(), id.size() + 1);
    return text;
}

void Zarn_SetMachineIdOverride(const char* id) {
    g_MachineIdOverridden = id != nullptr;
    g_MachineIdOverride = id ? id : "";
}
