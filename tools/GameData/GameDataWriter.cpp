#include "tools/GameData/GameDataWriter.h"

#include "Files/Animation/SkeletonText.h"
#include "Files/Support/Support_Permute.h"
#include "tools/GameData/GameDataAsm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

namespace GameData {

// ---------------------------------------------------------------------------
// ChunkWriter

void ChunkWriter::I16(int16_t value) {
    const uint16_t v = static_cast<uint16_t>(value);
    m_bytes.push_back(static_cast<uint8_t>(v));
    m_bytes.push_back(static_cast<uint8_t>(v >> 8));
}

void ChunkWriter::U32(uint32_t value) {
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void ChunkWriter::Bytes(const uint8_t* data, size_t count) {
    if (count) m_bytes.insert(m_bytes.end(), data, data + count);
}

void ChunkWriter::TextOffset(const std::string& text) {
    auto it = m_stringIndex->find(text);
    int index;
    if (it == m_stringIndex->end()) {
        index = static_cast<int>(m_strings->size());
        m_strings->push_back(text);
        m_stringIndex->emplace(text, index);
    } else {
        index = it->second;
    }
    m_textFixups.push_back({m_bytes.size(), index});
    U32(0);
}

void ChunkWriter::OptionalTextOffset(const std::optional<std::string>& text) {
    if (text)
        TextOffset(*text);
    else
        U32(0);
}

void ChunkWriter::LocalOffset(size_t positionInChunk) {
    m_localFixups.push_back(m_bytes.size());
    U32(static_cast<uint32_t>(positionInChunk));
}

void ChunkWriter::ChunkOffset(const char* chunkId, size_t positionInThatChunk) {
    m_crossFixups.push_back({m_bytes.size(), chunkId, positionInThatChunk});
    U32(0);
}

void ChunkWriter::PatchU32(size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void ChunkWriter::PatchLocalOffset(size_t at, size_t positionInChunk) {
    PatchU32(at, static_cast<uint32_t>(positionInChunk));
    m_localFixups.push_back(at);
}

// ---------------------------------------------------------------------------
// General chunk layout by version

int GeneralChunk_RoomOrderWord(int version) {
    if (version < 8) return 9;
    switch (version) {
        case 10: return 26;
        case 11: return 28;
        case 12: return 30;
        case 13: return 31;
        default: return 25;  // 8, 9 and above 13
    }
}

namespace {

// Words the engine reads at this version, before the room order is placed.
size_t GeneralFixedWords(int version) {
    if (version < 8) return 15;
    if (version < 10) return 25;
    if (version == 10) return 26;
    if (version == 11) return 28;
    if (version == 12) return 30;
    return 31;
}

uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return v;
}

const char* GeneralWordField(size_t word) {
    switch (word) {
        case 1: return "name";
        case 2: return "config_name";
        case 3: return "last_instance_id";
        case 4: return "last_tile_id";
        case 5: return "game_id";
        case 10: return "display_name";
        case 15: return "window_width";
        case 16: return "window_height";
        case 17: return "window_flags";
        case 25: return "caption";
        case 28: case 29: return "feature_mask";
        case 30: return "steam_app_id";
        default: return "no field";
    }
}

// The window size the first room asks for, as the engine sizes a window at
// room start: its visible views' ports reach, or the room itself without views.
// Zero when the game has no first room.
void FirstRoomWindowSize(const GameDataBuilder& builder, uint32_t* width, uint32_t* height) {
    *width = *height = 0;
    const GeneralChunk& g = builder.General();
    const auto& rooms = builder.Rooms();
    if (g.roomOrder.empty() || g.roomOrder[0] < 0 || size_t(g.roomOrder[0]) >= rooms.size() ||
        !rooms[size_t(g.roomOrder[0])])
        return;
    const RoomDef& room = *rooms[size_t(g.roomOrder[0])];
    int64_t w = room.width, h = room.height;
    if (room.viewsEnabled) {
        w = h = 8;
        for (const RoomView& view : room.views) {
            if (!view.visible) continue;
            w = std::max<int64_t>(w, int64_t(view.xport) + view.wport);
            h = std::max<int64_t>(h, int64_t(view.yport) + view.hport);
        }
    }
    if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX) *width = uint32_t(w), *height = uint32_t(h);
}

void WriteGEN8(const GameDataBuilder& builder, ChunkWriter& w) {
    const GeneralChunk& g = builder.General();
    const int v = g.version;
    if (v < 1 || v > 255) {
        w.Fail("general chunk: version " + std::to_string(v) + " is not 1..255");
        return;
    }
    // Field names as SetGeneralNumber/SetGeneralText know them, so that a list
    // reader can point at the line.
    auto needs = [&](bool set, int from, const char* field) {
        if (set && v < from)
            w.Fail(std::string("general chunk: '") + field + "' needs version " + std::to_string(from) +
                   " or above (version is " + std::to_string(v) + ")");
    };
    needs(g.windowWidth != 0, 8, "window_width");
    needs(g.windowHeight != 0, 8, "window_height");
    needs(g.windowFlags != 0, 8, "window_flags");
    needs(g.caption.has_value(), 10, "caption");
    needs(g.featureMask != 0, 12, "feature_mask");
    needs(g.steamAppId != 0, 13, "steam_app_id");

    // The rooms' ids decide the last ids the engine numbers on from.
    RoomIdTable ids;
    std::string idError;
    if (!builder.RoomIds(ids, &idError)) {
        w.Fail(idError);
        return;
    }
    const size_t fixedWords = GeneralFixedWords(v);
    w.U32(static_cast<uint32_t>(v) << 8);
    w.OptionalTextOffset(g.name);
    w.OptionalTextOffset(g.configName);
    w.U32(ids.lastInstanceId);
    w.U32(ids.lastTileId);
    w.U32(g.gameId);
    w.Zeros(16);  // words 6-9
    w.OptionalTextOffset(g.displayName);
    for (uint32_t word : g.infoWords) w.U32(word);  // words 11-14
    if (fixedWords > 15) {
        // A game that names no window size gets its first room's, not a window
        // of nothing.
        uint32_t width = g.windowWidth, height = g.windowHeight;
        if (width == 0 || height == 0) {
            uint32_t roomWidth, roomHeight;
            FirstRoomWindowSize(builder, &roomWidth, &roomHeight);
            if (width == 0) width = roomWidth;
            if (height == 0) height = roomHeight;
        }
        w.U32(width);
        w.U32(height);
        w.U32(g.windowFlags);
        w.Zeros(7 * 4);  // words 18-24
    }
    if (fixedWords > 25) w.OptionalTextOffset(g.caption);
    if (fixedWords > 26) w.Zeros(8);  // words 26-27
    if (fixedWords > 28) {
        w.U32(static_cast<uint32_t>(g.featureMask));
        w.U32(static_cast<uint32_t>(g.featureMask >> 32));
    }
    if (fixedWords > 30) w.U32(g.steamAppId);

    // The room order sits where this version's reader looks for it; below 8 and
    // above 13 that is inside the fixed words, which must then be free.
    const size_t roomWord = static_cast<size_t>(GeneralChunk_RoomOrderWord(v));
    std::vector<uint32_t> order;
    order.push_back(static_cast<uint32_t>(g.roomOrder.size()));
    for (int32_t room : g.roomOrder) order.push_back(static_cast<uint32_t>(room));
    // Text offsets are still placeholders here: a set text counts as a used word.
    auto used = [&](size_t word) {
        switch (word) {
            case 1: return g.name.has_value();
            case 2: return g.configName.has_value();
            case 10: return g.displayName.has_value();
            case 25: return g.caption.has_value();
            default: return ReadU32(w.Data(), word * 4) != 0;
        }
    };
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t word = roomWord + i;
        if (word < fixedWords) {
            if (used(word)) {
                w.Fail("general chunk: version " + std::to_string(v) + " keeps the room order at word " +
                       std::to_string(roomWord) + ", where it overlaps the field at word " + std::to_string(word) +
                       " ('" + GeneralWordField(word) + "')");
                return;
            }
            w.PatchU32(word * 4, order[i]);
        } else {
            w.U32(order[i]);
        }
    }
}

// Count, then one offset per package; each record follows in turn, its files'
// and functions' records after it.
void WriteEXTN(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& packages = builder.Extensions();
    w.U32(static_cast<uint32_t>(packages.size()));
    const size_t table = w.Position();
    for (size_t i = 0; i < packages.size(); ++i) w.U32(0);
    for (size_t i = 0; i < packages.size(); ++i) {
        if (!packages[i]) continue;
        const ExtensionPackageDef& p = *packages[i];
        w.PatchLocalOffset(table + 4 * i, w.Position());
        w.OptionalTextOffset(p.folder);
        w.OptionalTextOffset(p.name);
        w.OptionalTextOffset(p.third);
        w.U32(static_cast<uint32_t>(p.files.size()));
        const size_t files = w.Position();
        for (size_t j = 0; j < p.files.size(); ++j) w.U32(0);
        for (size_t j = 0; j < p.files.size(); ++j) {
            if (!p.files[j]) continue;
            const ExtensionFileDef& f = *p.files[j];
            w.PatchLocalOffset(files + 4 * j, w.Position());
            w.OptionalTextOffset(f.name);
            w.OptionalTextOffset(f.finalName);
            w.OptionalTextOffset(f.initName);
            w.I32(f.kind);
            w.U32(static_cast<uint32_t>(f.functions.size()));
            const size_t functions = w.Position();
            for (size_t k = 0; k < f.functions.size(); ++k) w.U32(0);
            for (size_t k = 0; k < f.functions.size(); ++k) {
                const ExtensionFunctionDef& fn = f.functions[k];
                w.PatchLocalOffset(functions + 4 * k, w.Position());
                w.TextOffset(fn.name);
                w.I32(fn.id);
                w.I32(fn.kind);
                w.I32(fn.returnType);
                w.OptionalTextOffset(fn.externalName);
                w.U32(static_cast<uint32_t>(fn.argTypes.size()));
                for (int32_t type : fn.argTypes) w.I32(type);
            }
        }
    }
}

void WriteOPTN(const GameDataBuilder& builder, ChunkWriter& w) {
    const OptionsChunk& o = builder.Options();
    w.U32(0x80000000u);
    w.U32(o.layoutVersion);
    w.U32(o.bits);
    w.U32(o.moreBits);
    w.U32(0);  // word 4
    w.U32(o.windowColour);
    w.U32(o.colourDepth);
    w.U32(o.resolution);
    w.U32(o.frequency);
    w.Zeros(4 * 4);  // words 9-12
    w.U32(0);        // word 13: a text offset, none
    w.U32(0);        // word 14
    w.U32(static_cast<uint32_t>(o.constants.size()));
    for (const auto& [name, value] : o.constants) {
        w.TextOffset(name);
        w.TextOffset(value);
    }
}

void WriteTPAG(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& pages = builder.TexturePages();
    const size_t n = pages.size();
    w.U32(static_cast<uint32_t>(n));
    const size_t first = 4 + 4 * n;
    for (size_t i = 0; i < n; ++i) w.LocalOffset(first + 22 * i);
    for (const NamedTexturePage& page : pages) {
        const TexturePageEntry& e = page.entry;
        for (int16_t field : {e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight, e.targetX, e.targetY,
                              e.targetWidth, e.targetHeight, e.boundingWidth, e.boundingHeight, e.texture})
            w.I16(field);
    }
}

bool HasBytecode(const GameDataBuilder& builder) {
    for (const CodeEntry& entry : builder.Code())
        if (!entry.bytecode.empty()) return true;
    return false;
}

// Position inside the code chunk of byte `offset` of entry `index`'s bytecode.
size_t CodeBytePosition(const GameDataBuilder& builder, int index, uint32_t offset) {
    const auto& code = builder.Code();
    size_t pos = 4 + 4 * code.size();
    for (int i = 0; i < index; ++i) pos += 8 + code[static_cast<size_t>(i)].bytecode.size();
    return pos + 8 + offset;
}

// Checks every reference of one list; false (and a message) for the first bad one.
bool CheckReferences(const GameDataBuilder& builder, const std::vector<NamedReferences>& list, const char* what,
                     std::set<size_t>& used, ChunkWriter& w) {
    const auto& code = builder.Code();
    for (const NamedReferences& named : list) {
        for (const CodeReference& ref : named.references) {
            const std::string where = std::string(what) + " '" + named.name + "': reference at byte " +
                                      std::to_string(ref.byteOffset) + " of code entry " +
                                      std::to_string(ref.codeIndex);
            if (ref.codeIndex < 0 || static_cast<size_t>(ref.codeIndex) >= code.size()) {
                w.Fail(where + ": no such code entry");
                return false;
            }
            const size_t length = code[static_cast<size_t>(ref.codeIndex)].bytecode.size();
            if (ref.byteOffset % 4 != 0 || static_cast<size_t>(ref.byteOffset) + 8 > length) {
                w.Fail(where + ": not an instruction with an operand word inside the bytecode (" +
                       std::to_string(length) + " bytes)");
                return false;
            }
            if (!used.insert(CodeBytePosition(builder, ref.codeIndex, ref.byteOffset)).second) {
                w.Fail(where + ": the instruction is referenced twice");
                return false;
            }
        }
    }
    return true;
}

// Rewrites the operand words of one reference chain: each holds the signed
// distance from its instruction to the next one of the same name.
void LinkChain(const GameDataBuilder& builder, const NamedReferences& named, bool keepFlags, const char* what,
               ChunkWriter& w) {
    const auto& refs = named.references;
    for (size_t i = 0; i < refs.size(); ++i) {
        const size_t here = CodeBytePosition(builder, refs[i].codeIndex, refs[i].byteOffset);
        int64_t distance = 0;
        if (i + 1 < refs.size())
            distance = static_cast<int64_t>(CodeBytePosition(builder, refs[i + 1].codeIndex, refs[i + 1].byteOffset)) -
                       static_cast<int64_t>(here);
        const size_t operand = here + 4;
        uint32_t word;
        if (keepFlags) {
            if (distance >= (int64_t{1} << 28) || distance < -(int64_t{1} << 28)) {
                w.Fail(std::string(what) + " '" + named.name + "': references too far apart for a 29-bit distance");
                return;
            }
            word = (ReadU32(w.Data(), operand) & 0xE0000000u) | (static_cast<uint32_t>(distance) & 0x1FFFFFFFu);
        } else {
            word = static_cast<uint32_t>(static_cast<int32_t>(distance));
        }
        w.PatchU32(operand, word);
    }
}

void WriteCODE(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& code = builder.Code();
    // The compiled build: its code is the program's own table, the chunk stays empty.
    if (!HasBytecode(builder)) {
        if (!builder.Variables().empty() || !builder.Functions().empty()) {
            std::set<size_t> used;
            if (!CheckReferences(builder, builder.Variables(), "variable", used, w)) return;
            CheckReferences(builder, builder.Functions(), "function", used, w);
        }
        return;
    }
    for (const CodeEntry& entry : code) {
        if (entry.bytecode.size() % 4 != 0) {
            w.Fail("code '" + entry.name + "': bytecode of " + std::to_string(entry.bytecode.size()) +
                   " bytes is not whole instruction words");
            return;
        }
    }
    w.U32(static_cast<uint32_t>(code.size()));
    size_t pos = 4 + 4 * code.size();
    for (const CodeEntry& entry : code) {
        w.LocalOffset(pos);
        pos += 8 + entry.bytecode.size();
    }
    for (const CodeEntry& entry : code) {
        w.TextOffset(entry.name);
        w.U32(static_cast<uint32_t>(entry.bytecode.size()));
        w.Bytes(entry.bytecode);
    }
    std::set<size_t> used;
    if (!CheckReferences(builder, builder.Variables(), "variable", used, w)) return;
    if (!CheckReferences(builder, builder.Functions(), "function", used, w)) return;
    for (const NamedReferences& named : builder.Variables()) LinkChain(builder, named, true, "variable", w);
    for (const NamedReferences& named : builder.Functions()) LinkChain(builder, named, false, "function", w);
}

struct CrossFixup {
    size_t at;
    const char* chunk;
    size_t position;
};

// Records of {name, reference count, first reference}; the first reference is
// an offset into the code chunk, resolved at assembly.
void WriteReferenceRecords(const GameDataBuilder& builder, const std::vector<NamedReferences>& list, ChunkWriter& w,
                           std::vector<CrossFixup>& cross) {
    for (const NamedReferences& named : list) {
        w.TextOffset(named.name);
        w.U32(static_cast<uint32_t>(named.references.size()));
        if (named.references.empty()) {
            w.U32(0);
        } else {
            const CodeReference& ref = named.references.front();
            cross.push_back({w.Position(), "CODE", CodeBytePosition(builder, ref.codeIndex, ref.byteOffset)});
            w.U32(0);
        }
    }
}

// ---------------------------------------------------------------------------
// Objects, scripts, time lines and sprites

// Name -> index of the present slots of one kind.
template <class T>
std::map<std::string, int> NameMap(const std::vector<std::optional<T>>& slots) {
    std::map<std::string, int> names;
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i] && !slots[i]->name.empty()) names.emplace(slots[i]->name, static_cast<int>(i));
    return names;
}

