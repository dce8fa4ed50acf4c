// vimble-wad: turns a resource list into a game-data file, the index header
// that the compiled game code includes, and optionally a C++ source that
// carries the data inside a program. The list format is in README.md.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <png.h>

#include "tools/GameData/GameDataWriter.h"

namespace {

using GameData::GameDataBuilder;

// Goes to standard output for -h and --help, and to standard error after argument errors such as a
// missing value or an unknown option. Those end with exit code 2, which lets a build script tell a
// wrong call from a bad list, where main returns 1.
const char kUsage[] =
    "usage: vimble-wad LIST -o DATA [--header HEADER] [--embed SOURCE --symbol NAME] [--assets DIR]\n"
    "  LIST    resource list to read\n"
    "  DIR     folder of the generated art and sound files (default: the list's folder)\n"
    "  DATA    game-data file to write\n"
    "  HEADER  C++ header with the code and resource indices\n"
    "  SOURCE  C++ source holding the data as `const uint8_t NAME[]` and `NAME_size`\n";

// Text is kept apart from Word so that quoting carries meaning: a bare 5 can be read as a number
// and a quoted one cannot, and file paths have to be quoted where resource names have to be bare.
// The quotes themselves are gone from the token, so the kind is what remembers them.
enum class TokenKind { Word, Text, Equals, Comma };
struct Token {
    TokenKind kind;
    std::string text;
};

// Reads the list once from top to bottom and then settles what needs the whole list. Line cuts a
// line into tokens and hands them to the method of the current section, which checks them and
// either adds the resource to m_builder at once or keeps it in a pending vector. After the last
// line Read numbers the pending resources, packs the images and checks the names. Errors are
// collected, not thrown, so the builder's content may be used only after Read has returned true.
class ListReader {
public:
    ListReader(std::string path, std::string directory, std::string assets)
        : m_path(std::move(path)), m_directory(std::move(directory)), m_assets(std::move(assets)) {}

    bool Read(const std::string& content);
    // Hands out the builder itself, not a copy, so that Build and the calls after it work on what
    // Read gathered. Before Read returns, the builder is only partly filled: sprites, objects,
    // scripts and sounds are still pending.
    GameDataBuilder& Builder() { return m_builder; }
    // A message of the builder, at the line of the general key it names (or of
    // the version, which decides what the general chunk can hold).
    std::string Locate(const std::string& message) const {
        // Zero means that no key was found, which works because lines are counted from 1. Keys are
        // looked for with their quotes, so a short key such as 'id' does not match inside a longer
        // word. When a message names several known keys, the last one in map order gives the line.
        int line = 0;
        for (const auto& [key, at] : m_generalLines)
            if (message.find("'" + key + "'") != std::string::npos) line = at;
        if (!line && message.find("version") != std::string::npos) {
            auto it = m_generalLines.find("version");
            if (it != m_generalLines.end()) line = it->second;
        }
        return line ? m_path + ":" + std::to_string(line) + ": error: " + message : m_path + ": error: " + message;
    }
    void PrintErrors() const {
        // Prints in the order in which the errors were found: those of single lines first, then
        // those of the checks over the whole list. Line numbers can therefore step back within the
        // output.
        for (const std::string& e : m_errors) std::fprintf(stderr, "%s\n", e.c_str());
    }

private:
    enum class Section {
        None, General, Options, Constants, Code, Textures, TexturePages, Sprites, Backgrounds, Objects, Scripts, TimeLines,
        Rooms, Paths, Sounds, Extensions, Shaders
    };
    // key = value[,value...] pairs after a resource name; a field that takes
    // options carries NAME=value[,value...] parts after its values.
    struct Field {
        std::string key;
        std::vector<Token> values;
        // A vector of the struct's own type while that type is still incomplete, which std::vector
        // allows since C++17. Options go one level deep: ResourceFields creates each with an empty
        // options vector of its own.
        std::vector<Field> options;
    };

    // Records the error at m_line and returns normally, so the caller must leave by itself. Read
    // then goes on with the next line, and one run can report errors in many lines.
    void Error(const std::string& message) {
        m_errors.push_back(m_path + ":" + std::to_string(m_line) + ": error: " + message);
    }
    bool Tokenize(const std::string& line, std::vector<Token>& tokens, size_t& commentAt);
    void Line(const std::string& raw);
    void GeneralLine(const std::vector<Token>& t);
    void OptionsLine(const std::vector<Token>& t);
    void ConstantLine(const std::string& line, size_t commentAt, const std::vector<Token>& t);
    void CodeLine(const std::vector<Token>& t);
    void TextureLine(const std::vector<Token>& t);
    void PageLine(const std::vector<Token>& t);
    bool ResourceFields(const std::vector<Token>& t, const char* what, const std::set<std::string>& repeatable,
                        std::string& name, std::vector<Field>& fields, const std::set<std::string>& withOptions = {});
    bool Int(const Field& f, size_t count, std::vector<int32_t>& out);
    bool Real(const Token& token, float& out, const std::string& what);
    bool Reals(const Field& f, size_t count, std::vector<float>& out);
    bool Flag(const Field& f, bool& out);
    bool OneWord(const Field& f, std::string& out);
    void SpriteLine(const std::vector<Token>& t);
    void BackgroundLine(const std::vector<Token>& t);
    void ObjectLine(const std::vector<Token>& t);
    void ScriptLine(const std::vector<Token>& t);
    void TimeLineLine(const std::vector<Token>& t);
    void RoomLine(const std::vector<Token>& t);
    bool RoomInstanceField(const Field& f, GameData::RoomInstance& inst, const std::string& room);
    bool RoomTileField(const Field& f, GameData::RoomTile& tile);
    void PathLine(const std::vector<Token>& t);
    void SoundLine(const std::vector<Token>& t);
    void ExtensionLine(const std::vector<Token>& t);
    void ShaderLine(const std::vector<Token>& t);
    void CheckRooms();
    bool ReadMasks(const std::string& file, GameData::SpriteDef& sprite);
    void CheckReferences();
    void CheckEventCodeNames();
    template <class T>
    void Place(std::vector<T>& pending, const char* what, std::vector<int>& order);
    void PlaceResources();
    void PackArt();
    // Joins by plain concatenation, so m_assets must be empty or end in a slash, which main sees
    // to. Sprite images, vector files and sounds come through here. Code, texture, mask, skeleton
    // and shader files are looked up from m_directory instead, so --assets does not move them.
    std::string AssetPath(const std::string& file) const {
        return (!file.empty() && file[0] == '/') ? file : m_assets + file;
    }
    bool Number(const Token& token, int64_t min, uint64_t max, uint64_t& out, const std::string& what);
    bool KeyValue(const std::vector<Token>& t, size_t& i, std::string& key);
    bool NewKey(const std::string& key);

    std::string m_path;
    std::string m_directory;
    std::string m_assets;
    // Sprites, objects, scripts and sounds are numbered once the whole list is
    // read: those with index= take their slot, the others fill free slots in list order.
    struct Art {
        std::vector<uint8_t> rgba;  // the frames side by side, 4 bytes a pixel
        // Zero means that the sprite has no image of its own. SpriteLine and PackArt test this
        // count, not the size of rgba.
        int frames = 0;
    };
    struct PendingSprite {
        GameData::SpriteDef def;
        int line;
        // The index= value, or -1 when the line gave none and Place is to choose the slot.
        int fixed;
        Art art;
    };
    struct PendingObject {
        GameData::ObjectDef def;
        int line;
        int fixed;
        std::vector<std::pair<size_t, std::string>> collisions;  // event position, other object
    };
    struct PendingScript {
        GameData::ScriptDef def;
        int line;
        int fixed;
        // True when the line had no code= key. PlaceResources then adds the code name itself, and
        // treats it as an error if the [code] section lists that name as well.
        bool autoCode;
    };
    struct PendingSound {
        GameData::SoundDef def;
        int line;
        int fixed;
        // Moved into the builder when the sound gets its slot, so the bytes are not to be used
        // from here after PlaceResources.
        std::vector<uint8_t> bytes;
    };
    std::vector<PendingSprite> m_sprites;
    std::vector<PendingObject> m_objects;
    std::vector<PendingScript> m_scripts;
    std::vector<PendingSound> m_sounds;
    // ObjectLine enters the plain events; collision codes follow in PlaceResources, once the other
    // object's index gives them their final name. A code named by event= is not entered here,
    // because it has to be in the [code] section.
    std::map<std::string, int> m_autoCode;  // code names an events= key makes -> line
    std::map<std::string, int> m_codeLines;  // names of the [code] section -> line
    bool FixedIndex(const Field& f, int& out);
    // Every error is reported at this line. During reading it follows the text; the checks that
    // run afterwards set it to a remembered line just before they report, so a new check has to do
    // the same.
    int m_line = 0;
    Section m_section = Section::None;
    // Not cleared when a section header comes again, which is what keeps a key unique over the
    // whole list.
    std::set<std::string> m_keysSeen;  // keys of the current key = value section
    std::vector<std::string> m_errors;
    GameDataBuilder m_builder;
    // A texture page whose texture number is still open. The page is kept as the index that
    // AddTexturePage returned and not as a pointer, since pages added later may move the entries
    // in memory.
    struct PendingPage {
        int line;
        int page;
        std::string texture;
    };
    std::vector<PendingPage> m_pending;
    // Names a resource line refers to, checked once the whole list is read.
    struct Reference {
        // The kind decides both which names are searched and how the error is worded; from and key
        // serve the message alone.
        int line;
        std::string from;  // "object 'obj_a'"
        std::string key;
        std::string name;
        GameData::ResourceKind kind;
    };
    std::vector<Reference> m_references;
    std::map<std::string, int> m_objectLines;
    // Gets an entry only when the builder accepts a room, so that its positions stay in step with
    // the builder's rooms.
    std::vector<int> m_roomLines;  // by room index
    // A room name met in room_order. Its position is the place in the order that holds -1 until
    // CheckRooms can look the name up.
    struct OrderName {
        int line;
        size_t position;
        std::string name;
    };
    std::vector<OrderName> m_orderNames;  // room_order entries that name rooms
    std::set<std::string> m_constantNames;
    std::map<std::string, int> m_generalLines;  // general key -> its line
};

// The excluded characters are exactly those for which Tokenize has a branch of its own. The two
// must stay matched: a character excluded here without such a branch would give a word of length
// zero, and the loop in Tokenize would not move on.
bool IsWordChar(char c) {
    return !(c == ' ' || c == '\t' || c == '\r' || c == '"' || c == '=' || c == ',' || c == '#');
}

// Starts tokens afresh and sets commentAt to the position of the '#' or, without a comment, to the
// length of the line; ConstantLine needs it to cut an unquoted value out of the raw line. A '#'
// inside quotes is part of the text. On false the error has been reported and tokens may hold the
// first part of the line.
bool ListReader::Tokenize(const std::string& line, std::vector<Token>& tokens, size_t& commentAt) {
    tokens.clear();
    commentAt = line.size();
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            commentAt = i;
            break;
        } else if (c == '=') {
            tokens.push_back({TokenKind::Equals, "="});
            ++i;
        } else if (c == ',') {
            tokens.push_back({TokenKind::Comma, ","});
            ++i;
        } else if (c == '"') {
            // Collects the text with its escapes already resolved, so later code sees the real
            // characters: a\tb in the list becomes a, a tab and b. Commas, equals signs and '#'
            // lose their special meaning until the closing quote.
            std::string text;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    // A backslash at the very end has nothing to escape. Leaving the loop with
                    // closed still false lets the missing quote be reported below.
                    if (i >= line.size()) break;
                    const char e = line[i++];
                    switch (e) {
                        case 'n': d = '\n'; break;
                        case 't': d = '\t'; break;
                        case 'r': d = '\r'; break;
                        case '\\': d = '\\'; break;
                        case '"': d = '"'; break;
                        default:
                            Error(std::string("unknown escape '\\") + e + "' in text");
                            return false;
                    }
                }
                text += d;
            }
            if (!closed) {
                Error("text without its closing quote");
                return false;
            }
            tokens.push_back({TokenKind::Text, text});
        } else {
            // At least one character is taken, as the branches above have dealt with everything
            // IsWordChar refuses. Signs, dots and brackets are word characters, so -1.5 and
            // [rooms] arrive as one token each.
            size_t j = i;
            while (j < line.size() && IsWordChar(line[j])) ++j;
            tokens.push_back({TokenKind::Word, line.substr(i, j - i)});
            i = j;
        }
    }
    return true;
}

// Where a line ends in a backslash outside texts and comments (it then goes on
// in the next line); npos otherwise.
size_t ContinuationAt(const std::string& line) {
    // Holds the position of the latest non-blank character if that is a backslash, else npos.
    // Blanks after the backslash are therefore allowed, while any other character after it cancels
    // it. A line that ends inside a text gives npos, and Tokenize then reports the missing quote.
    size_t last = std::string::npos;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Skips the escaped character too, so that an escaped quote does not end the text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '#') break;
        if (c == '"') quoted = true;
        if (c != ' ' && c != '\t' && c != '\r') last = c == '\\' ? i : std::string::npos;
    }
    return quoted ? std::string::npos : last;
}

// Splits the content into lines, has each one handled and then does the work that needs all names.
// It goes on after a bad line and returns true only if no error was recorded at all. m_line, the
// pending vectors and the builder keep their state, so a reader serves for one list.
bool ListReader::Read(const std::string& content) {
    size_t pos = 0;
    // After a last line without a newline pos becomes size + 1, which ends the loop. A list that
    // ends in a newline gives one more, empty line, which Line ignores.
    while (pos <= content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        ++m_line;
        const int first = m_line;
        std::string line = content.substr(pos, end - pos);
        pos = end + 1;
        // A long resource line goes on after a trailing backslash; it counts as its first line.
        for (size_t at; (at = ContinuationAt(line)) != std::string::npos && pos <= content.size();) {
            end = content.find('\n', pos);
            if (end == std::string::npos) end = content.size();
            ++m_line;
            // The space in place of the backslash keeps the words at both sides of the break
            // apart. The joined line is then scanned again from its start, so a comment or an open
            // text in the added part stops further joining.
            line = line.substr(0, at) + " " + content.substr(pos, end - pos);
            pos = end + 1;
        }
        // The handlers report at m_line, so it goes back to the first of the joined lines while
        // they run and then moves on past the last. Without the second step, errors further down
        // would show line numbers that are too small.
        const int next = m_line;
        m_line = first;
        Line(line);
        m_line = next;
    }
    // Pages were added with their texture still unset. On an unknown name the loop goes on, so
    // that each such page is reported at its own line.
    for (const PendingPage& p : m_pending) {
        const int texture = m_builder.TextureIndex(p.texture);
        if (texture < 0) {
            m_line = p.line;
            Error("texture page names texture '" + p.texture + "', which the list does not declare");
            continue;
        }
        // A page may name a texture declared further down: numbers are set once all are known.
        m_builder.TexturePages()[static_cast<size_t>(p.page)].entry.texture = static_cast<int16_t>(texture);
    }
    // Resources are numbered even after an error, so that names are still found and
    // every error reported is a real one.
    const bool clean = m_errors.empty();
    PlaceResources();
    if (clean && m_errors.empty()) PackArt();
    // The checks look names up in the builder, so they have to follow PlaceResources.
    // CheckEventCodeNames also needs the collision codes under their final names, which are set
    // there.
    CheckReferences();
    CheckEventCodeNames();
    CheckRooms();
    return m_errors.empty();
}

