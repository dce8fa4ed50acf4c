/*
 * Drives an audio CD by sending text commands to the cdaudio MCI device and parsing its short text
 * replies. The CD functions share one reply buffer in Send, which the next command overwrites, so
 * a reply must be used before anything else is sent; CD_Present sends commands too and is
 * therefore asked first. Functions that need milliseconds switch the device's time format and put
 * it back to tmsf (track, minute, second, frame) before they return, because track numbers and
 * track positions are read and written in that format.
 */
#include "Files/Sound/CD_Main.h"

#include <cstdio>
#include <cstring>

#include "System/MCI/MCI.h"

namespace {

// Replies of the CD commands: MCI cuts longer ones.
char g_reply[20];

// Error codes are ignored: a failed command leaves an empty reply.
const char* Send(const char* command) {
    mciSendStringA(command, g_reply, sizeof g_reply, nullptr);
    return g_reply;
}

void SendNumber(const char* format, int value) {
    char command[256];
    std::snprintf(command, sizeof command, format, value);
    Send(command);
}

// The decimal number at the start of text (0 when none).
int LeadingNumber(const char* text, size_t maxDigits = 32) {
    int value = 0;
    for (size_t i = 0; i < maxDigits && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Stops before the next digit could overflow an int: 214748363 * 10 + 9 is 2147483639 and
        // still fits. From 214748364 on, the digits read so far are the result.
        if (value > 214748363) break;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

void CD_Init() {
    Send("close cdaudio");
    Send("open cdaudio");
}

bool CD_Present() {
    Send("open cdaudio");
    return std::strcmp(Send("status cdaudio media present"), "true") == 0;
}

int CD_TrackCount() {
    Send("open cdaudio");
    if (!CD_Present()) return 0;
    return LeadingNumber(Send("status cdaudio number of tracks"));
}

bool CD_Playing() {
    Send("open cdaudio");
    if (!CD_Present()) return false;
    return std::strcmp(Send("status cdaudio mode"), "playing") == 0;
}

bool CD_Paused() {
    Send("open cdaudio");
    if (!CD_Present()) return false;
    const char* mode = Send("status cdaudio mode");
    return std::strcmp(mode, "paused") == 0 || std::strcmp(mode, "stopped") == 0;
}

int CD_CurrentTrack() {
    Send("open cdaudio");
    Send("set cdaudio time format tmsf wait");
    if (!CD_Present()) return 0;
    // In tmsf the reply starts with the track, so "03:01:20:00" gives 3.
    return LeadingNumber(Send("status cdaudio position"), 2);
}

int CD_Length() {
    Send("open cdaudio");
    Send("set cdaudio time format ms wait");
    int length = CD_Present() ? LeadingNumber(Send("status cdaudio length wait")) : 0;
    Send("set cdaudio time format tmsf wait");
    return length;
}

int CD_TrackLength(int track) {
    Send("open cdaudio");
    // Checked before the time format changes, so this return has nothing to restore.
    if (track < 1 || track > CD_TrackCount()) return 0;
    Send("set cdaudio time format milliseconds wait");
    int length = 0;
    if (CD_Present()) {
        char command[256];
        std::snprintf(command, sizeof command, "status cdaudio length track %d", track);
        length = LeadingNumber(Send(command));
    }
    Send("set cdaudio time format tmsf wait");
    return length;
}

int CD_Position() {
    Send("open cdaudio");
    Send("set cdaudio time format milliseconds wait");
    int position = CD_Present() ? LeadingNumber(Send("status cdaudio position")) : 0;
    Send("set cdaudio time format tmsf wait");
    return position;
}

int CD_TrackPosition() {
    Send("open cdaudio");
    Send("set cdaudio time format tmsf wait");
    if (!CD_Present()) return 0;
    // "tt:mm:ss:ff": the minutes and seconds are the second and third fields,
    // however wide the device writes them.
    const char* reply = Send("status cdaudio position");
    const char* minutes = std::strchr(reply, ':');
    const char* seconds = minutes ? std::strchr(minutes + 1, ':') : nullptr;
    if (!seconds) return 0;
    // A reply of "03:02:15:40" gives (2 * 60 + 15) * 1000 = 135000; the frames are dropped, so the
    // result is in whole seconds.
    return (LeadingNumber(minutes + 1) * 60 + LeadingNumber(seconds + 1)) * 1000;
}

void CD_Play(int first, int last) {
    if (!CD_Present()) return;
    Send("set cdaudio time format tmsf wait");
    if (last < first) return;
    if (first < 1) first = 1;
    char command[256];
    // In tmsf a bare number is a track, and "to" stops at the start of the track it names, hence
    // last + 1. On a disc of 12, tracks 3 to 5 send "from 3 to 6", while 3 to 12 send only "from
    // 3", which runs to the end.
    if (last < CD_TrackCount()) {
        std::snprintf(command, sizeof command, "play cdaudio from %d to %d", first, last + 1);
    } else {
        std::snprintf(command, sizeof command, "play cdaudio from %d", first);
    }
    Send(command);
}

void CD_Stop() {
    if (CD_Present()) Send("stop cdaudio");
}
void CD_Pause() {
    if (CD_Present()) Send("pause cdaudio");
}
void CD_Resume() {
    if (CD_Present()) Send("play cdaudio");
}

void CD_SetPosition(int milliseconds) {
    if (!CD_Present()) return;
    Send("set cdaudio time format milliseconds wait");
    // A playing disc goes on from the new place; any other is only moved there. CD_Playing sends
    // commands of its own here but leaves the time format alone.
    SendNumber(CD_Playing() ? "play cdaudio from %d" : "seek cdaudio to %d", milliseconds);
    Send("set cdaudio time format tmsf");
}

void CD_SetTrackPosition(int milliseconds) {
    if (!CD_Present()) return;
    int track = CD_CurrentTrack();
    if (track <= 0) return;
    char position[64];
    // On track 3, 135500 becomes "3:2:15": the part below a second is lost.
    std::snprintf(position, sizeof position, "%d:%d:%d", track, milliseconds / 60000, (milliseconds % 60000) / 1000);
    Send("set cdaudio time format tmsf wait");
    char command[256];
    std::snprintf(command, sizeof command, "%s%s", CD_Playing() ? "play cdaudio from " : "seek cdaudio to ",
                  position);
    Send(command);
    Send("set cdaudio time format tmsf");
}

void CD_OpenDoor() {
    Send("open cdaudio");
    Send("set cdaudio door open");
}

void CD_CloseDoor() {
    Send("open cdaudio");
    Send("set cdaudio door closed");
}

std::string MCI_Command(const char* command) {
    char reply[256];
    // Emptied first, so a command that writes no reply returns an empty string.
    reply[0] = 0;
    mciSendStringA(command ? command : "", reply, sizeof reply, nullptr);
    reply[sizeof reply - 1] = 0;
    return reply;
}
