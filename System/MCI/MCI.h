// The media control interface the CD and music layers send command strings to.
// This platform has no MCI devices (no CD drive, no media player): every command
// fails with an error code and an empty reply.
#pragma once

#include <cstdint>

constexpr uint32_t MCIERR_INVALID_DEVICE_NAME = 263;

// Sends command; the reply (zero-terminated, at most replySize - 1 characters)
// goes into reply when it is not null. 0 on success, else an error code.
uint32_t mciSendStringA(const char* command, char* reply, uint32_t replySize, void* callbackWindow);
// The text of an error code into text (at most size - 1 characters); false for
// an unknown code.
bool mciGetErrorStringA(uint32_t error, char* text, uint32_t size);
