#include "System/MCI/MCI.h"

#include <cstdio>

uint32_t mciSendStringA(const char* command, char* reply, uint32_t replySize, void* callbackWindow) {
    (void)command;
    (void)callbackWindow;
    if (reply && replySize > 0) reply[0] = 0;
    return MCIERR_INVALID_DEVICE_NAME;
}

bool mciGetErrorStringA(uint32_t error, char* text, uint32_t size) {
    if (!text || size == 0) return false;
    if (error != MCIERR_INVALID_DEVICE_NAME) {
        text[0] = 0;
        return false;
    }
    std::snprintf(text, size, "The specified device is not open or is not recognized by MCI.");
    return true;
}
