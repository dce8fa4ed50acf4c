/*
 * Runs the game as a series of turns: each one builds the modules, loads the data, steps frames
 * while GameRunning is 1, then tears down what was built. A turn must go through Runner_BeginTurn,
 * Runner_StepFrames and Runner_EndTurn in that order, either from the loop in Runner_WinMain or
 * from a caller of Runner_OpenGame and Runner_CloseGame. Turns are linked by CommandLineBuffer:
 * player_run records a next game, and the end of the turn writes it there as a new command line
 * and sets RestartRequested. A start-up failure is not thrown or returned up: it is left in
 * Runner_ExitCode, and the turn still ends through the normal teardown.
 */
#include "Files/Runner/Runner_Main.h"

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Base/VCL.h"
#include "Files/Code/Code_Phase4.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Constant.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Run.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Debug/Linux/Debug_MainM.h"
#include "Files/Debug/Linux/InputQueryM.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Action.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Networking/Networking_Manager.h"
#include "Files/Function/Function_D3D.h"
#include "Files/Function/Function_Gamepad.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Function/Function_Steam.h"
#include "Files/Function/Function_Vertex.h"
#include "Files/Steam/Steam_Main.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transition.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/Http.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_Activation.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Score.h"
#include "Files/Run/Run_Stages.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Run/Run_Variables.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Variable/Variable_Main.h"
#include "Files/timeline/TimeLine_Main.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/Dialog.h"
#include "System/Joystick/Joystick.h"
#include "System/Window/Window.h"
#include "System/Window/Window_Proc.h"

// Read at the start of each turn. The first turn gets the process arguments, a restarted one the
// line written by Runner_CheckRestart.
char CommandLineBuffer[COMMAND_LINE_BUFFER_SIZE];
// A managed block owned here: replace it through Runner_SetGameFilePath or free the old block
// first. May be null.
char* GameFilePath = nullptr;
// The frame loops compare it with exactly 1, so another non-zero value also stops them.
uint8_t GameRunning = 0;
uint8_t RestartRequested = 0;
// Managed copies left by player_run and consumed by Runner_CheckRestart. A null game path means no
// restart was asked for.
char* NextGamePath = nullptr;
char* NextExitPath = nullptr;
// Reset at the start of each turn, so the process returns the result of its last turn and forgets
// failures before a restart.
int Runner_ExitCode = 0;

namespace {

// Both texts are made at first use and kept until Runner_FreeFolders. The game folder is not
// recomputed when GameFilePath changes in between, so the path must be settled before the first
// GetGameDirectory call.
char* g_gameDirectory = nullptr;
char* g_programFileName = nullptr;

// The copy is a managed block that the caller releases with MemMgr_Free. Null gives null, which
// the path setters use to mean "none".
char* CopyText(const char* text) {
    if (!text) return nullptr;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(MemMgr_Alloc(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Whether the tokeniser would split text or lose it: separators are the bytes
// from 1 to 32, and bytes from 128 up in older readings of the command line.
bool NeedsQuotes(const char* text) {
    // An empty argument needs its quotes to leave a trace: bare, it would vanish between two
    // separators.
    if (!*text) return true;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p <= 32 || *p >= 128) return true;
    return false;
}

// Appends text (quoted when it needs it) to out at *used, never past size - 1
// characters; false when it did not fit whole.
bool AppendArgument(char* out, int size, int* used, const char* text, bool quote) {
    // With size 8 and the quoted text "my game", nine characters are wanted and seven fit: out
    // holds the opening quote and "my gam", the terminator sits at index 7 and the result is
    // false.
    bool fits = true;
    auto put = [&](char c) {
        // One byte is held back for the terminator written below, whatever the length of the text.
        if (*used < size - 1) out[(*used)++] = c;
        else fits = false;
    };
    if (quote) put('"');
    for (const char* p = text; *p; ++p) put(*p);
    if (quote) put('"');
    out[*used] = 0;
    return fits;
}

// A start-up failure: the process will end with a non-zero code. The reason goes
// to stderr unless the message box already put it there.
void StartUpFailed(const char* reason, bool alreadyOnStderr) {
    // Only records and prints the failure. The caller still has to return by itself.
    Runner_ExitCode = 1;
    if (!alreadyOnStderr) {
        std::fprintf(stderr, "%s\n", reason);
        std::fflush(stderr);
    }
}

// A prepare step's failure message, shown where the engine shows it.
void PrepareFailed(const char* message) {
    // The message box may already have written to stderr when no one attends the dialogs, so that
    // state is passed on to avoid printing the reason twice.
    Platform_MessageBox(message);
    StartUpFailed(message, Dialog_Unattended());
}

// The absolute form of path, made from the current folder without asking the
// file system (the file need not exist): "." and ".." components and repeated
// separators are resolved in the text. A managed text, or null when it does
// not fit PATH_MAX.
char* AbsolutePath(const char* path) {
    // From the folder "/home/u", the path "../g//data.win" becomes "/home/u/../g//data.win". The
    // parts go home, u, then ".." removes u, then g and data.win are added, giving
    // "/home/g/data.win".
    std::string text;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return nullptr;
        text = cwd;
        text += '/';
    }
    text += path;

    std::vector<std::string> parts;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('/', i);
        // The last component has no separator after it. Taking the end of the text puts i one past
        // the size, which ends the loop.
        if (j == std::string::npos) j = text.size();
        std::string part = text.substr(i, j - i);
        if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped, so "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    if (result.empty()) result = "/";
    // PATH_MAX counts the terminator, so a text of exactly that length is already too long.
    if (result.size() >= PATH_MAX) return nullptr;
    return CopyText(result.c_str());
}

// renameat2 with RENAME_NOREPLACE; where the file system cannot do that, a hard
// link and an unlink, which also refuse an existing target.
bool RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return true;
    // Only these two errors mean that the flag itself is unsupported. Others, such as an existing
    // target, are real refusals and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // linkat fails when the target exists, which keeps the no-replace rule. Until the unlink the
    // file has both names, so it is never without one.
    if (linkat(fromDir, from, toDir, to, 0) != 0) return false;
    unlinkat(fromDir, from, 0);
    return true;
}

}  // namespace

