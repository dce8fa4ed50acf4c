#include "Files/Debug/Debug_Overlay.h"

float fps_real = 0.0f;
