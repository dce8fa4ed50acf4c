// Writer of game-data files: a builder that collects the general chunk, options,
// code names, variable and function references, sprites, paths, scripts, time
// lines, objects, rooms, texture pages and textures, and lays them out as the
// engine's chunk container. Resources name each other (an object its parent,
// sprite and mask, an event its compiled function, a room instance its object);
// names become indices when the data is built. The same builder generates the
// index header that gives compiled game code the data's numbers, and the C++
// source that carries a container inside a program.
//
// Adding a chunk: write one function `void Write<ID>(const GameDataBuilder&, ChunkWriter&)`
// in GameDataWriter.cpp and give it a row in the chunk table there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace GameData {

// Option bits of the options chunk that the engine reads.
enum OptionBit : uint32_t {
    OPTION_FULLSCREEN = 0x1,
    OPTION_NEW_AUDIO = 0x4,
    OPTION_SHOW_CURSOR = 0x10,
    OPTION_SET_RESOLUTION = 0x80,
    OPTION_SWITCH_KEY = 0x200,
    OPTION_FREEZE_INACTIVE = 0x8000,
    OPTION_ERRORS_FATAL = 0x200000,
    OPTION_UNSET_VARIABLE_ERROR = 0x400000,
};

// The general chunk. Texts left unset are written as offset 0 (none).
struct GeneralChunk {
    std::string id = "GEN8";  // "GEN7" and "GENL" are read with the same layout
    int version = 13;         // 1..255; steers which words exist and where the room order sits
    std::optional<std::string> name;
    std::optional<std::string> configName;
    // The ids before the rooms' own: instances and tiles without an id of their
    // own are numbered on from these, and the written values are raised to the
    // last id handed out (see GameDataBuilder::RoomIds).
    uint32_t lastInstanceId = 100000;
    uint32_t lastTileId = 10000000;
    // Set when the value is the game's word (SetGeneralNumber sets them): an id
    // given in a room above it is then an error instead of raising it.
    bool lastInstanceIdGiven = false;
    bool lastTileIdGiven = false;
    uint32_t gameId = 0;
    std::optional<std::string> displayName;
    uint32_t infoWords[4] = {0, 0, 0, 0};  // words 11-14, kept by the engine, not read
    // Writes an extension chunk with no packages (the writer has none to write);
    // without it the data carries no extension chunk at all.
    bool emptyExtensions = false;
    uint32_t windowWidth = 0;   // version 8 and above
    uint32_t windowHeight = 0;  // version 8 and above
    uint32_t windowFlags = 0;   // version 8 and above
    std::optional<std::string> caption;  // version 10 and above
    uint64_t featureMask = 0;            // version 12 and above
    uint32_t steamAppId = 0;             // version 13 and above
    std::vector<int32_t> roomOrder;
};

// Options chunk, new layout.
struct OptionsChunk {
    uint32_t layoutVersion = 2;  // the engine reads nothing more from a version other than 2
    uint32_t bits = OPTION_SHOW_CURSOR | OPTION_SWITCH_KEY;
    uint32_t moreBits = 0;  // word 3, not read
    uint32_t windowColour = 0xFFFFFF;
    uint32_t colourDepth = 0;
    uint32_t resolution = 0;
    uint32_t frequency = 0;
    std::vector<std::pair<std::string, std::string>> constants;  // name, value text
};

// One 22-byte entry of the texture-page chunk: a rectangle on a texture page.
struct TexturePageEntry {
    int16_t sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
    int16_t targetX = 0, targetY = 0, targetWidth = 0, targetHeight = 0;
    int16_t boundingWidth = 0, boundingHeight = 0;
    int16_t texture = 0;  // page number: position in the texture chunk
};

struct Texture {
    std::string name;
    uint32_t flags = 0;
    std::vector<uint8_t> image;  // an encoded image file or a "RAW " block; empty: offset 0
};

struct NamedTexturePage {
    std::string name;
    TexturePageEntry entry;
};

struct CodeEntry {
    std::string name;
    std::vector<uint8_t> bytecode;  // empty in the compiled build
    // Code text for builds that compile text at start-up; written as the text
    // offset of actions (and of scripts when the data carries no bytecode).
    std::optional<std::string> text;
    // For the debug side file: line entries ({code offset, source position}
    // pairs) and the source text of the bytecode.
    std::vector<int32_t> lines;
    std::optional<std::string> source;
};