void ListReader::Line(const std::string& raw) {
    std::vector<Token> t;
    size_t commentAt;
    if (!Tokenize(raw, t, commentAt)) return;
    if (t.empty()) return;
    // A header has to be a single bare token. [rooms] with a comment after it is one, while [
    // rooms ] with blanks inside makes three tokens and is handled as a line of the current
    // section.
    if (t.size() == 1 && t[0].kind == TokenKind::Word && t[0].text.front() == '[') {
        const std::string& w = t[0].text;
        static const std::map<std::string, Section> sections = {
            {"[general]", Section::General},   {"[options]", Section::Options},
            {"[constants]", Section::Constants}, {"[code]", Section::Code},
            {"[textures]", Section::Textures}, {"[texture_pages]", Section::TexturePages},
            {"[sprites]", Section::Sprites},   {"[backgrounds]", Section::Backgrounds},
            {"[objects]", Section::Objects},
            {"[scripts]", Section::Scripts},   {"[timelines]", Section::TimeLines},
            {"[rooms]", Section::Rooms},       {"[paths]", Section::Paths},
            {"[sounds]", Section::Sounds},     {"[extensions]", Section::Extensions},
            {"[shaders]", Section::Shaders}};
        auto it = sections.find(w);
        if (it == sections.end()) {
            Error("unknown section " + w +
                  " (sections: [general], [options], [constants], [code], [textures], [texture_pages], [sprites], "
                  "[backgrounds], [objects], [scripts], [timelines], [rooms], [paths], [sounds], [extensions], [shaders])");
            // Lines below an unknown header are then refused, instead of being read as part of the
            // section before it.
            m_section = Section::None;
            return;
        }
        m_section = it->second;  // a section may come back; its keys are still given once
        return;
    }
    switch (m_section) {
        case Section::None: Error("line outside any section"); break;
        case Section::General: GeneralLine(t); break;
        case Section::Options: OptionsLine(t); break;
        case Section::Constants: ConstantLine(raw, commentAt, t); break;
        case Section::Code: CodeLine(t); break;
        case Section::Textures: TextureLine(t); break;
        case Section::TexturePages: PageLine(t); break;
        case Section::Sprites: SpriteLine(t); break;
        case Section::Backgrounds: BackgroundLine(t); break;
        case Section::Objects: ObjectLine(t); break;
        case Section::Scripts: ScriptLine(t); break;
        case Section::TimeLines: TimeLineLine(t); break;
        case Section::Rooms: RoomLine(t); break;
        case Section::Paths: PathLine(t); break;
        case Section::Sounds: SoundLine(t); break;
        case Section::Extensions: ExtensionLine(t); break;
        case Section::Shaders: ShaderLine(t); break;
    }
}

// Reads a whole decimal or hexadecimal number and reports its own errors; what names the value in
// them. The result is a 64-bit pattern: for a range with negatives the caller casts out to int64_t
// first and then to the narrower type. A positive value is compared with max alone, so min has to
// be zero or less. On false, out is unchanged.
bool ListReader::Number(const Token& token, int64_t min, uint64_t max, uint64_t& out, const std::string& what) {
    if (token.kind != TokenKind::Word) {
        Error(what + " takes a number");
        return false;
    }
    const std::string& s = token.text;
    size_t i = 0;
    bool negative = false;
    // The sign may stand before either base, so -0x10 is -16.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int base = 10;
    // Needs at least one character after the 0x; a bare 0x stays decimal and fails at the x. A
    // leading zero by itself does not change the base, so 010 is ten.
    if (s.size() - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) {
        Error("'" + s + "' is not a number (" + what + ")");
        return false;
    }
    uint64_t value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else {
            Error("'" + s + "' is not a number (" + what + ")");
            return false;
        }
        // Tests before multiplying, because unsigned arithmetic would wrap without notice. For a
        // last digit 5 in base 10 the limit is 1844674407370955161, which gives exactly
        // 18446744073709551615, the largest value; one more is refused.
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
            Error("'" + s + "' is out of range for " + what);
            return false;
        }
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    if (negative) {
        // A negative zero passes even where min is 0. It also has to leave here, because value - 1
        // below would wrap.
        if (value == 0) {
            out = 0;
            return true;
        }
        // Compares magnitudes without negating min itself, which would overflow for the lowest
        // int64_t. With min -32768, -(min + 1) + 1 is 32768, so -32768 passes and -32769 is
        // refused.
        if (min >= 0 || value > static_cast<uint64_t>(-(min + 1)) + 1) {
            Error("'" + s + "' is out of range for " + what);
            return false;
        }
        // Goes through value - 1 so that a magnitude of 2^63 does not overflow on the way: for
        // 32768 this is -32767 - 1 = -32768, kept as its two's complement pattern.
        out = static_cast<uint64_t>(-static_cast<int64_t>(value - 1) - 1);
        return true;
    }
    if (value > max) {
        Error("'" + s + "' is out of range for " + what + " (at most " + std::to_string(max) + ")");
        return false;
    }
    out = value;
    return true;
}

// Reads "key =" and leaves i at the first value.
bool ListReader::KeyValue(const std::vector<Token>& t, size_t& i, std::string& key) {
    // On success i may equal t.size(), when nothing follows the '='. Callers that need a value
    // have to test for that before they read t[i].
    if (i >= t.size() || t[i].kind != TokenKind::Word) {
        Error("expected a key");
        return false;
    }
    key = t[i++].text;
    if (i >= t.size() || t[i].kind != TokenKind::Equals) {
        Error("expected '=' after '" + key + "'");
        return false;
    }
    ++i;
    return true;
}

bool ListReader::NewKey(const std::string& key) {
    // The section's number goes in front, so the same key may appear in two sections: bits under
    // [options] is kept as "2:bits" and cannot clash with a key of [general], which begins with
    // "1:". The name stays taken even if its value turns out to be wrong.
    const std::string scoped = std::to_string(static_cast<int>(m_section)) + ":" + key;
    if (!m_keysSeen.insert(scoped).second) {
        Error("'" + key + "' is given twice");
        return false;
    }
    return true;
}