void GdiPlus_Start() {
    SDL_InitSubSystem(SDL_INIT_EVENTS);
    // The quit that ended an earlier turn is not this turn's.
    SDL_FlushEvent(SDL_QUIT);
    // Runner_StepFrames copies these into g_Input before each frame, so state left from an earlier
    // turn would show up in the first frame of this one.
    std::memset(g_RawInput.pointers, 0, sizeof g_RawInput.pointers);
}

void GdiPlus_Stop() {
    // Leaving the event subsystem also drops the quit posted at the end of the turn.
    if (SDL_WasInit(SDL_INIT_EVENTS)) SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

void Runner_SetGameFilePath(const char* path) {
    // Copied before the old block is freed, so path may be GameFilePath itself. A null path clears
    // it.
    char* copy = CopyText(path);
    MemMgr_Free(GameFilePath);
    GameFilePath = copy;
}

void Runner_BuildCommandLine(char* out, int size, int argc, char** argv) {
    // With no room even for a terminator, out is left untouched.
    if (size <= 0) return;
    int used = 0;
    out[0] = 0;
    for (int i = 0; i < argc; ++i) {
        if (!argv[i]) continue;
        // The arguments run, -game and "a b" become: run -game "a b", with the quotes kept around
        // the last. At the first one that does not fit the rest are dropped, and the buffer stays
        // terminated.
        if (i > 0 && !AppendArgument(out, size, &used, " ", false)) break;
        if (!AppendArgument(out, size, &used, argv[i], NeedsQuotes(argv[i]))) break;
    }
}

void ProcessMessages() {
    // The VM also gets this function as a service, so it may be called at times the turn does not
    // choose. Without the event subsystem it does nothing.
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) {
            // Clearing the flag does not interrupt the frame: the loops see it when they next
            // test. Events queued behind the quit are left unread.
            GameRunning = 0;
            return;
        }
        // Each event goes to the first taker: an open dialog, then the debug form, and the game
        // window only gets what both refused.
        if (InputQueryM_HandleEvent(event)) continue;  // the open asynchronous dialog's
        if (g_DebugForm && g_DebugForm->HandleEvent(event)) continue;
        Window_Proc(event);
    }
}

