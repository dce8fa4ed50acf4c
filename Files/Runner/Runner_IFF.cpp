/*
 * Finds, reads and checks the game's container, a FORM block holding chunks with four-letter ids,
 * and feeds each chunk to the loader for its kind. RunnerLoadGame picks the file or the program's
 * own data and puts it into g_IFFWad; IFFWad_PreScan then reads the header, code table, strings
 * and variables, and IFFWad_Dispatch loads the rest. Positions are kept as offsets into the
 * container, so the accessors at the end work only while g_IFFWad holds it. Damage found through a
 * reader sets a shared flag that makes the pass fail. Loading patches the container's bytes in
 * place, so a new start needs a fresh copy. An optional debug file is held separately, with its
 * own checks and owner flag.
 */
#include "Files/Runner/Runner_IFF.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Base/IniFile.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Check.h"
#include "Files/Code/VM_Format.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "Files/timeline/TimeLine_Main.h"
#include "Platform/MemoryManager.h"

int32_t GameDataVersion = 800;
// Until a header is read, the window is 800 by 480 and every feature bit is set, the same defaults
// that ResetGeneral puts back.
IFFWad g_IFFWad = [] {
    IFFWad wad{};
    wad.general.windowWidth = 800;
    wad.general.windowHeight = 480;
    wad.general.featureMask = ~0ull;
    return wad;
}();

namespace {

// Four id bytes and a 32-bit length. The FORM header has the same shape, so this is also the
// offset of the first chunk.
constexpr uint32_t ChunkHeaderSize = 8;

// The compiled-code table whose embedded data IFFWad_Free cleared: a later turn
// of the restart loop reads the game file it was asked for instead.
const CompiledGameCode* g_embeddedCleared = nullptr;

// Identifiers compared as the 4 bytes in file order.
bool IsId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The id has a fifth byte for a terminating zero, so that it can be printed with %s; IsId compares
// only the first four.
struct ChunkInfo {
    char id[5];
    uint32_t start;   // container offset of the chunk data
    uint32_t length;
};

// Walks the chunks of a container that CheckContainer accepted.
class ChunkWalk {
public:
    ChunkWalk(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) {}
    // Returns empty chunks too, so callers skip length 0 themselves. With the first header at 8
    // and a length of 20, the data starts at 16 and the next header is expected at 36. There are
    // no bounds tests here, which is why CheckContainer has to succeed first.
    bool Next(ChunkInfo* chunk) {
        if (m_position >= m_size) return false;
        std::memcpy(chunk->id, m_data + m_position, 4);
        chunk->id[4] = 0;
        chunk->length = IFFReader::Load32(m_data + m_position + 4);
        chunk->start = static_cast<uint32_t>(m_position + ChunkHeaderSize);
        m_position += ChunkHeaderSize + static_cast<uint64_t>(chunk->length);
        return true;
    }

private:
    const uint8_t* m_data;
    uint32_t m_size;
    // 64 bits wide, so adding a 32-bit chunk length cannot wrap around and send the walk
    // backwards.
    uint64_t m_position = ChunkHeaderSize;
};

// Whole-container checks before any chunk is read: "FORM", a size of exactly
// L + 8, and every chunk header and chunk inside the container.
bool CheckContainer(uint8_t* data, uint32_t size, bool* damaged, const char* label) {
    // Spans the whole container, so faults that belong to no chunk are reported under FORM.
    IFFReader form(data, size, "FORM", 0, size, damaged, label);
    if (!data || size < ChunkHeaderSize) return form.Fail(0, "shorter than the container header");
    if (!IsId(data, "FORM") && !IsId(data, "MROF")) return form.Fail(0, "no FORM at the start");
    // Held in 64 bits: a length of 0xFFFFFFFF plus 8 would otherwise wrap to 7 and could match a
    // tiny size.
    uint64_t length = IFFReader::Load32(data + 4);
    if (length + ChunkHeaderSize != size) return form.Fail(4, "size does not match the FORM length");
    uint64_t position = ChunkHeaderSize;
    while (position < size) {
        // The subtraction cannot go below zero: the loop keeps position under size, and the length
        // test below keeps each step from passing the end.
        if (size - position < ChunkHeaderSize) return form.Fail(position, "chunk header past the end");
        // Takes its name from the chunk's own id bytes, so the report says which chunk is too
        // long.
        IFFReader chunk(data, size, reinterpret_cast<const char*>(data + position), 0, size, damaged, label);
        uint64_t chunkLength = IFFReader::Load32(data + position + 4);
        if (chunkLength > size - position - ChunkHeaderSize)
            return chunk.Fail(position + 4, "chunk length runs past the end");
        position += ChunkHeaderSize + chunkLength;
    }
    return true;
}

// Reads through g_IFFWad and not through a passed pointer, so UseContainer must have been called
// for the container being walked.
IFFReader ReaderFor(const ChunkInfo& chunk) {
    return IFFReader(g_IFFWad.data, g_IFFWad.size, chunk.id, chunk.start, chunk.length, &g_IFFWad.damaged);
}

// A null text stays null. The copy outlives the container and has to go back through MemMgr_Free.
char* CopyText(const char* text) {
    if (!text) return nullptr;
    size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MemMgr_AllocRaw(length));
    std::memcpy(copy, text, length);
    return copy;
}

// The old text is freed before the new one is copied, so text must not be the slot's own string.
void ReplaceText(const char** slot, const char* text) {
    MemMgr_Free(const_cast<char*>(*slot));
    *slot = CopyText(text);
}

// The three names are owned copies and have to be freed before the structure is overwritten, or
// their addresses would be lost.
void ResetGeneral() {
    IFFWadGeneral& g = g_IFFWad.general;
    MemMgr_Free(const_cast<char*>(g.configName));
    MemMgr_Free(const_cast<char*>(g.displayName));
    MemMgr_Free(const_cast<char*>(g.caption));
    g = IFFWadGeneral{};
    g.windowWidth = 800;
    g.windowHeight = 480;
    g.featureMask = ~0ull;
}

// The code chunk's data, which the fix-ups must stay inside (the last non-empty one).
void LocateCode(uint8_t* data, uint32_t size) {
    // Cleared first, so a container without code leaves an empty range, in which FixupChain
    // refuses every reference.
    g_IFFWad.codeStart = 0;
    g_IFFWad.codeLength = 0;
    ChunkWalk walk(data, size);
    ChunkInfo chunk;
    while (walk.Next(&chunk))
        if (chunk.length != 0 && IsId(reinterpret_cast<uint8_t*>(chunk.id), "CODE")) {
            g_IFFWad.codeStart = chunk.start;
            g_IFFWad.codeLength = chunk.length;
        }
}

// Code entry at a container offset, named by the table word at from: {name
// offset, length B, B bytes}, all inside the code chunk.
bool CheckCodeEntry(const IFFReader& r, uint32_t entry, uint64_t from, const char** name, uint32_t* length) {
    // The 8 bytes are the name offset and the length, and the code follows them: an entry at 1000
    // with length 40 has its code at 1008 to 1047. The sums are made in 64 bits so that an entry
    // near the top of the 32-bit range cannot wrap into the chunk.
    if (!r.ChunkContains(entry, 8)) return r.Fail(from, "code entry outside the chunk");
    *length = IFFReader::Load32(r.Base() + entry + 4);
    if (!r.ChunkContains(static_cast<uint64_t>(entry) + 8, *length))
        return r.Fail(static_cast<uint64_t>(entry) + 4, "code length runs past the chunk");
    return r.TextAt(entry, name);
}