// Three forms of value are handled: room_order with a list, id with one of three fixed words, and
// other keys with a single text or number. For the last group the builder decides whether the key
// exists and takes the value; its error text is reported at this line.
void ListReader::GeneralLine(const std::vector<Token>& t) {
    size_t i = 0;
    std::string key;
    if (!KeyValue(t, i, key)) return;
    if (!NewKey(key)) return;
    // Kept for Locate, which ties a message given later by Build to the line of the key it names.
    m_generalLines[key] = m_line;
    const size_t count = t.size() - i;
    if (key == "room_order") {
        // The entries are separated by blanks; a comma is not a number and is refused. Names and
        // indices may be mixed: room_order = rm_a 3 gives {-1, 3} and a note that place 0 waits
        // for rm_a. A leading letter or underscore marks a name, as no identifier starts with a
        // digit or a sign.
        std::vector<int32_t> order;
        for (; i < t.size(); ++i) {
            // A room's name, numbered once the rooms are known; else its index.
            const std::string& word = t[i].text;
            if (t[i].kind == TokenKind::Word && !word.empty() &&
                (std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_')) {
                // The size is taken before the push, so it is the place that the -1 below is about
                // to fill.
                m_orderNames.push_back({m_line, order.size(), word});
                order.push_back(-1);
                continue;
            }
            uint64_t v;
            if (!Number(t[i], INT32_MIN, INT32_MAX, v, "a room index")) return;
            order.push_back(static_cast<int32_t>(static_cast<int64_t>(v)));
        }
        m_builder.General().roomOrder = order;
        return;
    }
    if (key == "id") {
        if (count != 1 || t[i].kind != TokenKind::Word) {
            Error("'id' takes one of GEN8, GEN7, GENL");
            return;
        }
        if (t[i].text != "GEN8" && t[i].text != "GEN7" && t[i].text != "GENL") {
            Error("general chunk identifier '" + t[i].text + "' is not GEN8, GEN7 or GENL");
            return;
        }
        m_builder.General().id = t[i].text;
        return;
    }
    if (count != 1) {
        Error("'" + key + "' takes one value");
        return;
    }
    std::string error;
    // The builder tells which keys are texts, so a bare word for such a key is refused here before
    // the builder sees it.
    if (GameDataBuilder::IsGeneralTextField(key)) {
        if (t[i].kind != TokenKind::Text) {
            Error("'" + key + "' takes a quoted text");
            return;
        }
        if (!m_builder.SetGeneralText(key, t[i].text, &error)) Error(error);
        return;
    }
    uint64_t v;
    // A quoted value for a key that is not a text field is still offered to the builder, which
    // gets to explain the mismatch.
    if (t[i].kind == TokenKind::Text) {
        if (!m_builder.SetGeneralText(key, t[i].text, &error)) Error(error);
        return;
    }
    // Lets through the full unsigned 64-bit range, since the width of the field is not known here.
    // SetGeneralNumber gets the key with the value and can return an error for it.
    if (!Number(t[i], 0, UINT64_MAX, v, "'" + key + "'")) return;
    if (!m_builder.SetGeneralNumber(key, v, &error)) Error(error);
}

// Writes straight into the builder's options chunk; nothing is pending for this section. bits
// takes a list of names and numbers, the other keys exactly one unsigned 32-bit number.
void ListReader::OptionsLine(const std::vector<Token>& t) {
    size_t i = 0;
    std::string key;
    if (!KeyValue(t, i, key)) return;
    if (!NewKey(key)) return;
    GameData::OptionsChunk& o = m_builder.Options();
    if (key == "bits") {
        static const std::map<std::string, uint32_t> names = {
            {"fullscreen", GameData::OPTION_FULLSCREEN},
            {"new_audio", GameData::OPTION_NEW_AUDIO},
            {"show_cursor", GameData::OPTION_SHOW_CURSOR},
            {"set_resolution", GameData::OPTION_SET_RESOLUTION},
            {"switch_key", GameData::OPTION_SWITCH_KEY},
            {"freeze_inactive", GameData::OPTION_FREEZE_INACTIVE},
            {"errors_fatal", GameData::OPTION_ERRORS_FATAL},
            {"unset_variable_error", GameData::OPTION_UNSET_VARIABLE_ERROR}};
        // Names and numbers are combined with OR, so their order and repeats do not matter, and
        // bits without a name can be given as a number: bits = fullscreen 0x100.
        uint32_t bits = 0;
        for (; i < t.size(); ++i) {
            // A word that does not begin with a digit is looked up as a name, so a number with a
            // sign, such as +4, is reported as an unknown option.
            if (t[i].kind == TokenKind::Word && !t[i].text.empty() && !(t[i].text[0] >= '0' && t[i].text[0] <= '9')) {
                auto it = names.find(t[i].text);
                if (it == names.end()) {
                    Error("unknown option '" + t[i].text +
                          "' (options: fullscreen new_audio show_cursor set_resolution switch_key freeze_inactive "
                          "errors_fatal unset_variable_error, or a number)");
                    return;
                }
                bits |= it->second;
                continue;
            }
            uint64_t v;
            if (!Number(t[i], 0, 0xFFFFFFFFu, v, "option bits")) return;
            bits |= static_cast<uint32_t>(v);
        }
        // Replaces the chunk's earlier value instead of adding to it, so an option that is not
        // listed is off. An empty list after the '=' clears them all. A wrong entry has returned
        // above and leaves the chunk untouched.
        o.bits = bits;
        return;
    }
    struct Field {
        const char* name;
        uint32_t* target;
    };
    // Pairs each key with its 32-bit field in the chunk. A further numeric key needs a row here
    // and its name in the message at the end.
    const Field fields[] = {{"more_bits", &o.moreBits},     {"window_colour", &o.windowColour},
                            {"colour_depth", &o.colourDepth}, {"resolution", &o.resolution},
                            {"frequency", &o.frequency},     {"layout_version", &o.layoutVersion}};
    for (const Field& f : fields) {
        if (key != f.name) continue;
        if (t.size() - i != 1) {
            Error("'" + key + "' takes one number");
            return;
        }
        uint64_t v;
        if (Number(t[i], 0, 0xFFFFFFFFu, v, "'" + key + "'")) *f.target = static_cast<uint32_t>(v);
        return;
    }
    Error("unknown option key '" + key +
          "' (keys: bits, more_bits, window_colour, colour_depth, resolution, frequency, layout_version)");
}

// A value is either one quoted text, with its escapes resolved, or the raw rest of the line. The
// raw line is passed in beside the tokens because the tokens no longer tell how much blank space
// stood between them. An empty value is accepted.
void ListReader::ConstantLine(const std::string& line, size_t commentAt, const std::vector<Token>& t) {
    if (t.size() < 2 || t[0].kind != TokenKind::Word || t[1].kind != TokenKind::Equals) {
        Error("expected NAME = value");
        return;
    }
    const std::string& name = t[0].text;
    // Names are checked here and not by NewKey, as these are free names and not keys of a fixed
    // set. A repeated header does not reset them.
    if (!m_constantNames.insert(name).second) {
        Error("constant '" + name + "' is given twice");
        return;
    }
    std::string value;
    if (t.size() == 3 && t[2].kind == TokenKind::Text) {
        value = t[2].text;
    } else {
        // A text next to other tokens is refused, because the raw copy below would keep its quotes
        // and escapes as written.
        for (size_t k = 2; k < t.size(); ++k)
            if (t[k].kind == TokenKind::Text) {
                Error("a quoted value must be the whole value");
                return;
            }
        // An unquoted value is the rest of the line as written, up to a comment.
        const size_t eq = line.find('=');
        // The first '=' is the one after the name, since a bare name cannot contain one; later
        // ones belong to the value. NAME = a == b # note gives "a == b", with the blanks at both
        // ends removed below.
        value = line.substr(eq + 1, commentAt - eq - 1);
        const size_t first = value.find_first_not_of(" \t\r");
        const size_t last = value.find_last_not_of(" \t\r");
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    m_builder.AddConstant(name, value);
}

bool ReadWholeFile(const std::string& path, std::string& out);

// Registers one code name, alone or with one of two kinds of content: assembled bytecode, to which
// a source text may be attached, or a text. The prefix and identifier tests come first, so the
// messages after them can rely on a usable name. Codes go to the builder at once, which puts them
// ahead of those that PlaceResources adds.
void ListReader::CodeLine(const std::vector<Token>& t) {
    if (t.empty() || t[0].kind != TokenKind::Word) {
        Error("expected one code name per line");
        return;
    }
    const std::string& name = t[0].text;
    // rfind with start 0 can match only at the beginning, so this is a prefix test that does not
    // search the rest of the name.
    if (name.rfind("vns_Object_", 0) != 0 && name.rfind("vns_Script_", 0) != 0 && name.rfind("vns_Room_", 0) != 0) {
        Error("code name '" + name + "' does not begin with vns_Object_, vns_Script_ or vns_Room_");
        return;
    }
    if (!GameData::IsCppIdentifier(name)) {
        Error("code name '" + name + "' is not a C++ identifier");
        return;
    }
    // emplace keeps the first line when a name comes twice. CheckEventCodeNames later reports at
    // the line kept here.
    m_codeLines.emplace(name, m_line);
    // Optional asm="FILE" (assembled bytecode) and source="FILE" (its text, for the
    // side file), or text="FILE" (code the engine compiles at start-up).
    std::string asmFile, sourceFile, textFile;
    // The options come in groups of three tokens: key, '=' and quoted file. The test of i + 2
    // turns an incomplete last group into an error instead of a read past the end.
    for (size_t i = 1; i < t.size(); i += 3) {
        if (i + 2 >= t.size() || t[i].kind != TokenKind::Word || t[i + 1].kind != TokenKind::Equals ||
            t[i + 2].kind != TokenKind::Text || (t[i].text != "asm" && t[i].text != "source" && t[i].text != "text")) {
            Error("code '" + name + "': expected one code name per line, then asm=\"FILE\", source=\"FILE\" or text=\"FILE\"");
            return;
        }
        std::string& target = t[i].text == "asm" ? asmFile : t[i].text == "source" ? sourceFile : textFile;
        if (!target.empty()) {
            Error("code '" + name + "': " + t[i].text + " is given twice");
            return;
        }
        target = t[i + 2].text;
    }
    if (!sourceFile.empty() && asmFile.empty()) {
        Error("code '" + name + "': source needs asm");
        return;
    }
    if (!textFile.empty() && !asmFile.empty()) {
        Error("code '" + name + "': text and asm exclude each other");
        return;
    }
    // Relative files are looked up from the folder of the list. The lambda reports its own
    // failure, so the code below only has to stop.
    auto read = [&](const std::string& file, std::string& out) {
        const std::string path = (!file.empty() && file[0] == '/') ? file : m_directory + file;
        if (ReadWholeFile(path, out)) return true;
        Error("cannot read '" + path + "': " + std::strerror(errno));
        return false;
    };
    // Without asm the name is registered by itself, and a text is attached afterwards. This order
    // keeps the name known when the text file cannot be read, so other lines that refer to it do
    // not fail as well.
    if (asmFile.empty()) {
        if (m_builder.AddCode(name) < 0) {
            Error("code '" + name + "' is given twice");
            return;
        }
        std::string text;
        if (!textFile.empty() && read(textFile, text)) m_builder.SetCodeText(name, text);
        return;
    }
    std::string text, source, error;
    // The source file is opened only once the bytecode file has been read, so one line gives one
    // error when both are absent.
    if (!read(asmFile, text) || (!sourceFile.empty() && !read(sourceFile, source))) return;
    if (!m_builder.AddAssembledCode(name, text, &error)) {
        Error(error);
        return;
    }
    // The source is attached by name, so the code has to be accepted before it.
    if (!sourceFile.empty()) m_builder.SetCodeSource(name, source);
}

// Opens in binary mode, so line ends and zero bytes arrive unchanged. If the file cannot be
// opened, out is untouched and errno tells why. A read error also returns false, with out holding
// what was read up to then. An empty file is a success with an empty out.
bool ReadWholeFile(const std::string& path, std::string& out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    out.clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
    // fread stops in the same way at the end of the file and at an error, so the stream has to be
    // asked which it was, and before fclose makes it unusable.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// Reads its keys one by one without ResourceFields, since neither takes a list of values. Textures
// are added at once and so are numbered in list order; the pages that PackArt makes come after
// them.
void ListReader::TextureLine(const std::vector<Token>& t) {
    if (t.empty() || t[0].kind != TokenKind::Word) {
        Error("expected: NAME file=\"PATH\" [flags=N]");
        return;
    }
    const std::string& name = t[0].text;
    if (!GameData::IsCppIdentifier(name)) {
        Error("texture name '" + name + "' is not a C++ identifier");
        return;
    }
    std::string file;
    bool haveFile = false;
    uint32_t flags = 0;
    size_t i = 1;
    std::set<std::string> keys;
    while (i < t.size()) {
        std::string key;
        if (!KeyValue(t, i, key)) return;
        if (!keys.insert(key).second) {
            Error("'" + key + "' is given twice");
            return;
        }
        if (i >= t.size()) {
            Error("'" + key + "' has no value");
            return;
        }
        if (key == "file") {
            if (t[i].kind != TokenKind::Text) {
                Error("file takes a quoted path");
                return;
            }
            file = t[i++].text;
            haveFile = true;
        } else if (key == "flags") {
            uint64_t v;
            if (!Number(t[i++], 0, 0xFFFFFFFFu, v, "flags")) return;
            flags = static_cast<uint32_t>(v);
        } else {
            Error("unknown texture key '" + key + "' (keys: file, flags)");
            return;
        }
    }
    if (!haveFile) {
        Error("texture '" + name + "' has no file");
        return;
    }
    const std::string path = (!file.empty() && file[0] == '/') ? file : m_directory + file;
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
        Error("cannot read texture file '" + path + "': " + std::strerror(errno));
        return;
    }
    // The bytes go in as they were read; nothing here decodes the image. A negative result means
    // that the name is taken.
    if (m_builder.AddTexture(name, flags, std::vector<uint8_t>(bytes.begin(), bytes.end())) < 0)
        Error("texture '" + name + "' is given twice");
}

// Describes one rectangle of a texture. Only texture= and source= are required, and the other two
// are derived from source. The page gets its index here, but its texture number stays open until
// Read knows all textures.
void ListReader::PageLine(const std::vector<Token>& t) {
    if (t.empty() || t[0].kind != TokenKind::Word) {
        Error("expected: NAME texture=TEXTURE source=X,Y,W,H [target=X,Y,W,H] [bounding=W,H]");
        return;
    }
    const std::string& name = t[0].text;
    if (!GameData::IsCppIdentifier(name)) {
        Error("texture page name '" + name + "' is not a C++ identifier");
        return;
    }
    std::string texture;
    std::vector<int16_t> source, target, bounding;
    size_t i = 1;
    std::set<std::string> keys;
    // Reads exactly want numbers with commas between them, starting at i, and leaves i at the next
    // key. It shares i with the loop below, so after a success that loop simply goes on. On
    // failure out may be partly filled, but the whole line is then dropped.
    auto numbers = [&](size_t want, std::vector<int16_t>& out, const std::string& key) {
        for (size_t n = 0; n < want; ++n) {
            if (n > 0) {
                if (i >= t.size() || t[i].kind != TokenKind::Comma) {
                    Error("'" + key + "' takes " + std::to_string(want) + " numbers separated by commas");
                    return false;
                }
                ++i;
            }
            if (i >= t.size()) {
                Error("'" + key + "' takes " + std::to_string(want) + " numbers separated by commas");
                return false;
            }
            uint64_t v;
            if (!Number(t[i++], INT16_MIN, INT16_MAX, v, "'" + key + "'")) return false;
            // Number gives negatives as a 64-bit pattern. Going through int64_t brings the sign
            // back before the value is narrowed to the range already checked.
            out.push_back(static_cast<int16_t>(static_cast<int64_t>(v)));
        }
        return true;
    };
    while (i < t.size()) {
        std::string key;
        if (!KeyValue(t, i, key)) return;
        if (!keys.insert(key).second) {
            Error("'" + key + "' is given twice");
            return;
        }
        if (key == "texture") {
            if (i >= t.size() || t[i].kind != TokenKind::Word) {
                Error("texture takes a texture name");
                return;
            }
            texture = t[i++].text;
        } else if (key == "source") {
            if (!numbers(4, source, key)) return;
        } else if (key == "target") {
            if (!numbers(4, target, key)) return;
        } else if (key == "bounding") {
            if (!numbers(2, bounding, key)) return;
        } else {
            Error("unknown texture page key '" + key + "' (keys: texture, source, target, bounding)");
            return;
        }
    }
    // Empty stands for "not given", because numbers either fills its vector completely or ends the
    // line.
    if (texture.empty() || source.empty()) {
        Error("texture page '" + name + "' needs texture= and source=");
        return;
    }
    GameData::TexturePageEntry e;
    e.sourceX = source[0];
    e.sourceY = source[1];
    e.sourceWidth = source[2];
    e.sourceHeight = source[3];
    // By default the piece is drawn at its own size from the corner: source=10,20,30,40 gives
    // target 0,0,30,40.
    if (target.empty()) target = {0, 0, e.sourceWidth, e.sourceHeight};
    e.targetX = target[0];
    e.targetY = target[1];
    e.targetWidth = target[2];
    e.targetHeight = target[3];
    // The default full size reaches from 0 to the far edges of target, so target=5,6,30,40 gives
    // 35,46. target must have its final values by now.
    if (bounding.empty())
        bounding = {static_cast<int16_t>(e.targetX + e.targetWidth), static_cast<int16_t>(e.targetY + e.targetHeight)};
    e.boundingWidth = bounding[0];
    e.boundingHeight = bounding[1];
    const int page = m_builder.AddTexturePage(name, e);
    if (page < 0) {
        Error("texture page '" + name + "' is given twice");
        return;
    }
    // Handled after the last line, so the texture may be declared further down.
    m_pending.push_back({m_line, page, texture});
}

bool ListReader::ResourceFields(const std::vector<Token>& t, const char* what, const std::set<std::string>& repeatable,
                                std::string& name, std::vector<Field>& fields,
                                const std::set<std::string>& withOptions) {
    // Splits a resource line into its name and its fields without knowing what the keys mean; the
    // callers check keys, kinds and counts. Fields keep the order of the line, which matters for
    // repeatable ones such as points, moments and instances. A key outside repeatable may come
    // once, and withOptions names the keys whose values may be followed by NAME=value parts.
    if (t.empty() || t[0].kind != TokenKind::Word) {
        Error(std::string("expected a ") + what + " name first");
        return false;
    }
    name = t[0].text;
    if (!GameData::IsCppIdentifier(name)) {
        Error(std::string(what) + " name '" + name + "' is not a C++ identifier");
        return false;
    }
    std::set<std::string> seen;
    size_t i = 1;
    while (i < t.size()) {
        Field f;
        if (!KeyValue(t, i, f.key)) return false;
        if (!repeatable.count(f.key) && !seen.insert(f.key).second) {
            Error("'" + f.key + "' is given twice");
            return false;
        }
        // Values separated by commas, up to the next key; NAME= after a comma
        // starts an option of the field, whose values follow it.
        Field* into = &f;
        while (i < t.size()) {
            if (t[i].kind != TokenKind::Word && t[i].kind != TokenKind::Text) {
                Error("'" + into->key + "' has no value");
                return false;
            }
            // into is either the field or its latest option. For
            // instance=10,20,obj_a,id=5,scale=2,3 the first three values go to the field, 5 goes
            // to the option id, and 2 and 3 go to scale.
            into->values.push_back(t[i++]);
            if (i < t.size() && t[i].kind == TokenKind::Comma) {
                ++i;
                if (i + 1 < t.size() && t[i].kind == TokenKind::Word && t[i + 1].kind == TokenKind::Equals) {
                    if (!withOptions.count(f.key)) {
                        Error("'" + f.key + "' takes no NAME=value parts ('" + t[i].text + "=')");
                        return false;
                    }
                    for (const Field& o : f.options)
                        if (o.key == t[i].text) {
                            Error("'" + o.key + "' is given twice in one '" + f.key + "'");
                            return false;
                        }
                    // push_back may move the options to new memory, so into is taken again from
                    // back() and never kept across it.
                    f.options.push_back({t[i].text, {}, {}});
                    into = &f.options.back();
                    i += 2;
                }
                continue;
            }
            // No comma after the value means that this field is complete; the outer loop then
            // expects a key and '='.
            break;
        }
        // Catches a key or option with nothing after it at the end of the line. One that is
        // followed directly by a comma or another '=' has been caught in the loop.
        if (into->values.empty()) {
            Error("'" + into->key + "' has no value");
            return false;
        }
        fields.push_back(std::move(f));
    }
    return true;
}

bool ListReader::Int(const Field& f, size_t count, std::vector<int32_t>& out) {
    // Takes exactly count values, so the callers may index out up to count - 1 without a test. The
    // vector is cleared first, which lets SpriteLine and others use one vector for many fields.
    if (f.values.size() != count) {
        Error("'" + f.key + "' takes " + (count == 1 ? std::string("one number") : std::to_string(count) + " numbers separated by commas"));
        return false;
    }
    out.clear();
    for (const Token& token : f.values) {
        uint64_t v;
        if (!Number(token, INT32_MIN, INT32_MAX, v, "'" + f.key + "'")) return false;
        out.push_back(static_cast<int32_t>(static_cast<int64_t>(v)));
    }
    return true;
}

bool ListReader::Real(const Token& token, float& out, const std::string& what) {
    // Takes a bare word that strtof consumes to its last character, so 1.5x is refused. The
    // program does not call setlocale, and in the starting C locale the decimal sign is a point.
    // On false, out keeps its old value, such as the default of the field.
    if (token.kind != TokenKind::Word || token.text.empty()) {
        Error(what + " takes a number");
        return false;
    }
    const char* text = token.text.c_str();
    char* end;
    errno = 0;
    // strtof rounds the decimal text straight to the nearest float.
    const float value = std::strtof(text, &end);
    if (end == text || *end != '\0' || std::isnan(value)) {
        Error("'" + token.text + "' is not a number (" + what + ")");
        return false;
    }
    // Both the word inf and a number too large for a float, such as 1e39, come back as infinity.
    // Values too small for a float turn into zero or a tiny number and are accepted, as errno is
    // not looked at.
    if (std::isinf(value)) {
        Error("'" + token.text + "' is out of range for " + what);
        return false;
    }
    out = value;
    return true;
}

bool ListReader::Reals(const Field& f, size_t count, std::vector<float>& out) {
    // The counterpart of Int for floats, with the same promise: on true, out holds exactly count
    // values.
    if (f.values.size() != count) {
        Error("'" + f.key + "' takes " +
              (count == 1 ? std::string("one number") : std::to_string(count) + " numbers separated by commas"));
        return false;
    }
    out.clear();
    for (const Token& token : f.values) {
        float v;
        if (!Real(token, v, "'" + f.key + "'")) return false;
        out.push_back(v);
    }
    return true;
}

bool ListReader::Flag(const Field& f, bool& out) {
    // Anything but 0 or 1 is refused by the range given to Number, and out is set only on success,
    // so a field's default survives a bad line.
    uint64_t v;
    if (f.values.size() != 1) {
        Error("'" + f.key + "' takes 0 or 1");
        return false;
    }
    if (!Number(f.values[0], 0, 1, v, "'" + f.key + "'")) return false;
    out = v != 0;
    return true;
}

bool ListReader::OneWord(const Field& f, std::string& out) {
    // Checks the form only. Whether the name exists is left to the references that the callers
    // record.
    if (f.values.size() != 1 || f.values[0].kind != TokenKind::Word) {
        Error("'" + f.key + "' takes one name");
        return false;
    }
    out = f.values[0].text;
    return true;
}

// A mask file: one line per pixel row, '#' or 'X' solid and '.' free; masks
// are separated by blank lines.
bool ListReader::ReadMasks(const std::string& file, GameData::SpriteDef& sprite) {
    // Compares the file with the sprite's width, height and frames, so SpriteLine calls it after
    // all keys of the line have been read; size= may thus stand after masks=. Masks are appended
    // to sprite one by one, and on false the caller drops the sprite with whatever was added.
    const std::string path = (!file.empty() && file[0] == '/') ? file : m_directory + file;
    std::string content;
    if (!ReadWholeFile(path, content)) {
        Error("cannot read mask file '" + path + "': " + std::strerror(errno));
        return false;
    }
    // Starts with one empty mask, so that back() is always there to take a row.
    std::vector<std::vector<std::string>> masks(1);
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string row = content.substr(pos, end - pos);
        // Removes the carriage return of CRLF files. Otherwise each row would be one pixel too
        // wide, and a blank line would not be seen as empty.
        if (!row.empty() && row.back() == '\r') row.pop_back();
        pos = end + 1;
        if (row.empty()) {
            // A mask that is still empty is used again, so several blank lines in a row, or some
            // at the top of the file, do not create masks without rows.
            if (!masks.back().empty()) masks.emplace_back();
            continue;
        }
        masks.back().push_back(row);
    }
    // Blank lines at the end leave an empty mask behind, and an empty file leaves the first one;
    // it must go, or its row count would be reported as wrong.
    if (masks.back().empty()) masks.pop_back();
    // A negative size counts as 0 here, as the cast alone would turn it into a huge number.
    const size_t width = static_cast<size_t>(std::max(sprite.width, 0));
    const size_t height = static_cast<size_t>(std::max(sprite.height, 0));
    for (size_t m = 0; m < masks.size(); ++m) {
        const auto& rows = masks[m];
        if (rows.size() != height) {
            Error("mask " + std::to_string(m) + " of '" + path + "' has " + std::to_string(rows.size()) +
                  " rows, the sprite is " + std::to_string(height) + " high");
            return false;
        }
        std::vector<uint8_t> pixels;
        pixels.reserve(width * height);
        for (const std::string& row : rows) {
            if (row.size() != width) {
                Error("mask " + std::to_string(m) + " of '" + path + "' has a row of " + std::to_string(row.size()) +
                      " pixels, the sprite is " + std::to_string(width) + " wide");
                return false;
            }
            for (char c : row) {
                if (c != '#' && c != 'X' && c != '.') {
                    Error("mask " + std::to_string(m) + " of '" + path + "': '" + std::string(1, c) +
                          "' is not '#', 'X' or '.'");
                    return false;
                }
                pixels.push_back(c == '.' ? 0 : 1);
            }
        }
        sprite.masks.push_back(std::move(pixels));
    }
    if (sprite.masks.size() != 1 && sprite.masks.size() != sprite.frames.size()) {
        Error("'" + path + "' holds " + std::to_string(sprite.masks.size()) + " masks for " +
              std::to_string(sprite.frames.size()) + " frames (one shared mask or one per frame)");
        return false;
    }
    return true;
}

// Gathers all keys first and judges them afterwards, because which keys may stand together does
// not depend on their order. The result is one of several forms: frames that name texture pages,
// an image strip cut into frames, a skeleton made of three files, or a vector body. The finished
// sprite goes into m_sprites and not to the builder, since its index is settled later.
void ListReader::SpriteLine(const std::vector<Token>& t) {
    std::string name;
    std::vector<Field> fields;
    if (!ResourceFields(t, "sprite", {}, name, fields)) return;
    GameData::SpriteDef s;
    s.name = name;
    std::string maskFile, imageFile;
    // A skeleton sprite: its JSON, its atlas and the atlas's one page image.
    std::string skeletonFile, atlasFile, pageFile;
    // In these numbers -1 stands for "not given"; 0 would not do, as it is a valid index.
    int32_t pageWidth = -1, pageHeight = -1;
    int fixed = -1;
    int frameCount = -1;
    bool boxGiven = false;
    std::vector<int32_t> v;
    for (const Field& f : fields) {
        if (f.key == "index") {
            if (!FixedIndex(f, fixed)) return;
        } else if (f.key == "image") {
            if (f.values.size() != 1 || f.values[0].kind != TokenKind::Text) {
                Error("'image' takes a quoted path");
                return;
            }
            imageFile = f.values[0].text;
        } else if (f.key == "frame_count") {
            if (!Int(f, 1, v)) return;
            if (v[0] < 1) {
                Error("'frame_count' must be 1 or more");
                return;
            }
            frameCount = v[0];
        } else if (f.key == "size") {
            if (!Int(f, 2, v)) return;
            s.width = v[0];
            s.height = v[1];
        } else if (f.key == "origin") {
            if (!Int(f, 2, v)) return;
            s.originX = v[0];
            s.originY = v[1];
        } else if (f.key == "bbox") {
            if (!Int(f, 4, v)) return;
            s.bboxLeft = v[0];
            s.bboxTop = v[1];
            s.bboxRight = v[2];
            s.bboxBottom = v[3];
            boxGiven = true;
        } else if (f.key == "bbox_mode") {
            if (!Int(f, 1, v)) return;
            s.bboxMode = v[0];
        } else if (f.key == "transparent") {
            if (!Flag(f, s.transparent)) return;
        } else if (f.key == "smooth") {
            if (!Flag(f, s.smooth)) return;
        } else if (f.key == "preload") {
            if (!Flag(f, s.preload)) return;
        } else if (f.key == "precise") {
            if (!Flag(f, s.precise)) return;
        } else if (f.key == "frames") {
            for (const Token& token : f.values) {
                if (token.kind != TokenKind::Word) {
                    Error("'frames' takes texture page names");
                    return;
                }
                s.frames.push_back(token.text);
            }
        } else if (f.key == "masks") {
            if (f.values.size() != 1 || f.values[0].kind != TokenKind::Text) {
                Error("'masks' takes a quoted path");
                return;
            }
            maskFile = f.values[0].text;
        } else if (f.key == "skeleton" || f.key == "atlas" || f.key == "page") {
            if (f.values.size() != 1 || f.values[0].kind != TokenKind::Text) {
                Error("'" + f.key + "' takes a quoted path");
                return;
            }
            (f.key == "skeleton" ? skeletonFile : f.key == "atlas" ? atlasFile : pageFile) = f.values[0].text;
        } else if (f.key == "page_size") {
            if (!Int(f, 2, v)) return;
            if (v[0] < 1 || v[1] < 1) {
                Error("'page_size' must be 1 or more each way");
                return;
            }
            pageWidth = v[0];
            pageHeight = v[1];
        } else if (f.key == "vector") {
            // A vector sprite: the file's bytes are the record's body as they are.
            if (f.values.size() != 1 || f.values[0].kind != TokenKind::Text) {
                Error("'vector' takes a quoted path");
                return;
            }
            const std::string path = AssetPath(f.values[0].text);
            std::string bytes;
            if (!ReadWholeFile(path, bytes)) {
                Error("cannot read vector file '" + path + "': " + std::strerror(errno));
                return;
            }
            s.versionedKind = 1;
            s.versionedBody.assign(bytes.begin(), bytes.end());
        } else {
            Error("unknown sprite key '" + f.key +
                  "' (keys: index, size, origin, bbox, bbox_mode, transparent, smooth, preload, precise, frames, "
                  "masks, image, frame_count, skeleton, atlas, page, page_size, vector)");
            return;
        }
    }
    // The pending sprites have to be searched here, since the builder does not get them until
    // PlaceResources runs.
    for (const PendingSprite& p : m_sprites)
        if (p.def.name == name) {
            Error("sprite '" + name + "' is given twice (first at line " + std::to_string(p.line) + ")");
            return;
        }
    Art art;
    // Any one of the skeleton keys, even page_size alone, makes this a skeleton sprite, and then
    // all three files are required.
    if (!skeletonFile.empty() || !atlasFile.empty() || !pageFile.empty() || pageWidth >= 0) {
        if (skeletonFile.empty() || atlasFile.empty() || pageFile.empty()) {
            Error("sprite '" + name + "': a skeleton sprite needs 'skeleton', 'atlas' and 'page'");
            return;
        }
        if (!imageFile.empty() || !s.frames.empty() || !maskFile.empty() || frameCount >= 0) {
            Error("sprite '" + name + "': a skeleton sprite has no 'image', 'frames', 'frame_count' or 'masks'");
            return;
        }
        std::string texts[3];
        const std::string* files[3] = {&skeletonFile, &atlasFile, &pageFile};
        for (int k = 0; k < 3; ++k) {
            const std::string& file = *files[k];
            const std::string path = (!file.empty() && file[0] == '/') ? file : m_directory + file;
            if (!ReadWholeFile(path, texts[k])) {
                Error("cannot read skeleton file '" + path + "': " + std::strerror(errno));
                return;
            }
        }
        // Without page_size the atlas is cut against the image's own size.
        if (pageWidth < 0) {
            // Reads the PNG header only, for the width and height. png_image_free has to release
            // the reader afterwards, as no png_image_finish_read follows that would do it.
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_memory(&image, texts[2].data(), texts[2].size())) {
                Error("page '" + pageFile + "' is not a PNG image: " + image.message);
                return;
            }
            pageWidth = static_cast<int32_t>(image.width);
            pageHeight = static_cast<int32_t>(image.height);
            png_image_free(&image);
        }
        // The three files become one body. The sprite leaves here without frames, so no texture
        // page is looked up for it, and art.frames stays 0, so PackArt passes it over.
        s.versionedKind = 2;
        s.versionedBody = GameData::SkeletonSpriteBody(
            texts[0], texts[1], std::vector<uint8_t>(texts[2].begin(), texts[2].end()), pageWidth, pageHeight);
        m_sprites.push_back({std::move(s), m_line, fixed, std::move(art)});
        return;
    }
    if (!imageFile.empty()) {
        if (!s.frames.empty()) {
            Error("sprite '" + name + "': 'image' and 'frames' exclude each other");
            return;
        }
        if (frameCount < 0) {
            Error("sprite '" + name + "': 'image' needs 'frame_count'");
            return;
        }
        const std::string path = AssetPath(imageFile);
        std::string bytes;
        if (!ReadWholeFile(path, bytes)) {
            Error("cannot read art file '" + path + "': " + std::strerror(errno));
            return;
        }
        // libpng's simplified reader wants the structure zeroed and its version set before the
        // first call. If the call fails, image.message holds the reason.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
            Error("art file '" + path + "' is not a PNG image: " + image.message);
            return;
        }
        // Multiplied in 64 bits so that a large frame count cannot wrap round and match by chance.
        // Four frames of 16 x 24 need an image of exactly 64 x 24. The test comes before the pixel
        // buffer is allocated.
        const uint64_t wantWidth = static_cast<uint64_t>(s.width) * static_cast<uint64_t>(frameCount);
        if (image.width != wantWidth || image.height != static_cast<uint32_t>(s.height)) {
            Error("sprite '" + name + "': art '" + path + "' is " + std::to_string(image.width) + " x " +
                  std::to_string(image.height) + ", expected " + std::to_string(frameCount) + " frames of " +
                  std::to_string(s.width) + " x " + std::to_string(s.height) + " side by side");
            png_image_free(&image);
            return;
        }
        // Asks for 8-bit RGBA whatever the file holds, so that four bytes a pixel with alpha last
        // can be relied on below. A row stride of 0 means rows without gaps. png_image_finish_read
        // also releases the reader, so no png_image_free is needed after it.
        image.format = PNG_FORMAT_RGBA;
        art.rgba.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, art.rgba.data(), 0, nullptr)) {
            Error("art file '" + path + "' cannot be decoded: " + image.message);
            return;
        }
        art.frames = frameCount;
        // These pages do not exist yet. PackArt creates them under the same names, so a sprite
        // spr_a with two frames gets spr_a_0 and spr_a_1; the naming in both places has to agree.
        for (int k = 0; k < frameCount; ++k) s.frames.push_back(name + "_" + std::to_string(k));
        const size_t w = static_cast<size_t>(s.width), h = static_cast<size_t>(s.height);
        const size_t stride = w * static_cast<size_t>(frameCount);
        // Looks at the alpha byte of one pixel of frame k within the strip; any alpha above 0
        // counts as solid. With w 16 and 4 frames the stride is 64, so frame 2, x 3, y 1 is pixel
        // 64 + 32 + 3 = 99, and its alpha is byte 399.
        auto solid = [&](int k, size_t x, size_t y) { return art.rgba[(y * stride + k * w + x) * 4 + 3] != 0; };
        // The automatic box: every pixel any frame shows.
        if (!boxGiven && s.bboxMode == 0) {
            // The start values lie outside the frame, so the first solid pixel sets all four
            // sides. Right and bottom are the last solid pixel and not one past it: pixels from 3
            // to 7 give left 3 and right 7.
            int left = s.width, top = s.height, right = -1, bottom = -1;
            for (int k = 0; k < frameCount; ++k)
                for (size_t y = 0; y < h; ++y)
                    for (size_t x = 0; x < w; ++x)
                        if (solid(k, x, y)) {
                            left = std::min(left, static_cast<int>(x));
                            right = std::max(right, static_cast<int>(x));
                            top = std::min(top, static_cast<int>(y));
                            bottom = std::max(bottom, static_cast<int>(y));
                        }
            // No solid pixel in any frame: the start values would make an inverted box, so it
            // becomes a single point at 0,0.
            if (right < 0) left = top = right = bottom = 0;
            s.bboxLeft = left;
            s.bboxTop = top;
            s.bboxRight = right;
            s.bboxBottom = bottom;
        }
        // Precise collision without a mask file: one mask per frame, from its pixels.
        if (s.precise && maskFile.empty())
            for (int k = 0; k < frameCount; ++k) {
                // The mask covers one frame, so its rows are w long, while solid does the stepping
                // through the wider strip.
                std::vector<uint8_t> mask(w * h);
                for (size_t y = 0; y < h; ++y)
                    for (size_t x = 0; x < w; ++x) mask[y * w + x] = solid(k, x, y) ? 1 : 0;
                s.masks.push_back(std::move(mask));
            }
    } else if (frameCount >= 0) {
        Error("sprite '" + name + "': 'frame_count' needs 'image'");
        return;
    }
    // Has to come after the image branch, because ReadMasks compares the number of masks with the
    // number of frames.
    if (!maskFile.empty() && !ReadMasks(maskFile, s)) return;
    if (art.frames == 0)
        for (const std::string& frame : s.frames)
            m_references.push_back(
                {m_line, "sprite '" + name + "'", "frames", frame, GameData::ResourceKind::TexturePage});
    // Taken by move, as def and art may hold a lot of data; s and art are not used after this.
    // PackArt later points into m_sprites, which works because no sprite is added once the lines
    // have been read.
    m_sprites.push_back({std::move(s), m_line, fixed, std::move(art)});
}

