// Saved games: the running game (its state, globals, kept rooms with their tiles
// and instances, and the virtual keys) written to a buffer or a save-area file,
// and read back at the start of the next step.
//
// Main thread only.
#pragma once

#include <cstdint>

class IBuffer;

// Reads a saved game value by value. Every read checks that the value lies
// inside the buffer; the first fault (with the byte offset it was found at) is
// kept and every later read fails.
class SaveReader {
public:
    explicit SaveReader(IBuffer* buffer) : buffer_(buffer) {}
    bool Int(int32_t* out);
    bool UInt(uint32_t* out);
    bool Float(float* out);
    bool Double(double* out);
    bool Bool(uint8_t* out);
    // A new managed copy of the text, or null for the absent-text marker.
    bool Text(char** out);
    // A count of records of at least minBytes each: not negative and not more
    // than the bytes left could hold.
    bool Count(int32_t* out, int minBytes, const char* what);
    // Records the fault at the offset of the value just read; returns false.
    bool Fail(const char* fault);
    bool FailAt(int64_t offset, const char* fault);
    bool Failed() const { return fault_ != nullptr; }
    const char* Fault() const { return fault_; }
    int64_t FaultOffset() const { return faultOffset_; }
    int64_t Offset() const;
    int64_t Left() const;
    IBuffer* Buffer() const { return buffer_; }

private:
    bool Value(int type, int size, double* out);
    template <int Bytes>
    bool Whole(uint64_t* bits);
    template <typename T>
    bool Converted(int type, int size, T* out);
    IBuffer* buffer_;
    const char* fault_ = nullptr;
    int64_t faultOffset_ = 0;
    int64_t lastOffset_ = 0;
    char faultText_[160] = {};
};

// The version a saved game starts with.
constexpr int32_t SAVED_GAME_VERSION = 851;

// Core of game_save: the game into a file of the save area (written whole
// through a temporary; a failed write is said on the console and the old file
// stays).
void GameSave_File(const char* name);
// Core of game_save_buffer: the game at the buffer's position; false when no
// buffer has the id.
bool GameSave_Buffer(int id);
// Core of game_load: a file of the save area, else of the program folder, read
// into a new buffer and queued.
void GameLoad_File(const char* name);
// Core of game_load_buffer: the buffer id is kept and read at the next step.
bool GameLoad_QueueBuffer(int id);
// The first thing of a step: reads the queued saved game, if any. A damaged
// one is refused whole with one console line naming the byte offset and the
// fault, and the game goes on unchanged. True when a load was applied.
bool ApplyPendingLoad();
// Forgets a queued load and frees the buffer game_load made (the end of a game).
void GameLoad_Reset();

void GameSave_WriteHeader(IBuffer* buffer);
void GameSave_WriteRooms(IBuffer* buffer);

// The buffer game_load made for the queued load, or -1.
extern int32_t QueuedLoadBufferId;