// Every entry is checked before the table is recorded. IFFWad_CodeEntry relies on this and follows
// the offsets without testing them again.
bool ReadCodeTable(const IFFReader& r) {
    uint32_t count;
    if (!r.Table(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const char* name;
        uint32_t length;
        if (!CheckCodeEntry(r, r.TableEntry(i), r.TableEntryOffset(i), &name, &length)) return false;
    }
    // Offset of the first entry word, just past the table's count word.
    g_IFFWad.codeTable = r.ChunkStart() + 4;
    g_IFFWad.codeCount = count;
    return true;
}

// The strings' blocks (IFFWad_StringBlock), by index; null until made.
std::vector<char*> g_stringBlocks;

// Pointers handed out by IFFWad_StringBlock are dead after this.
void ForgetStringBlocks() {
    for (char* block : g_stringBlocks) MemMgr_Free(block);
    g_stringBlocks.clear();
}

// Checks every text before recording the table, so IFFWad_String can turn an index into a pointer
// with only a range test.
bool ReadStringTable(const IFFReader& r) {
    uint32_t count;
    if (!r.Table(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = r.TableEntry(i);
        const char* text;
        // An entry points at the text's length word; 0 is no text.
        if (entry != 0 && !r.Text(static_cast<uint64_t>(entry) + 4, &text, r.TableEntryOffset(i))) return false;
    }
    // The cached copies are filed by index, so copies from an earlier table would answer for the
    // wrong strings.
    ForgetStringBlocks();
    g_IFFWad.stringTable = r.ChunkStart() + 4;
    g_IFFWad.stringCount = count;
    return true;
}

// The header pass's reading of the general chunk.
bool ReadGeneralHeader(const IFFReader& r) {
    // Everything is read into locals first, and g_IFFWad changes only when all reads have
    // succeeded; a damaged header therefore leaves the previous values whole.
    IFFWadGeneral& g = g_IFFWad.general;
    uint32_t word0, configOffset, gameId, displayOffset;
    const char* config;
    const char* display;
    const uint64_t start = r.ChunkStart();
    if (!r.ChunkWord(0, &word0) || !r.ChunkWord(2, &configOffset) || !r.ChunkWord(5, &gameId) ||
        !r.ChunkWord(10, &displayOffset) || !r.Text(configOffset, &config, start + 2 * 4) ||
        !r.Text(displayOffset, &display, start + 10 * 4))
        return false;
    // The version is the second byte of word 0: 0x00000A01 gives 10.
    int version = (word0 >> 8) & 0xFF;

    uint32_t captionOffset = 0, low = 0, high = 0, steam = 0, width = 0, height = 0, flags = 0;
    const char* caption = nullptr;
    // Versions below 12 carry no feature words and keep all bits set.
    uint64_t kept = 0, features = ~0ull;
    if (version > 9 && (!r.ChunkWord(25, &captionOffset) || !r.Text(captionOffset, &caption, start + 25 * 4)))
        return false;
    if (version > 10) {
        if (!r.ChunkWord(26, &low) || !r.ChunkWord(27, &high)) return false;
        // The low word is stored first: words 1 and 2 give 0x200000001.
        kept = (static_cast<uint64_t>(high) << 32) | low;
    }
    if (version >= 12) {
        if (!r.ChunkWord(28, &low) || !r.ChunkWord(29, &high)) return false;
        features = (static_cast<uint64_t>(high) << 32) | low;
    }
    if (version >= 13 && !r.ChunkWord(30, &steam)) return false;
    // Older versions have no window size here, so the values already in g stay.
    if (version > 7 && (!r.ChunkWord(15, &width) || !r.ChunkWord(16, &height) || !r.ChunkWord(17, &flags)))
        return false;

    g_IFFWad.generalStart = r.ChunkStart();
    g_IFFWad.generalLength = r.ChunkLength();
    g.present = true;
    g.version = version;
    g.gameId = static_cast<int32_t>(gameId);
    Run_GameId = g.gameId;
    ReplaceText(&g.configName, config);
    ReplaceText(&g.displayName, display);
    if (version > 9) ReplaceText(&g.caption, caption);
    if (version > 10) g.keptValue = kept;
    g.featureMask = features;
    if (version >= 13) g.steamAppId = steam;
    if (version > 7) {
        g.windowWidth = static_cast<int32_t>(width);
        g.windowHeight = static_cast<int32_t>(height);
        g.optionFlags = flags;
        // The bit only ever switches the mode on; a header without it leaves Option_SteamMode as
        // it was.
        if (flags & 0x1000) Option_SteamMode = true;
    }
    // IFFWad_Dispatch lowers this to 700 when it meets a GEN7 or GENL chunk, so each header pass
    // starts again from 800.
    GameDataVersion = 800;
    // The save area is named after the game, and the highscore table is read
    // from it while the built-ins are registered. What a run stopped in the
    // middle of a write left there goes first.
    LoadSave_SetGameName(g.displayName);
    LoadSave_SetSaveAreaRoaming((g.optionFlags & 0x2000) != 0);
    LoadSave_RemoveStaleTemporaries();
    return true;
}

// The word of the room order's count in a general chunk of this version.
int RoomOrderWord(int version) {
    // The count moves as the header grows: the caption at word 25 pushes it to 26 in version 10,
    // the two-word value at 26 and 27 pushes it to 28 in version 11, the feature words to 30 in
    // version 12, and the single word 30 to 31 in version 13. It has to agree with the words that
    // ReadGeneralHeader reads.
    if (version < 8) return 9;
    switch (version) {
    case 10: return 26;
    case 11: return 28;
    case 12: return 30;
    case 13: return 31;
    default: return 25;  // 8, 9 and above 13
    }
}

// The format must hold exactly one %s. The finished message is raised through "%s", so a percent
// sign inside a name is not taken as a format again.
[[noreturn]] void LoadFatal(const char* format, const char* name) {
    char message[1024];
    std::snprintf(message, sizeof message, format, name ? name : "");
    Code_Error_Raise("%s", message);
    std::exit(1);  // a watch evaluation would have returned; loading never runs in one
}

// One name's chain of k references inside the code chunk. Each visited operand
// is marked so that a chain that comes back (or two chains that share an
// instruction) is damage, not an endless or double patch. A bad reference is
// reported at the word it came from: the record's, then each operand's.
bool FixupChain(const IFFReader& r, uint32_t first, uint64_t firstAt, uint32_t count, uint32_t id, bool variable,
                uint8_t* visited) {
    // The whole walk is in 64 bits, and the reference is signed because a distance may lead
    // backwards, even to before the chunk.
    const uint64_t codeStart = g_IFFWad.codeStart;
    const uint64_t codeEnd = codeStart + g_IFFWad.codeLength;
    int64_t reference = first;
    uint64_t from = firstAt;
    for (uint32_t j = 0; j < count; ++j) {
        // Eight bytes are needed: the instruction word and the operand word after it. With an
        // empty code range no reference passes, so visited may be null in that case.
        if (reference < static_cast<int64_t>(codeStart) || reference + 8 > static_cast<int64_t>(codeEnd))
            return r.Fail(from, "reference outside the code chunk");
        // One bit for each byte of the code chunk: offset 21 is bit 5 of byte 2, mask 0x20.
        uint64_t bit = static_cast<uint64_t>(reference) - codeStart;
        uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
        if (visited[bit >> 3] & mask) return r.Fail(from, "reference chain loops");
        visited[bit >> 3] |= mask;

        from = static_cast<uint64_t>(reference) + 4;
        uint8_t* operand = r.Base() + from;
        // The operand holds the distance to the next reference until it is patched, so it has to
        // be read before the id overwrites it.
        uint32_t old = IFFReader::Load32(operand);
        int64_t distance;
        if (variable) {
            // The top three bits belong to the instruction and survive. An operand 0xA0000010
            // patched with id 84 becomes 0xA0000054, and its old low bits give a distance of 16.
            // Low bits 0x1FFFFFF0 give -16, because the shift up and back extends the sign of bit
            // 28.
            IFFReader::Store32(operand, (old & 0xE0000000u) | (id & 0x1FFFFFFFu));
            // The low 29 bits as a signed number.
            distance = static_cast<int32_t>(old << 3) >> 3;
        } else {
            IFFReader::Store32(operand, id);
            distance = static_cast<int32_t>(old);
        }
        // The distance counts from the instruction, not from its operand: 100 with distance 16
        // leads to 116. After the last reference the sum is not used, since count ends the walk
        // and no end mark is looked for.
        reference += distance;
    }
    return true;
}

// VARI and FUNC: 12-byte records {name, reference count, first reference}.
bool LoadReferences(uint8_t* chunk, uint32_t size, bool variable) {
    // The pointer must lie in the container that g_IFFWad holds; otherwise the view is empty and
    // the reads fail.
    IFFReader r = IFFWad_ChunkReader(chunk, size);
    // One bitmap serves all records, so that an instruction claimed by two different names is
    // noticed, not just a loop within one chain. It relies on MemMgr_Alloc handing out cleared
    // memory.
    uint8_t* visited = nullptr;
    if (g_IFFWad.codeLength) visited = static_cast<uint8_t*>(MemMgr_Alloc(g_IFFWad.codeLength / 8 + 1));
    bool ok = true;
    for (uint64_t position = 0; ok && position < size; position += 12) {
        uint64_t record = r.ChunkStart() + position;
        // A tail shorter than a record is damage. The test comes before the count and first
        // reference are loaded, so these loads stay inside the chunk.
        if (size - position < 12) {
            ok = r.Fail(record, "partial record");
            break;
        }
        uint32_t count = IFFReader::Load32(r.Base() + record + 4);
        uint32_t first = IFFReader::Load32(r.Base() + record + 8);
        const char* name;
        if (!r.TextAt(record, &name)) {
            ok = false;
            break;
        }
        int32_t id;
        if (variable) {
            // A negative id means that the name is not known. That ends the program, unlike
            // damage, which is reported and makes the load return false.
            id = Code_Variable_Find(name);
            if (id < 0) {
                MemMgr_Free(visited);
                LoadFatal("Error on load\nUnable to find variable %s\n", name);
            }
        } else if (!Code_Function_Find(name, &id)) {
            MemMgr_Free(visited);
            LoadFatal("Error on load\nUnable to find function %s\n", name);
        }
        // Failures are reported at the record's third word until the first operand has been
        // reached.
        ok = FixupChain(r, first, record + 8, count, static_cast<uint32_t>(id), variable, visited);
    }
    MemMgr_Free(visited);
    return ok;
}

// Checks what IFFWad_DebugInfo and IFFWad_DebugSource later follow without tests of their own.
// Faults go to the caller's flag and not to g_IFFWad's, so a bad debug file does not mark the game
// data as damaged.
bool CheckDebugFile(uint8_t* data, uint32_t size, bool* damaged) {
    auto reader = [&](const ChunkInfo& c) {
        return IFFReader(data, size, c.id, c.start, c.length, damaged, "Debug file");
    };
    ChunkWalk walk(data, size);
    ChunkInfo chunk;
    while (walk.Next(&chunk)) {
        if (chunk.length == 0) continue;
        IFFReader r = reader(chunk);
        uint8_t* id = reinterpret_cast<uint8_t*>(chunk.id);
        uint32_t count;
        if (IsId(id, "DBGI")) {
            if (!r.Table(&count)) return false;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t block = r.TableEntry(i), words;
                // A zero entry means that this code has no line table, which is allowed.
                if (block == 0) continue;
                if (!r.Word(block, &words, r.TableEntryOffset(i))) return false;
                uint8_t* p;
                // The byte count is worked out in 64 bits: 0x40000000 words would be 0 bytes in 32
                // bits and would pass.
                if (!r.Range(static_cast<uint64_t>(block) + 4, static_cast<uint64_t>(words) * 4, &p, block))
                    return false;
                // Line entries: {code offset, source position} pairs, in code order.
                if (words % 2 != 0) return r.Fail(block, "line table of an odd number of words");
                // Starting from 0 also refuses a negative first offset. Equal offsets are
                // accepted.
                int32_t previous = 0;
                for (uint32_t k = 0; k < words; k += 2) {
                    auto codeOffset = static_cast<int32_t>(IFFReader::Load32(p + 4 * k));
                    if (codeOffset < previous) return r.Fail(block + 4 + 4 * k, "line entries out of code order");
                    previous = codeOffset;
                }
            }
        } else if (IsId(id, "SCPT")) {
            if (!r.Table(&count)) return false;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t holder = r.TableEntry(i), textOffset;
                const char* text;
                if (holder == 0) continue;
                if (!r.Word(holder, &textOffset, r.TableEntryOffset(i)) || !r.Text(textOffset, &text, holder)) return false;
            }
        } else if (IsId(id, "INST")) {
            // Only the leading count word is required; the records after it are not looked at
            // here.
            if (!r.ChunkWord(0, &count)) return false;
        } else {
            continue;
        }
        // One entry per code index: a table longer than the compiled code's names code that is not there.
        const CompiledGameCode* code = Code_CompiledCode();
        // Applies only when a compiled table is present. INST is left out because its count is not
        // one per code index, and a negative entryCount counts as 0.
        if (code && !IsId(id, "INST") && count > static_cast<uint32_t>(code->entryCount > 0 ? code->entryCount : 0))
            return r.Fail(r.ChunkStart(), "more entries than code indices");
    }
    return true;
}