bool ListReader::FixedIndex(const Field& f, int& out) {
    // The limit also bounds the work in Place, which makes its order as long as the highest index
    // asks for. Two resources with the same index are found there, not here.
    uint64_t n;
    if (f.values.size() != 1 || !Number(f.values[0], 0, 65535, n, "'index'")) return false;
    out = static_cast<int>(n);
    return true;
}

// Backgrounds have no index= and go to the builder at once, so their index is their place in the
// list. A background without page= is accepted and records no reference.
void ListReader::BackgroundLine(const std::vector<Token>& t) {
    std::string name;
    std::vector<Field> fields;
    if (!ResourceFields(t, "background", {}, name, fields)) return;
    GameData::BackgroundDef b;
    b.name = name;
    for (const Field& f : fields) {
        if (f.key == "page") {
            if (f.values.size() != 1 || f.values[0].kind != TokenKind::Word) {
                Error("'page' takes a texture page name");
                return;
            }
            b.page = f.values[0].text;
        } else if (f.key == "transparent") {
            if (!Flag(f, b.transparent)) return;
        } else if (f.key == "smooth") {
            if (!Flag(f, b.smooth)) return;
        } else if (f.key == "preload") {
            if (!Flag(f, b.preload)) return;
        } else {
            Error("unknown background key '" + f.key + "' (keys: page, transparent, smooth, preload)");
            return;
        }
    }
    if (!b.page.empty())
        m_references.push_back(
            {m_line, "background '" + name + "'", "page", b.page, GameData::ResourceKind::TexturePage});
    if (m_builder.AddBackground(b) < 0) Error("background '" + name + "' is given twice");
}

