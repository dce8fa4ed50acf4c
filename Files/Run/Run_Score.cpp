/*
 * Keeps a ranked array of scores whose names are managed copies owned by their slots, and converts
 * it to and from a little-endian file image. Score_Init fills the table first; loading then goes
 * from path to whole file block to Score_ParseFile, which overwrites entries in place. Score_Add
 * raises g_ScoresChanged, which Score_Save tests before building an image, and loading or saving
 * clears it. Score_Free releases every name and text and leaves null pointers.
 */
#include "Files/Run/Run_Score.h"

#include <cstring>
#include <vector>

#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"

ScoreEntry g_Scores[ScoreCount];
bool g_ScoresChanged = false;
ScoreDisplay g_ScoreDisplay = {nullptr, nullptr, -1, true, 0, 0, 0, nullptr, 12};
int32_t g_ScoreLastPosition = 0;

namespace {

constexpr char FileName[] = "hiscore.dat";
char* g_emptyName = nullptr;

// A managed copy cut to at most limit bytes without splitting a character.
char* CopyName(const char* text, size_t limit) {
    if (!text) return nullptr;
    size_t length = std::strlen(text);
    if (length > limit) {
        length = limit;
        // Back to the start of the character the cut falls in.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    char* copy = static_cast<char*>(MemMgr_AllocRaw(length + 1));
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

void Replace(char** slot, const char* text, size_t limit = static_cast<size_t>(-1) / 2) {
    // The copy is made before the old text is freed, so text may point into the slot being
    // replaced. A null text leaves the slot null.
    char* copy = CopyName(text, limit);
    MemMgr_Free(*slot);
    *slot = copy;
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    // Low byte first, whatever the machine's byte order: 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool GetU32(const uint8_t* data, int size, int* at, uint32_t* value) {
    // Subtracting from size avoids the overflow that adding 4 to the offset could cause. A failed
    // read leaves the offset and value untouched.
    if (*at < 0 || size - *at < 4) return false;
    *value = static_cast<uint32_t>(data[*at]) | static_cast<uint32_t>(data[*at + 1]) << 8 |
             static_cast<uint32_t>(data[*at + 2]) << 16 | static_cast<uint32_t>(data[*at + 3]) << 24;
    *at += 4;
    return true;
}

bool SavePath(char* path, int size) {
    LoadSave_GetSavePath(path, size, FileName);
    return path[0] != 0;
}

}  // namespace

void Score_Init() {
    Replace(&g_emptyName, "<nobody>");
    Replace(&g_ScoreDisplay.caption, "Top Ten Players");
    Replace(&g_ScoreDisplay.escapeHint, "press <Escape> to close");
    Replace(&g_ScoreDisplay.fontName, "Times New Roman");
    g_ScoreDisplay.background = -1;
    g_ScoreDisplay.border = true;
    g_ScoreDisplay.fontSize = 12;
    // Needs g_emptyName from above; each entry gets its own copy of it.
    for (int p = 1; p <= ScoreCount; ++p) Score_Set(p, g_emptyName, 0);
    g_ScoresChanged = false;
    g_ScoreLastPosition = 0;
}

void Score_Free() {
    for (ScoreEntry& entry : g_Scores) {
        MemMgr_Free(entry.name);
        entry = ScoreEntry{nullptr, 0};
    }
    for (char** text : {&g_ScoreDisplay.caption, &g_ScoreDisplay.escapeHint, &g_ScoreDisplay.fontName, &g_emptyName}) {
        MemMgr_Free(*text);
        *text = nullptr;
    }
    g_ScoresChanged = false;
}

void ScoreForm_Init() {}

void Score_Load() {
    char path[1024];
    if (SavePath(path, sizeof path)) Score_LoadFile(path);
}

void Score_Save() {
    if (!g_ScoresChanged) return;
    char path[1024];
    if (SavePath(path, sizeof path)) Score_SaveFile(path);
    g_ScoresChanged = false;
}

void Score_ParseFile(const uint8_t* data, int size) {
    g_ScoresChanged = false;
    uint32_t declared = 0;
    int at = 4;
    if (!data || size < 8 || std::memcmp(data, "HISC", 4) != 0 || !GetU32(data, size, &at, &declared)) return;
    // The bound by size also makes the cast to int below lossless; 8 is the header alone.
    if (declared > static_cast<uint32_t>(size) || declared < 8) return;
    // Nothing past the declared size is read.
    int end = static_cast<int>(declared);
    for (ScoreEntry& entry : g_Scores) {
        uint32_t length = 0, score = 0;
        if (!GetU32(data, end, &at, &length) || length > ScoreNameMax) return;
        // Names are padded to a multiple of 4, so length 5 occupies 8 bytes. The length check
        // above keeps this sum small.
        int padded = static_cast<int>((length + 3) & ~3u);
        if (end - at < padded) return;
        const uint8_t* name = data + at;
        at += padded;
        if (!GetU32(data, end, &at, &score)) return;
        char* copy = nullptr;
        if (length > 0) {
            copy = static_cast<char*>(MemMgr_AllocRaw(length + 1));
            std::memcpy(copy, name, length);
            copy[length] = 0;
        }
        // The entry changes only now, after its name and score have both been read.
        MemMgr_Free(entry.name);
        entry.name = copy;
        entry.score = static_cast<int32_t>(score);
    }
}

void Score_LoadFile(const char* path) {
    int size = 0;
    void* block = LoadSave_ReadWholeFile(path, &size);
    // A failed read passes size 0, which the parser rejects, so the table stays as it was.
    Score_ParseFile(static_cast<const uint8_t*>(block), block ? size : 0);
    MemMgr_Free(block);
    g_ScoresChanged = false;
}

bool Score_SaveFile(const char* path) {
    std::vector<uint8_t> image = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
    for (const ScoreEntry& entry : g_Scores) {
        uint32_t length = entry.name ? static_cast<uint32_t>(std::strlen(entry.name)) : 0;
        PutU32(image, length);
        image.insert(image.end(), entry.name, entry.name + length);
        // Length 5 gets 3 fill bytes; the outer remainder turns 4 into 0 when the length is
        // already a multiple of 4.
        image.insert(image.end(), (4 - length % 4) % 4, 0xF0);
        PutU32(image, static_cast<uint32_t>(entry.score));
    }
    uint32_t total = static_cast<uint32_t>(image.size());
    // The size is known only now, so it goes into the four zero bytes reserved after the tag. Ten
    // nameless entries give 8 + 10 * 8 = 88.
    for (int i = 0; i < 4; ++i) image[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    g_ScoresChanged = false;
    return LoadSave_WriteWholeFile(path, image.data(), static_cast<int>(image.size()));
}

void Score_Set(int position, const char* name, int32_t score) {
    if (position < 1 || position > ScoreCount) return;
    ScoreEntry& entry = g_Scores[position - 1];
    Replace(&entry.name, name ? name : "", ScoreNameMax);
    entry.score = score;
}

void Score_Clear() {
    for (int p = 1; p <= ScoreCount; ++p) Score_Set(p, g_emptyName, 0);
}

void Score_Add(const char* name, int32_t score) {
    int p = 1;
    while (p <= ScoreCount && g_Scores[p - 1].score >= score) ++p;
    if (p > ScoreCount) return;
    // The last entry drops out, and the move below would overwrite its pointer.
    MemMgr_Free(g_Scores[ScoreCount - 1].name);
    // For scores 90, 50, 50, 10 a new 50 gets p = 4, and the six entries at positions 4 to 9 move
    // down one. The ranges overlap, hence memmove.
    std::memmove(&g_Scores[p], &g_Scores[p - 1], sizeof(ScoreEntry) * static_cast<size_t>(ScoreCount - p));
    // Plain assignment, not Replace: the old pointer here now belongs to the entry below.
    g_Scores[p - 1].name = CopyName(name, ScoreNameMax);
    g_Scores[p - 1].score = score;
    g_ScoreLastPosition = p;
    g_ScoresChanged = true;
}

int32_t Score_GetValue(int position) {
    return position >= 1 && position <= ScoreCount ? g_Scores[position - 1].score : 0;
}

const char* Score_GetName(int position) {
    if (position < 1 || position > ScoreCount) return "";
    const char* name = g_Scores[position - 1].name;
    // The text stays owned by the table and is freed when its entry is replaced.
    return name ? name : "";
}

void Score_Show(int32_t score) { (void)score; }

// Entries already filled keep their own copies; the new name shows from the next Score_Clear.
void Score_SetEmptyName(const char* name) { Replace(&g_emptyName, name, ScoreNameMax); }
void Score_SetCaption(const char* text) { Replace(&g_ScoreDisplay.caption, text); }
void Score_SetEscapeHint(const char* text) { Replace(&g_ScoreDisplay.escapeHint, text); }

void Score_SetFont(const char* name, int32_t size) {
    Replace(&g_ScoreDisplay.fontName, name);
    g_ScoreDisplay.fontSize = size;
}
