// Audio CD control through MCI command strings to the "cdaudio" device.
#pragma once

#include <string>

void CD_Init();
bool CD_Present();
int CD_TrackCount();
bool CD_Playing();
bool CD_Paused();
int CD_CurrentTrack();
int CD_Length();
int CD_TrackLength(int track);
int CD_Position();
int CD_TrackPosition();
void CD_Play(int first, int last);
void CD_Stop();
void CD_Pause();
void CD_Resume();
void CD_SetPosition(int milliseconds);
void CD_SetTrackPosition(int milliseconds);
void CD_OpenDoor();
void CD_CloseDoor();
// Sends a command text unchanged; the device's reply (at most 255 characters,
// empty on failure).
std::string MCI_Command(const char* command);