// Builds an object with events from two sources: events= makes the code names from the object and
// event names, while event= names a listed code directly. Sprites, masks, parents, collision
// partners and listed codes are recorded as references, so all of them may be declared further
// down. The object then waits in m_objects for its index.
void ListReader::ObjectLine(const std::vector<Token>& t) {
    std::string name;
    std::vector<Field> fields;
    if (!ResourceFields(t, "object", {"event"}, name, fields)) return;
    GameData::ObjectDef o;
    o.name = name;
    std::vector<int32_t> v;
    int fixed = -1;
    std::vector<std::pair<size_t, std::string>> collisions;
    for (const Field& f : fields) {
        if (f.key == "index") {
            if (!FixedIndex(f, fixed)) return;
        } else if (f.key == "events") {
            // Create, Step_1, Alarm_0, Other_3, Collision_obj_rock_base...: the code of
            // each is vns_Object_<object>_<Type>_<number or other object>.
            static const char* const kTypes[] = {"Create", "Destroy", "Alarm", "Step", "Collision", "Keyboard",
                                                 "Mouse", "Other", "Draw", "KeyPress", "KeyRelease", "Trigger"};
            for (const Token& token : f.values) {
                const std::string& e = token.text;
                // Splits at the first underscore only, since the name of a collision partner may
                // contain more: Collision_obj_rock gives Collision and obj_rock. An event without
                // an underscore gets number 0, so Create stands for Create_0, while Step_ with
                // nothing after it is refused.
                const size_t cut = e.find('_');
                const std::string type = e.substr(0, cut);
                const std::string rest = cut == std::string::npos ? "0" : e.substr(cut + 1);
                int typeIndex = -1;
                for (int k = 0; k < 12; ++k)
                    if (type == kTypes[k]) typeIndex = k;
                if (token.kind != TokenKind::Word || typeIndex < 0 || rest.empty()) {
                    Error("'events' takes event names such as Create, Step_1, Alarm_0, Collision_obj_a ('" + e +
                          "')");
                    return;
                }
                uint64_t number = 0;
                if (typeIndex == 4) {
                    // Index 4 in kTypes is Collision, whose number is the other object's index and
                    // is not known yet. The size is taken before the event is pushed below, so it
                    // is the position of that event, and PlaceResources can find it again.
                    collisions.push_back({o.events.size(), rest});
                    m_references.push_back(
                        {m_line, "object '" + name + "'", "collision", rest, GameData::ResourceKind::Object});
                } else if (!Number({TokenKind::Word, rest}, 0, INT32_MAX, number, "an event number")) {
                    return;
                }
                // For a collision this name is provisional and ends in the other object's name;
                // obj_a with Collision_obj_rock gets vns_Object_obj_a_Collision_obj_rock. It is
                // already good enough to find an event that is given twice.
                const std::string code = "vns_Object_" + name + "_" + type + "_" + rest;
                for (const GameData::ObjectEvent& had : o.events)
                    if (had.code == code) {
                        Error("object '" + name + "': event " + e + " is given twice");
                        return;
                    }
                o.events.push_back({typeIndex, static_cast<int>(number), code});
                // Collisions stay out until their final name is known, or the provisional one
                // would be kept as code to make.
                if (typeIndex != 4) m_autoCode.emplace(code, m_line);
            }
        } else if (f.key == "sprite" || f.key == "mask" || f.key == "parent") {
            std::string target;
            if (!OneWord(f, target)) return;
            (f.key == "sprite" ? o.sprite : f.key == "mask" ? o.mask : o.parent) = target;
            m_references.push_back({m_line, "object '" + name + "'", f.key, target,
                                    f.key == "parent" ? GameData::ResourceKind::Object : GameData::ResourceKind::Sprite});
        } else if (f.key == "depth") {
            if (!Int(f, 1, v)) return;
            o.depth = v[0];
        } else if (f.key == "visible") {
            if (!Flag(f, o.visible)) return;
        } else if (f.key == "solid") {
            if (!Flag(f, o.solid)) return;
        } else if (f.key == "persistent") {
            if (!Flag(f, o.persistent)) return;
        } else if (f.key == "event") {
            // The three values are the raw event type, its number and the code. The type uses the
            // same numbering as kTypes above, so 4 would be a collision, whose number has to be
            // given as an index here.
            uint64_t type, number;
            if (f.values.size() != 3 || f.values[2].kind != TokenKind::Word) {
                Error("'event' takes TYPE,NUMBER,CODE");
                return;
            }
            if (!Number(f.values[0], 0, 11, type, "an event type")) return;
            if (!Number(f.values[1], 0, INT32_MAX, number, "an event number")) return;
            o.events.push_back({static_cast<int>(type), static_cast<int>(number), f.values[2].text});
            m_references.push_back({m_line, "object '" + name + "'", "event", f.values[2].text,
                                    GameData::ResourceKind::Code});
        } else {
            Error("unknown object key '" + f.key +
                  "' (keys: index, sprite, mask, parent, depth, visible, solid, persistent, event, events)");
            return;
        }
    }
    // Serves two ends: it finds an object that is given twice, and it keeps the line at which
    // CheckReferences reports a parent loop.
    if (!m_objectLines.emplace(name, m_line).second) {
        Error("object '" + name + "' is given twice (first at line " + std::to_string(m_objectLines[name]) + ")");
        return;
    }
    m_objects.push_back({std::move(o), m_line, fixed, std::move(collisions)});
}

// A script needs nothing but its name. With code= it runs a code from the [code] section, which is
// checked as a reference; without it, the code is named after the script, so scr_a gets
// vns_Script_scr_a, and PlaceResources adds that name.
void ListReader::ScriptLine(const std::vector<Token>& t) {
    std::string name;
    std::vector<Field> fields;
    if (!ResourceFields(t, "script", {}, name, fields)) return;
    GameData::ScriptDef s;
    s.name = name;
    int fixed = -1;
    for (const Field& f : fields) {
        if (f.key == "index") {
            if (!FixedIndex(f, fixed)) return;
            continue;
        }
        if (f.key != "code") {
            Error("unknown script key '" + f.key + "' (keys: index, code)");
            return;
        }
        if (!OneWord(f, s.code)) return;
    }
    for (const PendingScript& p : m_scripts)
        if (p.def.name == name) {
            Error("script '" + name + "' is given twice (first at line " + std::to_string(p.line) + ")");
            return;
        }
    // Without code= the script's code is its own compiled function, listed after the explicit code.
    const bool autoCode = s.code.empty();
    if (autoCode)
        s.code = "vns_Script_" + name;
    else
        m_references.push_back({m_line, "script '" + name + "'", "code", s.code, GameData::ResourceKind::Code});
    m_scripts.push_back({std::move(s), m_line, fixed, autoCode});
}

// Each moment= gives a time and a code. Times have to rise strictly from one to the next, so an
// equal time is refused as well as a lower one, and the line's own order is the final order. Time
// lines go to the builder at once and are numbered in list order.
void ListReader::TimeLineLine(const std::vector<Token>& t) {
    std::string name;
    std::vector<Field> fields;
    if (!ResourceFields(t, "time line", {"moment"}, name, fields)) return;
    GameData::TimeLineDef tl;
    tl.name = name;
    for (const Field& f : fields) {
        if (f.key != "moment") {
            Error("unknown time line key '" + f.key + "' (keys: moment)");
            return;
        }
        uint64_t time;
        if (f.values.size() != 2 || f.values[1].kind != TokenKind::Word) {
            Error("'moment' takes TIME,CODE");
            return;
        }
        if (!Number(f.values[0], INT32_MIN, INT32_MAX, time, "a moment time")) return;
        const int32_t step = static_cast<int32_t>(static_cast<int64_t>(time));
        // The engine keeps moments in ascending order and finds the first of a time.
        if (!tl.moments.empty() && step <= tl.moments.back().time) {
            Error("moment " + std::to_string(step) + " does not come after moment " +
                  std::to_string(tl.moments.back().time));
            return;
        }
        tl.moments.push_back({step, f.values[1].text});
        m_references.push_back({m_line, "time line '" + name + "'", "moment", f.values[1].text,
                                GameData::ResourceKind::Code});
    }
    if (m_builder.AddTimeLine(tl) < 0) Error("time line '" + name + "' is given twice");
}

