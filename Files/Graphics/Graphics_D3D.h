// The front of the renderer: start-up settings re-applied after a reset, the
// screen size and viewport, and the frame bracket the main loop calls.
#pragma once

#include <cstdint>

#include "System/D3D9/D3D9.h"

// Creates the device for the game window (width and height limited to the
// screen), sets the matrices, clears and applies every setting. Refuses a
// screen of neither 16 nor 32 bits per pixel with a message.
bool GR_D3D_Init(D3DWINDOW window, int width, int height, uint32_t flags);
// Releases the batch buffers and the device (shutdown).
void GR_D3D_End();

// Frees the surfaces, resets the device, clears and re-applies the settings.
bool GR_D3D_Reset();
// Puts every drawing setting back on the device (after creation and resets).
void GR_D3D_SettingsInit();
void GR_D3D_ResizeScreen(int width, int height);
void GR_D3D_GetScreenSize(int* width, int* height);
void GR_D3D_SetViewPort(int x, int y, int width, int height);
void GR_D3D_SetViewProjection(float x, float y, float width, float height, float angle);
// The rectangle of the last view projection (-1 each before the first).
void GR_D3D_GetView(float* x, float* y, float* width, float* height);
float GR_D3D_GetViewAngle();
// The last viewport set (-1 each before the first).
void GR_D3D_GetViewPort(int* x, int* y, int* width, int* height);
bool Start_Frame();
bool End_Frame(bool present);
extern int64_t g_PresentTime;  // time the last present took
extern int g_WhiteTexture;     // texture id of the 1 x 1 white texture, -1 before start-up