std::map<std::string, int> CodeMap(const GameDataBuilder& builder) {
    std::map<std::string, int> names;
    const auto& code = builder.Code();
    for (size_t i = 0; i < code.size(); ++i) names.emplace(code[i].name, static_cast<int>(i));
    return names;
}

uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Index of a named resource; -1 for an empty name. False (and a message) for a name that is not there.
bool Resolve(const std::map<std::string, int>& names, const std::string& name, const std::string& what,
             const char* kind, int& out, ChunkWriter& w) {
    if (name.empty()) {
        out = -1;
        return true;
    }
    auto it = names.find(name);
    if (it == names.end()) {
        w.Fail(what + ": '" + name + "' is not " + kind);
        return false;
    }
    out = it->second;
    return true;
}

// The action record that holds an event's code: the engine reads the code
// index at word 8 and the code text's offset at word 15.
void WriteAction(const GameDataBuilder& builder, int codeIndex, ChunkWriter& w) {
    for (int word = 0; word < 16; ++word) {
        if (word == 8)
            w.I32(codeIndex);
        else if (word == 15)
            w.OptionalTextOffset(builder.Code()[static_cast<size_t>(codeIndex)].text);
        else
            w.U32(0);
    }
}

// Word 0 count, then one offset per slot (0 for a gap); returns where the offsets start.
template <class T>
size_t WriteSlotTable(const std::vector<std::optional<T>>& slots, ChunkWriter& w) {
    w.U32(static_cast<uint32_t>(slots.size()));
    const size_t table = w.Position();
    w.Zeros(4 * slots.size());
    return table;
}