// A room line: fields of the room entry, and repeatable background=, view=,
// instance= and tile= (instances and tiles take NAME=value options).
void ListReader::RoomLine(const std::vector<Token>& t) {
    std::string name;
    std::vector<Field> fields;
    if (!ResourceFields(t, "room", {"background", "view", "instance", "tile"}, name, fields, {"instance", "tile"}))
        return;
    // Starts from the defaults of RoomDef, so a key that is left out keeps its default. The
    // builder gets the room only after the whole line has been read without an error.
    GameData::RoomDef r;
    r.name = name;
    const std::string what = "room '" + name + "'";
    std::vector<int32_t> v;
    std::vector<float> f2;
    // One positional value of a list field.
    auto integer = [&](const Field& f, size_t k, int64_t min, int64_t max, int32_t& out) {
        // Checks one value by its position and counts from 1 in the message. The caller has to
        // test the number of values first, as k is used without a check.
        uint64_t n;
        if (!Number(f.values[k], min, static_cast<uint64_t>(max), n, "'" + f.key + "' value " + std::to_string(k + 1)))
            return false;
        out = static_cast<int32_t>(static_cast<int64_t>(n));
        return true;
    };
    auto flag = [&](const Field& f, size_t k, bool& out) {
        int32_t n;
        if (!integer(f, k, 0, 1, n)) return false;
        out = n != 0;
        return true;
    };
    // A name of a kind, or -1 for none (empty).
    auto nameOrNone = [&](const Field& f, size_t k, std::string& out) {
        const Token& token = f.values[k];
        // The tokenizer makes one word of -1, so it can be compared whole. A name comes back as it
        // is and without a lookup; the caller records the reference, and only when out is not
        // empty.
        if (token.kind != TokenKind::Word) {
            Error("'" + f.key + "' value " + std::to_string(k + 1) + " takes a name or -1");
            return false;
        }
        out = token.text == "-1" ? std::string() : token.text;
        return true;
    };
    for (const Field& f : fields) {
        if (f.key == "caption") {
            if (f.values.size() != 1 || f.values[0].kind != TokenKind::Text) {
                Error("'caption' takes a quoted text");
                return;
            }
            r.caption = f.values[0].text;
        } else if (f.key == "size") {
            if (!Int(f, 2, v)) return;
            r.width = v[0];
            r.height = v[1];
        } else if (f.key == "speed") {
            if (!Int(f, 1, v)) return;
            r.speed = v[0];
        } else if (f.key == "persistent") {
            if (!Flag(f, r.persistent)) return;
        } else if (f.key == "colour") {
            uint64_t c;
            if (f.values.size() != 1) {
                Error("'colour' takes one number");
                return;
            }
            if (!Number(f.values[0], 0, 0xFFFFFFFFu, c, "'colour'")) return;
            r.colour = static_cast<uint32_t>(c);
        } else if (f.key == "show_colour") {
            if (!Flag(f, r.showColour)) return;
        } else if (f.key == "creation") {
            if (!OneWord(f, r.creationCode)) return;
            m_references.push_back({m_line, what, "creation", r.creationCode, GameData::ResourceKind::Code});
        } else if (f.key == "views_enabled") {
            if (!Flag(f, r.viewsEnabled)) return;
        } else if (f.key == "clear_view_background") {
            if (!Flag(f, r.clearViewBackground)) return;
        } else if (f.key == "clear_display_buffer") {
            if (!Flag(f, r.clearDisplayBuffer)) return;
        } else if (f.key == "physics") {
            if (!Flag(f, r.physics.world)) return;
        } else if (f.key == "physics_bounds") {
            if (!Int(f, 4, v)) return;
            // The order is top, left, right, bottom, unlike the bbox of a sprite, which gives left
            // before top.
            r.physics.top = v[0];
            r.physics.left = v[1];
            r.physics.right = v[2];
            r.physics.bottom = v[3];
        } else if (f.key == "gravity") {
            if (!Reals(f, 2, f2)) return;
            r.physics.gravityX = f2[0];
            r.physics.gravityY = f2[1];
        } else if (f.key == "metres_per_pixel") {
            if (!Reals(f, 1, f2)) return;
            r.physics.metresPerPixel = f2[0];
        } else if (f.key == "background") {
            if (r.backgrounds.size() == 8) {
                Error(what + ": more than 8 backgrounds (a room holds 8)");
                return;
            }
            if (f.values.size() != 9 && f.values.size() != 10) {
                Error("'background' takes VISIBLE,FOREGROUND,BACKGROUND,X,Y,HTILED,VTILED,HSPEED,VSPEED[,STRETCH]");
                return;
            }
            GameData::RoomBackground b;
            const Token& index = f.values[2];
            if (index.kind == TokenKind::Word && !index.text.empty() &&
                (std::isalpha(static_cast<unsigned char>(index.text[0])) || index.text[0] == '_')) {
                Error("'background' names '" + index.text +
                      "', but the list has no backgrounds: give the background's index or -1");
                return;
            }
            if (!flag(f, 0, b.visible) || !flag(f, 1, b.foreground) || !integer(f, 2, -1, INT32_MAX, b.background) ||
                !integer(f, 3, INT32_MIN, INT32_MAX, b.x) || !integer(f, 4, INT32_MIN, INT32_MAX, b.y) ||
                !flag(f, 5, b.htiled) || !flag(f, 6, b.vtiled) || !integer(f, 7, INT32_MIN, INT32_MAX, b.hspeed) ||
                !integer(f, 8, INT32_MIN, INT32_MAX, b.vspeed) || (f.values.size() == 10 && !flag(f, 9, b.stretch)))
                return;
            r.backgrounds.push_back(b);
        } else if (f.key == "view") {
            if (r.views.size() == 8) {
                Error(what + ": more than 8 views (a room holds 8)");
                return;
            }
            if (f.values.size() != 14) {
                Error("'view' takes VISIBLE,XVIEW,YVIEW,WVIEW,HVIEW,XPORT,YPORT,WPORT,HPORT,HBORDER,VBORDER,HSPEED,"
                      "VSPEED,OBJECT");
                return;
            }
            GameData::RoomView view;
            // The table has the order in which the values stand on the line after VISIBLE, so
            // value k + 1 goes to entry k. A change of that order has to be made here and in the
            // message above.
            int32_t* const numbers[] = {&view.xview,   &view.yview,   &view.wview,   &view.hview,
                                        &view.xport,   &view.yport,   &view.wport,   &view.hport,
                                        &view.hborder, &view.vborder, &view.hspeed,  &view.vspeed};
            if (!flag(f, 0, view.visible)) return;
            for (size_t k = 0; k < 12; ++k)
                if (!integer(f, k + 1, INT32_MIN, INT32_MAX, *numbers[k])) return;
            if (!nameOrNone(f, 13, view.object)) return;
            if (!view.object.empty())
                m_references.push_back({m_line, what, "view", view.object, GameData::ResourceKind::Object});
            r.views.push_back(view);
        } else if (f.key == "instance") {
            GameData::RoomInstance inst;
            if (f.values.size() != 3) {
                Error("'instance' takes X,Y,OBJECT and then id=, code=, scale=, colour=, rotation=");
                return;
            }
            // Evaluated from left to right and stopped at the first failure, so a bad instance
            // gives one error. The three positions come first and the NAME=value options last.
            if (!integer(f, 0, INT32_MIN, INT32_MAX, inst.x) || !integer(f, 1, INT32_MIN, INT32_MAX, inst.y) ||
                !nameOrNone(f, 2, inst.object) || !RoomInstanceField(f, inst, what))
                return;
            if (!inst.object.empty())
                m_references.push_back({m_line, what, "instance", inst.object, GameData::ResourceKind::Object});
            r.instances.push_back(inst);
        } else if (f.key == "tile") {
            GameData::RoomTile tile;
            if (f.values.size() != 8) {
                Error("'tile' takes X,Y,BACKGROUND,LEFT,TOP,WIDTH,HEIGHT,DEPTH and then id=, scale=, colour=");
                return;
            }
            int32_t* const numbers[] = {&tile.x,   &tile.y,     &tile.background, &tile.left,
                                        &tile.top, &tile.width, &tile.height,     &tile.depth};
            // Position 2 is the background, an index that may not be negative; the other seven
            // values take the full signed range. The names above stand in the order of the line.
            for (size_t k = 0; k < 8; ++k)
                if (!integer(f, k, k == 2 ? 0 : INT32_MIN, INT32_MAX, *numbers[k])) return;
            if (!RoomTileField(f, tile)) return;
            r.tiles.push_back(tile);
        } else {
            Error("unknown room key '" + f.key +
                  "' (keys: caption, size, speed, persistent, colour, show_colour, creation, views_enabled, "
                  "clear_view_background, clear_display_buffer, physics, physics_bounds, gravity, metres_per_pixel, "
                  "background, view, instance, tile)");
            return;
        }
    }
    // A refused room must not get an entry in m_roomLines, or every later room would be reported
    // at the line of another.
    if (m_builder.AddRoom(r) < 0) {
        Error("room '" + name + "' is given twice");
        return;
    }
    m_roomLines.push_back(m_line);
}

// The options of an instance: id=N, code=CODE, scale=SX,SY, colour=C, rotation=R.
bool ListReader::RoomInstanceField(const Field& f, GameData::RoomInstance& inst, const std::string& room) {
    // Works on the options that ResourceFields split off; each is a field of its own, so Int,
    // Reals and OneWord can read it. Options that are absent leave the defaults of inst alone.
    // room is the text that stands before the name in a reference error.
    std::vector<float> reals;
    for (const Field& o : f.options) {
        if (o.key == "id") {
            std::vector<int32_t> id;
            if (!Int(o, 1, id)) return false;
            inst.id = id[0];
        } else if (o.key == "code") {
            if (!OneWord(o, inst.code)) return false;
            m_references.push_back({m_line, room, "instance code", inst.code, GameData::ResourceKind::Code});
        } else if (o.key == "scale") {
            if (!Reals(o, 2, reals)) return false;
            inst.xscale = reals[0];
            inst.yscale = reals[1];
        } else if (o.key == "colour") {
            uint64_t c;
            if (o.values.size() != 1) {
                Error("'colour' takes one number");
                return false;
            }
            if (!Number(o.values[0], 0, 0xFFFFFFFFu, c, "'colour'")) return false;
            inst.colour = static_cast<uint32_t>(c);
        } else if (o.key == "rotation") {
            if (!Reals(o, 1, reals)) return false;
            inst.rotation = reals[0];
        } else {
            Error("unknown instance option '" + o.key + "' (options: id, code, scale, colour, rotation)");
            return false;
        }
    }
    return true;
}

// The options of a tile: id=N, scale=SX,SY, colour=C.
bool ListReader::RoomTileField(const Field& f, GameData::RoomTile& tile) {
    // Like RoomInstanceField, but a tile has neither code nor rotation, so it records no
    // references.
    std::vector<float> reals;
    for (const Field& o : f.options) {
        if (o.key == "id") {
            std::vector<int32_t> id;
            if (!Int(o, 1, id)) return false;
            tile.id = id[0];
        } else if (o.key == "scale") {
            if (!Reals(o, 2, reals)) return false;
            tile.xscale = reals[0];
            tile.yscale = reals[1];
        } else if (o.key == "colour") {
            uint64_t c;
            if (o.values.size() != 1) {
                Error("'colour' takes one number");
                return false;
            }
            if (!Number(o.values[0], 0, 0xFFFFFFFFu, c, "'colour'")) return false;
            tile.colour = static_cast<uint32_t>(c);
        } else {
            Error("unknown tile option '" + o.key + "' (options: id, scale, colour)");
            return false;
        }
    }
    return true;
}

// Points are added in the order of the line. Each takes its speed from a third value if there is
// one and otherwise keeps the default of PathPoint. Paths go to the builder at once.
void ListReader::PathLine(const std::vector<Token>& t) {
    std::string name;
    std::vector<Field> fields;
    if (!ResourceFields(t, "path", {"point"}, name, fields)) return;
    GameData::PathDef p;
    p.name = name;
    std::vector<int32_t> v;
    std::vector<float> reals;
    for (const Field& f : fields) {
        if (f.key == "kind") {
            std::string kind;
            if (!OneWord(f, kind)) return;
            if (kind != "straight" && kind != "smooth") {
                Error("'kind' takes straight or smooth");
                return;
            }
            p.kind = kind == "smooth" ? 1 : 0;
        } else if (f.key == "closed") {
            if (!Flag(f, p.closed)) return;
        } else if (f.key == "precision") {
            uint64_t n;
            if (f.values.size() != 1) {
                Error("'precision' takes one number");
                return;
            }
            if (!Number(f.values[0], 0, 8, n, "'precision'")) return;
            p.precision = static_cast<int32_t>(n);
        } else if (f.key == "point") {
            if (f.values.size() != 2 && f.values.size() != 3) {
                Error("'point' takes X,Y[,SPEED]");
                return;
            }
            GameData::PathPoint point;
            if (!Real(f.values[0], point.x, "'point' x") || !Real(f.values[1], point.y, "'point' y") ||
                (f.values.size() == 3 && !Real(f.values[2], point.speed, "'point' speed")))
                return;
            p.points.push_back(point);
        } else {
            Error("unknown path key '" + f.key + "' (keys: kind, closed, precision, point)");
            return;
        }
    }
    if (m_builder.AddPath(p) < 0) Error("path '" + name + "' is given twice");
}

// One line of the extension packages: "package", "file" or "function" and its
// keys, each file joining the last package and each function the last file;
// "gap" leaves an empty package slot.
void ListReader::ExtensionLine(const std::vector<Token>& t) {
    // Lines here depend on those before them: a file is attached to the latest package and a
    // function to the latest file. The first word is read by ResourceFields as if it were the
    // resource's name, so it selects one of four forms below. An error leaves the packages as they
    // were, as each part is attached only when it is complete.
    std::string what;
    std::vector<Field> fields;
    if (!ResourceFields(t, "extension line", {}, what, fields)) return;
    auto& packages = m_builder.Extensions();
    auto text = [&](const Field& f, std::optional<std::string>& out) {
        // The target is optional so that a key that was left out stays different from one that was
        // given as an empty text.
        if (f.values.size() != 1 || f.values[0].kind != TokenKind::Text) {
            Error("'" + f.key + "' takes one quoted text");
            return false;
        }
        out = f.values[0].text;
        return true;
    };
    auto number = [&](const Field& f, int32_t& out) {
        std::vector<int32_t> v;
        if (!Int(f, 1, v)) return false;
        out = v[0];
        return true;
    };
    if (what == "gap") {
        if (!fields.empty()) Error("'gap' takes no keys");
        else m_builder.AddExtensionPackage(std::nullopt);
        return;
    }
    if (what == "package") {
        GameData::ExtensionPackageDef p;
        for (const Field& f : fields) {
            if (f.key == "name") {
                if (!text(f, p.name)) return;
            } else if (f.key == "folder") {
                if (!text(f, p.folder)) return;
            } else if (f.key == "third") {
                if (!text(f, p.third)) return;
            } else {
                Error("unknown package key '" + f.key + "' (keys: name, folder, third)");
                return;
            }
        }
        m_builder.AddExtensionPackage(p);
        return;
    }
    if (what == "file") {
        // A gap is an empty optional in the same vector, so a file after a gap is refused too,
        // instead of going to the package before it.
        if (packages.empty() || !packages.back()) {
            Error("a file needs a package line before it");
            return;
        }
        GameData::ExtensionFileDef file;
        for (const Field& f : fields) {
            if (f.key == "name") {
                if (!text(f, file.name)) return;
            } else if (f.key == "init") {
                if (!text(f, file.initName)) return;
            } else if (f.key == "final") {
                if (!text(f, file.finalName)) return;
            } else if (f.key == "kind") {
                if (!number(f, file.kind)) return;
            } else {
                Error("unknown file key '" + f.key + "' (keys: name, kind, init, final)");
                return;
            }
        }
        packages.back()->files.push_back(file);
        return;
    }
    if (what == "function") {
        if (packages.empty() || !packages.back() || packages.back()->files.empty() || !packages.back()->files.back()) {
            Error("a function needs a file line before it");
            return;
        }
        GameData::ExtensionFunctionDef fn;
        // Tells whether name= was there at all, since an empty text is accepted as a name but a
        // missing key is not.
        bool named = false;
        for (const Field& f : fields) {
            if (f.key == "name") {
                std::optional<std::string> name;
                if (!text(f, name)) return;
                fn.name = *name;
                named = true;
            } else if (f.key == "external") {
                if (!text(f, fn.externalName)) return;
            } else if (f.key == "id") {
                if (!number(f, fn.id)) return;
            } else if (f.key == "kind") {
                if (!number(f, fn.kind)) return;
            } else if (f.key == "return") {
                if (!number(f, fn.returnType)) return;
            } else if (f.key == "args") {
                // "args=" with the types separated by commas; "args=none" for none.
                if (f.values.size() == 1 && f.values[0].kind == TokenKind::Word && f.values[0].text == "none") continue;
                // Passing the field's own length as the expected count lets Int take any number of
                // types while it still checks each of them.
                if (!Int(f, f.values.size(), fn.argTypes)) return;
            } else {
                Error("unknown function key '" + f.key + "' (keys: name, id, kind, return, external, args)");
                return;
            }
        }
        if (!named) {
            Error("a function needs a name=");
            return;
        }
        packages.back()->files.back()->functions.push_back(fn);
        return;
    }
    Error("an extension line starts with package, file, function or gap (not '" + what + "')");
}

// A sound and its data: the file's bytes become its AUDO entry.
void ListReader::ShaderLine(const std::vector<Token>& t) {
    std::string name;
    std::vector<Field> fields;
    if (!ResourceFields(t, "shader", {}, name, fields)) return;
    GameData::ShaderDef shader;
    shader.name = name;
    uint64_t n;
    for (const Field& f : fields) {
        // vertex1 .. vertex4 and fragment1 .. fragment4: the source files of the four targets.
        int target = -1;
        bool fragment = false;
        // The digit after the word gives the target: vertex1 is 0 and vertex4 is 3. The length
        // test keeps longer keys out, and a digit outside 1 to 4 falls through to the unknown key
        // message.
        if (f.key.size() == 7 && f.key.compare(0, 6, "vertex") == 0) target = f.key[6] - '1';
        if (f.key.size() == 9 && f.key.compare(0, 8, "fragment") == 0) target = f.key[8] - '1', fragment = true;
        if (target >= 0 && target < 4) {
            if (f.values.size() != 1 || f.values[0].kind != TokenKind::Text) {
                Error("'" + f.key + "' takes a quoted path");
                return;
            }
            const std::string& file = f.values[0].text;
            const std::string path = (!file.empty() && file[0] == '/') ? file : m_directory + file;
            std::string text;
            if (!ReadWholeFile(path, text)) {
                Error("cannot read shader file '" + path + "': " + std::strerror(errno));
                return;
            }
            if (text.find('\0') != std::string::npos) {
                Error("shader file '" + path + "' holds a zero byte");
                return;
            }
            // Vertex and fragment sources alternate: vertex1 goes to slot 0, fragment1 to 1,
            // vertex2 to 2 and fragment4 to 7.
            shader.sources[2 * target + (fragment ? 1 : 0)] = text;
        } else if (f.key == "kind") {
            if (f.values.size() != 1 || !Number(f.values[0], 0, 0x7FFFFFFFu, n, "'kind'")) return;
            shader.kind = static_cast<int32_t>(n);
        } else if (f.key == "attributes") {
            for (const Token& token : f.values) {
                if (token.kind != TokenKind::Word) {
                    Error("'attributes' takes attribute names");
                    return;
                }
                shader.attributes.push_back(token.text);
            }
        } else if (f.key == "extension") {
            if (f.values.size() != 1 || !Number(f.values[0], 0, 0x7FFFFFFFu, n, "'extension'")) return;
            shader.extensionVersion = static_cast<int32_t>(n);
        } else {
            Error("unknown shader key '" + f.key +
                  "' (keys: kind, vertex1..vertex4, fragment1..fragment4, attributes, extension)");
            return;
        }
    }
    // The names are compared here because the result of AddShader is not looked at. Shaders are
    // numbered in list order.
    for (const GameData::ShaderDef& other : m_builder.Shaders())
        if (other.name == name) {
            Error("shader '" + name + "' is given twice");
            return;
        }
    m_builder.AddShader(shader);
}