// The size is written only when data is returned, so callers set it to 0 beforehand.
const uint8_t* EmbeddedData(uint32_t* size) {
    const CompiledGameCode* code = Code_CompiledCode();
    if (!code || !code->embeddedData || code == g_embeddedCleared) return nullptr;
    *size = code->embeddedSize;
    return code->embeddedData;
}

// name with everything from its last separator (or last '.') replaced by
// suffix, into out; false when the name has no such character or it does not fit.
bool BesideName(const char* name, const char* suffix, bool atDot, char* out, size_t size) {
    // For "/g/a.b/game.dat", the suffix "/options.ini" gives "/g/a.b/options.ini", and ".zrdebug"
    // with atDot gives "/g/a.b/game.zrdebug". A backslash counts as separator only when the name
    // has no '/' at all.
    const char* cut = std::strrchr(name, '/');
    if (!cut) cut = std::strrchr(name, '\\');
    if (atDot) {
        // Only a '.' of the file name itself: one in a folder name is no extension.
        const char* dot = std::strrchr(cut ? cut : name, '.');
        cut = dot;
    }
    if (!cut) return false;
    size_t keep = static_cast<size_t>(cut - name);
    size_t extra = std::strlen(suffix);
    // The added 1 is the terminating zero, which the second copy brings along with the suffix.
    if (keep + extra + 1 > size) return false;
    std::memcpy(out, name, keep);
    std::memcpy(out + keep, suffix, extra + 1);
    return true;
}