void WriteOBJT(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& objects = builder.Objects();
    const auto objectNames = NameMap(objects);
    const auto spriteNames = NameMap(builder.Sprites());
    const auto codeNames = CodeMap(builder);
    const int version = builder.General().version;

    // Parents first: every one must exist, and no chain may come back to where it began.
    std::vector<int> parents(objects.size(), -1);
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i] &&
            !Resolve(objectNames, objects[i]->parent, "object '" + objects[i]->name + "': parent", "an object",
                     parents[i], w))
            return;
    for (size_t i = 0; i < objects.size(); ++i) {
        int at = parents[i];
        for (size_t steps = 0; at >= 0; ++steps) {
            if (static_cast<size_t>(at) == i || steps > objects.size()) {
                w.Fail("object '" + objects[i]->name + "': its parent chain comes back to it");
                return;
            }
            at = parents[static_cast<size_t>(at)];
        }
    }

    const size_t table = WriteSlotTable(objects, w);
    for (size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i]) continue;
        const ObjectDef& o = *objects[i];
        const std::string what = "object '" + o.name + "'";
        int sprite, mask;
        if (!Resolve(spriteNames, o.sprite, what + ": sprite", "a sprite", sprite, w)) return;
        if (!Resolve(spriteNames, o.mask, what + ": mask", "a sprite", mask, w)) return;
        uint32_t spriteWord = static_cast<uint32_t>(sprite);
        if (o.spriteMark) {
            // The engine takes bit 31 for the mark only when bits 28-30 are clear.
            if (sprite < 0 || (spriteWord & 0x70000000u) != 0) {
                w.Fail(what + ": a sprite mark needs a sprite");
                return;
            }
            spriteWord |= 0x80000000u;
        }
        const ObjectPhysics& ph = o.physics;
        if (version < 6 && (ph.uses || !ph.points.empty())) {
            w.Fail(what + ": physics settings need general version 6 or above (version is " +
                   std::to_string(version) + ")");
            return;
        }

        w.PatchLocalOffset(table + 4 * i, w.Position());
        w.TextOffset(o.name);
        w.U32(spriteWord);
        w.U32(o.visible);
        w.U32(o.solid);
        w.I32(o.depth);
        w.U32(o.persistent);
        w.I32(parents[i]);
        w.I32(mask);
        if (version >= 6) {
            w.U32(ph.uses);
            w.U32(ph.sensor);
            w.I32(ph.shape);
            w.U32(FloatBits(ph.density));
            w.U32(FloatBits(ph.restitution));
            w.I32(ph.group);
            w.U32(FloatBits(ph.linearDamping));
            w.U32(FloatBits(ph.angularDamping));
            w.U32(static_cast<uint32_t>(ph.points.size()));
            if (version >= 9) {
                w.U32(FloatBits(ph.friction));
                w.U32(ph.awake);
                w.U32(ph.kinematic);
            }
            for (const auto& [x, y] : ph.points) {
                w.U32(FloatBits(x));
                w.U32(FloatBits(y));
            }
        }

        // Event table: 12 type lists, each followed by its entries and their action records.
        std::vector<std::pair<const ObjectEvent*, int>> byType[12];
        for (const ObjectEvent& e : o.events) {
            if (e.type < 0 || e.type > 11) {
                w.Fail(what + ": event type " + std::to_string(e.type) + " is not 0..11");
                return;
            }
            if (e.number < 0) {
                w.Fail(what + ": event number " + std::to_string(e.number) + " is negative");
                return;
            }
            int code;
            if (e.code.empty()) {
                w.Fail(what + ": event " + std::to_string(e.type) + "," + std::to_string(e.number) + " names no code");
                return;
            }
            if (!Resolve(codeNames, e.code, what + ": event code", "in the code list", code, w)) return;
            byType[e.type].emplace_back(&e, code);
        }
        w.U32(12);
        const size_t lists = w.Position();
        w.Zeros(4 * 12);
        for (int t = 0; t < 12; ++t) {
            w.PatchLocalOffset(lists + 4 * static_cast<size_t>(t), w.Position());
            w.U32(static_cast<uint32_t>(byType[t].size()));
            const size_t entries = w.Position();
            w.Zeros(4 * byType[t].size());
            for (size_t k = 0; k < byType[t].size(); ++k) {
                w.PatchLocalOffset(entries + 4 * k, w.Position());
                w.I32(byType[t][k].first->number);
                w.U32(1);
                w.LocalOffset(w.Position() + 4);
                WriteAction(builder, byType[t][k].second, w);
            }
        }
    }
}

// Scripts hold the code text's offset only for data that compiles text at
// start-up (no bytecode, the code entry has a text); else the code index.
void WriteSCPT(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& scripts = builder.Scripts();
    const auto codeNames = CodeMap(builder);
    const bool bytecode = HasBytecode(builder);
    const size_t table = WriteSlotTable(scripts, w);
    for (size_t i = 0; i < scripts.size(); ++i) {
        if (!scripts[i]) continue;
        const ScriptDef& s = *scripts[i];
        int code;
        if (s.code.empty()) {
            w.Fail("script '" + s.name + "' names no code");
            return;
        }
        if (!Resolve(codeNames, s.code, "script '" + s.name + "': code", "in the code list", code, w)) return;
        w.PatchLocalOffset(table + 4 * i, w.Position());
        w.TextOffset(s.name);
        const CodeEntry& entry = builder.Code()[static_cast<size_t>(code)];
        if (!bytecode && entry.text)
            w.TextOffset(*entry.text);
        else
            w.I32(code);
    }
}

void WriteSHDR(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& shaders = builder.Shaders();
    w.U32(static_cast<uint32_t>(shaders.size()));
    const size_t table = w.Position();
    w.Zeros(4 * shaders.size());
    for (size_t i = 0; i < shaders.size(); ++i) {
        const ShaderDef& s = shaders[i];
        if (s.kind < 0) {
            w.Fail("shader '" + s.name + "': a negative kind");
            return;
        }
        w.PatchLocalOffset(table + 4 * i, w.Position());
        w.TextOffset(s.name);
        w.U32(static_cast<uint32_t>(s.kind) | (s.extensionVersion >= 0 ? 0x80000000u : 0u));
        for (const std::string& source : s.sources) {
            if (source.empty())
                w.U32(0);
            else
                w.TextOffset(source);
        }
        w.U32(static_cast<uint32_t>(s.attributes.size()));
        for (const std::string& a : s.attributes) w.TextOffset(a);
        if (s.extensionVersion >= 0) {
            w.I32(s.extensionVersion);
            if (s.extensionVersion > 0) w.Zeros(32);  // four blobs {offset, size}: none
            if (s.extensionVersion >= 2) w.Zeros(16);
        }
    }
}

void WriteTMLN(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& timeLines = builder.TimeLines();
    const auto codeNames = CodeMap(builder);
    const size_t table = WriteSlotTable(timeLines, w);
    for (size_t i = 0; i < timeLines.size(); ++i) {
        if (!timeLines[i]) continue;
        const TimeLineDef& tl = *timeLines[i];
        std::vector<int> codes;
        for (const TimeLineMoment& m : tl.moments) {
            int code;
            const std::string what = "time line '" + tl.name + "': moment " + std::to_string(m.time);
            if (m.code.empty()) {
                w.Fail(what + " names no code");
                return;
            }
            if (!Resolve(codeNames, m.code, what + ": code", "in the code list", code, w)) return;
            codes.push_back(code);
        }
        w.PatchLocalOffset(table + 4 * i, w.Position());
        w.TextOffset(tl.name);
        w.U32(static_cast<uint32_t>(tl.moments.size()));
        const size_t pairs = w.Position();
        for (const TimeLineMoment& m : tl.moments) {
            w.I32(m.time);
            w.U32(0);
        }
        for (size_t k = 0; k < codes.size(); ++k) {
            w.PatchLocalOffset(pairs + 8 * k + 4, w.Position());
            w.U32(1);
            w.LocalOffset(w.Position() + 4);
            WriteAction(builder, codes[k], w);
        }
    }
}

