// The remote debugger's requests that carry data and the replies that carry
// state, shared by the link that routes them. Everything here runs under the
// debugger lock.
#pragma once

#include <cstdint>

class zrSocket;
class IBuffer;

constexpr uint32_t DEBUG_REQUEST_MAGIC = 0xBE11C0DEu;
constexpr int32_t DEBUG_HEADER_SIZE = 44;
constexpr int32_t DEBUG_REPLY_HEADER_SIZE = 12;
// The longest request kept while the rest of it arrives.
constexpr int32_t DEBUG_REQUEST_LIMIT = 16 * 1024 * 1024;

// Reply header (magic, length 0, command) at the buffer's start.
void Debug_BeginReply(IBuffer* reply, uint32_t command);
// Patches the length and sends the reply in one send; the send's result.
int Debug_SendReply(zrSocket* socket, IBuffer* reply);

// Command 1: profile update.
void Debug_SendProfileUpdate(zrSocket* socket, IBuffer* reply, uint32_t echo, uint32_t flags);
// Command 10: state update.
void Debug_GetUpdate(zrSocket* socket, IBuffer* reply, uint32_t flags);
// Commands 7, 9, 11, 12, 15, 16 and 17 on the whole request (length bytes).
void Debug_HandleDataRequest(uint32_t command, zrSocket* socket, IBuffer* reply, const uint8_t* request, int length);
// Command 2: the game structure, and its sections.
void Debug_SendGameStructure(zrSocket* socket, IBuffer* reply);
void Debug_WriteBlob(IBuffer* out, const uint8_t* bytes, int32_t length);
void Debug_WriteCode(IBuffer* out);
void Debug_WriteObjects(IBuffer* out);
void Debug_WriteScripts(IBuffer* out);
void Debug_WriteNames(IBuffer* out);
void Debug_WriteRooms(IBuffer* out);
void Debug_WriteTimelines(IBuffer* out);
// Command 8: the breakpoint list. No reply.
void Debug_SetBreakpoints(const uint8_t* request, int length);

// The link's state the replies read.
bool Debug_LinkPaused();
// The average frame rate since the last call (0 when no frame was counted),
// which then starts again.
int32_t Debug_TakeAverageFrameRate();
// Bytes the link holds itself: the server's receive buffer and the reply buffer.
int64_t Debug_LinkBufferBytes(IBuffer* reply);
