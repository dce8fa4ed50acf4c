// Feeds arbitrary bytes as a file that game code loads into a buffer, and
// reads it as games do: buffer_read of every type (the unknown codes around
// them too) from every position, buffer_peek at every offset, and the fast
// typed read of the saved-data readers, which must give what buffer_read gives.
// The first byte picks the way in: bits 0-2 the kind of the buffer
// buffer_load_ext loads into (fixed, grow, wrap, fast, network), bit 3
// buffer_load_ext (else buffer_load: a new growing buffer), bits 4-6 the
// alignment (1 to 128); the second byte is that buffer's size and the third
// the offset loaded at (signed). The rest is the file.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Variable/Variable_Value.h"
#include "tests/fuzz/EndInput.h"

namespace {

constexpr int Kinds[] = {eBuffer_Fixed, eBuffer_Grow, eBuffer_Wrap, eBuffer_Fast, eBuffer_Network};
const char FileName[] = "fuzz.bin";

bool Setup() {
    char folder[] = "/tmp/vimble-fuzz-buffer-XXXXXX";
    if (!mkdtemp(folder)) return false;
    setenv("XDG_DATA_HOME", folder, 1);
    LoadSave_SetGameName("BufferFuzz");
    mkdir(LoadSave_GetSaveArea(), 0700);
    return true;
}

bool SameReal(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

void ReadEverywhere(IBuffer* buffer) {
    const int size = buffer->GetSize();
    for (int type = 0; type <= 13; ++type) {
        for (int at = 0; at <= size; ++at) {
            ScriptValue value;
            value.reserved = 0;
            buffer->Seek(0, at);
            buffer->Read(type, &value);
            const int after = buffer->GetPosition();
            // The saved-data readers' shortcut: where it reads, it reads what Read does.
            buffer->Seek(0, at);
            double fast = 0;
            if (buffer->ReadWholeNumber(type, &fast)) {
                if (ScriptValue_Kind(value) != VALUE_REAL || !SameReal(fast, value.real) ||
                    buffer->GetPosition() != after)
                    std::abort();
            }
            ScriptValue_Free(&value);
            ScriptValue peeked;
            peeked.reserved = 0;
            buffer->Peek(at, type, &peeked);
            ScriptValue_Free(&peeked);
        }
    }
    // A text read through to the end, as a reader of names does.
    buffer->Seek(0, 0);
    for (int k = 0; k <= size; ++k) {
        ScriptValue value;
        value.reserved = 0;
        const int before = buffer->GetPosition();
        buffer->Read(eBuffer_String, &value);
        ScriptValue_Free(&value);
        if (buffer->GetPosition() == before) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool ready = Setup();
    if (!ready || size < 3) return 0;
    {
        std::ofstream out(std::string(LoadSave_GetSaveArea()) + FileName, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes + 3), std::streamsize(size - 3));
    }
    const int kind = Kinds[(bytes[0] & 7) % 5];
    const bool ext = bytes[0] & 8;
    const int alignment = 1 << ((bytes[0] >> 4) & 7);
    int id;
    if (ext) {
        id = Buffer_Create(bytes[1], kind, alignment);
        Buffer_Get(id)->Load(FileName, 0, -1, static_cast<int8_t>(bytes[2]));
    } else {
        // buffer_load: the id only once the file is in.
        auto* buffer = new Buffer_Standard(0, eBuffer_Grow, 1);
        if (!buffer->Load(FileName, 0, -1, 0)) std::abort();  // the file is there
        id = Buffer_Add(buffer);
    }
    ReadEverywhere(Buffer_Get(id));
    Buffer_Delete(id);
    fuzz::EndInput();
    return 0;
}