void WriteSPRT(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& sprites = builder.Sprites();
    std::map<std::string, size_t> pageNames;
    const auto& pages = builder.TexturePages();
    for (size_t i = 0; i < pages.size(); ++i)
        if (!pages[i].name.empty()) pageNames.emplace(pages[i].name, i);
    const size_t firstPage = 4 + 4 * pages.size();

    const size_t table = WriteSlotTable(sprites, w);
    for (size_t i = 0; i < sprites.size(); ++i) {
        if (!sprites[i]) continue;
        const SpriteDef& s = *sprites[i];
        const std::string what = "sprite '" + s.name + "'";
        const size_t frames = s.frames.size();
        if (s.versionedKind != 0 && (!s.frames.empty() || !s.masks.empty())) {
            w.Fail(what + ": a sprite of kind " + std::to_string(s.versionedKind) + " has no frames or masks");
            return;
        }
        if (!s.masks.empty()) {
            if (s.masks.size() != 1 && s.masks.size() != frames) {
                w.Fail(what + ": " + std::to_string(s.masks.size()) + " masks for " + std::to_string(frames) +
                       " frames (one shared mask or one per frame)");
                return;
            }
            if (s.width <= 0 || s.height <= 0) {
                w.Fail(what + ": masks need a width and height above 0");
                return;
            }
            const size_t pixels = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
            for (size_t m = 0; m < s.masks.size(); ++m)
                if (s.masks[m].size() != pixels) {
                    w.Fail(what + ": mask " + std::to_string(m) + " has " + std::to_string(s.masks[m].size()) +
                           " pixels, not width * height = " + std::to_string(pixels));
                    return;
                }
        }

        w.PatchLocalOffset(table + 4 * i, w.Position());
        w.TextOffset(s.name);
        for (int32_t v : {s.width, s.height, s.bboxLeft, s.bboxRight, s.bboxBottom, s.bboxTop}) w.I32(v);
        w.U32(s.transparent);
        w.U32(s.smooth);
        w.U32(s.preload);
        w.I32(s.bboxMode);
        w.U32(s.precise);
        w.I32(s.originX);
        w.I32(s.originY);
        if (s.versionedKind != 0) {
            w.I32(-1);
            w.U32(s.bodyVersion);
            w.I32(s.versionedKind);
            w.U32(0);
            w.Bytes(s.versionedBody);
        } else {
            w.U32(static_cast<uint32_t>(frames));
            for (const std::string& page : s.frames) {
                if (page.empty()) {
                    w.U32(0);
                    continue;
                }
                auto it = pageNames.find(page);
                if (it == pageNames.end()) {
                    w.Fail(what + ": frame '" + page + "' is not a texture page");
                    return;
                }
                w.ChunkOffset("TPAG", firstPage + 22 * it->second);
            }
            w.U32(static_cast<uint32_t>(s.masks.size()));
            // Rows of whole bytes, leftmost pixel in the top bit.
            const size_t rowBytes = (static_cast<size_t>(std::max(s.width, 0)) + 7) / 8;
            std::vector<uint8_t> row(rowBytes);
            for (const std::vector<uint8_t>& mask : s.masks) {
                const uint8_t* pixel = mask.data();
                for (int32_t y = 0; y < s.height; ++y) {
                    std::fill(row.begin(), row.end(), 0);
                    for (int32_t x = 0; x < s.width; ++x, ++pixel)
                        if (*pixel) row[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
                    w.Bytes(row);
                }
            }
        }
        w.Zeros((4 - w.Position() % 4) % 4);  // each record starts on a word boundary
    }
}

void WriteBGND(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& backgrounds = builder.Backgrounds();
    std::map<std::string, size_t> pageNames;
    const auto& pages = builder.TexturePages();
    for (size_t i = 0; i < pages.size(); ++i)
        if (!pages[i].name.empty()) pageNames.emplace(pages[i].name, i);
    const size_t firstPage = 4 + 4 * pages.size();
    const size_t table = WriteSlotTable(backgrounds, w);
    for (size_t i = 0; i < backgrounds.size(); ++i) {
        if (!backgrounds[i]) continue;
        const BackgroundDef& b = *backgrounds[i];
        w.PatchLocalOffset(table + 4 * i, w.Position());
        w.TextOffset(b.name);
        w.U32(b.transparent);
        w.U32(b.smooth);
        w.U32(b.preload);
        if (b.page.empty()) {
            w.U32(0);
            continue;
        }
        auto it = pageNames.find(b.page);
        if (it == pageNames.end()) {
            w.Fail("background '" + b.name + "': '" + b.page + "' is not a texture page");
            return;
        }
        w.ChunkOffset("TPAG", firstPage + 22 * it->second);
    }
}

// A list of count entries: the count, the entry offsets, then the entries,
// each written by entry(k). Its offset goes into the word at `at`.
template <class WriteEntry>
void WriteEntryList(size_t at, size_t count, ChunkWriter& w, WriteEntry entry) {
    w.PatchLocalOffset(at, w.Position());
    w.U32(static_cast<uint32_t>(count));
    const size_t offsets = w.Position();
    w.Zeros(4 * count);
    for (size_t k = 0; k < count; ++k) {
        w.PatchLocalOffset(offsets + 4 * k, w.Position());
        entry(k);
    }
}

// Data that compiles code texts at start-up: no bytecode, and the code entries
// carry texts, or there is no code at all (a program without compiled code
// then reads the room's word as a text). A room's creation-code word is then
// a text offset (0 none); otherwise a code index (-1 none).
bool TextBuild(const GameDataBuilder& builder) {
    if (HasBytecode(builder)) return false;
    if (builder.Code().empty()) return true;
    for (const CodeEntry& entry : builder.Code())
        if (entry.text) return true;
    return false;
}

constexpr size_t kRoomLayers = 8;  // backgrounds and views of a room entry

// Room entries of 88 bytes, each followed by its lists; everything a room
// points at lies inside this chunk, where the engine looks for it.
void WriteROOM(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& rooms = builder.Rooms();
    const auto objectNames = NameMap(builder.Objects());
    const auto codeNames = CodeMap(builder);
    const int version = builder.General().version;
    const bool texts = TextBuild(builder);
    RoomIdTable ids;
    std::string idError;
    if (!builder.RoomIds(ids, &idError)) {
        w.Fail(idError);
        return;
    }

    const size_t table = WriteSlotTable(rooms, w);
    for (size_t i = 0; i < rooms.size(); ++i) {
        if (!rooms[i]) continue;
        const RoomDef& r = *rooms[i];
        const std::string what = "room '" + r.name + "'";
        if (r.backgrounds.size() > kRoomLayers || r.views.size() > kRoomLayers) {
            const bool bg = r.backgrounds.size() > kRoomLayers;
            w.Fail(what + ": " + std::to_string(bg ? r.backgrounds.size() : r.views.size()) +
                   (bg ? " backgrounds" : " views") + ", a room holds 8");
            return;
        }
        if (version < 6 && !RoomPhysics_IsDefault(r.physics)) {
            w.Fail(what + ": physics settings need general version 6 or above (version is " +
                   std::to_string(version) + ")");
            return;
        }
        int code;
        if (!Resolve(codeNames, r.creationCode, what + ": creation code", "in the code list", code, w)) return;
        if (texts && code >= 0 && !builder.Code()[static_cast<size_t>(code)].text) {
            w.Fail(what + ": creation code '" + r.creationCode +
                   "' has no text, and this data's code is compiled from texts");
            return;
        }
        std::vector<int> viewObjects(r.views.size());
        for (size_t k = 0; k < r.views.size(); ++k)
            if (!Resolve(objectNames, r.views[k].object, what + ": view " + std::to_string(k) + " object",
                         "an object", viewObjects[k], w))
                return;
        std::vector<std::pair<int, int>> instanceRefs(r.instances.size());  // object, code
        for (size_t k = 0; k < r.instances.size(); ++k) {
            const RoomInstance& inst = r.instances[k];
            const std::string where = what + ": instance " + std::to_string(k);
            if (!Resolve(objectNames, inst.object, where + " object", "an object", instanceRefs[k].first, w) ||
                !Resolve(codeNames, inst.code, where + " code", "in the code list", instanceRefs[k].second, w))
                return;
            const int instanceCode = instanceRefs[k].second;
            if (texts && instanceCode >= 0 && !builder.Code()[static_cast<size_t>(instanceCode)].text) {
                w.Fail(where + ": creation code '" + inst.code +
                       "' has no text, and this data's code is compiled from texts");
                return;
            }
        }

        const size_t entry = w.Position();
        w.PatchLocalOffset(table + 4 * i, entry);
        w.TextOffset(r.name);
        w.OptionalTextOffset(r.caption);
        w.I32(r.width);
        w.I32(r.height);
        w.I32(r.speed);
        w.U32(r.persistent);
        w.U32(r.colour);
        w.U32(r.showColour);
        if (!texts)
            w.I32(code);
        else if (code < 0)
            w.U32(0);
        else
            w.TextOffset(*builder.Code()[static_cast<size_t>(code)].text);
        w.U32((r.viewsEnabled ? 1u : 0u) | (r.clearViewBackground ? 2u : 0u) | (r.clearDisplayBuffer ? 0u : 4u));
        w.Zeros(16);  // the four list offsets, patched below
        const RoomPhysics& ph = r.physics;
        w.U32(ph.world);
        for (int32_t bound : {ph.top, ph.left, ph.right, ph.bottom}) w.I32(bound);
        w.U32(FloatBits(ph.gravityX));
        w.U32(FloatBits(ph.gravityY));
        w.U32(FloatBits(ph.metresPerPixel));

        WriteEntryList(entry + 40, kRoomLayers, w, [&](size_t k) {
            const RoomBackground b = k < r.backgrounds.size() ? r.backgrounds[k] : RoomBackground{};
            for (int32_t v : {int32_t{b.visible}, int32_t{b.foreground}, b.background, b.x, b.y, int32_t{b.htiled},
                              int32_t{b.vtiled}, b.hspeed, b.vspeed, int32_t{b.stretch}})
                w.I32(v);
        });
        WriteEntryList(entry + 44, kRoomLayers, w, [&](size_t k) {
            const RoomView v = k < r.views.size() ? r.views[k] : RoomView{};
            const int object = k < r.views.size() ? viewObjects[k] : -1;
            for (int32_t f : {int32_t{v.visible}, v.xview, v.yview, v.wview, v.hview, v.xport, v.yport, v.wport,
                              v.hport, v.hborder, v.vborder, v.hspeed, v.vspeed, object})
                w.I32(f);
        });
        WriteEntryList(entry + 48, r.instances.size(), w, [&](size_t k) {
            const RoomInstance& inst = r.instances[k];
            w.I32(inst.x);
            w.I32(inst.y);
            w.I32(instanceRefs[k].first);
            w.I32(ids.instances[i][k]);
            // Code compiled from texts names its creation code by the text's offset.
            const int instanceCode = instanceRefs[k].second;
            if (!texts)
                w.I32(instanceCode);
            else if (instanceCode < 0)
                w.U32(0);
            else
                w.TextOffset(*builder.Code()[static_cast<size_t>(instanceCode)].text);
            w.U32(FloatBits(inst.xscale));
            w.U32(FloatBits(inst.yscale));
            w.U32(inst.colour);
            w.U32(FloatBits(inst.rotation));
        });
        WriteEntryList(entry + 52, r.tiles.size(), w, [&](size_t k) {
            const RoomTile& t = r.tiles[k];
            for (int32_t v : {t.x, t.y, t.background, t.left, t.top, t.width, t.height, t.depth, ids.tiles[i][k]})
                w.I32(v);
            w.U32(FloatBits(t.xscale));
            w.U32(FloatBits(t.yscale));
            w.U32(t.colour);
        });
    }
}

void WritePATH(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& paths = builder.Paths();
    const size_t table = WriteSlotTable(paths, w);
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!paths[i]) continue;
        const PathDef& p = *paths[i];
        w.PatchLocalOffset(table + 4 * i, w.Position());
        w.TextOffset(p.name);
        w.I32(p.kind);
        w.U32(p.closed);
        w.I32(p.precision);
        w.U32(static_cast<uint32_t>(p.points.size()));
        for (const PathPoint& point : p.points) {
            w.U32(FloatBits(point.x));
            w.U32(FloatBits(point.y));
            w.U32(FloatBits(point.speed));
        }
    }
}