// A bytecode instruction that names a variable or function: its word lies at
// byteOffset in the bytecode of code entry codeIndex, the operand word follows it.
struct CodeReference {
    int codeIndex;
    uint32_t byteOffset;
};

struct NamedReferences {
    std::string name;
    std::vector<CodeReference> references;
};

// Resource kinds that have names in the index header.
enum class ResourceKind { Code, Texture, TexturePage, Object, Script, TimeLine, Sprite, Room, Path };

// One event of an object: type 0..11, sub-number, and the compiled function
// that holds its code (by name; resolved to its code index when written).
struct ObjectEvent {
    int type = 0;
    int number = 0;
    std::string code;
};

// Physics settings of an object record (written from general version 6;
// friction, awake and kinematic from version 9).
struct ObjectPhysics {
    bool uses = false;
    bool sensor = false;
    int32_t shape = 1;  // 0 circle, 1 box, 2 polygon
    int32_t group = 0;
    float density = 0.5f;
    float restitution = 0.1f;
    float linearDamping = 0.1f;
    float angularDamping = 0.1f;
    float friction = 0.2f;
    bool awake = true;
    bool kinematic = false;
    std::vector<std::pair<float, float>> points;
};

// An object. Sprite, mask and parent are resource names; empty means none (-1).
struct ObjectDef {
    std::string name;
    std::string sprite;
    std::string mask;
    std::string parent;
    bool visible = true;
    bool solid = false;
    bool persistent = false;
    int32_t depth = 0;
    bool spriteMark = false;  // sets bit 31 of the sprite word (needs a sprite)
    ObjectPhysics physics;
    std::vector<ObjectEvent> events;  // a later event of the same type and number is written after the first
};

struct ScriptDef {
    std::string name;
    std::string code;  // compiled function's name
};

struct TimeLineMoment {
    int32_t time = 0;
    std::string code;  // compiled function's name
};

struct TimeLineDef {
    std::string name;
    std::vector<TimeLineMoment> moments;  // written in the given order
};

// A sprite. Frames name texture-page entries (empty name: offset 0). Masks hold
// one byte per pixel (nonzero solid), width * height bytes each, row-major:
// none, one shared by every frame, or one per frame.
// A background (a BGND entry): one image, a texture-page entry named by page
// (empty: none).
struct BackgroundDef {
    std::string name;
    std::string page;
    bool transparent = false, smooth = false, preload = false;
};

struct SpriteDef {
    std::string name;
    int32_t width = 1, height = 1;
    int32_t bboxLeft = 0, bboxRight = 0, bboxBottom = 0, bboxTop = 0;
    bool transparent = true;
    bool smooth = false;
    bool preload = true;
    int32_t bboxMode = 0;  // 0 automatic, 1 full image, 2 manual
    bool precise = false;
    int32_t originX = 0, originY = 0;
    std::vector<std::string> frames;
    std::vector<std::vector<uint8_t>> masks;
    // Nonzero: a versioned body (frame count -1) of this kind (1 vector,
    // 2 skeleton) with bodyVersion and these bytes from record offset 72.
    int32_t versionedKind = 0;
    uint32_t bodyVersion = 1;
    std::vector<uint8_t> versionedBody;
};

// The skeleton body of a sprite of kind 2 (SpriteDef::versionedBody): the
// lengths of the skeleton JSON, the atlas text and the page PNG, the page size
// the atlas is cut against, then the two texts scrambled as the engine expects
// and the PNG as it is.
std::vector<uint8_t> SkeletonSpriteBody(const std::string& json, const std::string& atlas,
                                        const std::vector<uint8_t>& png, int32_t pageWidth, int32_t pageHeight);

// A shader (an SHDR entry): source texts for four targets, a vertex and a
// fragment text each (empty: none); the engine compiles the third target, which
// holds GLSL on this port. extensionVersion >= 0 writes the extension block of
// that version (its blob and further offsets are written as none).
struct ShaderDef {
    std::string name;
    int32_t kind = 1;
    std::string sources[8];
    std::vector<std::string> attributes;
    int32_t extensionVersion = -1;
};

