// The media control interface the CD and music layers send command strings to.
//
// An interpreter of the command strings (open, close, play, pause, resume,
// stop, seek, status, set, setaudio) over two kinds of device:
// - "mpegvideo": an MP3 file decoded with libmpg123 and played on an OpenAL
//   source of the current context; a worker keeps the source fed, so playing
//   never holds up the frame. "setaudio <alias> volume to n" sets the gain to
//   n / 1000.
// - "cdaudio": there is no CD drive on this platform, so it is absent unless a
//   test installs a scripted disc.
// Errors come back as the interface's error codes, with texts from
// mciGetErrorStringA; a failed command leaves an empty reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t MCIERR_INVALID_DEVICE_ID = 257;
constexpr uint32_t MCIERR_UNRECOGNIZED_KEYWORD = 259;
constexpr uint32_t MCIERR_UNRECOGNIZED_COMMAND = 261;
constexpr uint32_t MCIERR_HARDWARE = 262;
constexpr uint32_t MCIERR_INVALID_DEVICE_NAME = 263;
constexpr uint32_t MCIERR_OUT_OF_MEMORY = 264;
constexpr uint32_t MCIERR_CANNOT_LOAD_DRIVER = 266;
constexpr uint32_t MCIERR_MISSING_COMMAND_STRING = 267;
constexpr uint32_t MCIERR_BAD_INTEGER = 270;
constexpr uint32_t MCIERR_MISSING_PARAMETER = 273;
constexpr uint32_t MCIERR_UNSUPPORTED_FUNCTION = 274;
constexpr uint32_t MCIERR_FILE_NOT_FOUND = 275;
constexpr uint32_t MCIERR_DEVICE_NOT_READY = 276;
constexpr uint32_t MCIERR_EXTENSION_NOT_FOUND = 281;
constexpr uint32_t MCIERR_OUTOFRANGE = 282;
constexpr uint32_t MCIERR_DUPLICATE_ALIAS = 289;
constexpr uint32_t MCIERR_MISSING_DEVICE_NAME = 292;
constexpr uint32_t MCIERR_BAD_TIME_FORMAT = 293;
constexpr uint32_t MCIERR_NO_CLOSING_QUOTE = 294;
constexpr uint32_t MCIERR_INVALID_FILE = 296;
constexpr uint32_t MCIERR_EXTRA_CHARACTERS = 305;

// Sends command; the reply (zero-terminated, cut to replySize - 1 characters)
// goes into reply when it is not null. 0 on success, else an error code.
// Main thread only, as the engine calls it.
uint32_t mciSendStringA(const char* command, char* reply, uint32_t replySize, void* callbackWindow);
// The text of an error code into text (at most size - 1 characters); false for
// an unknown code (text empty).
bool mciGetErrorStringA(uint32_t error, char* text, uint32_t size);

// Closes every open device (the sound device is about to go).
void MCI_CloseAll();
// The number of devices open now.
int MCI_OpenCount();

// ---- for tests ---------------------------------------------------------------
// A scripted audio CD behind "cdaudio": track lengths in milliseconds, whether a
// disc is in, and the drive's state, which commands change and tests may set.
struct MciScriptedDisc {
    std::vector<int> trackMilliseconds;
    bool mediaPresent = true;
    std::string mode = "stopped";  // "stopped", "playing", "paused" or "open"
    int positionMs = 0;            // from the start of the disc
};
// Installs a copy of disc (null: no CD device again); the device starts closed.
void MCI_InstallScriptedDisc(const MciScriptedDisc* disc);
// The installed disc, or null.
MciScriptedDisc* MCI_ScriptedDisc();

// Every command sent while a log is set, with its error code and its reply.
struct MciLogEntry {
    std::string command;
    uint32_t error;
    std::string reply;
};
void MCI_SetLog(std::vector<MciLogEntry>* log);
