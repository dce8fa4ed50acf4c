// The Steam overlay, screenshots, files in the Steam cloud and publishing to
// the workshop. Outcomes of the asynchronous calls (sharing, publishing) are
// only said on the trace console.
#pragma once

#include <cstdint>
#include <string>

// The callback objects' lives (Steam start-up to shutdown).
void SteamOverlay_Start();
void SteamOverlay_Stop();
void SteamScreenshots_Start();
void SteamScreenshots_Stop();
// The workshop call result; Stop also releases shares still in flight and the
// texts of the last publish.
void SteamRemoteStorage_Start();
void SteamRemoteStorage_Stop();

bool SteamOverlay_IsActive();
// Dialog 0 to 5 ("Friends" .. "Achievements"); false for another index or
// without the friends interface.
bool SteamOverlay_Activate(int dialog);
// Whether a screenshot was asked for since the last look (cleared by looking).
bool SteamScreenshots_TakeRequest();
// Adds the file (save area first, then the program folder) to the user's
// screenshots: its handle, or -1 when there is no such file.
double SteamScreenshots_Send(const char* file, int width, int height);

// The cloud. Each answers false (or empty) when it did not happen.
bool SteamCloud_Write(const char* name, const void* data, int32_t size);
bool SteamCloud_WriteLocalFile(const char* cloudName, const char* localName);
std::string SteamCloud_Read(const char* name);
bool SteamCloud_Share(const char* name);
bool SteamWorkshop_Publish(const char* file, const char* preview, const char* title, const char* description);