void WriteFONT(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& fonts = builder.Fonts();
    std::map<std::string, size_t> pageNames;
    const auto& pages = builder.TexturePages();
    for (size_t i = 0; i < pages.size(); ++i)
        if (!pages[i].name.empty()) pageNames.emplace(pages[i].name, i);
    const size_t firstPage = 4 + 4 * pages.size();

    const size_t table = WriteSlotTable(fonts, w);
    for (size_t i = 0; i < fonts.size(); ++i) {
        if (!fonts[i]) continue;
        const FontDef& f = *fonts[i];
        w.PatchLocalOffset(table + 4 * i, w.Position());
        w.TextOffset(f.name);
        w.OptionalTextOffset(f.typeface);
        w.I32(f.size);
        w.U32(f.bold);
        w.U32(f.italic);
        w.U32(uint32_t(f.first) | uint32_t(f.charset) << 16 | uint32_t(f.antialiasPlus1) << 24);
        w.I32(f.last);
        if (f.page.empty()) {
            w.U32(0);
        } else {
            auto it = pageNames.find(f.page);
            if (it == pageNames.end()) {
                w.Fail("font '" + f.name + "': page '" + f.page + "' is not a texture page");
                return;
            }
            w.ChunkOffset("TPAG", firstPage + 22 * it->second);
        }
        w.U32(FloatBits(f.xscale));
        w.U32(FloatBits(f.yscale));
        w.U32(static_cast<uint32_t>(f.glyphs.size()));
        const size_t offsets = w.Position();
        w.Zeros(4 * f.glyphs.size());
        for (size_t k = 0; k < f.glyphs.size(); ++k) {
            const FontGlyph& g = f.glyphs[k];
            w.PatchLocalOffset(offsets + 4 * k, w.Position());
            w.I16(static_cast<int16_t>(g.code));
            for (int16_t v : {g.x, g.y, g.width, g.height, g.advance, g.offset}) w.I16(v);
        }
        w.Zeros((4 - w.Position() % 4) % 4);
    }
    for (int b = 0; b < 256; ++b) w.I16(static_cast<int16_t>(b < 128 ? b : '?'));
}

void WriteSOND(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& sounds = builder.Sounds();
    const size_t table = WriteSlotTable(sounds, w);
    for (size_t i = 0; i < sounds.size(); ++i) {
        if (!sounds[i]) continue;
        const SoundDef& s = *sounds[i];
        w.PatchLocalOffset(table + 4 * i, w.Position());
        w.TextOffset(s.name);
        w.I32(s.kind);
        w.TextOffset(s.extension);
        w.TextOffset(s.fileName.empty() ? s.name + s.extension : s.fileName);
        w.U32(s.effects);
        w.U32(FloatBits(s.volume));
        w.U32(FloatBits(s.pan));
        w.U32(s.preload ? 1 : 0);
        w.I32(s.audioIndex);
    }
}

// Each entry: its byte count, then the bytes (a WAV or Ogg Vorbis file image).
void WriteAUDO(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& audio = builder.Audio();
    w.U32(static_cast<uint32_t>(audio.size()));
    const size_t table = w.Position();
    w.Zeros(4 * audio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        if (audio[i].empty()) continue;
        w.PatchLocalOffset(table + 4 * i, w.Position());
        w.U32(static_cast<uint32_t>(audio[i].size()));
        w.Bytes(audio[i]);
        while (w.Position() % 4) w.U8(0);
    }
}

void WriteTXTR(const GameDataBuilder& builder, ChunkWriter& w) {
    const auto& textures = builder.Textures();
    const size_t n = textures.size();
    w.U32(static_cast<uint32_t>(n));
    const size_t records = 4 + 4 * n;
    for (size_t i = 0; i < n; ++i) w.LocalOffset(records + 8 * i);
    size_t image = records + 8 * n;
    for (const Texture& texture : textures) {
        w.U32(texture.flags);
        if (texture.image.empty()) {
            w.U32(0);
        } else {
            w.LocalOffset(image);
            image += texture.image.size();
        }
    }
    for (const Texture& texture : textures) w.Bytes(texture.image);
}

// A row of the chunk order. Rows without a writer keep the place of chunks
// that are not written yet (raw chunks of those identifiers land there).
// VARI and FUNC are written by the assembler: they point into CODE.
enum class Special { None, General, Strings, Variables, Functions };
struct ChunkRow {
    const char* id;
    void (*write)(const GameDataBuilder&, ChunkWriter&);
    Special special;
};

const ChunkRow kChunkOrder[] = {
    {"GEN8", WriteGEN8, Special::General},
    {"OPTN", WriteOPTN, Special::None},
    {"EXTN", WriteEXTN, Special::None},
    {"SOND", WriteSOND, Special::None},
    {"SPRT", WriteSPRT, Special::None},
    {"BGND", WriteBGND, Special::None},
    {"PATH", WritePATH, Special::None},
    {"SCPT", WriteSCPT, Special::None},
    {"SHDR", WriteSHDR, Special::None},
    {"FONT", WriteFONT, Special::None},
    {"TMLN", WriteTMLN, Special::None},
    {"OBJT", WriteOBJT, Special::None},
    {"ROOM", WriteROOM, Special::None},
    {"DAFL", nullptr, Special::None},
    {"TPAG", WriteTPAG, Special::None},
    {"CODE", WriteCODE, Special::None},
    {"VARI", nullptr, Special::Variables},
    {"FUNC", nullptr, Special::Functions},
    {"STRG", nullptr, Special::Strings},
    {"TXTR", WriteTXTR, Special::None},
    {"AUDO", WriteAUDO, Special::None},
};

struct PlacedChunk {
    std::string id;
    ChunkWriter writer;
    std::vector<CrossFixup> cross;
    std::vector<size_t> stringEntries;  // STRG only: local position of each entry
    size_t dataStart = 0;
    bool wordAligned = false;  // its records must start on 4-byte boundaries of the container
};

