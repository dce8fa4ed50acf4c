// vimble-wad: turns a resource list into a game-data file, the index header
// that the compiled game code includes, and optionally a C++ source that
// carries the data inside a program. The list format is in README.md.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/GameData/GameDataWriter.h"

namespace {

using GameData::GameDataBuilder;

const char kUsage[] =
    "usage: vimble-wad LIST -o DATA [--header HEADER] [--embed SOURCE --symbol NAME]\n"
    "  LIST    resource list to read\n"
    "  DATA    game-data file to write\n"
    "  HEADER  C++ header with the code and resource indices\n"
    "  SOURCE  C++ source holding the data as `const uint8_t NAME[]` and `NAME_size`\n";

enum class TokenKind { Word, Text, Equals, Comma };
struct Token {
    TokenKind kind;
    std::string text;
};

class ListReader {
public:
    ListReader(std::string path, std::string directory) : m_path(std::move(path)), m_directory(std::move(directory)) {}

    bool Read(const std::string& content);
    GameDataBuilder& Builder() { return m_builder; }
    // A message of the builder, at the line of the general key it names (or of
    // the version, which decides what the general chunk can hold).
    std::string Locate(const std::string& message) const {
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
        for (const std::string& e : m_errors) std::fprintf(stderr, "%s\n", e.c_str());
    }

private:
    enum class Section { None, General, Options, Constants, Code, Textures, TexturePages };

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
    bool Number(const Token& token, int64_t min, uint64_t max, uint64_t& out, const std::string& what);
    bool KeyValue(const std::vector<Token>& t, size_t& i, std::string& key);
    bool NewKey(const std::string& key);

    std::string m_path;
    std::string m_directory;
    int m_line = 0;
    Section m_section = Section::None;
    std::set<std::string> m_keysSeen;  // keys of the current key = value section
    std::vector<std::string> m_errors;
    GameDataBuilder m_builder;
    struct PendingPage {
        int line;
        int page;
        std::string texture;
    };
    std::vector<PendingPage> m_pending;
    std::set<std::string> m_constantNames;
    std::map<std::string, int> m_generalLines;  // general key -> its line
};

bool IsWordChar(char c) {
    return !(c == ' ' || c == '\t' || c == '\r' || c == '"' || c == '=' || c == ',' || c == '#');
}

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
            size_t j = i;
            while (j < line.size() && IsWordChar(line[j])) ++j;
            tokens.push_back({TokenKind::Word, line.substr(i, j - i)});
            i = j;
        }
    }
    return true;
}

bool ListReader::Read(const std::string& content) {
    size_t pos = 0;
    while (pos <= content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        ++m_line;
        Line(content.substr(pos, end - pos));
        pos = end + 1;
    }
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
    return m_errors.empty();
}