// A font of the game data: glyph rectangles on a texture page (empty name:
// none), in ascending code order (the writer keeps the order given). The chunk
// ends with the 256-entry character table (identity for 0-127, '?' above).
struct FontGlyph {
    uint16_t code = 0;
    int16_t x = 0, y = 0, width = 0, height = 0, advance = 0, offset = 0;
};
struct FontDef {
    std::string name;
    std::optional<std::string> typeface;
    int32_t size = 12;
    bool bold = false, italic = false;
    uint16_t first = 32;
    uint8_t charset = 0;       // 0 keeps the default
    uint8_t antialiasPlus1 = 0;  // 0 keeps the default 3
    int32_t last = 128;
    std::string page;
    float xscale = 1.0f, yscale = 1.0f;
    std::vector<FontGlyph> glyphs;
};

// One background layer of a room (a 40-byte entry). The writer has no
// background resources: the layer names its background by index.
struct RoomBackground {
    bool visible = false;
    bool foreground = false;
    int32_t background = -1;  // background index, -1 none
    int32_t x = 0, y = 0;
    bool htiled = true, vtiled = true;
    int32_t hspeed = 0, vspeed = 0;
    bool stretch = false;
};

// One view of a room (a 56-byte entry); the defaults are the engine's own for a
// view the room does not set. object: the followed object's name, empty none.
struct RoomView {
    bool visible = false;
    int32_t xview = 0, yview = 0, wview = 640, hview = 480;
    int32_t xport = 0, yport = 0, wport = 640, hport = 480;
    int32_t hborder = 32, vborder = 32;
    int32_t hspeed = -1, vspeed = -1;
    std::string object;
};

// An instance placed in a room (a 36-byte entry). object and code are names
// (empty: -1); without an id of its own the instance is numbered on from the
// general chunk's last instance id.
struct RoomInstance {
    int32_t x = 0, y = 0;
    std::string object;
    std::optional<int32_t> id;
    std::string code;  // creation code: a compiled function's name
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFFu;  // blend in the low three bytes (red lowest), alpha in the high byte
    float rotation = 0;             // degrees
};

// A tile of a room (a 48-byte entry): a rectangle of a background at a depth.
struct RoomTile {
    int32_t x = 0, y = 0;
    int32_t background = -1;  // background index
    int32_t left = 0, top = 0, width = 0, height = 0;
    int32_t depth = 0;
    std::optional<int32_t> id;  // numbered on from the last tile id when unset
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFFu;
};

// A room's physics world (read from general version 6). The bounds are stored
// but the engine does not read them.
struct RoomPhysics {
    bool world = false;
    int32_t top = 0, left = 0, right = 0, bottom = 0;
    float gravityX = 0, gravityY = 10;
    float metresPerPixel = 0.1f;
};

// Whether a room's physics settings are all at their defaults (what a general
// version below 6, which has no physics, can hold).
bool RoomPhysics_IsDefault(const RoomPhysics& physics);

// A room. Up to 8 backgrounds and 8 views: the entry always carries 8 of each,
// the ones not given with their defaults.
struct RoomDef {
    std::string name;
    std::optional<std::string> caption;
    int32_t width = 640, height = 480;
    int32_t speed = 30;
    bool persistent = false;
    uint32_t colour = 0xC0C0C0;
    bool showColour = true;
    std::string creationCode;  // a compiled function's name, empty none
    bool viewsEnabled = false;
    bool clearViewBackground = false;
    bool clearDisplayBuffer = true;
    RoomPhysics physics;
    std::vector<RoomBackground> backgrounds;
    std::vector<RoomView> views;
    std::vector<RoomInstance> instances;
    std::vector<RoomTile> tiles;
};

struct PathPoint {
    float x = 0, y = 0;
    float speed = 100;  // percent of the instance's speed
};

// A path: kind 0 straight, 1 smooth; precision is stored as given.
struct PathDef {
    std::string name;
    int32_t kind = 0;
    bool closed = true;
    int32_t precision = 4;
    std::vector<PathPoint> points;
};

// A sound (SOND entry). Kinds: 101 a WAV image played from a buffer, 102 Ogg
// Vorbis streamed from memory, 103 Ogg Vorbis decoded at load, 100 streamed from
// the file beside the game, below 100 the legacy kinds. The audio index names
// an AUDO entry (AddAudio); it is written as given, in range or not.
struct SoundDef {
    std::string name;
    int32_t kind = 101;
    std::string extension = ".wav";
    std::string fileName;  // empty: name + extension
    uint32_t effects = 0;
    float volume = 1.0f;
    float pan = 0.0f;
    bool preload = true;
    int32_t audioIndex = -1;
};