template <class T>
bool Contains(const std::vector<T>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

bool RoomPhysics_IsDefault(const RoomPhysics& p) {
    const RoomPhysics d;
    return p.world == d.world && p.top == d.top && p.left == d.left && p.right == d.right && p.bottom == d.bottom &&
           FloatBits(p.gravityX) == FloatBits(d.gravityX) && FloatBits(p.gravityY) == FloatBits(d.gravityY) &&
           FloatBits(p.metresPerPixel) == FloatBits(d.metresPerPixel);
}

// ---------------------------------------------------------------------------
// GameDataBuilder

namespace {
struct GeneralNumberField {
    const char* name;
    uint64_t max;
};
const GeneralNumberField kGeneralNumbers[] = {
    {"version", 255},           {"last_instance_id", 0xFFFFFFFFu}, {"last_tile_id", 0xFFFFFFFFu},
    {"game_id", 0xFFFFFFFFu},   {"window_width", 0xFFFFFFFFu},     {"window_height", 0xFFFFFFFFu},
    {"window_flags", 0xFFFFFFFFu}, {"feature_mask", UINT64_MAX},   {"steam_app_id", 0xFFFFFFFFu},
    {"word_11", 0xFFFFFFFFu},   {"word_12", 0xFFFFFFFFu},          {"word_13", 0xFFFFFFFFu},
    {"word_14", 0xFFFFFFFFu},   {"extensions", 0},
};
const char* const kGeneralTexts[] = {"name", "config_name", "display_name", "caption"};
}  // namespace

bool GameDataBuilder::IsGeneralTextField(const std::string& field) {
    for (const char* name : kGeneralTexts)
        if (field == name) return true;
    return false;
}

bool GameDataBuilder::SetGeneralNumber(const std::string& field, uint64_t value, std::string* error) {
    for (const GeneralNumberField& f : kGeneralNumbers) {
        if (field != f.name) continue;
        if (value > f.max) return Fail(error, "value of '" + field + "' out of range (at most " + std::to_string(f.max) + ")");
        GeneralChunk& g = m_general;
        const uint32_t v32 = static_cast<uint32_t>(value);
        if (field == "version") {
            if (value < 1) return Fail(error, "version must be 1..255");
            g.version = static_cast<int>(value);
        } else if (field == "last_instance_id") {
            g.lastInstanceId = v32;
            g.lastInstanceIdGiven = true;
        } else if (field == "last_tile_id") {
            g.lastTileId = v32;
            g.lastTileIdGiven = true;
        } else if (field == "game_id") {
            g.gameId = v32;
        } else if (field == "window_width") {
            g.windowWidth = v32;
        } else if (field == "window_height") {
            g.windowHeight = v32;
        } else if (field == "window_flags") {
            g.windowFlags = v32;
        } else if (field == "feature_mask") {
            g.featureMask = value;
        } else if (field == "extensions") {
            g.emptyExtensions = true;
        } else if (field.rfind("word_", 0) == 0) {
            g.infoWords[std::stoi(field.substr(5)) - 11] = v32;
        } else {
            g.steamAppId = v32;
        }
        return true;
    }
    if (IsGeneralTextField(field)) return Fail(error, "'" + field + "' takes a text");
    return Fail(error, "unknown general field '" + field + "'");
}

bool GameDataBuilder::SetGeneralText(const std::string& field, const std::string& text, std::string* error) {
    GeneralChunk& g = m_general;
    if (field == "name")
        g.name = text;
    else if (field == "config_name")
        g.configName = text;
    else if (field == "display_name")
        g.displayName = text;
    else if (field == "caption")
        g.caption = text;
    else {
        for (const GeneralNumberField& f : kGeneralNumbers)
            if (field == f.name) return Fail(error, "'" + field + "' takes a number");
        return Fail(error, "unknown general field '" + field + "'");
    }
    return true;
}

void GameDataBuilder::AddExtensionPackage(std::optional<ExtensionPackageDef> package) {
    m_extensions.push_back(std::move(package));
}

void GameDataBuilder::AddConstant(const std::string& name, const std::string& value) {
    m_options.constants.emplace_back(name, value);
}

int GameDataBuilder::AddString(const std::string& text) {
    auto it = m_stringIndex.find(text);
    if (it != m_stringIndex.end()) return it->second;
    const int index = static_cast<int>(m_strings.size());
    m_strings.push_back(text);
    m_stringIndex.emplace(text, index);
    return index;
}

int GameDataBuilder::AddCode(const std::string& name, std::vector<uint8_t> bytecode) {
    if (CodeIndex(name) >= 0) return -1;
    m_code.push_back({name, std::move(bytecode), std::nullopt, {}, std::nullopt});
    return static_cast<int>(m_code.size()) - 1;
}

bool GameDataBuilder::AddAssembledCode(const std::string& name, const std::string& text, std::string* error) {
    if (CodeIndex(name) >= 0) {
        if (error) *error = "code '" + name + "' is given twice";
        return false;
    }
    AsmResolver resolver;
    resolver.string = [this](const std::string& t) { return AddString(t); };
    AsmProgram program;
    std::string message;
    if (!Assemble(text, resolver, program, &message)) {
        if (error) *error = "code '" + name + "': " + message;
        return false;
    }
    int index = AddCode(name, program.code);
    m_code[static_cast<size_t>(index)].lines = program.lines;
    for (const AsmReference& ref : program.variables) AddVariableReference(ref.name, index, ref.byteOffset);
    for (const AsmReference& ref : program.functions) AddFunctionReference(ref.name, index, ref.byteOffset);
    return true;
}

bool GameDataBuilder::SetCodeSource(const std::string& codeName, const std::string& text) {
    int index = CodeIndex(codeName);
    if (index < 0) return false;
    m_code[static_cast<size_t>(index)].source = text;
    return true;
}

bool GameDataBuilder::HasDebugFile() const {
    for (const CodeEntry& entry : m_code)
        if (!entry.lines.empty() || entry.source) return true;
    return false;
}

std::vector<uint8_t> GameDataBuilder::BuildDebugFile() const {
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto patch = [&out](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto chunk = [&](const char* id) {
        out.insert(out.end(), id, id + 4);
        put(0);
        return out.size();
    };
    const uint32_t count = static_cast<uint32_t>(m_code.size());
    out.insert(out.end(), {'F', 'O', 'R', 'M'});
    put(0);

    size_t dbgi = chunk("DBGI");
    put(count);
    size_t table = out.size();
    for (uint32_t i = 0; i < count; ++i) put(0);
    for (uint32_t i = 0; i < count; ++i) {
        const CodeEntry& entry = m_code[i];
        if (entry.lines.empty()) continue;
        patch(table + 4 * i, static_cast<uint32_t>(out.size()));
        put(static_cast<uint32_t>(entry.lines.size()));
        for (int32_t word : entry.lines) put(static_cast<uint32_t>(word));
    }
    patch(dbgi - 4, static_cast<uint32_t>(out.size() - dbgi));

    size_t scpt = chunk("SCPT");
    put(count);
    table = out.size();
    for (uint32_t i = 0; i < count; ++i) put(0);
    for (uint32_t i = 0; i < count; ++i) {
        const CodeEntry& entry = m_code[i];
        if (!entry.source) continue;
        // A holder word naming the text, then the text: length, characters, zero.
        patch(table + 4 * i, static_cast<uint32_t>(out.size()));
        size_t holder = out.size();
        put(0);
        put(static_cast<uint32_t>(entry.source->size()));
        patch(holder, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), entry.source->begin(), entry.source->end());
        out.push_back(0);
        while (out.size() % 4) out.push_back(0);
    }
    patch(scpt - 4, static_cast<uint32_t>(out.size() - scpt));
    patch(4, static_cast<uint32_t>(out.size() - 8));
    return out;
}

int GameDataBuilder::CodeIndex(const std::string& name) const {
    for (size_t i = 0; i < m_code.size(); ++i)
        if (m_code[i].name == name) return static_cast<int>(i);
    return -1;
}

namespace {
NamedReferences& Record(std::vector<NamedReferences>& list, const std::string& name) {
    for (NamedReferences& named : list)
        if (named.name == name) return named;
    list.push_back({name, {}});
    return list.back();
}
}  // namespace

void GameDataBuilder::AddVariable(const std::string& name) { Record(m_variables, name); }

void GameDataBuilder::AddVariableReference(const std::string& name, int codeIndex, uint32_t byteOffset) {
    Record(m_variables, name).references.push_back({codeIndex, byteOffset});
}

void GameDataBuilder::AddFunction(const std::string& name) { Record(m_functions, name); }

void GameDataBuilder::AddFunctionReference(const std::string& name, int codeIndex, uint32_t byteOffset) {
    Record(m_functions, name).references.push_back({codeIndex, byteOffset});
}

int GameDataBuilder::AddTexture(const std::string& name, uint32_t flags, std::vector<uint8_t> image) {
    if (!name.empty() && TextureIndex(name) >= 0) return -1;
    m_textures.push_back({name, flags, std::move(image)});
    return static_cast<int>(m_textures.size()) - 1;
}

int GameDataBuilder::TextureIndex(const std::string& name) const {
    for (size_t i = 0; i < m_textures.size(); ++i)
        if (m_textures[i].name == name) return static_cast<int>(i);
    return -1;
}

int GameDataBuilder::AddTexturePage(const std::string& name, const TexturePageEntry& entry) {
    if (!name.empty())
        for (const NamedTexturePage& page : m_pages)
            if (page.name == name) return -1;
    m_pages.push_back({name, entry});
    return static_cast<int>(m_pages.size()) - 1;
}

int GameDataBuilder::TexturePageIndex(const std::string& name) const {
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i].name == name) return static_cast<int>(i);
    return -1;
}

namespace {
template <class T>
int AddNamed(std::vector<std::optional<T>>& slots, const T& item) {
    if (!item.name.empty())
        for (const auto& slot : slots)
            if (slot && slot->name == item.name) return -1;
    slots.emplace_back(item);
    return static_cast<int>(slots.size()) - 1;
}

template <class T>
int FindNamed(const std::vector<std::optional<T>>& slots, const std::string& name) {
    if (name.empty()) return -1;
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i] && slots[i]->name == name) return static_cast<int>(i);
    return -1;
}
}  // namespace