void ListReader::Line(const std::string& raw) {
    std::vector<Token> t;
    size_t commentAt;
    if (!Tokenize(raw, t, commentAt)) return;
    if (t.empty()) return;
    if (t.size() == 1 && t[0].kind == TokenKind::Word && t[0].text.front() == '[') {
        const std::string& w = t[0].text;
        static const std::map<std::string, Section> sections = {
            {"[general]", Section::General},   {"[options]", Section::Options},
            {"[constants]", Section::Constants}, {"[code]", Section::Code},
            {"[textures]", Section::Textures}, {"[texture_pages]", Section::TexturePages}};
        auto it = sections.find(w);
        if (it == sections.end()) {
            Error("unknown section " + w +
                  " (sections: [general], [options], [constants], [code], [textures], [texture_pages])");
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
    }
}

bool ListReader::Number(const Token& token, int64_t min, uint64_t max, uint64_t& out, const std::string& what) {
    if (token.kind != TokenKind::Word) {
        Error(what + " takes a number");
        return false;
    }
    const std::string& s = token.text;
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int base = 10;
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
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
            Error("'" + s + "' is out of range for " + what);
            return false;
        }
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    if (negative) {
        if (value == 0) {
            out = 0;
            return true;
        }
        if (min >= 0 || value > static_cast<uint64_t>(-(min + 1)) + 1) {
            Error("'" + s + "' is out of range for " + what);
            return false;
        }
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
    const std::string scoped = std::to_string(static_cast<int>(m_section)) + ":" + key;
    if (!m_keysSeen.insert(scoped).second) {
        Error("'" + key + "' is given twice");
        return false;
    }
    return true;
}

void ListReader::GeneralLine(const std::vector<Token>& t) {
    size_t i = 0;
    std::string key;
    if (!KeyValue(t, i, key)) return;
    if (!NewKey(key)) return;
    m_generalLines[key] = m_line;
    const size_t count = t.size() - i;
    if (key == "room_order") {
        std::vector<int32_t> order;
        for (; i < t.size(); ++i) {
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
    if (GameDataBuilder::IsGeneralTextField(key)) {
        if (t[i].kind != TokenKind::Text) {
            Error("'" + key + "' takes a quoted text");
            return;
        }
        if (!m_builder.SetGeneralText(key, t[i].text, &error)) Error(error);
        return;
    }
    uint64_t v;
    if (t[i].kind == TokenKind::Text) {
        if (!m_builder.SetGeneralText(key, t[i].text, &error)) Error(error);
        return;
    }
    if (!Number(t[i], 0, UINT64_MAX, v, "'" + key + "'")) return;
    if (!m_builder.SetGeneralNumber(key, v, &error)) Error(error);
}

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
        uint32_t bits = 0;
        for (; i < t.size(); ++i) {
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
        o.bits = bits;
        return;
    }
    struct Field {
        const char* name;
        uint32_t* target;
    };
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

void ListReader::ConstantLine(const std::string& line, size_t commentAt, const std::vector<Token>& t) {
    if (t.size() < 2 || t[0].kind != TokenKind::Word || t[1].kind != TokenKind::Equals) {
        Error("expected NAME = value");
        return;
    }
    const std::string& name = t[0].text;
    if (!m_constantNames.insert(name).second) {
        Error("constant '" + name + "' is given twice");
        return;
    }
    std::string value;
    if (t.size() == 3 && t[2].kind == TokenKind::Text) {
        value = t[2].text;
    } else {
        for (size_t k = 2; k < t.size(); ++k)
            if (t[k].kind == TokenKind::Text) {
                Error("a quoted value must be the whole value");
                return;
            }
        // An unquoted value is the rest of the line as written, up to a comment.
        const size_t eq = line.find('=');
        value = line.substr(eq + 1, commentAt - eq - 1);
        const size_t first = value.find_first_not_of(" \t\r");
        const size_t last = value.find_last_not_of(" \t\r");
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    m_builder.AddConstant(name, value);
}

void ListReader::CodeLine(const std::vector<Token>& t) {
    if (t.size() != 1 || t[0].kind != TokenKind::Word) {
        Error("expected one code name per line");
        return;
    }
    const std::string& name = t[0].text;
    if (name.rfind("vns_Object_", 0) != 0 && name.rfind("vns_Script_", 0) != 0 && name.rfind("vns_Room_", 0) != 0) {
        Error("code name '" + name + "' does not begin with vns_Object_, vns_Script_ or vns_Room_");
        return;
    }
    if (!GameData::IsCppIdentifier(name)) {
        Error("code name '" + name + "' is not a C++ identifier");
        return;
    }
    if (m_builder.AddCode(name) < 0) Error("code '" + name + "' is given twice");
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    out.clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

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
    if (m_builder.AddTexture(name, flags, std::vector<uint8_t>(bytes.begin(), bytes.end())) < 0)
        Error("texture '" + name + "' is given twice");
}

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
    if (texture.empty() || source.empty()) {
        Error("texture page '" + name + "' needs texture= and source=");
        return;
    }
    GameData::TexturePageEntry e;
    e.sourceX = source[0];
    e.sourceY = source[1];
    e.sourceWidth = source[2];
    e.sourceHeight = source[3];
    if (target.empty()) target = {0, 0, e.sourceWidth, e.sourceHeight};
    e.targetX = target[0];
    e.targetY = target[1];
    e.targetWidth = target[2];
    e.targetHeight = target[3];
    if (bounding.empty())
        bounding = {static_cast<int16_t>(e.targetX + e.targetWidth), static_cast<int16_t>(e.targetY + e.targetHeight)};
    e.boundingWidth = bounding[0];
    e.boundingHeight = bounding[1];
    const int page = m_builder.AddTexturePage(name, e);
    if (page < 0) {
        Error("texture page '" + name + "' is given twice");
        return;
    }
    m_pending.push_back({m_line, page, texture});
}

// Writes a file unless it already holds these bytes, so that a build does not
// recompile what includes an unchanged header.
bool WriteIfChanged(const std::string& path, const std::string& content) {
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

int main(int argc, char** argv) {
    std::string list, output, header, embed, symbol;
    bool haveSymbol = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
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
    ListReader reader(list, slash == std::string::npos ? std::string() : list.substr(0, slash + 1));
    if (!reader.Read(content)) {
        reader.PrintErrors();
        return 1;
    }

    // Everything is made before anything is written: bad input leaves no partial output.
    std::string error;
    std::vector<uint8_t> data;
    if (!reader.Builder().Build(data, &error)) {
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
    if (!WriteIfChanged(output, std::string(data.begin(), data.end()))) return 1;
    if (!header.empty() && !WriteIfChanged(header, headerText)) return 1;
    if (!embed.empty() && !WriteIfChanged(embed, embedText)) return 1;
    return 0;
}