// Extension packages (the EXTN chunk): a package holds files, a file declares
// functions. Texts left unset are written as offset 0.
struct ExtensionFunctionDef {
    std::string name;
    int32_t id = 0;
    int32_t kind = 12;        // 12 cdecl, any other value the other convention
    int32_t returnType = 2;   // 1 string, any other value real
    std::optional<std::string> externalName;
    std::vector<int32_t> argTypes;  // 1 string, any other value real; the count is their number
};
struct ExtensionFileDef {
    std::optional<std::string> name;  // a library file: the library's file name
    std::optional<std::string> finalName;
    std::optional<std::string> initName;
    int32_t kind = 4;  // 1 library, 2 script, 4 inert
    std::vector<ExtensionFunctionDef> functions;
};
struct ExtensionPackageDef {
    std::optional<std::string> folder;
    std::optional<std::string> name;
    std::optional<std::string> third;
    std::vector<std::optional<ExtensionFileDef>> files;  // nullopt: an empty slot (offset 0)
};

// The instance and tile ids of every room slot in list order, and the last ids
// that the general chunk carries.
struct RoomIdTable {
    std::vector<std::vector<int32_t>> instances;  // [room slot][instance]
    std::vector<std::vector<int32_t>> tiles;      // [room slot][tile]
    uint32_t lastInstanceId = 0;
    uint32_t lastTileId = 0;
    int failedRoom = -1;  // on failure, the room slot the message names
};

class GameDataBuilder;

// The data of one chunk being written. Offsets that depend on where chunks land
// (texts, positions inside this chunk) are recorded and resolved at assembly.
class ChunkWriter {
public:
    void U8(uint8_t value) { m_bytes.push_back(value); }
    void I16(int16_t value);
    void U32(uint32_t value);
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void Bytes(const uint8_t* data, size_t count);
    void Bytes(const std::vector<uint8_t>& data) { Bytes(data.data(), data.size()); }
    void Zeros(size_t count) { m_bytes.resize(m_bytes.size() + count, 0); }
    // Offset of the first byte of a text kept once in STRG.
    void TextOffset(const std::string& text);
    void OptionalTextOffset(const std::optional<std::string>& text);
    // Offset from the container's start of a byte of this chunk.
    void LocalOffset(size_t positionInChunk);
    // Offset from the container's start of a byte of another chunk.
    void ChunkOffset(const char* chunkId, size_t positionInThatChunk);
    void PatchU32(size_t at, uint32_t value);
    void PatchLocalOffset(size_t at, size_t positionInChunk);
    size_t Position() const { return m_bytes.size(); }
    const std::vector<uint8_t>& Data() const { return m_bytes; }

    // Writers report bad input here; assembly fails with the first message.
    void Fail(const std::string& message) {
        if (m_error.empty()) m_error = message;
    }
    const std::string& Error() const { return m_error; }

private:
    friend class GameDataBuilder;
    struct TextFixup {
        size_t at;
        int stringIndex;
    };
    struct CrossFixup {
        size_t at;
        const char* chunk;
        size_t position;
    };
    std::vector<uint8_t> m_bytes;
    std::vector<CrossFixup> m_crossFixups;
    std::vector<size_t> m_localFixups;  // positions holding chunk-local offsets
    std::vector<TextFixup> m_textFixups;
    std::string m_error;
    // Build-time string table, shared by all chunks of one assembly.
    std::vector<std::string>* m_strings = nullptr;
    std::map<std::string, int>* m_stringIndex = nullptr;
};

class GameDataBuilder {
public:
    GeneralChunk& General() { return m_general; }
    const GeneralChunk& General() const { return m_general; }
    OptionsChunk& Options() { return m_options; }
    const OptionsChunk& Options() const { return m_options; }

    // Sets a general-chunk field by its name ("version", "name", "config_name",
    // "last_instance_id", "last_tile_id", "game_id", "display_name", "window_width",
    // "window_height", "window_flags", "caption", "feature_mask", "steam_app_id").
    // Numbers for number fields, texts for text fields. False with a message otherwise.
    bool SetGeneralNumber(const std::string& field, uint64_t value, std::string* error);
    bool SetGeneralText(const std::string& field, const std::string& text, std::string* error);
    static bool IsGeneralTextField(const std::string& field);