const char* GetGameDirectory() {
    if (g_gameDirectory) return g_gameDirectory;
    const char* path = GameFilePath ? GameFilePath : "";
    const char* cut = std::strrchr(path, '/');
    // A backslash counts only when the path has no forward slash at all.
    if (!cut) cut = std::strrchr(path, '\\');
    size_t length = cut ? static_cast<size_t>(cut - path) : 0;
    // Two extra bytes, for the closing separator and the terminator. "/games/a/data.win" is cut at
    // index 8 and gives "/games/a/"; a path without a separator gives "" and leaves the program
    // folder unset.
    g_gameDirectory = static_cast<char*>(MemMgr_Alloc(length + 2));
    std::memcpy(g_gameDirectory, path, length);
    g_gameDirectory[length] = cut ? '/' : 0;
    g_gameDirectory[length + 1] = 0;
    // The folder game files are read from is this one.
    if (cut) LoadSave_SetProgramFolder(g_gameDirectory);
    return g_gameDirectory;
}

const char* GetSaveDirectory() { return LoadSave_GetSaveArea(); }

const char* GetProgramFileName() {
    if (g_programFileName) return g_programFileName;
    char buffer[PATH_MAX];
    // readlink writes no terminator, so one byte is kept back for it. If the link cannot be read,
    // the name becomes "".
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length < 0) length = 0;
    buffer[length] = 0;
    g_programFileName = CopyText(buffer);
    return g_programFileName;
}

void Runner_FreeFolders() {
    // Unset before the text it was set from is freed.
    LoadSave_SetProgramFolder(nullptr);
    MemMgr_Free(g_gameDirectory);
    g_gameDirectory = nullptr;
    MemMgr_Free(g_programFileName);
    g_programFileName = nullptr;
}

bool MoveAtNamedFile(const char* name) {
    constexpr size_t BufferSize = 2048;
    if (!name) return false;
    size_t length = std::strlen(name);
    if (length >= BufferSize || !std::strchr(name, '@')) return false;

    // Every component must name a new entry below the current folder: none
    // empty (a leading '@' would make the path absolute), none "." or "..".
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs up to and including the terminator's position, so the last component is closed like
    // those that end at an '@'.
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && name[i] != '@') continue;
        std::string part(name + start, i - start);
        if (part.empty() || part == "." || part == "..") return false;
        parts.push_back(part);
        start = i + 1;
    }

    // Each folder is entered without following links, so the file cannot be
    // led out of the current folder.
    int dir = AT_FDCWD;
    bool ok = true;
    for (size_t i = 0; ok && i + 1 < parts.size(); ++i) {
        // An existing entry is accepted here whatever its kind. If it is not a real folder, the
        // openat below fails and stops the move.
        if (mkdirat(dir, parts[i].c_str(), 0777) != 0 && errno != EEXIST) ok = false;
        int next = ok ? openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (next < 0) ok = false;
        // The parent is closed only once the child has been tried, as openat works relative to it.
        // AT_FDCWD is not an open descriptor and must not be closed.
        if (dir != AT_FDCWD) close(dir);
        // After a failure dir becomes -1. The loop then ends through ok, and the last close is
        // skipped.
        dir = next;
    }
    // The source is still named from the starting folder. An existing target makes the move fail
    // and both files stay; folders made above stay too.
    if (ok) ok = RenameNoReplace(AT_FDCWD, name, dir, parts.back().c_str());
    if (dir >= 0 && dir != AT_FDCWD) close(dir);
    return ok;
}

