// Input recording and playback: one fixed-size record of the engine-side input
// per frame, nothing else in the file.
#include <cstring>

#include "Files/IO/IO_Main.h"

bool IO_Recording = false;
bool IO_PlayingBack = false;
FILE* IO_RecordFile = nullptr;

namespace {

// One block of the record: where its bytes live in the engine state.
struct Block {
    void* data;
    size_t size;
};

// The blocks of the 10 devices' fields are gathered into these before writing
// and scattered from them after reading, in the record's order.
struct DeviceBlocks {
    int32_t lastButton[IO_MOUSE_DEVICES];
    int32_t button[IO_MOUSE_DEVICES];
    uint8_t down[IO_MOUSE_DEVICES][3], released[IO_MOUSE_DEVICES][3], pressed[IO_MOUSE_DEVICES][3];
    uint8_t wheelUp[IO_MOUSE_DEVICES], wheelDown[IO_MOUSE_DEVICES];
};

constexpr int BlockCount = 17;

// The record's blocks in file order over the keyboard state and the gathered
// device fields.
void Blocks(DeviceBlocks& d, Block out[BlockCount]) {
    KeyboardState& k = g_Input.keys;
    int n = 0;
    out[n++] = {&k.lastChar, sizeof k.lastChar};
    out[n++] = {k.string, sizeof k.string};
    out[n++] = {&k.lastKey, sizeof k.lastKey};
    out[n++] = {&k.key, sizeof k.key};
    out[n++] = {k.down, sizeof k.down};
    out[n++] = {k.released, sizeof k.released};
    out[n++] = {k.pressed, sizeof k.pressed};
    out[n++] = {d.lastButton, sizeof d.lastButton};
    out[n++] = {d.button, sizeof d.button};
    out[n++] = {d.down, sizeof d.down};
    out[n++] = {d.released, sizeof d.released};
    out[n++] = {d.pressed, sizeof d.pressed};
    out[n++] = {d.wheelUp, sizeof d.wheelUp};
    out[n++] = {d.wheelDown, sizeof d.wheelDown};
    out[n++] = {&g_Input.cursorScreenX, 8};
    out[n++] = {&g_Input.framePointerX, 4};
    out[n++] = {&g_Input.framePointerY, 4};
}

static_assert(2 + 2050 + 4 + 4 + 3 * 256 + 40 + 40 + 3 * 30 + 10 + 10 + 8 + 4 + 4 == IO_RECORD_FRAME_SIZE,
              "the record's blocks fill it");
static_assert(offsetof(InputState, cursorScreenY) == offsetof(InputState, cursorScreenX) + 4,
              "the cursor position is one 8-byte block");
// Where the cursor's block lies in a record: after every block before it above.
constexpr size_t CursorBlockOffset = 2 + 2050 + 4 + 4 + 3 * 256 + 40 + 40 + 3 * 30 + 10 + 10;

void Gather(DeviceBlocks& d) {
    for (int i = 0; i < IO_MOUSE_DEVICES; ++i) {
        const MouseDeviceState& m = g_Input.mouse[i];
        d.lastButton[i] = m.lastButton;
        d.button[i] = m.button;
        std::memcpy(d.down[i], m.down, 3);
        std::memcpy(d.released[i], m.released, 3);
        std::memcpy(d.pressed[i], m.pressed, 3);
        d.wheelUp[i] = m.wheelUp;
        d.wheelDown[i] = m.wheelDown;
    }
}

void Scatter(const DeviceBlocks& d) {
    for (int i = 0; i < IO_MOUSE_DEVICES; ++i) {
        MouseDeviceState& m = g_Input.mouse[i];
        m.lastButton = d.lastButton[i];
        m.button = d.button[i];
        std::memcpy(m.down, d.down[i], 3);
        std::memcpy(m.released, d.released[i], 3);
        std::memcpy(m.pressed, d.pressed[i], 3);
        m.wheelUp = d.wheelUp[i];
        m.wheelDown = d.wheelDown[i];
    }
}

}  // namespace

void IO_EncodeFrame(uint8_t out[IO_RECORD_FRAME_SIZE]) {
    DeviceBlocks d;
    Gather(d);
    Block blocks[BlockCount];
    Blocks(d, blocks);
    for (const Block& b : blocks) {
        std::memcpy(out, b.data, b.size);
        out += b.size;
    }
}

void IO_DecodeFrame(const uint8_t* record, size_t size) {
    DeviceBlocks d;
    Gather(d);
    Block blocks[BlockCount];
    Blocks(d, blocks);
    size_t at = 0;
    for (const Block& b : blocks) {
        if (at + b.size > size) break;
        std::memcpy(b.data, record + at, b.size);
        at += b.size;
    }
    Scatter(d);
    // A string that fills every unit has no terminator: it ends at the last one.
    uint16_t* units = g_Input.keys.string;
    units[IO_KEYBOARD_STRING_UNITS - 1] = 0;
    int32_t count = 0;
    while (units[count]) ++count;
    g_KeyboardStringCount = count;
    g_Input.mouse[0].x = g_Input.framePointerX;
    g_Input.mouse[0].y = g_Input.framePointerY;
}

void IO_RecordFrame() {
    if (!IO_RecordFile) return;
    uint8_t record[IO_RECORD_FRAME_SIZE];
    IO_EncodeFrame(record);
    std::fwrite(record, 1, sizeof record, IO_RecordFile);
    std::fflush(IO_RecordFile);
}

void IO_PlaybackFrame() {
    if (!IO_RecordFile || std::feof(IO_RecordFile)) return;
    uint8_t record[IO_RECORD_FRAME_SIZE];
    size_t got = std::fread(record, 1, sizeof record, IO_RecordFile);
    if (got == 0) return;
    IO_DecodeFrame(record, got);
}

void IO_OpenRecording(const char* name, bool playback) {
    IO_CloseRecording();
    IO_PlayingBack = playback;
    IO_Recording = !playback;
    if (!name) return;
    IO_RecordFile = std::fopen(name, playback ? "rb" : "w+b");
    if (IO_RecordFile) std::setvbuf(IO_RecordFile, nullptr, _IONBF, 0);
    if (playback && IO_RecordFile) {
        // The cursor's place is a state, not an event: the code the game runs
        // before its first latch (the first room's creation) sees it where
        // frame 1 has it, as a live run sees the pointer where it is.
        uint8_t record[IO_RECORD_FRAME_SIZE];
        if (std::fread(record, 1, sizeof record, IO_RecordFile) == sizeof record)
            std::memcpy(&g_Input.cursorScreenX, record + CursorBlockOffset, 8);
        std::rewind(IO_RecordFile);
    }
}

void IO_CloseRecording() {
    if (IO_RecordFile) std::fclose(IO_RecordFile);
    IO_RecordFile = nullptr;
}