// The working directory of the built-in variables, from the game file's path: up
// to and including its last '/' (else its last '\\'). Only while none is set.
void InitWorkingDirectory(const char* path) {
    // RunnerLoadGame calls this twice, with the path it was asked for and with the one it chose;
    // the first call that sets a folder wins.
    if (!path || LoadSave_GetWorkingDirectory()) return;
    const char* cut = std::strrchr(path, '/');
    if (!cut) cut = std::strrchr(path, '\\');
    if (!cut) return;
    char folder[LoadSave_PathSize];
    size_t length = static_cast<size_t>(cut - path) + 1;
    // Leaves room for the terminating zero. A folder that does not fit is not cut short: the
    // working directory simply stays unset.
    if (length >= sizeof folder) return;
    std::memcpy(folder, path, length);
    folder[length] = 0;
    static const char Hashes[] = "#########################################################################";
    static_assert(sizeof Hashes == 74, "a line of 73 '#'");
    g_TraceConsole->Output("%s\n", Hashes);
    g_TraceConsole->Output("####!!!!$$$$$$ pwd - %s\n", folder);
    g_TraceConsole->Output("%s\n", Hashes);
    LoadSave_SetWorkingDirectory(folder);
}

// The test is opening for reading, so a file that exists but cannot be read counts as missing.
bool FileExists(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// The block is freed only if it is owned. RunnerLoadGame sets that flag for blocks it read itself;
// memory passed in by another caller stays with that caller.
void FreeDebugFile() {
    if (g_IFFWad.ownsDebugData) MemMgr_Free(g_IFFWad.debugData);
    g_IFFWad.debugData = nullptr;
    g_IFFWad.debugSize = 0;
    g_IFFWad.ownsDebugData = false;
    g_IFFWad.dbgiStart = g_IFFWad.dbgiLength = 0;
    g_IFFWad.scptStart = g_IFFWad.scptLength = 0;
    g_IFFWad.instStart = g_IFFWad.instLength = g_IFFWad.instCount = 0;
}

// Forgets every address into the container (not the side file).
void ForgetContainer() {
    // The order matters for the data: it is freed by its owner flag before the pointer and the
    // flag are cleared. The debug file and the options file are left, as they do not point into
    // the container.
    ForgetStringBlocks();
    if (g_IFFWad.ownsData) MemMgr_Free(g_IFFWad.data);
    g_IFFWad.data = nullptr;
    g_IFFWad.size = 0;
    g_IFFWad.ownsData = false;
    g_IFFWad.damaged = false;
    g_IFFWad.generalStart = g_IFFWad.generalLength = 0;
    ResetGeneral();
    g_IFFWad.stringTable = g_IFFWad.stringCount = 0;
    g_IFFWad.codeTable = g_IFFWad.codeCount = 0;
    g_IFFWad.codeStart = g_IFFWad.codeLength = 0;
    g_IFFWad.bytecodePresent = false;
    g_IFFWad.variStart = g_IFFWad.variLength = 0;
    g_IFFWad.tpagStart = g_IFFWad.tpagLength = 0;
    MemMgr_Free(g_IFFWad.textureIds);
    g_IFFWad.textureIds = nullptr;
    g_IFFWad.textureCount = 0;
}

// Points the state at a container; addresses into another container go.
void UseContainer(uint8_t* data, uint32_t size) {
    g_IFFWad.damaged = false;
    // The same container keeps what an earlier pass found. This is how the string table, code
    // table and names read by IFFWad_PreScan are still there in IFFWad_Dispatch.
    if (g_IFFWad.data == data && g_IFFWad.size == size) return;
    // True only when the same block comes back with another size. Ownership is lifted for the
    // moment, so that ForgetContainer does not free the block about to be used, and then given
    // back.
    bool owns = g_IFFWad.ownsData && g_IFFWad.data == data;
    if (owns) g_IFFWad.ownsData = false;
    ForgetContainer();
    g_IFFWad.data = data;
    g_IFFWad.size = size;
    g_IFFWad.ownsData = owns;
}

// Bytecode runs only once it has passed the interpreter's check, made when the
// names it uses are bound (after the whole walk).
void CheckBytecode(uint8_t* data, uint32_t size) {
    // A compiled table takes the place of bytecode, so with one present there is nothing to check.
    if (!g_IFFWad.bytecodePresent || Code_CompiledCode() || g_IFFWad.codeLength == 0) return;
    IFFReader r(data, size, "CODE", g_IFFWad.codeStart, g_IFFWad.codeLength, &g_IFFWad.damaged);
    VMCheckNames names{IFFWad_StringCount(), VM_FunctionExists, VM_VariableExists};
    for (int32_t i = 0; i < IFFWad_CodeCount(); ++i) {
        uint8_t* bytes;
        int32_t length, at;
        const char* what;
        if (!IFFWad_CodeEntry(i, nullptr, &bytes, &length)) continue;
        if (!VM_CheckCode(bytes, length, names, &at, &what)) {
            // The checker's position is relative to the entry's code, so the distance of that code
            // from the container start is added: code at 1008 failing at 12 is reported at 1020.
            // The failure also sets the damaged flag, which IFFWad_Dispatch reads right after this
            // call.
            r.Fail(static_cast<uint64_t>(bytes - data) + static_cast<uint64_t>(at), what);
            return;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Reader

void IFFReader::Report(uint64_t offset, const char* what) const {
    // The flag may be null for a reader that only reports.
    if (m_damaged) *m_damaged = true;
    char name[5];
    for (int i = 0; i < 4; ++i) {
        // The id of a damaged chunk can be any four bytes; those outside printable ASCII are shown
        // as '?'.
        unsigned char c = static_cast<unsigned char>(m_name[i]);
        name[i] = c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    }
    name[4] = 0;
    unsigned long long at = offset;
    g_TraceConsole->Output("%s damaged: chunk %s, offset %llu: %s\n", m_container, name, at, what);
    std::fprintf(stderr, "%s damaged: chunk %s, offset %llu: %s\n", m_container, name, at, what);
}

IFFReader IFFWad_ChunkReader(uint8_t* chunk, uint32_t length) {
    // Turns a pointer back into an offset. The bounds allow for the 8 header bytes in front of the
    // chunk, from which its id is taken, and the length is compared with what is left so that no
    // sum can overflow.
    uint8_t* data = g_IFFWad.data;
    // A chunk that is not one of this container's gets an empty view: every read fails.
    if (!data || !chunk || chunk < data + ChunkHeaderSize || chunk > data + g_IFFWad.size ||
        length > static_cast<uint64_t>(data + g_IFFWad.size - chunk))
        return IFFReader(data, g_IFFWad.size, "FORM", 0, 0, &g_IFFWad.damaged);
    uint32_t start = static_cast<uint32_t>(chunk - data);
    return IFFReader(data, g_IFFWad.size, reinterpret_cast<const char*>(data + start - 8), start, length,
                     &g_IFFWad.damaged);
}

// ---------------------------------------------------------------------------
// Passes

bool RunnerLoadGame() {
    // Works in a fixed order: drop the old state, settle the path, read the side files next to it,
    // then read the data. Only the container's outline is checked at the end; no chunk is loaded
    // yet, so the result says just that the walks may begin.
    g_TraceConsole->Output("RunnerLoadGame: %s\n", GameFilePath ? GameFilePath : "(null)");
    // Whatever an earlier start left behind (the program's own data stays usable).
    ForgetContainer();
    FreeDebugFile();
    delete g_IFFWad.optionsIni;
    g_IFFWad.optionsIni = nullptr;
    // Set back to false only when the file was not found in the program area and the path was
    // built in the save area.
    g_IFFWad.readFromProgram = true;

    uint32_t embeddedSize = 0;
    const uint8_t* embedded = EmbeddedData(&embeddedSize);
    char chosen[LoadSave_PathSize];
    chosen[0] = 0;
    if (embedded) {
        // With embedded data the program's own name stands for the game file, so the options and
        // debug files are looked for beside the program.
        const char* program = GetProgramFileName();
        std::snprintf(chosen, sizeof chosen, "%s", program ? program : "");
    } else if (GameFilePath && GameFilePath[0]) {
        GetGameDirectory();
        InitWorkingDirectory(GameFilePath);
        // The program area comes first. The save path is not tested here; if nothing is there,
        // reading the file fails below and the message box appears.
        if (LoadSave_ProgramFileExists(GameFilePath)) {
            LoadSave_GetProgramPath(chosen, sizeof chosen, GameFilePath);
        } else {
            LoadSave_GetSavePath(chosen, sizeof chosen, GameFilePath);
            g_IFFWad.readFromProgram = false;
        }
        g_TraceConsole->Output("RunnerLoadGame() - %s\n", chosen);
    } else {
        char* picked = LoadSave_OpenGameDialog();
        // A path too long for the buffer would name another file: refused.
        if (picked && std::strlen(picked) < sizeof chosen) std::memcpy(chosen, picked, std::strlen(picked) + 1);
        MemMgr_Free(picked);
        if (!chosen[0]) {
            // The dialog was cancelled: no game was chosen.
            Platform_MessageBox("Unable to find game!!");
            std::fflush(stdout);
            std::exit(1);
        }
    }
    Runner_SetGameFilePath(chosen);
    // Does nothing if the requested path already set a folder; it serves the embedded data and the
    // file chosen in the dialog.
    InitWorkingDirectory(GameFilePath);

    char beside[LoadSave_PathSize];
    if (BesideName(GameFilePath, "/options.ini", false, beside, sizeof beside)) {
        g_TraceConsole->Output("Checking if INIFile %s Exists\n", beside);
        if (FileExists(beside)) {
            // Owned by g_IFFWad until the next RunnerLoadGame or IFFWad_Free deletes it.
            g_IFFWad.optionsIni = new IniFile(beside, true);
            LoadSave_ApplyOptions();
            Sound_ApplyOptions(g_IFFWad.optionsIni);
            ReadOptionsIni(g_IFFWad.optionsIni);
            IO_ReadVirtualButtons(g_IFFWad.optionsIni);
        } else {
            g_TraceConsole->Output("!!!!No INI File %s\n", beside);
        }
    }

    // A debug file is optional, and one that is missing or damaged does not stop the game.
    if (BesideName(GameFilePath, ".zrdebug", true, beside, sizeof beside) && FileExists(beside)) {
        int debugSize = 0;
        auto* block = static_cast<uint8_t*>(LoadSave_ReadWholeFile(beside, &debugSize));
        if (block && IFFWad_LoadDebugFile(block, static_cast<uint32_t>(debugSize))) {
            // Set only after the load has succeeded, because IFFWad_LoadDebugFile starts by
            // clearing the flag. A refused block was not kept and is freed here.
            g_IFFWad.ownsDebugData = true;
        } else {
            MemMgr_Free(block);
        }
    }

    g_TraceConsole->Output("Reading File %s\n", GameFilePath);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (embedded) {
        // A copy: the fix-ups write into the data, and the program's own bytes
        // are read-only and must be the same for every turn of the restart loop.
        data = static_cast<uint8_t*>(MemMgr_AllocRaw(embeddedSize ? embeddedSize : 1));
        // For size 0 the one-byte block stays unwritten, and CheckContainer refuses it by its
        // size.
        if (embeddedSize) std::memcpy(data, embedded, embeddedSize);
        size = embeddedSize;
    } else {
        int fileSize = 0;
        data = static_cast<uint8_t*>(LoadSave_ReadWholeFile(GameFilePath, &fileSize));
        if (data) {
            size = static_cast<uint32_t>(fileSize);
            g_TraceConsole->Output("Loaded File %s(%d)\n", GameFilePath, fileSize);
        } else {
            g_TraceConsole->Output("FAILED to load File %s\n", GameFilePath);
        }
    }
    if (!data) {
        Platform_MessageBox("Unable to find game!!");
        std::fflush(stdout);
        std::exit(1);
    }
    // From here the block belongs to g_IFFWad, and ForgetContainer frees it.
    g_IFFWad.data = data;
    g_IFFWad.size = size;
    g_IFFWad.ownsData = true;
    g_IFFWad.damaged = false;

    // The size test protects the four-byte compare. A file with another start is not refused here
    // but by CheckContainer below, which also reports it.
    if (size >= 4 && (IsId(data, "FORM") || IsId(data, "MROF"))) {
        g_TraceConsole->Output("IFF wad found\n");
        LoadSave_WadFound(data, static_cast<int>(size));
    }
    return CheckContainer(data, size, &g_IFFWad.damaged, "Game data");
}

// The header pass: reads only the general chunk, code table, strings and variables. It is meant to
// run before IFFWad_Dispatch, which skips STRG and VARI and relies on their having been read here.
bool IFFWad_PreScan(uint8_t* data, uint32_t size) {
    UseContainer(data, size);
    ForgetStringBlocks();
    // Cleared even when the container is the same, so that a chunk which is absent leaves a count
    // of 0 and not an old one.
    g_IFFWad.stringTable = g_IFFWad.stringCount = 0;
    g_IFFWad.codeTable = g_IFFWad.codeCount = 0;
    g_IFFWad.bytecodePresent = false;
    if (!CheckContainer(data, size, &g_IFFWad.damaged, "Game data")) return false;
    // Done ahead of the walk because VARI may stand before CODE in the file, and its fix-ups need
    // the code range.
    LocateCode(data, size);

    ChunkWalk walk(data, size);
    ChunkInfo chunk;
    while (walk.Next(&chunk)) {
        if (chunk.length == 0) continue;
        const uint8_t* id = reinterpret_cast<const uint8_t*>(chunk.id);
        IFFReader r = ReaderFor(chunk);
        if (IsId(id, "GEN7") || IsId(id, "GEN8") || IsId(id, "GENL")) {
            g_TraceConsole->Output("Get Header Information\n");
            if (!ReadGeneralHeader(r)) return false;
            g_TraceConsole->Output("InitVNSFunctions\n");
            InitVNSFunctions();
        } else if (IsId(id, "CODE")) {
            g_TraceConsole->Output("Code_Load()\n");
            g_IFFWad.bytecodePresent = true;
            if (!ReadCodeTable(r)) return false;
        } else if (IsId(id, "STRG")) {
            g_TraceConsole->Output("ID_STRG\n");
            if (!ReadStringTable(r)) return false;
        } else if (IsId(id, "VARI")) {
            g_TraceConsole->Output("VARI_Load()\n");
            // Patching replaces the distances in the code with ids, so a second run over the same
            // bytes would follow ids as distances. Only this pass loads VARI.
            if (!VARI_Load(data + chunk.start, chunk.length, data)) return false;
            g_IFFWad.variStart = chunk.start;
            g_IFFWad.variLength = chunk.length;
        }
    }
    return !g_IFFWad.damaged;
}

bool LoadGameData() {
    g_TraceConsole->Output("LoadGameData()\n");
    return IFFWad_Dispatch(g_IFFWad.data, g_IFFWad.size);
}

// Empties the resource lists, then loads the chunks in file order. Names are linked after the
// walk, when the loaders have run, and bytecode is checked last.
bool IFFWad_Dispatch(uint8_t* data, uint32_t size) {
    g_TraceConsole->Output("initialise everything!\n");
    Sound_Clear();
    Sprite_Init();
    Background_Init();
    Path_Free();
    Script_Clear();
    Font_Init();
    Shader_FreeAll();  // a game loaded again must not add its shaders after the old ones
    TimeLine_Clear();
    Object_Init();
    Room_Init();
    Options_Init();
    Variable_CreateGlobalSlots();

    UseContainer(data, size);
    // Forgotten so that TXTR_Load cannot use the place of a TPAG chunk from an earlier walk.
    g_IFFWad.tpagStart = g_IFFWad.tpagLength = 0;
    bool result = true;
    if (!CheckContainer(data, size, &g_IFFWad.damaged, "Game data")) {
        result = false;
    } else if (size > ChunkHeaderSize) {
        // Found again, so that the code range is also right for a container that the header pass
        // did not see. A container of only the 8-byte header has nothing to walk and is accepted.
        LocateCode(data, size);
        ChunkWalk walk(data, size);
        ChunkInfo chunk;
        while (walk.Next(&chunk)) {
            g_TraceConsole->Output("Process Chunk: %s   %d\n", chunk.id, static_cast<int>(chunk.length));
            if (chunk.length == 0) continue;
            const uint8_t* id = reinterpret_cast<const uint8_t*>(chunk.id);
            uint8_t* body = data + chunk.start;
            uint32_t n = chunk.length;
            if (IsId(id, "GEN8")) {
                // The result is not needed here: a failed read marks g_IFFWad as damaged, and the
                // test at the end of the loop stops the walk.
                GEN8_Load(body, n);
            } else if (IsId(id, "GEN7") || IsId(id, "GENL")) {
                // Set before GEN8_Load, so the older data version already holds while this chunk
                // and the later ones are loaded.
                GameDataVersion = 700;
                GEN8_Load(body, n);
            } else if (IsId(id, "OPTN")) {
                Options_LoadOPTN(body, n, data, size, &g_IFFWad.damaged);
                Window_SetColour(Option_WindowColour);
            } else if (IsId(id, "EXTN")) {
                Extension_Load(body, n, data);
            } else if (IsId(id, "SOND")) {
                // The same choice is made again for AUDO, so Option_NewAudio must not change
                // between the two chunks.
                if (Option_NewAudio) Audio_Load(body, n, data);
                else Sound_Init(body, n, data);
            } else if (IsId(id, "AUDO")) {
                if (Option_NewAudio) Audio_WAVs(body, n, data);
                else Wave_Init(body, n, data);
            } else if (IsId(id, "SPRT")) {
                Sprite_Load(body, n, data);
            } else if (IsId(id, "BGND")) {
                Background_Load(body, n, data);
            } else if (IsId(id, "PATH")) {
                Path_Load(body, n, data);
            } else if (IsId(id, "SCPT")) {
                Script_Load(body, n, data);
            } else if (IsId(id, "SHDR")) {
                Shader_Load(body, n, data, size);
            } else if (IsId(id, "FONT")) {
                Font_Load(body, n, data);
            } else if (IsId(id, "TMLN")) {
                TimeLine_Load(body, n, data);
            } else if (IsId(id, "OBJT")) {
                Object_Load(body, n, data);
            } else if (IsId(id, "ROOM")) {
                Room_Load(body, n, data);
            } else if (IsId(id, "TPAG")) {
                // Only the place is noted. TXTR_Load rewrites the page entries, and with a TXTR
                // chunk that comes first it finds length 0 and leaves them alone.
                g_IFFWad.tpagStart = chunk.start;
                g_IFFWad.tpagLength = n;
            } else if (IsId(id, "TXTR")) {
                TXTR_Load(body, n);
            } else if (IsId(id, "CODE")) {
                CODE_Walk(body, n, data);
            } else if (IsId(id, "FUNC")) {
                FUNC_Load(body, n, data);
            } else if (IsId(id, "STRG") || IsId(id, "VARI") || IsId(id, "DAFL") || IsId(id, "HELP")) {
                // read by the header pass, or nothing to read
            } else {
                g_TraceConsole->Output("unknown Chunk %s:%d\n", chunk.id,
                                       static_cast<int32_t>(IFFReader::Load32(data + chunk.start - 8)));
                // An unknown chunk makes the load fail, but the walk goes on, so the chunks after
                // it are still logged and loaded.
                result = false;
            }
            // Damage stops the walk: nothing after it can be trusted.
            if (g_IFFWad.damaged) break;
        }
    }
    // Runs even when the walk failed; a name that is still missing ends the program through
    // LoadFatal.
    Code_Variable_BindLinks();
    bool variable;
    if (const char* missing = Code_CheckLinks(&variable))
        LoadFatal(variable ? "Error on load\nUnable to find variable %s\n" : "Error on load\nUnable to find function %s\n",
                  missing);
    // Only after a walk without faults, because the check uses the code table and the ids that the
    // walk has put in place.
    if (result && !g_IFFWad.damaged) CheckBytecode(data, size);
    return result && !g_IFFWad.damaged;
}

// The previous debug file is dropped first, whatever happens next. The new one is recorded only
// after all checks, so on false the caller still owns data and no debug file is loaded.
bool IFFWad_LoadDebugFile(uint8_t* data, uint32_t size) {
    FreeDebugFile();
    bool damaged = false;
    if (!CheckContainer(data, size, &damaged, "Debug file")) return false;
    ChunkWalk walk(data, size);
    ChunkInfo chunk;
    uint32_t dbgi = 0, dbgiLength = 0, scpt = 0, scptLength = 0, inst = 0, instLength = 0, instCount = 0;
    while (walk.Next(&chunk)) {
        g_TraceConsole->Output("Process Chunk: %s   %d\n", chunk.id, static_cast<int>(chunk.length));
        if (chunk.length == 0) continue;
        const uint8_t* id = reinterpret_cast<const uint8_t*>(chunk.id);
        if (IsId(id, "DBGI")) {
            dbgi = chunk.start;
            dbgiLength = chunk.length;
        } else if (IsId(id, "SCPT")) {
            scpt = chunk.start;
            scptLength = chunk.length;
        } else if (IsId(id, "INST")) {
            if (chunk.length >= 4) instCount = IFFReader::Load32(data + chunk.start);
            // Points past the count word: a chunk of 44 bytes gives 40 bytes of records. A chunk
            // too short for the count is refused by CheckDebugFile below, before any of this is
            // stored.
            inst = chunk.start + 4;
            instLength = chunk.length >= 4 ? chunk.length - 4 : 0;
        }
    }
    if (!CheckDebugFile(data, size, &damaged)) return false;
    g_IFFWad.debugData = data;
    g_IFFWad.debugSize = size;
    g_IFFWad.dbgiStart = dbgi;
    g_IFFWad.dbgiLength = dbgiLength;
    g_IFFWad.scptStart = scpt;
    g_IFFWad.scptLength = scptLength;
    g_IFFWad.instStart = inst;
    g_IFFWad.instLength = instLength;
    g_IFFWad.instCount = instCount;
    return true;
}

// Lets RunnerLoadGame use the program's embedded data again after an IFFWad_Free.
void IFFWad_ResetEmbedded() { g_embeddedCleared = nullptr; }

void IFFWad_Free() {
    Path_Free();
    TimeLine_Free();
    // The program-carried data was copied (RunnerLoadGame); the copy goes with the rest.
    ForgetContainer();
    // EmbeddedData compares against this, so the next RunnerLoadGame goes to a file instead.
    // Without a compiled table it becomes null and blocks nothing.
    g_embeddedCleared = Code_CompiledCode();
    FreeDebugFile();
    delete g_IFFWad.optionsIni;
    g_IFFWad.optionsIni = nullptr;
    g_IFFWad.readFromProgram = false;
}

// ---------------------------------------------------------------------------
// Chunk loaders

bool GEN8_Load(uint8_t* chunk, uint32_t length) {
    // Reads and checks everything before storing, like the header pass. The names and the caption
    // are not read again: they are those that ReadGeneralHeader copied.
    IFFReader r = IFFWad_ChunkReader(chunk, length);
    IFFWadGeneral& g = g_IFFWad.general;
    uint32_t word0, lastInstance, lastTile, gameId;
    if (!r.ChunkWord(0, &word0) || !r.ChunkWord(3, &lastInstance) || !r.ChunkWord(4, &lastTile) ||
        !r.ChunkWord(5, &gameId))
        return false;
    uint8_t* kept;
    // Bytes 24 to 39, that is words 6 to 9, kept as they stand.
    if (!r.ChunkRange(static_cast<uint64_t>(r.ChunkStart()) + 24, 16, &kept)) return false;
    int version = (word0 >> 8) & 0xFF;
    uint32_t width = 0, height = 0, flags = 0;
    if (version > 7 && (!r.ChunkWord(15, &width) || !r.ChunkWord(16, &height) || !r.ChunkWord(17, &flags)))
        return false;
    int countWord = RoomOrderWord(version);
    int32_t count;
    if (!r.ChunkInt(countWord, &count)) return false;
    // The entries follow the count directly: in version 8 the count is word 25 at byte 100, and
    // the first entry is at byte 104.
    uint64_t first = r.ChunkStart() + (static_cast<uint64_t>(countWord) + 1) * 4;
    if (count < 0 || !r.ChunkContains(first, static_cast<uint64_t>(count) * 4))
        return r.Fail(r.ChunkStart() + static_cast<uint64_t>(countWord) * 4, "room order runs past the chunk");

    g_IFFWad.generalStart = r.ChunkStart();
    g_IFFWad.generalLength = length;
    g.present = true;
    g.version = version;
    g.gameId = static_cast<int32_t>(gameId);
    std::memcpy(g.kept, kept, sizeof g.kept);
    g.lastInstanceId = static_cast<int32_t>(lastInstance);
    g.lastTileId = static_cast<int32_t>(lastTile);
    Room_SetLastInstanceId(g.lastInstanceId);
    Room_SetLastTileId(g.lastTileId);
    if (version > 7) {
        g.windowWidth = static_cast<int32_t>(width);
        g.windowHeight = static_cast<int32_t>(height);
        g.optionFlags = flags;
    }
    // Stored before RoomOrder_Load, so that IFFWad_RoomOrderCount and IFFWad_RoomOrderEntry
    // already answer for this chunk when it runs.
    g.roomOrderCount = count;
    g.roomOrderOffset = static_cast<uint32_t>(first);
    RoomOrder_Load();
    return true;
}

// Steps through each entry to make sure that instructions and operands fill it exactly. It changes
// nothing and does not judge what the instructions do; that is left to CheckBytecode.
bool CODE_Walk(uint8_t* chunk, uint32_t size, uint8_t* data) {
    (void)data;
    IFFReader r = IFFWad_ChunkReader(chunk, size);
    uint32_t count;
    if (!r.Table(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = r.TableEntry(i), length;
        const char* name;
        if (!CheckCodeEntry(r, entry, r.TableEntryOffset(i), &name, &length)) return false;
        const uint8_t* bytes = r.Base() + entry + 8;
        uint64_t pc = 0;
        while (pc < length) {
            if (length - pc < 4) return r.Fail(entry + 8 + pc, "instruction past the end of its code");
            uint32_t word = IFFReader::Load32(bytes + pc);
            pc += 4;
            // Bit 30 says that an operand follows, and bits 16 to 19 give its type: for 0x40050000
            // the type is 5. If that type takes 8 bytes, an instruction at 0 is followed by the
            // next one at 12.
            if (word & 0x40000000u) pc += static_cast<uint32_t>(VM_TypeSize((word >> 16) & 0xF));
            if (pc > length) return r.Fail(entry + 8 + pc, "operand past the end of its code");
        }
    }
    return true;
}

// Keeps the top three bits of each operand it patches, while FUNC_Load replaces the whole word.
bool VARI_Load(uint8_t* chunk, uint32_t size, uint8_t* data) {
    (void)data;
    return LoadReferences(chunk, size, true);
}

// Like VARI_Load, it uses up the distances stored in the code and can run only once over the same
// bytes.
bool FUNC_Load(uint8_t* chunk, uint32_t size, uint8_t* data) {
    (void)data;
    return LoadReferences(chunk, size, false);
}

bool TXTR_Load(uint8_t* chunk, uint32_t size) {
    IFFReader r = IFFWad_ChunkReader(chunk, size);
    uint32_t count;
    if (!r.Table(&count)) return false;
    // The ids of an earlier TXTR chunk go, as the table is made new for this one.
    MemMgr_Free(g_IFFWad.textureIds);
    g_IFFWad.textureIds = static_cast<int32_t*>(MemMgr_Alloc(sizeof(int32_t) * (count ? count : 1)));
    g_IFFWad.textureCount = count;
    // Each image ends where the next one starts, else with its chunk (or the data).
    uint32_t* flags = static_cast<uint32_t*>(MemMgr_AllocRaw(sizeof(uint32_t) * 2 * (count ? count : 1)));
    // Both arrays share one block, flags in the first half and image offsets in the second, so a
    // single free releases them.
    uint32_t* images = flags + count;
    bool ok = true;
    // All records are read before any texture is made, since the end of an image depends on the
    // start of the others. A damaged record therefore stops the load before the first texture.
    for (uint32_t i = 0; i < count && ok; ++i) {
        uint32_t record = r.TableEntry(i);
        ok = r.Word(record, &flags[i], r.TableEntryOffset(i)) &&
             r.Word(static_cast<uint64_t>(record) + 4, &images[i], r.TableEntryOffset(i));
        // Offset 0 means no image data and is passed on below as a null pointer with bound 0.
        if (ok && images[i] != 0 && images[i] >= r.Size())
            ok = r.Fail(static_cast<uint64_t>(record) + 4, "image offset past the end");
    }
    for (uint32_t i = 0; i < count && ok; ++i) {
        const uint8_t* bytes = nullptr;
        uint32_t bound = 0;
        if (images[i] != 0) {
            uint64_t start = images[i];
            uint64_t end = start < r.ChunkEnd() ? r.ChunkEnd() : r.Size();
            // Takes the nearest start above this one, as the images need not be in order. With
            // starts 1000, 5000 and 3000 and the chunk ending at 9000, the bounds are 2000, 4000
            // and 2000 bytes.
            for (uint32_t k = 0; k < count; ++k)
                if (images[k] > start && images[k] < end) end = images[k];
            bytes = r.Base() + start;
            bound = static_cast<uint32_t>(end - start);
        }
        g_IFFWad.textureIds[i] = GR_Texture_LoadFromChunk(bytes, bound, flags[i] & 1);
    }
    MemMgr_Free(flags);
    if (!ok) return false;

    if (g_IFFWad.tpagLength == 0) return true;
    IFFReader pages(r.Base(), r.Size(), "TPAG", g_IFFWad.tpagStart, g_IFFWad.tpagLength, &g_IFFWad.damaged);
    uint32_t pageCount;
    if (!pages.Table(&pageCount)) return false;
    for (uint32_t i = 0; i < pageCount; ++i) {
        uint8_t* entry;
        // An entry takes 22 bytes, with the texture page number in the last two.
        if (!pages.Range(pages.TableEntry(i), 22, &entry, pages.TableEntryOffset(i))) return false;
        int16_t page = IFFReader::Load16(entry + 20);
        // A page outside the texture table is logged and left unchanged; it does not make the load
        // fail.
        if (page < 0 || static_cast<uint32_t>(page) >= count) {
            g_TraceConsole->Output("what!!!!\n");
            continue;
        }
        // The file's page number is replaced in place by the low 16 bits of the texture's id. A
        // second run over the same data would take those ids for page numbers.
        IFFReader::Store16(entry + 20, static_cast<int16_t>(g_IFFWad.textureIds[page] & 0xFFFF));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Accessors

const IFFWadGeneral& IFFWad_General() { return g_IFFWad.general; }

// Gives an empty text where none is set, so callers need no null test.
const char* IFFWad_ConfigName() {
    const char* name = g_IFFWad.general.configName;
    return name ? name : "";
}

int32_t IFFWad_RoomOrderCount() { return g_IFFWad.data ? g_IFFWad.general.roomOrderCount : 0; }

// Outside the order the answer is -1. GEN8_Load has checked that all counted entries lie in the
// chunk.
int32_t IFFWad_RoomOrderEntry(int32_t i) {
    if (i < 0 || i >= IFFWad_RoomOrderCount()) return -1;
    return static_cast<int32_t>(
        IFFReader::Load32(g_IFFWad.data + g_IFFWad.general.roomOrderOffset + static_cast<uint32_t>(i) * 4));
}

int32_t IFFWad_StringCount() { return static_cast<int32_t>(g_IFFWad.stringCount); }

// Points into the container, past the text's length word, and is valid only until the container is
// dropped. An index out of range and an entry of 0 both give null.
const char* IFFWad_String(int32_t index) {
    if (index < 0 || static_cast<uint32_t>(index) >= g_IFFWad.stringCount || !g_IFFWad.data) return nullptr;
    uint32_t entry = IFFReader::Load32(g_IFFWad.data + g_IFFWad.stringTable + static_cast<uint32_t>(index) * 4);
    if (entry == 0) return nullptr;
    return reinterpret_cast<const char*>(g_IFFWad.data + entry + 4);
}

// Gives a separate copy of the string, made when first asked for and returned again for the same
// index. The cache owns it, so callers must not free it.
const char* IFFWad_StringBlock(int32_t index) {
    const char* text = IFFWad_String(index);
    if (!text) return nullptr;
    // A size that differs from the count means that the cache is not made yet or belongs to
    // another table, so it starts again empty.
    if (g_stringBlocks.size() != g_IFFWad.stringCount) {
        ForgetStringBlocks();
        g_stringBlocks.assign(g_IFFWad.stringCount, nullptr);
    }
    // A reference to the slot itself, so that the assignment below fills the cache.
    char*& block = g_stringBlocks[static_cast<size_t>(index)];
    if (!block) {
        const size_t length = std::strlen(text) + 1;
        block = static_cast<char*>(MemMgr_AllocRaw(length));
        std::memcpy(block, text, length);
    }
    return block;
}

// Says that the header pass met a CODE chunk with data, even if its table has no entries.
bool IFFWad_BytecodePresent() { return g_IFFWad.bytecodePresent; }

int32_t IFFWad_CodeCount() { return static_cast<int32_t>(g_IFFWad.codeCount); }

// Each output may be null when not wanted. The bytecode pointer allows writing and lies in the
// container; the name is null when its offset is 0.
bool IFFWad_CodeEntry(int32_t index, const char** name, uint8_t** bytecode, int32_t* length) {
    if (index < 0 || static_cast<uint32_t>(index) >= g_IFFWad.codeCount || !g_IFFWad.data) return false;
    uint32_t entry = IFFReader::Load32(g_IFFWad.data + g_IFFWad.codeTable + static_cast<uint32_t>(index) * 4);
    uint32_t nameOffset = IFFReader::Load32(g_IFFWad.data + entry);
    if (name) *name = nameOffset ? reinterpret_cast<const char*>(g_IFFWad.data + nameOffset) : nullptr;
    if (bytecode) *bytecode = g_IFFWad.data + entry + 8;
    if (length) *length = static_cast<int32_t>(IFFReader::Load32(g_IFFWad.data + entry + 4));
    return true;
}

// An index of -1 stands for no code and passes. The limit comes from the compiled table if there
// is one, else from the bytecode table, so for bytecode the header pass must have read CODE. The
// offset serves only to place the report.
bool IFFWad_CheckCodeIndex(int32_t index, const IFFReader& reader, uint64_t offset) {
    if (index == -1) return true;
    const CompiledGameCode* code = Code_CompiledCode();
    int32_t limit = code ? code->entryCount : static_cast<int32_t>(g_IFFWad.codeCount);
    if (index >= 0 && index < limit) return true;
    return reader.Fail(offset, "code index outside the code table");
}

// The count is in words, not in pairs: 6 means three line entries. On false both outputs are left
// untouched.
bool IFFWad_DebugInfo(int32_t codeIndex, uint32_t* count, const uint8_t** words) {
    if (!g_IFFWad.debugData || g_IFFWad.dbgiLength < 4 || codeIndex < 0) return false;
    const uint8_t* base = g_IFFWad.debugData;
    uint32_t entries = IFFReader::Load32(base + g_IFFWad.dbgiStart);
    if (static_cast<uint32_t>(codeIndex) >= entries) return false;
    uint32_t block = IFFReader::Load32(base + g_IFFWad.dbgiStart + 4 + static_cast<uint32_t>(codeIndex) * 4);
    if (block == 0) return false;
    *count = IFFReader::Load32(base + block);
    *words = base + block + 4;
    return true;
}

// Two steps lead to the text: the table entry gives a holder, and the word there gives the text's
// offset. A zero in either place means no source.
const char* IFFWad_DebugSource(int32_t codeIndex) {
    if (!g_IFFWad.debugData || g_IFFWad.scptLength < 4 || codeIndex < 0) return nullptr;
    const uint8_t* base = g_IFFWad.debugData;
    uint32_t entries = IFFReader::Load32(base + g_IFFWad.scptStart);
    if (static_cast<uint32_t>(codeIndex) >= entries) return nullptr;
    uint32_t holder = IFFReader::Load32(base + g_IFFWad.scptStart + 4 + static_cast<uint32_t>(codeIndex) * 4);
    if (holder == 0) return nullptr;
    uint32_t text = IFFReader::Load32(base + holder);
    return text ? reinterpret_cast<const char*>(base + text) : nullptr;
}

const uint8_t* IFFWad_DebugInstances(uint32_t* count, uint32_t* bytes) {
    // A loaded INST chunk has a start of more than 0, since its count word was skipped, so 0 can
    // stand for its absence.
    if (!g_IFFWad.debugData || !g_IFFWad.instStart) return nullptr;
    *count = g_IFFWad.instCount;
    *bytes = g_IFFWad.instLength;
    // Valid until the debug file is dropped. The byte size given with it leaves out the count
    // word.
    return g_IFFWad.debugData + g_IFFWad.instStart;
}