void MoveAtNamedFiles() {
    // Names are taken first: the folder changes while the files move.
    std::vector<std::string> names;
    DIR* folder = opendir(".");
    if (!folder) return;
    while (dirent* entry = readdir(folder)) {
        const char* name = entry->d_name;
        if (name[0] == '.' || !std::strchr(name, '@')) continue;  // hidden files stay
        struct stat info;
        if (fstatat(dirfd(folder), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Plain files only (no folders, links or devices), and none that is read-only.
        if (!S_ISREG(info.st_mode) || !(info.st_mode & S_IWUSR)) continue;
        names.emplace_back(name);
    }
    closedir(folder);
    // Results are ignored on purpose of the loop: a file that cannot be moved keeps its old name
    // and the others still get their try.
    for (const std::string& name : names) MoveAtNamedFile(name.c_str());
}

bool Runner_InitModules() {
    Graphics::SetBuiltinImages(BuiltinImages_Table());
    Timing_Init();
    Run_Global_Init();
    Stage_Init();
    Window_InitViewMappings();
    Particle_Init();
    // Must come before the ProcessMessages call at the end, which returns at once while the event
    // subsystem is down.
    GdiPlus_Start();
    File_Init();
    Score_Init();
    CRC32_InitTable();
    Sound_InitModule();
    Code_Constant_AddBuiltins();
    Code_Compiler_Install();
    Run_RegisterBuiltinVariables();
    Path_Init();
    // Changes still queued from an earlier turn would refer to objects and instances that its
    // teardown has freed.
    PendingObjectChanges.Clear();
    PendingDepthChanges.Clear();
    ProcessMessages();
    return true;
}

void InitVNSFunctions() {
    // The order of the groups fixes every built-in's index. A group's registrar
    // joins its caption as its module is built.
    tagIConsole* console = g_TraceConsole;
    console->Output("HighScore..");
    Score_Load();
    console->Output("Game..");
    InitGameFunctions();
    console->Output("Math..");
    InitMathFunctions();
    console->Output("Graphic..");
    InitGraphicFunctions();
    console->Output("Action..");
    InitActionFunctions();
    console->Output("File..");
    InitFileFunctions();
    console->Output("Resource..");
    InitResourceFunctions();
    console->Output("Interaction..");
    InitInteractionFunctions();
    console->Output("3D..");
    InitD3DFunctions();
    console->Output("Particle..");
    InitParticleFunctions();
    console->Output("Misc..");
    InitMiscFunctions();
    console->Output("DS..");
    InitDSFunctions();
    console->Output("Sound..");
    InitSoundFunctions();
    console->Output("Physics..");
    InitPhysicsFunctions();
    console->Output("Gamepad..");
    InitGamepadFunctions();
    console->Output("Buffers..");
    InitBufferFunctions();
    // Prints no caption, but still takes its place in the order. The same goes for the other
    // groups without one: adding or moving a registrar shifts the index of every built-in behind
    // it.
    InitVertexFunctions();
    console->Output("Networking..");
    InitNetworkingFunctions();
    console->Output("Shaders..");
    InitShaderFunctions();
    InitVertexFormatFunctions();
    InitSteamFunctions();
    InitPushFunctions();
    console->Output("Zarn..");
    InitZarnFunctions();
    InitWin8Functions();
    console->Output("Fini\n");
}

namespace {
// The display mode the options ask for: width, height, frequency and depth
// (-1 or 255 where a code leaves the setting as it is).
void DisplayModeFromOptions(int* width, int* height, int* frequency, int* depth) {
    static const int kSizes[][2] = {{320, 240}, {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}};
    static const int kFrequencies[] = {60, 70, 85, 100, 120};
    *depth = Option_ColourDepthCode == 1 ? 16 : Option_ColourDepthCode == 2 ? 32 : 255;
    // The codes count from 1, hence the - 1 in the lookups: resolution code 4 gives 1024 by 768
    // and frequency code 5 gives 120. A code such as 0 or 7 fails the range test and must not
    // index the tables.
    bool sized = Option_ResolutionCode >= 1 && Option_ResolutionCode <= 6;
    *width = sized ? kSizes[Option_ResolutionCode - 1][0] : -1;
    *height = sized ? kSizes[Option_ResolutionCode - 1][1] : -1;
    *frequency = Option_FrequencyCode >= 1 && Option_FrequencyCode <= 5 ? kFrequencies[Option_FrequencyCode - 1] : 255;
}
}  // namespace

bool Runner_InitGraphics() {
    if (Option_SetResolution) {
        int width, height, frequency, depth;
        DisplayModeFromOptions(&width, &height, &frequency, &depth);
        Display_SetAll(width, height, frequency, depth);
    }
    g_TraceConsole->Output("GR_D3D_Init()\n");
    // Needs the window and the sizes from the general chunk, so it can run only after
    // IFFWad_PreScan and Window_Create. The modules set up below are skipped when there is no
    // device.
    if (!GR_D3D_Init(Window_GetGameWindow(), g_IFFWad.general.windowWidth, g_IFFWad.general.windowHeight,
                     WindowOptionFlags))
        return false;
    GR_Draw_Init();
    Surface_Init();
    DebugOverlay_Init();
    g_TraceConsole->Output("Background_InitTextures()\n");
    Background_InitTextures();
    g_TraceConsole->Output("Sprite_InitTextures()\n");
    Sprite_InitTextures();
    g_TraceConsole->Output("Font_InitTextures()\n");
    Font_InitTextures();
    Display_InitDone();
    return true;
}

// The steps run in a fixed order and the first failure ends the pass, leaving later modules
// unprepared. Each failure has been shown and recorded by the time false is returned, so callers
// add no message.
bool Runner_PrepareModules() {
    g_TraceConsole->Output("Extension_Prepare() \n");
    if (!Extension_Prepare()) {
        PrepareFailed("Failed to prepare extension packages.");
        return false;
    }
    g_TraceConsole->Output("Code_Constant_Prepare() \n");
    if (!Code_Constant_Prepare()) {
        PrepareFailed("Failed to define the constants.");
        return false;
    }
    g_TraceConsole->Output("Script_Prepare() \n");
    if (!Script_Prepare()) {
        PrepareFailed("Failed to compile the scripts.");
        return false;
    }
    g_TraceConsole->Output("TimeLine_Prepare() \n");
    if (!TimeLine_Prepare()) {
        PrepareFailed("Failed to compile the actions in the time lines.");
        return false;
    }
    g_TraceConsole->Output("Object_Prepare() \n");
    if (!Object_Prepare()) {
        PrepareFailed("Failed to compile the actions in the objects.");
        return false;
    }
    g_TraceConsole->Output("Room_Prepare() \n");
    if (!Room_Prepare()) {
        PrepareFailed("Failed to compile the actions in the objects.");
        return false;
    }
    g_TraceConsole->Output("Sound_Prepare() \n");
    // The sound hardware is brought up before the sounds are prepared; only the second step can
    // fail the pass.
    Sound_InitHardware();
    if (!Sound_Prepare()) {
        PrepareFailed("Failed to prepare the sounds.");
        return false;
    }
    Audio_Prepare();
    // Only a trace line: Runner_StartUp already made the graphics device before the game data was
    // dispatched.
    g_TraceConsole->Output("InitGraphics() \n");
    g_TraceConsole->Output("Finished PrepareGame() \n");
    return true;
}

bool PrepareGame() {
    // The fixed seed makes the C library's rand sequence start the same in every turn.
    srand(2101988);
    if (!LoadGameData()) {
        g_TraceConsole->Output("Failed to load the game\n");
        StartUpFailed("Failed to load the game", false);
        return false;
    }
    // Runs after the data has been dispatched and before any module is prepared.
    Variable_InitGlobals();
    g_TraceConsole->Output("PrepareGame()\n");
    if (!Runner_PrepareModules()) return false;
    g_TraceConsole->Output("Run_Start\n");
    // Reached only when loading and every prepare step succeeded.
    Run_Start();
    return true;
}

// Brings a turn from no data to a started game. Each stage needs the one before: the data gives
// the window its size and options, the window carries the device, and the device comes before the
// texture work. A failed stage returns early, and Runner_EndTurn later runs over whatever had been
// set up by then.
void Runner_StartUp() {
    // Damaged data has been reported, with where it is, by the reader.
    if (!RunnerLoadGame()) {
        StartUpFailed("The game data is damaged: the game cannot start.", false);
        return;
    }
    g_TraceConsole->Output("Get Resolution\n");
    if (!IFFWad_PreScan(g_IFFWad.data, g_IFFWad.size)) {
        StartUpFailed("The game data is damaged: the game cannot start.", false);
        return;
    }
    g_TraceConsole->Output("Create Window\n");
    if (const char* why = Window_NoDisplayReason()) {
        StartUpFailed(why, false);
        return;
    }
    // Set before the window is created, and read again by Runner_InitGraphics when it makes the
    // device.
    WindowOptionFlags = g_IFFWad.general.optionFlags;
    Window_Create(g_IFFWad.general.windowWidth, g_IFFWad.general.windowHeight);
    g_TraceConsole->Output("Init Graphics\n");
    if (!Runner_InitGraphics()) {
        StartUpFailed("Unable to create the graphics device.", false);
        return;
    }
    g_TraceConsole->Output("IO Init\n");
    IO_Init();
    g_TraceConsole->Output("Process Messages\n");
    ProcessMessages();
    g_TraceConsole->Output("Splash!\n");
    g_TraceConsole->Output("Start Frame\n");
    Start_Frame();
    g_TraceConsole->Output("Part Create Textures\n");
    Particle_CreateTextures();
    g_TraceConsole->Output("Debug Init Remote Interface\n");
    Debug_InitRemoteInterface();
    DebugOverlay_ResetFigures();
    g_TraceConsole->Output("VM Init\n");
    // The services go in before VM_Init, so the VM has its message pump and clock from the start.
    VM_InstallServices(VMServices{ProcessMessages, Timing_GetTime});
    VM_Init();
    g_TraceConsole->Output("Create Score Form\n");
    ScoreForm_Init();
    g_TraceConsole->Output("Create Load Form\n");
    g_TraceConsole->Output("Create Error Form\n");
    ErrorForm_Create();
    g_TraceConsole->Output("Do The Work\n");
    // The result is not needed: a failure has already set Runner_ExitCode, and Run_Start was not
    // reached.
    PrepareGame();
}

void Runner_CloseDevices() {
    DebugOverlay_PrintFPSSummary();
    Debug_EndRemoteInterface();
    // The dump has to come before CProfiler::Shutdown on the next line.
    Profiler_DumpAtExit();
    CProfiler::Shutdown();
    IO_End();
    Sound_QuitHardware();
}

void Runner_Shutdown() {
    Network_DestroyAll();
    // Request workers end before their contexts go.
    Http_JoinAll();
    // Steam's leaderboard downloads are contexts too: their handlers go first.
    Steam_Shutdown();
    // The achievement cache is written while its tables are still there.
    Zarn_Shutdown();
    Http_FreeContexts();
    Joystick_Shutdown();
    File_CloseAll();
    Ini_CloseAtGameEnd();
    // Saved here because Runner_FreeModules below frees the score module.
    Score_Save();
    File_Final();
    // Surfaces hold texture slots: they go before the texture table.
    Surface_FreeAll();
    Runner_FreeModules();
    // The overlay's font image is the device's too, held by no game table.
    DebugOverlay_FreeFontTexture();
    GR_D3D_End();
    // The window outlives the graphics device made for it, so it is destroyed only after
    // GR_D3D_End.
    if (SDL_Window* window = Window_GetGameWindow()) Window_Destroy(window);
    GdiPlus_Stop();
}

void Runner_FreeModules() {
    Extension_Clear();
    Sound_Free();
    Stage_Free();
    Buffer_FreeAll();
    Score_Free();
    Code_Constant_Free();
    Code_Function_Free();
    Code_FreeArguments();
    Code_Variable_Free();
    Room_Free();
    Instance_FreeAll();
    // The code table (placed instances' creation code) goes with the game: a
    // next turn's game starts its own.
    Code_Free();
    Object_Lists_Free();
    Object_Free();
    Particle_Free();
    Sprite_Free();
    Font_Free();
    GR_Text_Free();
    Background_Free();
    GR_Texture_Quit();
    Script_Free();
    Variable_Free();
    TimeLine_Free();
    Transition_Free();
    Activation_Free();
    MPGrid_FreeAll();
    // Late in the list because loaders keep pointers into the container: the tables that may hold
    // them are freed first.
    IFFWad_Free();
    Options_Free();
    VCL_Free();
}

void player_run(const char* gameFile, const char* exitFile) {
    // Both copies are made before the old ones are freed, so the arguments may be the stored paths
    // themselves. Nothing starts here: the request waits for the end of the turn, and a second
    // call replaces the first.
    char* game = CopyText(gameFile);
    char* exit = CopyText(exitFile);
    MemMgr_Free(NextGamePath);
    MemMgr_Free(NextExitPath);
    NextGamePath = game;
    NextExitPath = exit;
}

void Runner_CheckRestart() {
    // Without a stored path, RestartRequested keeps the value it had.
    if (!NextGamePath) return;
    char line[COMMAND_LINE_BUFFER_SIZE];
    int used = 0;
    line[0] = 0;
    // The line is built in a local buffer, so a cut one never reaches CommandLineBuffer. The path
    // "/g/a b.win" without an exit path gives: -game "/g/a b.win", with the path in quotes because
    // of its space.
    bool fits = AppendArgument(line, sizeof line, &used, "-game ", false) &&
                AppendArgument(line, sizeof line, &used, NextGamePath, NeedsQuotes(NextGamePath));
    if (fits && NextExitPath)
        fits = AppendArgument(line, sizeof line, &used, " -exit ", false) &&
               AppendArgument(line, sizeof line, &used, NextExitPath, NeedsQuotes(NextExitPath));
    if (fits) {
        // The extra byte carries the terminator along.
        std::memcpy(CommandLineBuffer, line, static_cast<size_t>(used) + 1);
        if (NextExitPath) {
            std::printf("%s\n", CommandLineBuffer);
            std::fflush(stdout);
        }
        RestartRequested = 1;
    } else {
        // A cut path would start some other file: the process ends instead.
        std::fprintf(stderr, "Unable to run %s: the command line would be too long.\n", NextGamePath);
        Runner_ExitCode = 1;
    }
    // Freed whether or not the line fitted, so a request is acted on once and not repeated by the
    // next turn.
    MemMgr_Free(NextGamePath);
    MemMgr_Free(NextExitPath);
    NextGamePath = nullptr;
    NextExitPath = nullptr;
}

void Runner_BeginTurn() {
    RestartRequested = 0;
    Runner_ExitCode = 0;
    Window_ClearQuit();

    std::string beside = GetProgramFileName();
    size_t cut = beside.rfind('/');
    // A program at "/opt/game/run" looks for "/opt/game/data.win". When the program's name is
    // unknown, the file is looked for in the current folder.
    beside = (cut == std::string::npos ? std::string() : beside.substr(0, cut + 1)) + "data.win";
    if (FILE* file = std::fopen(beside.c_str(), "rb")) {
        std::fclose(file);
        Runner_SetGameFilePath(beside.c_str());
    }
    // Parsed after the default path is set, so that a game named on the command line can take its
    // place.
    ParseCommandLine(CommandLineBuffer);
    if (GameFilePath) {
        char* absolute = AbsolutePath(GameFilePath);
        // If no absolute form could be made, the path stays as it was given.
        if (absolute) {
            MemMgr_Free(GameFilePath);
            GameFilePath = absolute;
        }
    }

    Runner_InitModules();
    Runner_StartUp();
}

// Returns the number of frames really run, which is below frames when the game stops early and 0
// when it is not running.
int Runner_StepFrames(int frames) {
    int ran = 0;
    while (GameRunning == 1 && ran < frames) {
        // Copied once per frame, so the frame sees one fixed state. The size is that of the
        // target, so both arrays must keep the same layout.
        std::memcpy(g_Input.pointers, g_RawInput.pointers, sizeof g_Input.pointers);
        CProfiler::FrameStart();
        Mainloop_Process();
        TickDebugger();
        CProfiler::FrameEnd();
        // Read after the frame, so a quit lets the current frame finish and be counted before the
        // loop stops.
        ProcessMessages();
        DebugForm_Service();
        ++ran;
    }
    return ran;
}

void Runner_EndTurn() {
    // The game ends first, while its modules and devices are all still up.
    EndGame();
    Runner_CloseDevices();
    Window_PostQuit();
    Runner_Shutdown();
    // Comes after the teardown, which leaves the stored paths alone, and before the next turn
    // would read the command line.
    Runner_CheckRestart();

    // The run-state texts: the next turn finds its game and folders afresh.
    Run_Global_Free();
    Runner_FreeFolders();
}

int Runner_WinMain(int argc, char** argv) {
    Runner_BuildCommandLine(CommandLineBuffer, COMMAND_LINE_BUFFER_SIZE, argc, argv);
    // Done once, before the first turn looks for any game file.
    MoveAtNamedFiles();
    do {
        Runner_BeginTurn();
        while (GameRunning == 1) Runner_StepFrames(1);
        Runner_EndTurn();
    } while (RestartRequested);
    // Released only after the last turn, so the registry data lasts across restarts.
    Registry_Free();
    SDL_Quit();
    return Runner_ExitCode;
}

bool Runner_OpenGame(const CompiledGameCode* code, const char* commandLine) {
    // Installed before the turn begins, because loading checks code indices against the installed
    // table.
    Code_InstallCompiledCode(code);
    IFFWad_ResetEmbedded();
    size_t length = commandLine ? std::strlen(commandLine) : 0;
    // A line that would have to be cut is refused before any turn begins; the limit leaves room
    // for the terminator.
    if (length >= sizeof CommandLineBuffer) return false;
    std::memcpy(CommandLineBuffer, commandLine ? commandLine : "", length + 1);
    Runner_BeginTurn();
    // False here means that a turn was begun but its game is not running, with the reason in
    // Runner_ExitCode if start-up failed.
    return GameRunning == 1;
}

int Runner_CloseGame() {
    // The turn is torn down while the compiled code is still installed. A restart asked for is not
    // run here: RestartRequested is left set for the caller.
    Runner_EndTurn();
    Code_InstallCompiledCode(nullptr);
    return Runner_ExitCode;
}
