// Feeds arbitrary bytes to the readers of texts that game code keeps in files:
// the data-structure text forms (ds_*_read), secure map files and INI texts.
// The first byte picks the reader; the rest is the data. A structure text is
// handed over as the hex of the data (so records are reached directly), or as
// the bytes themselves when bit 0x80 is set. What a reader takes must write
// out as a text that reads back to the same text again.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Base/IniFile.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DSGrid.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Support/Support_DSTable.h"
#include "Platform/MemoryManager.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t size) {
    static const char Digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += Digits[bytes[i] >> 4];
        text += Digits[bytes[i] & 15];
    }
    return text;
}

std::string Written(ScriptValue* v) {
    std::string text = v->kind == VALUE_STRING && v->str ? v->str : "";
    ScriptValue_Free(v);
    return text;
}

// Reads the text into a fresh structure; when taken, its text must read back
// into another one and write the same again.
template <typename T, typename Make>
void RoundTrip(const std::string& text, bool legacy, Make make) {
    std::unique_ptr<T> first(make());
    if (!first->ReadText(text.c_str(), legacy)) return;
    ScriptValue v{};
    first->WriteText(&v);
    const std::string once = Written(&v);
    std::unique_ptr<T> second(make());
    if (!second->ReadText(once.c_str(), false)) std::abort();
    second->WriteText(&v);
    if (Written(&v) != once) std::abort();
}

// A map text's entries in a fixed order: the text follows the buckets.
std::vector<std::string> Entries(const std::string& text) {
    std::vector<std::string> entries;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        entries.push_back(text.substr(start, comma - start));
    entries.push_back(text.substr(start));
    std::sort(entries.begin(), entries.end());
    return entries;
}

void MapRoundTrip(const std::string& text) {
    CDS_Map first;
    if (!first.ReadText(text.c_str())) return;
    ScriptValue v{};
    first.WriteText(&v);
    const std::string once = Written(&v);
    CDS_Map second;
    if (!once.empty() && !second.ReadText(once.c_str())) std::abort();
    second.WriteText(&v);
    if (Entries(Written(&v)) != Entries(once)) std::abort();
}

// The text an INI of this text writes; each pass reverses the order of its
// sections and keys, so the third pass must give the first one's text again.
char* IniPass(const char* text) {
    IniFile* ini = IniFile::FromString(text);
    char* written = ini->Flush();
    delete ini;
    return written;
}

void IniRoundTrip(const std::string& text) {
    char* first = IniPass(text.c_str());
    char* second = IniPass(first);
    char* third = IniPass(second);
    const bool same = std::strcmp(first, third) == 0;
    MemMgr_Free(first);
    MemMgr_Free(second);
    MemMgr_Free(third);
    if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const uint8_t pick = bytes[0];
    ++bytes;
    --size;
    const std::string raw(reinterpret_cast<const char*>(bytes), size);
    const std::string text = (pick & 0x80) ? std::string(raw.c_str()) : Hex(bytes, size);
    const bool legacy = pick & 0x40;
    switch (pick & 0x0F) {
        case 0: RoundTrip<CDS_Stack>(text, legacy, [] { return new CDS_Stack; }); break;
        case 1: RoundTrip<CDS_Queue>(text, legacy, [] { return new CDS_Queue; }); break;
        case 2: RoundTrip<CDS_List>(text, legacy, [] { return new CDS_List; }); break;
        case 3: RoundTrip<CDS_Priority>(text, legacy, [] { return new CDS_Priority; }); break;
        case 4: RoundTrip<CDS_Grid>(text, legacy, [] { return new CDS_Grid(1, 1); }); break;
        case 5: MapRoundTrip(text); break;
        case 6: {
            // Behind this machine's header, or the bytes alone.
            static const std::string key = DSMap_SecureKey();
            const std::string file = (pick & 0x80) ? raw : key + raw;
            DSMap_SecureLoadBytes(file.data(), file.size());
            DS_ResetTables();
            break;
        }
        default: IniRoundTrip(raw.c_str()); break;
    }
    return 0;
}