// Reads the settings and the whole sound file, then leaves both pending until the sounds are
// numbered. The path in file= only finds the data; the name and extension that are stored come
// from file_name= and extension= and are not derived from it.
void ListReader::SoundLine(const std::vector<Token>& t) {
    std::string name;
    std::vector<Field> fields;
    if (!ResourceFields(t, "sound", {}, name, fields)) return;
    GameData::SoundDef sound;
    sound.name = name;
    std::string file;
    int fixed = -1;
    for (const Field& f : fields) {
        uint64_t n;
        if (f.key == "index") {
            if (!FixedIndex(f, fixed)) return;
        } else if (f.key == "file" || f.key == "extension" || f.key == "file_name") {
            if (f.values.size() != 1 || f.values[0].kind != TokenKind::Text) {
                Error("'" + f.key + "' takes one quoted text");
                return;
            }
            const std::string& text = f.values[0].text;
            if (f.key == "file") file = text;
            if (f.key == "extension") sound.extension = text;
            if (f.key == "file_name") sound.fileName = text;
        } else if (f.key == "kind") {
            if (f.values.size() != 1 || !Number(f.values[0], -2147483648LL, 2147483647u, n, "'kind'")) return;
            sound.kind = static_cast<int32_t>(static_cast<int64_t>(n));
            // Kinds above 103 have no defined meaning in the engine.
            if (sound.kind > 103) {
                Error("sound '" + name + "': kind " + std::to_string(sound.kind) + " is above 103");
                return;
            }
        } else if (f.key == "effects") {
            if (f.values.size() != 1 || !Number(f.values[0], 0, 0xFFFFFFFFu, n, "'effects'")) return;
            sound.effects = static_cast<uint32_t>(n);
        } else if (f.key == "volume" || f.key == "pan") {
            if (f.values.size() != 1) {
                Error("'" + f.key + "' takes one number");
                return;
            }
            // Both keys are read in the same way; the condition picks the member that Real writes
            // to.
            if (!Real(f.values[0], f.key == "volume" ? sound.volume : sound.pan, "'" + f.key + "'")) return;
        } else if (f.key == "preload") {
            if (!Flag(f, sound.preload)) return;
        } else {
            Error("unknown sound key '" + f.key + "' (keys: index, file, kind, extension, file_name, effects, volume, "
                  "pan, preload)");
            return;
        }
    }
    if (file.empty()) {
        Error("sound '" + name + "' has no file");
        return;
    }
    for (const PendingSound& p : m_sounds)
        if (p.def.name == name) {
            Error("sound '" + name + "' is given twice (first at line " + std::to_string(p.line) + ")");
            return;
        }
    const std::string path = AssetPath(file);
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
        Error("cannot read sound file '" + path + "': " + std::strerror(errno));
        return;
    }
    // The engine plays a WAV image or an Ogg Vorbis stream; anything else would fail only when played.
    if (bytes.compare(0, 4, "RIFF") != 0 && bytes.compare(0, 4, "OggS") != 0) {
        // A file shorter than four bytes ends here as well, since compare takes what there is and
        // finds it unequal.
        Error("sound file '" + path + "' begins with neither \"RIFF\" nor \"OggS\"");
        return;
    }
    m_sounds.push_back({std::move(sound), m_line, fixed, std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

// Slots in index order (position in pending, -1 a gap): fixed indices first,
// then the rest into the free slots in list order.
template <class T>
void ListReader::Place(std::vector<T>& pending, const char* what, std::vector<int>& order) {
    // Works in two passes so that a fixed index wins over list order. For A, B with index=2, C and
    // D the first pass gives {-1, -1, B}; then A and C take 0 and 1, and D is appended at 3. If
    // too few resources follow to fill the free slots, the -1 entries stay and become gaps.
    order.clear();
    for (size_t i = 0; i < pending.size(); ++i) {
        const int at = pending[i].fixed;
        if (at < 0) continue;
        // Grows the order just far enough for this index and marks the new slots as free, whatever
        // the order in which fixed indices come.
        if (order.size() <= static_cast<size_t>(at)) order.resize(static_cast<size_t>(at) + 1, -1);
        int& slot = order[static_cast<size_t>(at)];
        if (slot >= 0) {
            m_line = pending[i].line;
            Error(std::string(what) + " '" + pending[i].def.name + "' takes index " + std::to_string(at) + ", which " +
                  what + " '" + pending[static_cast<size_t>(slot)].def.name + "' (line " +
                  std::to_string(pending[static_cast<size_t>(slot)].line) + ") already has");
            // The first one keeps the slot. The later one is left out of the order, and the error
            // recorded here makes Read fail.
            continue;
        }
        slot = static_cast<int>(i);
    }
    // Moves forward only: each slot below it is taken, so the search need not start again for
    // every resource.
    size_t free = 0;
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].fixed >= 0) continue;
        while (free < order.size() && order[free] >= 0) ++free;
        if (free == order.size()) order.push_back(-1);
        order[free] = static_cast<int>(i);
    }
}

void ListReader::PlaceResources() {
    // Gives the pending resources to the builder in their final order. Each order holds positions
    // in the pending vector, so a resource's index is its place in the order. The steps depend on
    // one another: object indices come before the collision names, and all codes made here come
    // after the listed ones, whose indices stay as they are.
    std::vector<int> spriteOrder, objectOrder, scriptOrder, soundOrder;
    const size_t before = m_errors.size();
    Place(m_sprites, "sprite", spriteOrder);
    Place(m_objects, "object", objectOrder);
    Place(m_scripts, "script", scriptOrder);
    Place(m_sounds, "sound", soundOrder);
    if (m_errors.size() != before) return;
    for (int at : spriteOrder)
        if (at < 0)
            m_builder.AddGap(GameData::ResourceKind::Sprite);
        else
            m_builder.AddSprite(m_sprites[static_cast<size_t>(at)].def);
    // A collision event's number is the other object's index (an unknown name is reported with the references).
    std::map<std::string, int> objectIndex;
    // Maps each object's name to its final index. Gaps are left out, as they have no name.
    for (size_t i = 0; i < objectOrder.size(); ++i)
        if (objectOrder[i] >= 0) objectIndex[m_objects[static_cast<size_t>(objectOrder[i])].def.name] = static_cast<int>(i);
    for (PendingObject& p : m_objects)
        for (const auto& [position, other] : p.collisions) {
            auto it = objectIndex.find(other);
            if (it == objectIndex.end()) continue;
            // If obj_rock got index 7, the collision of obj_a with it gets number 7 and the code
            // vns_Object_obj_a_Collision_7. This has to be done before the objects are added
            // below, so that the builder receives the final names.
            GameData::ObjectEvent& e = p.def.events[position];
            e.number = it->second;
            e.code = "vns_Object_" + p.def.name + "_Collision_" + std::to_string(it->second);
            m_autoCode.emplace(e.code, p.line);
        }
    for (int at : objectOrder)
        if (at < 0)
            m_builder.AddGap(GameData::ResourceKind::Object);
        else
            m_builder.AddObject(m_objects[static_cast<size_t>(at)].def);
    for (int at : scriptOrder)
        if (at < 0)
            m_builder.AddGap(GameData::ResourceKind::Script);
        else
            m_builder.AddScript(m_scripts[static_cast<size_t>(at)].def);
    // Audio entries follow the sounds' order, so a sound's audio index is its own.
    for (int at : soundOrder) {
        if (at < 0) {
            m_builder.AddSoundGap();
            continue;
        }
        PendingSound& p = m_sounds[static_cast<size_t>(at)];
        // Hands the bytes over by move, and stores the index before the sound is added, so that
        // the definition given to the builder is complete.
        p.def.audioIndex = m_builder.AddAudio(std::move(p.bytes));
        m_builder.AddSound(p.def);
    }
    // Code made by events= and by scripts without code=, after the listed code:
    // objects' events in object order, then scripts in script order.
    for (const auto& slot : m_builder.Objects()) {
        if (!slot) continue;
        for (const GameData::ObjectEvent& e : slot->events) {
            // An event code that the [code] section lists is left as it is, so events= can pick up
            // a listed name with its own bytecode or text. Codes named by event= are passed over,
            // as they are not in m_autoCode.
            if (!m_autoCode.count(e.code) || m_builder.CodeIndex(e.code) >= 0) continue;
            m_builder.AddCode(e.code);
        }
    }
    for (int at : scriptOrder) {
        if (at < 0) continue;
        const PendingScript& p = m_scripts[static_cast<size_t>(at)];
        if (!p.autoCode) continue;
        // Unlike an event, a script without code= may not share its name with a listed code: the
        // list would then say two things about one function. To use the listed one, the script has
        // to name it with code=.
        if (m_builder.CodeIndex(p.def.code) >= 0) {
            m_line = p.line;
            Error("script '" + p.def.name + "': its code '" + p.def.code + "' is also in the code list");
            continue;
        }
        m_builder.AddCode(p.def.code);
    }
}

// Every frame of the sprites with an image, packed into texture pages: the
// tallest first, in rows, on the smallest power-of-two page (up to 2048 a side)
// that takes them all, else on as many 2048 pages as needed.
void ListReader::PackArt() {
    // The gap is added at the right and bottom of each frame, so the largest frame is 2047 a side.
    constexpr int kMaxSide = 2048;
    constexpr int kGap = 1;  // keeps filtered sampling from reaching a neighbour
    // One frame on its way to a page. It points into m_sprites, which must not change while the
    // pieces are in use. page, x and y are overwritten by each trial of pack.
    struct Piece {
        const PendingSprite* sprite;
        int frame, w, h;
        int page = 0, x = 0, y = 0;
    };
    std::vector<Piece> pieces;
    // Goes through the builder's sprites and not through m_sprites, so the pieces start out in
    // index order.
    for (const auto& slot : m_builder.Sprites()) {
        if (!slot) continue;
        for (const PendingSprite& p : m_sprites) {
            if (p.def.name != slot->name || p.art.frames == 0) continue;
            // Without this test a frame that is too large would never fit: pack would open a new
            // page for it and still write past the page's limit.
            if (p.def.width + kGap > kMaxSide || p.def.height + kGap > kMaxSide) {
                m_line = p.line;
                Error("sprite '" + p.def.name + "' is larger than a texture page (" + std::to_string(kMaxSide - kGap) +
                      " a side)");
                return;
            }
            for (int k = 0; k < p.art.frames; ++k) pieces.push_back({&p, k, p.def.width, p.def.height});
        }
    }
    if (pieces.empty()) return;
    // Rows waste less when frames of similar height share them. The sort is stable, so frames of
    // equal height keep their order and the same list gives the same pages.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.h > b.h; });
    auto pow2 = [](int n) {
        // The smallest power of two that is not below n: 202 gives 256, and 256 stays 256.
        int p = 1;
        while (p < n) p <<= 1;
        return p;
    };
    // Rows of the given width; returns the page count and each page's used size.
    auto pack = [&](int width, std::vector<std::pair<int, int>>& used) {
        // Places the pieces from left to right in rows, and starts from nothing on each call, so
        // the last call decides the positions. The used sizes include the gap.
        used.assign(1, {0, 0});
        int x = 0, y = 0, rowHeight = 0;
        for (Piece& piece : pieces) {
            // Begins a new row below the tallest piece of this one. A piece wider than the trial
            // width still gets a row of its own and widens the page: 300 pixels at width 256 make
            // a used width of 301, which pow2 rounds to 512.
            if (x + piece.w + kGap > width) {
                x = 0;
                y += rowHeight;
                rowHeight = 0;
            }
            // The height limit is always the full 2048, whatever the trial width. The piece then
            // starts a new page at its top left corner.
            if (y + piece.h + kGap > kMaxSide) {
                used.push_back({0, 0});
                x = y = rowHeight = 0;
            }
            piece.page = static_cast<int>(used.size()) - 1;
            piece.x = x;
            piece.y = y;
            x += piece.w + kGap;
            rowHeight = std::max(rowHeight, piece.h + kGap);
            used.back().first = std::max(used.back().first, x);
            used.back().second = std::max(used.back().second, y + rowHeight);
        }
    };
    int best = kMaxSide;
    uint64_t bestArea = UINT64_MAX;
    std::vector<std::pair<int, int>> used;
    for (int width = 256; width <= kMaxSide; width <<= 1) {
        pack(width, used);
        if (used.size() != 1) continue;
        // Compares rounded page sizes, not the space really covered. Three frames of 100 x 50 use
        // 202 x 102 at width 256, so 256 x 128, and 303 x 51 at width 512, so 512 x 64. The areas
        // are equal, and the strict test below keeps the narrower width.
        const uint64_t area = static_cast<uint64_t>(pow2(used[0].first)) * static_cast<uint64_t>(pow2(used[0].second));
        if (area < bestArea) {
            bestArea = area;
            best = width;
        }
    }
    // The trials overwrote the positions, so the chosen width is packed once more. If no width
    // took everything on one page, best is still 2048 and this call spreads the pieces over
    // several pages.
    pack(best, used);
    std::vector<std::vector<uint8_t>> pages(used.size());
    std::vector<std::pair<int, int>> sizes;
    for (size_t i = 0; i < used.size(); ++i) {
        sizes.push_back({pow2(used[i].first), pow2(used[i].second)});
        // Filled with zeros, so the gaps and unused parts are fully transparent.
        pages[i].assign(static_cast<size_t>(sizes[i].first) * static_cast<size_t>(sizes[i].second) * 4, 0);
    }
    std::vector<int> textureOf(used.size());
    for (const Piece& piece : pieces) {
        // The stride of the source strip, which holds all frames of the sprite side by side; the
        // copy below takes one row of one frame at a time. The positions are counted in pixels and
        // multiplied by 4 at the end, for the bytes of a pixel.
        const size_t stride = static_cast<size_t>(piece.w) * static_cast<size_t>(piece.sprite->art.frames);
        std::vector<uint8_t>& page = pages[static_cast<size_t>(piece.page)];
        const size_t pageWidth = static_cast<size_t>(sizes[static_cast<size_t>(piece.page)].first);
        for (int row = 0; row < piece.h; ++row)
            std::memcpy(&page[((static_cast<size_t>(piece.y + row)) * pageWidth + static_cast<size_t>(piece.x)) * 4],
                        &piece.sprite->art.rgba[(static_cast<size_t>(row) * stride +
                                                 static_cast<size_t>(piece.frame) * static_cast<size_t>(piece.w)) *
                                                4],
                        static_cast<size_t>(piece.w) * 4);
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(sizes[i].first);
        image.height = static_cast<png_uint_32>(sizes[i].second);
        image.format = PNG_FORMAT_RGBA;
        // The encoder is called twice: with a null buffer it only reports the size that it needs,
        // and the second call writes into a buffer of that size. size then holds the bytes really
        // written, and the buffer is cut to it.
        png_alloc_size_t size = 0;
        if (!png_image_write_to_memory(&image, nullptr, &size, 0, pages[i].data(), 0, nullptr)) {
            Error(std::string("texture page cannot be encoded: ") + image.message);
            return;
        }
        std::vector<uint8_t> png(size);
        if (!png_image_write_to_memory(&image, png.data(), &size, 0, pages[i].data(), 0, nullptr)) {
            Error(std::string("texture page cannot be encoded: ") + image.message);
            return;
        }
        png.resize(size);
        std::string name = "art_page_" + std::to_string(i);
        // Keeps the texture number for each page, since textures from the list come first and page
        // 0 need not be texture 0. The name shares its space with the listed textures, so a listed
        // art_page_0 is an error.
        textureOf[i] = m_builder.AddTexture(name, 0, std::move(png));
        if (textureOf[i] < 0) {
            Error("texture '" + name + "' is given twice");
            return;
        }
    }
    // Entries in sprite and frame order, whatever the packing order.
    std::stable_sort(pieces.begin(), pieces.end(), [&](const Piece& a, const Piece& b) {
        // Sorting again is harmless now: the pixels have been copied, and each piece carries its
        // page and position with it.
        const int ia = m_builder.IndexOf(GameData::ResourceKind::Sprite, a.sprite->def.name);
        const int ib = m_builder.IndexOf(GameData::ResourceKind::Sprite, b.sprite->def.name);
        return ia != ib ? ia < ib : a.frame < b.frame;
    });
    for (const Piece& piece : pieces) {
        GameData::TexturePageEntry e;
        e.sourceX = static_cast<int16_t>(piece.x);
        e.sourceY = static_cast<int16_t>(piece.y);
        // Frames are not trimmed, so source, target and bounding size are all the frame's own. The
        // narrowing casts keep their values, as sides and positions stay below 2048.
        e.sourceWidth = e.targetWidth = e.boundingWidth = static_cast<int16_t>(piece.w);
        e.sourceHeight = e.targetHeight = e.boundingHeight = static_cast<int16_t>(piece.h);
        e.texture = static_cast<int16_t>(textureOf[static_cast<size_t>(piece.page)]);
        const std::string name = piece.sprite->def.name + "_" + std::to_string(piece.frame);
        // The name that SpriteLine gave the frame. A clash with a page from the list is reported
        // at the sprite's line, and the loop goes on to find further ones.
        if (m_builder.AddTexturePage(name, e) < 0) {
            m_line = piece.sprite->line;
            Error("texture page '" + name + "' is given twice");
        }
    }
}