int GameDataBuilder::AddObject(const ObjectDef& object) { return AddNamed(m_objects, object); }
int GameDataBuilder::AddScript(const ScriptDef& script) { return AddNamed(m_scripts, script); }
int GameDataBuilder::AddTimeLine(const TimeLineDef& timeLine) { return AddNamed(m_timeLines, timeLine); }
std::vector<uint8_t> SkeletonSpriteBody(const std::string& json, const std::string& atlas,
                                        const std::vector<uint8_t>& png, int32_t pageWidth, int32_t pageHeight) {
    std::vector<uint8_t> body;
    auto word = [&body](uint32_t v) {
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    word(static_cast<uint32_t>(json.size()));
    word(static_cast<uint32_t>(atlas.size()));
    word(static_cast<uint32_t>(png.size()));
    word(static_cast<uint32_t>(pageWidth));
    word(static_cast<uint32_t>(pageHeight));
    for (const std::string* text : {&json, &atlas}) {
        const size_t at = body.size();
        body.insert(body.end(), text->begin(), text->end());
        SkeletonText_Scramble(body.data() + at, text->size());
    }
    body.insert(body.end(), png.begin(), png.end());
    return body;
}

int GameDataBuilder::AddSprite(const SpriteDef& sprite) { return AddNamed(m_sprites, sprite); }
int GameDataBuilder::AddBackground(const BackgroundDef& background) { return AddNamed(m_backgrounds, background); }
int GameDataBuilder::AddRoom(const RoomDef& room) { return AddNamed(m_rooms, room); }
int GameDataBuilder::AddPath(const PathDef& path) { return AddNamed(m_paths, path); }
int GameDataBuilder::AddSound(const SoundDef& sound) { return AddNamed(m_sounds, sound); }
int GameDataBuilder::AddFont(const FontDef& font) { return AddNamed(m_fonts, font); }
int GameDataBuilder::AddShader(const ShaderDef& shader) {
    m_shaders.push_back(shader);
    return static_cast<int>(m_shaders.size()) - 1;
}
int GameDataBuilder::AddFontGap() {
    m_fonts.emplace_back();
    return static_cast<int>(m_fonts.size()) - 1;
}
int GameDataBuilder::AddSoundGap() {
    m_sounds.emplace_back();
    return static_cast<int>(m_sounds.size()) - 1;
}
int GameDataBuilder::AddAudio(std::vector<uint8_t> bytes) {
    m_audio.push_back(std::move(bytes));
    return static_cast<int>(m_audio.size()) - 1;
}

namespace {
// Ids of one kind over every room: given ones kept, the others numbered on from
// last. Fails naming the room of the first bad id.
template <class Item>
bool NumberIds(const std::vector<std::optional<RoomDef>>& rooms, std::vector<Item> RoomDef::*items,
               const char* what, const char* lastField, uint32_t last, bool lastGiven, int64_t lowest,
               std::vector<std::vector<int32_t>>& out, uint32_t& outLast, RoomIdTable& table, std::string* error) {
    auto fail = [&](size_t room, const std::string& message) {
        table.failedRoom = static_cast<int>(room);
        return Fail(error, "room '" + rooms[room]->name + "': " + message);
    };
    out.assign(rooms.size(), {});
    int64_t next = last;
    int64_t highestHanded = last, highestGiven = INT64_MIN;
    size_t highestGivenRoom = 0;
    for (size_t r = 0; r < rooms.size(); ++r) {
        if (!rooms[r]) continue;
        for (const Item& item : (*rooms[r]).*items) {
            int64_t id;
            if (item.id) {
                id = *item.id;
                if (id > highestGiven) {
                    highestGiven = id;
                    highestGivenRoom = r;
                }
            } else {
                id = ++next;
                if (id > INT32_MAX)
                    return fail(r, std::string(what) + " ids numbered on from " + lastField + " " +
                                       std::to_string(last) + " run past 2147483647");
                highestHanded = id;
            }
            if (id < lowest)
                return fail(r, std::string(what) + " id " + std::to_string(id) + " is below " + std::to_string(lowest));
            out[r].push_back(static_cast<int32_t>(id));
        }
    }
    std::map<int32_t, size_t> seen;  // id -> room
    for (size_t r = 0; r < rooms.size(); ++r) {
        for (size_t k = 0; k < out[r].size(); ++k) {
            auto [at, added] = seen.emplace(out[r][k], r);
            if (!added)
                return fail(r, std::string(what) + " " + std::to_string(k) + ": id " + std::to_string(out[r][k]) +
                                   " is given twice (room '" + rooms[at->second]->name + "' has it too)");
        }
    }
    int64_t result = highestHanded;
    if (highestGiven > result) {
        if (lastGiven)
            return fail(highestGivenRoom, std::string(what) + " id " + std::to_string(highestGiven) + " is above " +
                                              lastField + " " + std::to_string(result));
        result = highestGiven;
    }
    outLast = static_cast<uint32_t>(result);
    return true;
}
}  // namespace

bool GameDataBuilder::RoomIds(RoomIdTable& out, std::string* error) const {
    out = RoomIdTable{};
    const GeneralChunk& g = m_general;
    // Instance ids start at 100000: values below name objects.
    return NumberIds(m_rooms, &RoomDef::instances, "instance", "last_instance_id", g.lastInstanceId,
                     g.lastInstanceIdGiven, 100000, out.instances, out.lastInstanceId, out, error) &&
           NumberIds(m_rooms, &RoomDef::tiles, "tile", "last_tile_id", g.lastTileId, g.lastTileIdGiven, 0, out.tiles,
                     out.lastTileId, out, error);
}

int GameDataBuilder::AddGap(ResourceKind kind) {
    switch (kind) {
        case ResourceKind::Object: m_objects.emplace_back(); return static_cast<int>(m_objects.size()) - 1;
        case ResourceKind::Script: m_scripts.emplace_back(); return static_cast<int>(m_scripts.size()) - 1;
        case ResourceKind::TimeLine: m_timeLines.emplace_back(); return static_cast<int>(m_timeLines.size()) - 1;
        case ResourceKind::Sprite: m_sprites.emplace_back(); return static_cast<int>(m_sprites.size()) - 1;
        case ResourceKind::Room: m_rooms.emplace_back(); return static_cast<int>(m_rooms.size()) - 1;
        case ResourceKind::Path: m_paths.emplace_back(); return static_cast<int>(m_paths.size()) - 1;
        default: return -1;  // code, textures and pages have no empty slots
    }
}

int GameDataBuilder::IndexOf(ResourceKind kind, const std::string& name) const {
    switch (kind) {
        case ResourceKind::Code: return CodeIndex(name);
        case ResourceKind::Texture: return TextureIndex(name);
        case ResourceKind::TexturePage: return TexturePageIndex(name);
        case ResourceKind::Object: return FindNamed(m_objects, name);
        case ResourceKind::Script: return FindNamed(m_scripts, name);
        case ResourceKind::TimeLine: return FindNamed(m_timeLines, name);
        case ResourceKind::Sprite: return FindNamed(m_sprites, name);
        case ResourceKind::Room: return FindNamed(m_rooms, name);
        case ResourceKind::Path: return FindNamed(m_paths, name);
    }
    return -1;
}

bool GameDataBuilder::SetCodeText(const std::string& codeName, const std::string& text) {
    const int index = CodeIndex(codeName);
    if (index < 0) return false;
    m_code[static_cast<size_t>(index)].text = text;
    return true;
}

void GameDataBuilder::SetRawChunk(const std::string& id, std::vector<uint8_t> data) {
    for (auto& raw : m_rawChunks)
        if (raw.first == id) {
            raw.second = std::move(data);
            return;
        }
    m_rawChunks.emplace_back(id, std::move(data));
}

void GameDataBuilder::OmitChunk(const std::string& id) {
    if (!Contains(m_omitted, id)) m_omitted.push_back(id);
}

int GameDataBuilder::BuiltStringIndex(const std::string& text) const {
    auto it = m_builtStrings.find(text);
    return it == m_builtStrings.end() ? -1 : it->second;
}

bool GameDataBuilder::Build(std::vector<uint8_t>& out, std::string* error) const {
    out.clear();
    m_builtStrings.clear();
    if (m_general.id != "GEN8" && m_general.id != "GEN7" && m_general.id != "GENL")
        return Fail(error, "general chunk identifier '" + m_general.id + "' is not GEN8, GEN7 or GENL");
    for (const auto& raw : m_rawChunks)
        if (raw.first.size() != 4) return Fail(error, "chunk identifier '" + raw.first + "' is not four characters");

    std::vector<std::string> strings = m_strings;
    std::map<std::string, int> stringIndex = m_stringIndex;
    std::vector<PlacedChunk> chunks;
    auto rawFor = [&](const std::string& id) -> const std::vector<uint8_t>* {
        for (const auto& raw : m_rawChunks)
            if (raw.first == id) return &raw.second;
        return nullptr;
    };
    auto start = [&](const std::string& id) -> PlacedChunk& {
        chunks.emplace_back();
        PlacedChunk& c = chunks.back();
        c.id = id;
        c.writer.m_strings = &strings;
        c.writer.m_stringIndex = &stringIndex;
        return c;
    };

    // STRG is written last (every other chunk adds its texts first) but keeps its place.
    size_t strgSlot = SIZE_MAX;
    for (const ChunkRow& row : kChunkOrder) {
        const std::string id = row.special == Special::General ? m_general.id : row.id;
        if (Contains(m_omitted, id)) continue;
        if (const std::vector<uint8_t>* raw = rawFor(id)) {
            start(id).writer.Bytes(*raw);
            continue;
        }
        if (row.special == Special::Strings) {
            strgSlot = chunks.size();
            start(id);
            continue;
        }
        if (row.special == Special::Variables || row.special == Special::Functions) {
            PlacedChunk& c = start(id);
            WriteReferenceRecords(*this, row.special == Special::Variables ? m_variables : m_functions, c.writer,
                                  c.cross);
            continue;
        }
        if (row.write == WriteEXTN && !m_general.emptyExtensions && m_extensions.empty()) continue;
        // Games without backgrounds or shaders keep the layout they had before those were written.
        if (row.write && !(id == "BGND" && m_backgrounds.empty()) && !(id == "SHDR" && m_shaders.empty())) {
            PlacedChunk& c = start(id);
            c.wordAligned = (id == "SPRT" && std::any_of(m_sprites.begin(), m_sprites.end(),
                                                         [](const auto& slot) { return slot.has_value(); })) ||
                            (id == "FONT" && std::any_of(m_fonts.begin(), m_fonts.end(),
                                                         [](const auto& slot) { return slot.has_value(); }));
            row.write(*this, c.writer);
        }
    }
    for (const auto& raw : m_rawChunks) {
        bool known = false;
        for (const ChunkRow& row : kChunkOrder)
            known = known || raw.first == (row.special == Special::General ? m_general.id : std::string(row.id));
        if (!known && !Contains(m_omitted, raw.first)) start(raw.first).writer.Bytes(raw.second);
    }
    for (const PlacedChunk& c : chunks)
        if (!c.writer.Error().empty()) return Fail(error, c.writer.Error());

    if (strgSlot != SIZE_MAX) {
        PlacedChunk& s = chunks[strgSlot];
        ChunkWriter& w = s.writer;
        w.U32(static_cast<uint32_t>(strings.size()));
        size_t entry = 4 + 4 * strings.size();
        for (const std::string& text : strings) {
            s.stringEntries.push_back(entry);
            w.LocalOffset(entry);
            entry += 4 + text.size() + 1;
        }
        for (const std::string& text : strings) {
            w.U32(static_cast<uint32_t>(text.size()));
            w.Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
            w.U8(0);
        }
    }

    // Place the chunks, then resolve offsets against the container's start.
    uint64_t total = 8;
    for (PlacedChunk& c : chunks) {
        c.dataStart = static_cast<size_t>(total + 8);
        total += 8 + c.writer.Data().size();
    }
    if (total > 0xFFFFFFFFull) return Fail(error, "the container is larger than 4 GB");
    auto dataStartOf = [&](const char* id) -> const PlacedChunk* {
        for (const PlacedChunk& c : chunks)
            if (c.id == id) return &c;
        return nullptr;
    };
    out.reserve(static_cast<size_t>(total));
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    out.insert(out.end(), {'F', 'O', 'R', 'M'});
    put32(static_cast<uint32_t>(total - 8));
    for (PlacedChunk& c : chunks) {
        ChunkWriter& w = c.writer;
        for (size_t at : w.m_localFixups) w.PatchU32(at, ReadU32(w.Data(), at) + static_cast<uint32_t>(c.dataStart));
        if (!w.m_textFixups.empty()) {
            if (strgSlot == SIZE_MAX) {
                out.clear();
                return Fail(error, "chunk " + c.id + " names texts, but STRG is left out");
            }
            const PlacedChunk& s = chunks[strgSlot];
            for (const auto& fix : w.m_textFixups)
                w.PatchU32(fix.at, static_cast<uint32_t>(s.dataStart + s.stringEntries[static_cast<size_t>(fix.stringIndex)] + 4));
        }
        std::vector<CrossFixup> cross = c.cross;
        for (const auto& fix : w.m_crossFixups) cross.push_back({fix.at, fix.chunk, fix.position});
        for (const CrossFixup& fix : cross) {
            const PlacedChunk* target = dataStartOf(fix.chunk);
            if (!target) {
                out.clear();
                return Fail(error, "chunk " + c.id + " points into " + fix.chunk + ", which is not written");
            }
            w.PatchU32(fix.at, static_cast<uint32_t>(target->dataStart + fix.position));
        }
        if (c.wordAligned && c.dataStart % 4 != 0) {
            out.clear();
            return Fail(error, "chunk " + c.id + " would start at byte " + std::to_string(c.dataStart) +
                                   ", not on a 4-byte boundary (a chunk before it is not whole words)");
        }
        out.insert(out.end(), c.id.begin(), c.id.end());
        put32(static_cast<uint32_t>(w.Data().size()));
        out.insert(out.end(), w.Data().begin(), w.Data().end());
    }
    if (strgSlot != SIZE_MAX)
        for (size_t i = 0; i < strings.size(); ++i) m_builtStrings.emplace(strings[i], static_cast<int>(i));
    return true;
}

bool GameDataBuilder::WriteFile(const std::string& path, std::string* error) const {
    std::vector<uint8_t> data;
    if (!Build(data, error)) return false;
    return WriteBytesToFile(path, data.data(), data.size(), error);
}

// ---------------------------------------------------------------------------
// Index header

std::vector<std::string> GameDataBuilder::ResourceNames(ResourceKind kind) const {
    std::vector<std::string> names;
    switch (kind) {
        case ResourceKind::Code:
            for (const CodeEntry& e : m_code) names.push_back(e.name);
            break;
        case ResourceKind::Texture:
            for (const Texture& t : m_textures) names.push_back(t.name);
            break;
        case ResourceKind::TexturePage:
            for (const NamedTexturePage& p : m_pages) names.push_back(p.name);
            break;
        case ResourceKind::Object:
            for (const auto& slot : m_objects) names.push_back(slot ? slot->name : std::string());
            break;
        case ResourceKind::Script:
            for (const auto& slot : m_scripts) names.push_back(slot ? slot->name : std::string());
            break;
        case ResourceKind::TimeLine:
            for (const auto& slot : m_timeLines) names.push_back(slot ? slot->name : std::string());
            break;
        case ResourceKind::Sprite:
            for (const auto& slot : m_sprites) names.push_back(slot ? slot->name : std::string());
            break;
        case ResourceKind::Room:
            for (const auto& slot : m_rooms) names.push_back(slot ? slot->name : std::string());
            break;
        case ResourceKind::Path:
            for (const auto& slot : m_paths) names.push_back(slot ? slot->name : std::string());
            break;
    }
    return names;
}

namespace {
const char* const kCppKeywords[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char16_t", "char32_t", "class", "compl", "const", "constexpr", "const_cast", "continue", "decltype",
    "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false",
    "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept",
    "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
    "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
};
}  // namespace

void ScrambleBytes(uint32_t seed, std::vector<uint8_t>& bytes) {
    uint8_t table[256];
    Permute_BuildTable(seed, table);
    for (uint8_t& b : bytes) b = table[b];
}

bool IsCppIdentifier(const std::string& name) {
    if (name.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (!(std::isalpha(first) || first == '_')) return false;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) || c == '_')) return false;
    }
    // Reserved for the implementation: a double underscore, or underscore and capital first.
    if (name.find("__") != std::string::npos) return false;
    if (name.size() > 1 && name[0] == '_' && std::isupper(static_cast<unsigned char>(name[1]))) return false;
    for (const char* keyword : kCppKeywords)
        if (name == keyword) return false;
    return true;
}