    void AddConstant(const std::string& name, const std::string& value);

    // Extension packages in chunk order; nullopt leaves an empty slot. With any
    // package (or General().emptyExtensions) the data carries an EXTN chunk.
    void AddExtensionPackage(std::optional<ExtensionPackageDef> package);
    const std::vector<std::optional<ExtensionPackageDef>>& Extensions() const { return m_extensions; }
    std::vector<std::optional<ExtensionPackageDef>>& Extensions() { return m_extensions; }

    // A text in STRG at a fixed index (first added, first written): what bytecode
    // string operands name. Returns its index; a text already added keeps its index.
    int AddString(const std::string& text);

    // Code entries by the name of the compiled function; the index is the position
    // in the program's compiled-code table. Bytecode only for bytecode builds and
    // tests: when no entry has bytecode the code chunk is written empty.
    int AddCode(const std::string& name, std::vector<uint8_t> bytecode = {});
    // A code entry of assembled text (GameDataAsm.h): its strings go to STRG, its
    // variable and function names to VARI and FUNC, its ".pos" lines to the side
    // file's line table. False with a message for bad text or a name given twice.
    bool AddAssembledCode(const std::string& name, const std::string& text, std::string* error);
    // The source text the side file carries for the code entry; false when no such entry.
    bool SetCodeSource(const std::string& codeName, const std::string& text);
    // Whether any code entry has a line table or source text, and the side file
    // (".zrdebug": DBGI line tables and SCPT source texts by code index).
    bool HasDebugFile() const;
    std::vector<uint8_t> BuildDebugFile() const;
    int CodeIndex(const std::string& name) const;
    const std::vector<CodeEntry>& Code() const { return m_code; }

    // Variable and function records of VARI and FUNC with their reference chains.
    void AddVariable(const std::string& name);
    void AddVariableReference(const std::string& name, int codeIndex, uint32_t byteOffset);
    void AddFunction(const std::string& name);
    void AddFunctionReference(const std::string& name, int codeIndex, uint32_t byteOffset);
    const std::vector<NamedReferences>& Variables() const { return m_variables; }
    const std::vector<NamedReferences>& Functions() const { return m_functions; }

    int AddTexture(const std::string& name, uint32_t flags, std::vector<uint8_t> image);
    int AddTexturePage(const std::string& name, const TexturePageEntry& entry);
    int TextureIndex(const std::string& name) const;
    const std::vector<Texture>& Textures() const { return m_textures; }
    const std::vector<NamedTexturePage>& TexturePages() const { return m_pages; }
    std::vector<NamedTexturePage>& TexturePages() { return m_pages; }
    int TexturePageIndex(const std::string& name) const;

    // Objects, scripts, time lines, sprites, rooms and paths; the index is the position in
    // the chunk. Names must be unique within a kind (-1 otherwise). Names of
    // other resources (parent, sprite, mask, code) are resolved when the data
    // is built; Build fails for a name that is not there.
    int AddObject(const ObjectDef& object);
    int AddScript(const ScriptDef& script);
    int AddTimeLine(const TimeLineDef& timeLine);
    int AddSprite(const SpriteDef& sprite);
    // Backgrounds are written (a BGND chunk) only when the game has any.
    int AddBackground(const BackgroundDef& background);
    int AddRoom(const RoomDef& room);
    int AddPath(const PathDef& path);
    // Sounds (SOND) and their data (AUDO). AddAudio returns the entry's index; an
    // empty block is written as offset 0. AddSoundGap leaves an empty slot.
    int AddSound(const SoundDef& sound);
    // Shaders (SHDR), in order; a game without shaders has no shader chunk.
    int AddShader(const ShaderDef& shader);
    const std::vector<ShaderDef>& Shaders() const { return m_shaders; }
    // Fonts (FONT); AddFontGap leaves an empty slot.
    int AddFont(const FontDef& font);
    int AddFontGap();
    int AddSoundGap();
    int AddAudio(std::vector<uint8_t> bytes);
    const std::vector<std::optional<SoundDef>>& Sounds() const { return m_sounds; }
    const std::vector<std::optional<FontDef>>& Fonts() const { return m_fonts; }
    const std::vector<std::vector<uint8_t>>& Audio() const { return m_audio; }
    // An empty slot (record offset 0) of Object, Script, TimeLine, Sprite, Room or Path.
    int AddGap(ResourceKind kind);
    // Index by name among present resources of a kind; -1 when none.
    int IndexOf(ResourceKind kind, const std::string& name) const;
    // Slots in index order; nullopt for a gap.
    const std::vector<std::optional<ObjectDef>>& Objects() const { return m_objects; }
    const std::vector<std::optional<ScriptDef>>& Scripts() const { return m_scripts; }
    const std::vector<std::optional<TimeLineDef>>& TimeLines() const { return m_timeLines; }
    const std::vector<std::optional<SpriteDef>>& Sprites() const { return m_sprites; }
    const std::vector<std::optional<BackgroundDef>>& Backgrounds() const { return m_backgrounds; }
    const std::vector<std::optional<RoomDef>>& Rooms() const { return m_rooms; }
    const std::vector<std::optional<PathDef>>& Paths() const { return m_paths; }