// Once every room is known: room names in the room order, what the general
// version allows, and the instance and tile ids.
void ListReader::CheckRooms() {
    // A reference, so the indices written below go straight into the builder's room order.
    auto& order = m_builder.General().roomOrder;
    for (const OrderName& o : m_orderNames) {
        const int index = m_builder.IndexOf(GameData::ResourceKind::Room, o.name);
        if (index < 0) {
            m_line = o.line;
            Error("room_order: '" + o.name + "' is not a room");
            continue;
        }
        order[o.position] = index;
    }
    const auto& rooms = m_builder.Rooms();
    const int version = m_builder.General().version;
    for (size_t i = 0; i < rooms.size(); ++i) {
        // The version is read after the whole list, so [general] may stand below [rooms]. Rooms
        // with default physics are accepted at any version.
        if (version >= 6 || !rooms[i]) continue;
        if (!GameData::RoomPhysics_IsDefault(rooms[i]->physics)) {
            m_line = m_roomLines[i];
            Error("room '" + rooms[i]->name + "': physics settings need general version 6 or above (version is " +
                  std::to_string(version) + ")");
        }
    }
    GameData::RoomIdTable ids;
    std::string error;
    if (!m_builder.RoomIds(ids, &error)) {
        m_line = ids.failedRoom >= 0 ? m_roomLines[static_cast<size_t>(ids.failedRoom)] : 0;
        Error(error);
    }
}

void ListReader::CheckReferences() {
    // References were recorded while reading, in list order, and are looked up now that all names
    // are in the builder. Each missing name is reported at the line that used it, for example:
    // object 'obj_a': sprite 'spr_b' is not a sprite.
    for (const Reference& r : m_references) {
        if (m_builder.IndexOf(r.kind, r.name) >= 0) continue;
        const char* kind = r.kind == GameData::ResourceKind::Object        ? "an object"
                           : r.kind == GameData::ResourceKind::Sprite      ? "a sprite"
                           : r.kind == GameData::ResourceKind::TexturePage ? "a texture page"
                           : r.kind == GameData::ResourceKind::Room        ? "a room"
                                                                           : "in the code list";
        m_line = r.line;
        Error(r.from + ": " + r.key + " '" + r.name + "' is not " + kind);
    }
    // A parent chain that comes back to its start would never end in the engine's walks.
    const auto& objects = m_builder.Objects();
    for (const auto& slot : objects) {
        if (!slot) continue;
        std::string at = slot->parent;
        // The count of steps ends walks that enter a loop without the starting object in it: with
        // a under b, b under c and c under b, the walk from a never meets a again. b and c each
        // find themselves and are reported, so the loop is still shown.
        for (size_t steps = 0; !at.empty() && steps <= objects.size(); ++steps) {
            if (at == slot->name) {
                m_line = m_objectLines[slot->name];
                Error("object '" + slot->name + "': its parent chain comes back to it");
                break;
            }
            const int parent = m_builder.IndexOf(GameData::ResourceKind::Object, at);
            // The chain leads to a parent that does not exist, which the loop above has reported
            // already.
            if (parent < 0) break;
            at = objects[static_cast<size_t>(parent)]->parent;
        }
    }
}

// A [code] entry named as the code of an object's event (vns_Object_, an
// object of the list, an event type) that none of the list's events, moments,
// scripts or creation codes runs is a misnamed event code: the engine would
// run nothing for the event it was meant for. The usual slip is a collision
// named by the other object's name where events= names it by its index.
void ListReader::CheckEventCodeNames() {
    static const char* const kTypes[] = {"Create", "Destroy", "Alarm", "Step", "Collision", "Keyboard",
                                         "Mouse", "Other", "Draw", "KeyPress", "KeyRelease", "Trigger"};
    // Collects every code that something in the list runs. Rooms and instances without code add an
    // empty name, which does no harm, as the names tested below all begin with the prefix.
    std::set<std::string> run;
    for (const auto& slot : m_builder.Objects())
        if (slot)
            for (const GameData::ObjectEvent& e : slot->events) run.insert(e.code);
    for (const auto& slot : m_builder.Scripts())
        if (slot) run.insert(slot->code);
    for (const auto& slot : m_builder.TimeLines())
        if (slot)
            for (const GameData::TimeLineMoment& m : slot->moments) run.insert(m.code);
    for (const auto& slot : m_builder.Rooms()) {
        if (!slot) continue;
        run.insert(slot->creationCode);
        for (const GameData::RoomInstance& i : slot->instances) run.insert(i.code);
    }
    const std::string prefix = "vns_Object_";
    for (const auto& [name, line] : m_codeLines) {
        if (name.rfind(prefix, 0) != 0 || run.count(name)) continue;
        const std::string rest = name.substr(prefix.size());
        for (const auto& slot : m_builder.Objects()) {
            // Asks for the object's name and an underscore after it, with something left over. The
            // size is tested first, so that the character after the name can be read.
            if (!slot || rest.size() <= slot->name.size() + 1 || rest.compare(0, slot->name.size(), slot->name) != 0 ||
                rest[slot->name.size()] != '_')
                continue;
            const std::string event = rest.substr(slot->name.size() + 1);
            // The type has to end at an underscore or at the end of the text, so a longer word
            // that merely starts with Step is not taken for it.
            const char* const* type = std::find_if(std::begin(kTypes), std::end(kTypes), [&](const char* t) {
                const size_t n = std::strlen(t);
                return event.compare(0, n, t) == 0 && (event.size() == n || event[n] == '_');
            });
            // The right object may still follow: with obj_a and obj_a_b in the list,
            // vns_Object_obj_a_b_Create_0 first matches obj_a with the rest b_Create_0, which is
            // no event type, and then obj_a_b with Create_0.
            if (type == std::end(kTypes)) continue;
            std::string hint;
            const std::string collision = "Collision_";
            if (event.rfind(collision, 0) == 0) {
                // Finds an object if the part after Collision_ is a name. If it is already an
                // index, the lookup fails and the message goes out without the hint.
                const int other = m_builder.IndexOf(GameData::ResourceKind::Object, event.substr(collision.size()));
                if (other >= 0)
                    hint = " (a collision event's code is named by the other object's index: " + prefix + slot->name +
                           "_Collision_" + std::to_string(other) + ")";
            }
            m_line = line;
            Error("code '" + name + "' is named for an event of object '" + slot->name +
                  "', but no event, moment, script or creation code of the list runs it" + hint);
            // One report per code is enough, so the remaining objects are not tried.
            break;
        }
    }
}

// Writes a file unless it already holds these bytes, so that a build does not
// recompile what includes an unchanged header.
bool WriteIfChanged(const std::string& path, const std::string& content) {
    // A file that does not exist or cannot be read counts as different and is written. Comparing
    // the whole content is what keeps the old modification time when nothing changed.
    std::string old;
    if (ReadWholeFile(path, old) && old == content) return true;
    std::string error;
    if (!GameData::WriteBytesToFile(path, content.data(), content.size(), &error)) {
        std::fprintf(stderr, "vimble-wad: error: %s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Returns 0 on success and for help, 1 when the list or a file is at fault, and 2 when the
// arguments are.
int main(int argc, char** argv) {
    std::string list, output, header, embed, symbol, assets;
    bool haveSymbol = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        // Takes the next argument whatever it looks like, and moves a on so that the loop does not
        // see it again. It ends the program itself when there is none, so the calls below need no
        // check.
        auto value = [&](std::string& target) {
            if (a + 1 >= argc) {
                std::fprintf(stderr, "vimble-wad: error: %s needs a value\n%s", arg.c_str(), kUsage);
                std::exit(2);
            }
            target = argv[++a];
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-o") {
            value(output);
        } else if (arg == "--header") {
            value(header);
        } else if (arg == "--embed") {
            value(embed);
        } else if (arg == "--assets") {
            value(assets);
            // ListReader joins folder and file without adding a slash, so it has to be there
            // already.
            if (!assets.empty() && assets.back() != '/') assets += '/';
        } else if (arg == "--symbol") {
            value(symbol);
            haveSymbol = true;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "vimble-wad: error: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else if (list.empty()) {
            list = arg;
        } else {
            std::fprintf(stderr, "vimble-wad: error: more than one resource list (%s)\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (list.empty() || output.empty()) {
        std::fprintf(stderr, "vimble-wad: error: a resource list and -o DATA are needed\n%s", kUsage);
        return 2;
    }
    // --embed and --symbol are needed together: the source file has to name its array, and a name
    // without a source file has no use.
    if (!embed.empty() && !haveSymbol) {
        std::fprintf(stderr, "vimble-wad: error: --embed needs --symbol NAME\n");
        return 2;
    }
    if (haveSymbol && embed.empty()) {
        std::fprintf(stderr, "vimble-wad: error: --symbol is only used with --embed\n");
        return 2;
    }

    std::string content;
    if (!ReadWholeFile(list, content)) {
        std::fprintf(stderr, "vimble-wad: error: cannot read '%s': %s\n", list.c_str(), std::strerror(errno));
        return 1;
    }
    const size_t slash = list.find_last_of('/');
    // Keeps the slash at the end for the same plain joining: dir/list.txt gives dir/, and a bare
    // list.txt gives an empty text, which leaves relative paths to the current folder.
    const std::string directory = slash == std::string::npos ? std::string() : list.substr(0, slash + 1);
    ListReader reader(list, directory, assets.empty() ? directory : assets);
    if (!reader.Read(content)) {
        reader.PrintErrors();
        return 1;
    }

    // Everything is made before anything is written: bad input leaves no partial output.
    std::string error;
    std::vector<uint8_t> data;
    if (!reader.Builder().Build(data, &error)) {
        // Locate adds the line of the general key that the message names, if it finds one.
        std::fprintf(stderr, "%s\n", reader.Locate(error).c_str());
        return 1;
    }
    std::string headerText;
    if (!header.empty() && !reader.Builder().IndexHeader(headerText, &error)) {
        std::fprintf(stderr, "%s: error: %s\n", list.c_str(), error.c_str());
        return 1;
    }
    std::string embedText;
    if (!embed.empty() && !GameData::EmbeddedSource(data, symbol, embedText, &error)) {
        std::fprintf(stderr, "vimble-wad: error: %s\n", error.c_str());
        return 1;
    }
    // The data is written first and the other files after it, each only if its content changed. A
    // failure stops here, so files later in the order keep their old content.
    if (!WriteIfChanged(output, std::string(data.begin(), data.end()))) return 1;
    if (reader.Builder().HasDebugFile()) {
        // The side file sits beside the data: its extension becomes ".zrdebug".
        const size_t slashAt = output.find_last_of('/');
        const size_t dot = output.find_last_of('.');
        // A dot in front of the last slash belongs to a folder and is not an extension:
        // out/game.dat gives out/game.zrdebug, while out.d/game gives out.d/game.zrdebug.
        std::string side = (dot == std::string::npos || (slashAt != std::string::npos && dot < slashAt))
                               ? output + ".zrdebug"
                               : output.substr(0, dot) + ".zrdebug";
        std::vector<uint8_t> debug = reader.Builder().BuildDebugFile();
        if (!WriteIfChanged(side, std::string(debug.begin(), debug.end()))) return 1;
    }
    if (!header.empty() && !WriteIfChanged(header, headerText)) return 1;
    if (!embed.empty() && !WriteIfChanged(embed, embedText)) return 1;
    return 0;
}