bool GameDataBuilder::IndexHeader(std::string& out, std::string* error) const {
    out.clear();
    struct Kind {
        ResourceKind kind;
        const char* space;
        const char* what;
    };
    const Kind kinds[] = {{ResourceKind::Code, "Code", "code"},
                          {ResourceKind::Texture, "Texture", "texture"},
                          {ResourceKind::TexturePage, "TexturePage", "texture page"},
                          {ResourceKind::Object, "Object", "object"},
                          {ResourceKind::Script, "Script", "script"},
                          {ResourceKind::TimeLine, "TimeLine", "time line"},
                          {ResourceKind::Sprite, "Sprite", "sprite"},
                          {ResourceKind::Room, "Room", "room"},
                          {ResourceKind::Path, "Path", "path"}};
    std::string body;
    for (const Kind& k : kinds) {
        const std::vector<std::string> names = ResourceNames(k.kind);
        std::set<std::string> seen;
        std::string lines;
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            if (name.empty() && k.kind != ResourceKind::Code) continue;  // unnamed resources have no constant
            if (!IsCppIdentifier(name))
                return Fail(error, std::string(k.what) + " name '" + name + "' is not a C++ identifier");
            if (k.kind == ResourceKind::Code && name.rfind("vns_Object_", 0) != 0 &&
                name.rfind("vns_Script_", 0) != 0 && name.rfind("vns_Room_", 0) != 0)
                return Fail(error, "code name '" + name + "' does not begin with vns_Object_, vns_Script_ or vns_Room_");
            if (!seen.insert(name).second) return Fail(error, std::string(k.what) + " name '" + name + "' is given twice");
            lines += "constexpr int " + name + " = " + std::to_string(i) + ";\n";
        }
        body += "namespace " + std::string(k.space) + " {\n" + lines + "}  // namespace " + k.space + "\n";
        body += "constexpr int " + std::string(k.space) + "Count = " + std::to_string(names.size()) + ";\n\n";
    }
    // Sounds: the game code plays them by these numbers.
    std::string sounds;
    std::set<std::string> seenSounds;
    for (size_t i = 0; i < m_sounds.size(); ++i) {
        if (!m_sounds[i]) continue;
        const std::string& name = m_sounds[i]->name;
        if (!IsCppIdentifier(name)) return Fail(error, "sound name '" + name + "' is not a C++ identifier");
        if (!seenSounds.insert(name).second) return Fail(error, "sound name '" + name + "' is given twice");
        sounds += "constexpr int " + name + " = " + std::to_string(i) + ";\n";
    }
    body += "namespace Sound {\n" + sounds + "}  // namespace Sound\n";
    body += "constexpr int SoundCount = " + std::to_string(m_sounds.size()) + ";\n\n";
    out = "// Generated by vimble-wad: the numbers that the game data and the compiled game code share.\n"
          "// Do not edit; change the resource list instead.\n"
          "#pragma once\n\n"
          "namespace GameIndex {\n\n" +
          body + "}  // namespace GameIndex\n\n";
    out += "// The compiled-code table in code-index order: EVENT(name) for object events and room\n"
           "// creation code, SCRIPT(name) for scripts.\n"
           "#define GAMEINDEX_CODE_TABLE(EVENT, SCRIPT)";
    for (const CodeEntry& e : m_code)
        out += std::string(" \\\n    ") + (e.name.rfind("vns_Script_", 0) == 0 ? "SCRIPT(" : "EVENT(") + e.name + ")";
    out += "\n";
    return true;
}

// ---------------------------------------------------------------------------
// Embedding and files

bool EmbeddedSource(const std::vector<uint8_t>& data, const std::string& symbol, std::string& out, std::string* error) {
    out.clear();
    if (!IsCppIdentifier(symbol)) return Fail(error, "symbol '" + symbol + "' is not a C++ identifier");
    if (data.size() > 0xFFFFFFFFull) return Fail(error, "data larger than 4 GB cannot be embedded");
    out.reserve(data.size() * 5 + 512);
    out += "// Generated by vimble-wad: a game-data container carried inside the program.\n"
           "#include <cstdint>\n\n";
    out += "extern const uint8_t " + symbol + "[];\n";
    out += "extern const uint32_t " + symbol + "_size;\n\n";
    out += "alignas(16) const uint8_t " + symbol + "[] = {";
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < data.size(); ++i) {
        out += (i % 16 == 0) ? "\n    " : " ";
        out += "0x";
        out += hex[data[i] >> 4];
        out += hex[data[i] & 15];
        out += ',';
    }
    if (data.empty()) out += "0";  // an array cannot be empty; the size says 0
    out += "\n};\n";
    out += "const uint32_t " + symbol + "_size = " + std::to_string(data.size()) + "u;\n";
    return true;
}

bool WriteBytesToFile(const std::string& path, const void* data, size_t size, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return Fail(error, "cannot open '" + path + "' for writing: " + std::strerror(errno));
    const bool ok = (size == 0 || std::fwrite(data, 1, size, file) == size);
    const bool closed = std::fclose(file) == 0;
    if (!ok || !closed) return Fail(error, "cannot write '" + path + "'");
    return true;
}

}  // namespace GameData