    // Numbers the rooms' instances and tiles. Without an id of its own, an
    // instance takes lastInstanceId + 1, + 2, ... in room and list order (tiles
    // likewise from lastTileId); the last ids are raised to the highest id handed
    // out, and to the highest id given when the general value was not given. False
    // with a message (and out.failedRoom) for an id given twice, an id above a
    // given last id, or ids past the int32 range.
    bool RoomIds(RoomIdTable& out, std::string* error) const;
    // Code text of a code entry (see CodeEntry::text); false when no such entry.
    bool SetCodeText(const std::string& codeName, const std::string& text);

    // A chunk of given bytes in place of the writer's own (or added, when the
    // identifier is one the writer does not write, after the others), and a
    // chunk left out: for containers that only tests need.
    void SetRawChunk(const std::string& id, std::vector<uint8_t> data);
    void OmitChunk(const std::string& id);

    // The container. False with a message for bad input; out is then empty.
    bool Build(std::vector<uint8_t>& out, std::string* error) const;
    bool WriteFile(const std::string& path, std::string* error) const;

    // C++ header with one constexpr int per code index and per named resource,
    // and the compiled-code table order as a macro. False when a name cannot be
    // a C++ identifier or is given twice.
    bool IndexHeader(std::string& out, std::string* error) const;
    std::vector<std::string> ResourceNames(ResourceKind kind) const;

    // The position in the STRG table of a text after Build; -1 when not written.
    int BuiltStringIndex(const std::string& text) const;

private:
    GeneralChunk m_general;
    OptionsChunk m_options;
    std::vector<std::string> m_strings;
    std::map<std::string, int> m_stringIndex;
    std::vector<CodeEntry> m_code;
    std::vector<NamedReferences> m_variables;
    std::vector<NamedReferences> m_functions;
    std::vector<Texture> m_textures;
    std::vector<NamedTexturePage> m_pages;
    std::vector<std::optional<ObjectDef>> m_objects;
    std::vector<std::optional<ScriptDef>> m_scripts;
    std::vector<std::optional<TimeLineDef>> m_timeLines;
    std::vector<std::optional<SpriteDef>> m_sprites;
    std::vector<std::optional<FontDef>> m_fonts;
    std::vector<ShaderDef> m_shaders;
    std::vector<std::optional<BackgroundDef>> m_backgrounds;
    std::vector<std::optional<RoomDef>> m_rooms;
    std::vector<std::optional<PathDef>> m_paths;
    std::vector<std::optional<SoundDef>> m_sounds;
    std::vector<std::vector<uint8_t>> m_audio;
    std::vector<std::optional<ExtensionPackageDef>> m_extensions;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> m_rawChunks;
    std::vector<std::string> m_omitted;
    mutable std::map<std::string, int> m_builtStrings;
};

// Word position of the room order's count in a general chunk of this version.
int GeneralChunk_RoomOrderWord(int version);

// C++ source holding a container: `extern const uint8_t <symbol>[]` and
// `extern const uint32_t <symbol>_size`. False when symbol is no identifier.
bool EmbeddedSource(const std::vector<uint8_t>& data, const std::string& symbol, std::string& out,
                    std::string* error);

bool IsCppIdentifier(const std::string& name);
// Scrambles stored text bytes with the seed's permutation, as the engine's
// CStream::PermuteBytes undoes it.
void ScrambleBytes(uint32_t seed, std::vector<uint8_t>& bytes);
bool WriteBytesToFile(const std::string& path, const void* data, size_t size, std::string* error);

}  // namespace GameData
