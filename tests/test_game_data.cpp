// The games' own data: the resource lists, the generated art and sound, the
// data files the writer builds from them and carries inside Vimble and the
// configurator, read back through the engine's loaders.
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Records.h"
#include "Files/Sound/Sound_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "System/Dialog/Dialog.h"
#include "configurator/ConfiguratorCode.h"
#include "game/GameCode.h"
#include "tests/TestFiles.h"
#include "tests/WriterOutput.h"
#include "vimble/GameIndex.h"

namespace {

// Everything under this folder is build output: data.win, GameIndex.h and the art strips. The
// resource lists below come from the source tree instead, so a test that uses both compares what
// was built with what was asked for.
const std::string kGameDir = std::string(VIMBLE_GAMEDATA_DIR) + "/vimble/";
const std::string kGameList = std::string(VIMBLE_SOURCE_DIR) + "/game/resources.list";
const std::string kConfiguratorList = std::string(VIMBLE_SOURCE_DIR) + "/configurator/resources.list";

// A file that can't be opened gives an empty string, the same as an empty file. The bad-list test
// relies on this to see that no output was written, while other callers notice a missing file when
// decoding or comparing its contents.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opening truncates what was there, and the stream closes when the function returns, so a program
// started afterwards reads the whole text. Binary mode keeps line ends as given, which matters for
// the PNG and RIFF bytes written through here.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // 4 bytes a pixel
    // Rows are packed without padding, so the pointer can be read on to the end of its row. In a
    // picture 16 wide, x 3 and y 2 give (2 * 16 + 3) * 4 = byte 140, the red of that pixel, with
    // its alpha at 143. Nothing checks the range.
    const uint8_t* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Uses libpng's simplified reader, which converts whatever pixel layout the file has to 8-bit
// RGBA. Returns false if either the header or the pixels can't be read; in the second case the
// width and height in out have already been set.
bool DecodePng(const std::string& bytes, Rgba& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    // The format has to be set between the two calls: beginning the read fills in the file's own
    // format, and PNG_IMAGE_SIZE below works out the buffer size from whatever format stands here.
    image.format = PNG_FORMAT_RGBA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
}

std::string EncodePng(int width, int height, const std::vector<uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer this call just measures the encoded size. The second call writes into a
    // string of that size, and the last resize cuts it to the bytes really used.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// A sprite line of a resource list, as the art generator reads it.
struct SpriteLine {
    // The field order matters, because some tests fill this in by position: name, width, height,
    // origin x, origin y, frames. An option left out of the list line keeps the default given
    // here.
    std::string name;
    int width = 1, height = 1, originX = 0, originY = 0, frames = 1;
};

// Keeps the current section heading while reading and turns the lines under [sprites] into
// records, in list order. Options other than the three below are passed over. The line "s size=2,2
// frame_count=3" gives s, 2 x 2, origin 0,0 and 3 frames.
std::vector<SpriteLine> ListSprites(const std::string& list) {
    std::vector<SpriteLine> out;
    std::istringstream in(Slurp(list));
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The heading is kept with its brackets and compared as a whole line further down, so one
        // with trailing text would not match and its lines would be left out.
        if (line[0] == '[') {
            section = line;
            continue;
        }
        if (section != "[sprites]") continue;
        std::istringstream words(line);
        SpriteLine s;
        words >> s.name;
        for (std::string w; words >> w;) {
            // Searching backwards from position 0 can match nowhere but at the start, which makes
            // this a prefix test. The %d conversions take a sign, so an origin may be negative.
            if (w.rfind("size=", 0) == 0) std::sscanf(w.c_str(), "size=%d,%d", &s.width, &s.height);
            if (w.rfind("origin=", 0) == 0) std::sscanf(w.c_str(), "origin=%d,%d", &s.originX, &s.originY);
            if (w.rfind("frame_count=", 0) == 0) std::sscanf(w.c_str(), "frame_count=%d", &s.frames);
        }
        out.push_back(s);
    }
    return out;
}

// The generator's frames of a sprite, from its strip in the build tree.
std::vector<Rgba> ArtFrames(const std::string& dir, const SpriteLine& s) {
    Rgba strip;
    EXPECT_TRUE(DecodePng(Slurp(dir + "art/" + s.name + ".png"), strip)) << s.name;
    std::vector<Rgba> frames(static_cast<size_t>(s.frames));
    for (int k = 0; k < s.frames; ++k) {
        Rgba& f = frames[static_cast<size_t>(k)];
        f.width = s.width;
        f.height = s.height;
        // Cuts the strip into frames row by row. For five frames 16 wide the strip must be 80
        // wide, and frame 2 takes x 32 to 47 of each row. With any other strip width nothing is
        // copied and the frames keep empty pixel lists.
        for (int y = 0; y < s.height && strip.width == s.width * s.frames; ++y)
            f.pixels.insert(f.pixels.end(), strip.At(k * s.width, y), strip.At(k * s.width, y) + s.width * 4);
    }
    return frames;
}

// Looks at each fourth byte from 3 on, the alpha values. One pixel that isn't fully transparent is
// enough; a frame without pixels gives false.
bool Opaque(const Rgba& f) {
    for (size_t i = 3; i < f.pixels.size(); i += 4)
        if (f.pixels[i]) return true;
    return false;
}

// ---------------------------------------------------------------------------
// The writer's resource lists: what it refuses, with the line and nothing written.

struct ToolRun {
    int exitCode;
    std::string err;
};

// Runs the writer through the shell and waits for it. The arguments are pasted into the command
// line unchanged, so callers put their own quotes around paths. Normal output is thrown away, and
// the error output goes through a temporary file that is removed again.
ToolRun RunWriter(const std::string& arguments) {
    const std::string errFile = TestFilePath("stderr.txt");
    const std::string command = std::string("'") + VIMBLE_WAD_EXE + "' " + arguments + " 2>'" + errFile + "' >/dev/null";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code. If the shell didn't end normally the
    // code becomes -1, which matches neither the 0 nor the 1 that the tests expect.
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(errFile)};
    std::remove(errFile.c_str());
    return run;
}

struct BadList {
    const char* what;
    std::string list;
    int line;
    // A part of the expected message, searched for anywhere in the error output; the file and line
    // prefix is checked separately.
    const char* message;
};

TEST(GameDataLists, BadInputIsRefusedAtItsLineAndNothingIsWritten) {
    const std::string dir = TestFilePath("lists/");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    // A 2 x 2 sprite of three frames side by side, a RIFF sound and a sound that is neither.
    std::vector<uint8_t> strip(6 * 2 * 4, 255);
    WriteText(dir + "strip.png", EncodePng(6, 2, strip));
    // The explicit length of 12 is needed because the text holds zero bytes: without it the string
    // would end after "RIFF" and the byte 4, and the WAVE mark would be lost.
    WriteText(dir + "ok.wav", std::string("RIFF\x04\0\0\0WAVE", 12));
    WriteText(dir + "bad.wav", "ID3 not a sound");
    const std::string sprite = "[sprites]\ns size=2,2 frame_count=3 image=\"strip.png\"\n";
    const BadList cases[] = {
        {"a doubled sprite", sprite + "s size=2,2\n", 3, "sprite 's' is given twice"},
        {"a doubled object", "[objects]\na\nb\na\n", 4, "object 'a' is given twice"},
        {"a doubled sound", "[sounds]\nx file=\"ok.wav\"\nx file=\"ok.wav\"\n", 3, "sound 'x' is given twice"},
        {"two objects on one index", "[objects]\na index=3\nb index=3\n", 3, "takes index 3, which object 'a'"},
        {"two scripts on one index", "[scripts]\nf index=0\ng index=0\n", 3, "takes index 0, which script 'f'"},
        {"an unknown parent", "[objects]\na parent=nobody\n", 2, "parent 'nobody' is not an object"},
        {"an unknown collision object", "[objects]\na events=Create_0,Collision_nobody\n", 2,
         "collision 'nobody' is not an object"},
        {"an unknown event", "[objects]\na events=Jump_0\n", 2, "'events' takes event names"},
        {"art of the wrong frame count", "[sprites]\ns size=2,2 frame_count=4 image=\"strip.png\"\n", 2,
         "expected 4 frames of 2 x 2 side by side"},
        {"art of the wrong size", "[sprites]\ns size=2,3 frame_count=3 image=\"strip.png\"\n", 2,
         "is 6 x 2, expected 3 frames of 2 x 3"},
        {"missing art", "[sprites]\ns size=2,2 frame_count=1 image=\"none.png\"\n", 2, "cannot read art file"},
        {"art without a frame count", "[sprites]\ns size=2,2 image=\"strip.png\"\n", 2, "needs 'frame_count'"},
        {"a missing sound", "[sounds]\nx file=\"none.wav\"\n", 2, "cannot read sound file"},
        {"a sound that is neither RIFF nor OggS", "[sounds]\nx file=\"bad.wav\"\n", 2,
         "begins with neither \"RIFF\" nor \"OggS\""},
        {"a sound kind above 103", "[sounds]\nx file=\"ok.wav\" kind=104\n", 2, "kind 104 is above 103"},
    };
    const std::string list = dir + "bad.list", out = dir + "bad.win";
    for (const BadList& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(list, c.list);
        // Removes the output before each run, so that a file left by an earlier case can't be
        // taken for something this case wrote.
        std::remove(out.c_str());
        const ToolRun run = RunWriter("'" + list + "' -o '" + out + "'");
        EXPECT_EQ(run.exitCode, 1);
        // Errors have the form path:line: error: message, so the list's path has to appear exactly
        // as it was passed on the command line.
        EXPECT_NE(run.err.find(list + ":" + std::to_string(c.line) + ": error: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(Slurp(out).empty()) << "nothing is written for bad input";
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(GameDataLists, FixedIndicesKeepTheirSlotsAndTheRestFillTheFreeOnesInListOrder) {
    const std::string dir = TestFilePath("");
    // Objects zero and four claim 0 and 4, which leaves 1, 2 and 3 for first, second and third.
    // Script s2 claims 2, so a and b get 0 and 1, and c skips over it to 3. A fixed entry stands
    // both before and after free ones, so simply counting lines would give other numbers.
    WriteText(dir + "fixed.list",
              "[objects]\nfirst\nfour index=4\nsecond\nzero index=0\nthird events=Create,Collision_four,Alarm_2\n"
              "[scripts]\ns2 index=2\na\nb\nc\n");
    const ToolRun run =
        RunWriter("'" + dir + "fixed.list' -o '" + dir + "fixed.win' --header '" + dir + "fixed.h'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string header = Slurp(dir + "fixed.h");
    for (const char* line : {"constexpr int zero = 0;", "constexpr int first = 1;", "constexpr int second = 2;",
                             "constexpr int third = 3;", "constexpr int four = 4;", "constexpr int a = 0;",
                             "constexpr int b = 1;", "constexpr int s2 = 2;", "constexpr int c = 3;"})
        EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
    // Each event is its own compiled function; a collision's number is the other object's index.
    EXPECT_NE(header.find("EVENT(vns_Object_third_Create_0) \\\n    EVENT(vns_Object_third_Collision_4) \\\n"
                          "    EVENT(vns_Object_third_Alarm_2)"),
              std::string::npos)
        << header;
    // The table follows the index, not the list: s2 is the first script listed but comes third
    // here, after a and b.
    EXPECT_NE(header.find("SCRIPT(vns_Script_a) \\\n    SCRIPT(vns_Script_b) \\\n    SCRIPT(vns_Script_s2)"),
              std::string::npos)
        << header;
    for (const char* name : {"fixed.list", "fixed.win", "fixed.h"}) std::remove((dir + name).c_str());
}

// ---------------------------------------------------------------------------
// The game's data through the engine's loaders, in this process.

class VimbleData : public ::testing::Test {
protected:
    // Opens the game anew for each test, so no test sees instances or rooms changed by another. If
    // opening fails, the assertion keeps the test body from running, but TearDown still closes the
    // game.
    void SetUp() override { ASSERT_TRUE(Runner_OpenGame(&Vimble::GameCode(), "")); }
    void TearDown() override { Runner_CloseGame(); }
};

TEST_F(VimbleData, TheFirstRoomHoldsTheThreeStartUpObjects) {
    EXPECT_EQ(CurrentRoomIndex, Room_Find("room_init"));
    EXPECT_EQ(Room_Find("room_init"), 0);
    EXPECT_EQ(Room_Find("room_titles"), 1);
    EXPECT_EQ(Room_Find("room_game_master"), 2);
    EXPECT_EQ(Room_Find("room_test"), 3);
    const char* objects[] = {"obj_init", "obj_session", "obj_application_surface"};
    for (int k = 0; k < 3; ++k) {
        // Instance ids are handed out from 100000 upwards, so looking up consecutive ids also
        // checks the order of the three objects.
        CObjectInstance* instance = Instance_GetById(100000 + k);
        ASSERT_NE(instance, nullptr) << k;
        EXPECT_STREQ(Object_Name(instance->object_index), objects[k]);
    }
}

TEST_F(VimbleData, TheContainerCarriesTheGamesGeneralWordsAndNoUnusedResourceKinds) {
    const std::string data = Slurp(kGameDir + "data.win");
    std::map<std::string, std::string> chunks;
    // Skips the container's 8-byte header and then steps from chunk to chunk: a 4-letter id, a
    // 4-byte length, then that many bytes of body. The loop condition makes sure a whole id and
    // length are left before they are read.
    for (size_t at = 8; at + 8 <= data.size();) {
        uint32_t length;
        std::memcpy(&length, &data[at + 4], 4);
        chunks[data.substr(at, 4)] = data.substr(at + 8, length);
        at += 8 + length;
    }
    // Reads the n-th 4-byte word of a chunk's body, counted from 0, so word 3 is bytes 12 to 15.
    // The copy avoids reading a number from an unaligned address. The chunk must be long enough,
    // since nothing here checks it.
    auto word = [](const std::string& chunk, int n) {
        uint32_t w = 0;
        std::memcpy(&w, &chunk[4 * static_cast<size_t>(n)], 4);
        return w;
    };
    // The reference stays valid while other chunks are looked up below, because a std::map doesn't
    // move its elements when a new key is added.
    const std::string& general = chunks["GEN8"];
    // This is byte 1 of the chunk, while the checks that follow count in 4-byte words.
    EXPECT_EQ(general[1], 13) << "version";
    EXPECT_EQ(word(general, 3), 100019u) << "last instance id";
    EXPECT_EQ(word(general, 11), 1u);
    EXPECT_EQ(word(general, 12), 0u);
    EXPECT_EQ(word(general, 13), 0u);
    EXPECT_EQ(word(general, 14), 182u);
    // Presence is tested with count before the chunk is used, because operator[] would quietly add
    // an empty entry for a missing one.
    ASSERT_EQ(chunks.count("EXTN"), 1u);
    EXPECT_EQ(chunks["EXTN"].size(), 4u);
    EXPECT_EQ(word(chunks["EXTN"], 0), 0u) << "no extension packages";
    for (const char* none : {"BGND", "SHDR"}) {
        EXPECT_EQ(chunks.count(none), 0u) << none;
    }
    // No fonts, but the character table that sprite fonts map through.
    ASSERT_EQ(chunks.count("FONT"), 1u);
    EXPECT_EQ(word(chunks["FONT"], 0), 0u) << "no fonts";
    EXPECT_EQ(word(chunks["PATH"], 0), 0u);
    EXPECT_EQ(word(chunks["TMLN"], 0), 0u);
    // "No views": view 0 is the 640 x 360 picture, which view_wview reads.
    ASSERT_NE(CurrentRoom, nullptr);
    EXPECT_EQ(CurrentRoom->views[0]->wview, 640);
    EXPECT_EQ(CurrentRoom->views[0]->hview, 360);
}

TEST_F(VimbleData, EveryResourceIsAtItsIndexUnderItsName) {
    EXPECT_EQ(Sprite_Count(), 110);
    EXPECT_EQ(GameIndex::ObjectCount, 136);
    EXPECT_EQ(GameIndex::ScriptCount, 73);
    // Going from index to name and back also shows that names are unique: if two objects shared
    // one, the lookup could return the right index for just one of them.
    for (int i = 0; i < GameIndex::ObjectCount; ++i) EXPECT_EQ(Object_Find(Object_Name(i)), i) << i;
    // The numbers other code relies on, as the engine finds them by name.
    const std::pair<const char*, int> objects[] = {
        {"obj_controller", 0},  {"obj_rock_base", 1},    {"obj_destroyable", 15},      {"obj_achievements_text", 51},
        {"obj_statistics_text", 52}, {"obj_credits", 53}, {"obj_instructions", 54},   {"obj_p1", 62},
        {"obj_p4", 65},         {"obj_player_hitbox", 68}, {"obj_destroyable_enemy", 93}, {"obj_bomber", 95},
        {"obj_leviathan", 101}, {"obj_bullet_enemy", 102}, {"obj_enemy_pilot", 118}};
    for (const auto& [name, index] : objects) EXPECT_EQ(Object_Find(name), index) << name;
    const std::pair<const char*, int> scripts[] = {{"st_game_menu_main", 2}, {"st_game_statistics", 22},
                                                   {"st_default", 30},       {"state_machine", 31},
                                                   {"state_init", 32},       {"enemy_death", 48}};
    for (const auto& [name, index] : scripts) EXPECT_EQ(Script_Find(name), index) << name;
    EXPECT_EQ(Audio_FindByName("sfx_grind"), 43);
    // The first 14 sounds are seven pairs, an intro at each even index and its loop at the odd one
    // after it. The sound test below pairs them by index alone and depends on this order.
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(std::string(Audio_GetName(2 * k)).rfind("snd_intro_", 0), 0u) << k;
        EXPECT_EQ(std::string(Audio_GetName(2 * k + 1)).rfind("snd_loop_", 0), 0u) << k;
    }
    // The parent chain the shots and enemies rely on.
    EXPECT_EQ(Object_GetByIndex(Object_Find("obj_p1"))->parentIndex, Object_Find("obj_player"));
    // 93 and 15 are obj_destroyable_enemy and obj_destroyable in the table above, so a bat
    // inherits from both.
    EXPECT_EQ(Object_GetByIndex(Object_Find("obj_bat"))->parentIndex, 93);
    EXPECT_EQ(Object_GetByIndex(93)->parentIndex, 15);
}

// Each frame's texture-page entry, read from the data file (the loaded copy's
// texture field names the engine's texture), points at the generator's pixels.
TEST_F(VimbleData, SpritesKeepTheirListedShapeAndTheirPagesHoldTheGeneratorsPixels) {
    const std::string data = Slurp(kGameDir + "data.win");
    const CompiledGameCode& code = Vimble::GameCode();
    // The sizes must be equal before the contents are compared, or memcmp could read past the
    // shorter of the two.
    ASSERT_EQ(data.size(), code.embeddedSize);
    ASSERT_EQ(std::memcmp(data.data(), code.embeddedData, data.size()), 0) << "the program carries the built data";
    // The pages, by their position in the texture chunk.
    std::vector<Rgba> pages;
    for (size_t at = 8; at + 8 <= data.size();) {
        uint32_t length;
        std::memcpy(&length, &data[at + 4], 4);
        // The chunk's body is a count followed by one offset for each page. These offsets count
        // from the start of the file, not of the chunk, and lead to an entry whose second word is
        // the offset of the image itself.
        if (data.compare(at, 4, "TXTR") == 0) {
            uint32_t count;
            std::memcpy(&count, &data[at + 8], 4);
            for (uint32_t i = 0; i < count; ++i) {
                // The end of the whole chunk, used as the end of each image. An image that isn't
                // the last is therefore passed with the following ones behind it, which does no
                // harm because a PNG marks its own end.
                uint32_t entry, image, next = static_cast<uint32_t>(at + 8 + length);
                std::memcpy(&entry, &data[at + 12 + 4 * i], 4);
                std::memcpy(&image, &data[entry + 4], 4);
                pages.emplace_back();
                ASSERT_TRUE(DecodePng(data.substr(image, next - image), pages.back()));
                EXPECT_LE(std::max(pages.back().width, pages.back().height), 2048);
                // A power of two shares no bit with the number below it: 1024 & 1023 is 0, while
                // 1000 & 999 is not.
                EXPECT_EQ(pages.back().width & (pages.back().width - 1), 0);
                EXPECT_EQ(pages.back().height & (pages.back().height - 1), 0);
            }
        }
        at += 8 + length;
    }
    ASSERT_FALSE(pages.empty());
    for (const SpriteLine& s : ListSprites(kGameList)) {
        SCOPED_TRACE(s.name);
        const int index = Sprite_Find(s.name.c_str());
        ASSERT_GE(index, 0);
        const CSprite* sprite = Sprite_Data(index);
        EXPECT_EQ(sprite->width, s.width);
        EXPECT_EQ(sprite->height, s.height);
        EXPECT_EQ(sprite->xOrigin, s.originX);
        EXPECT_EQ(sprite->yOrigin, s.originY);
        // Fatal, unlike the checks above it, because the loop below asks the engine for as many
        // frames as the list gives.
        ASSERT_EQ(sprite->frameCount, s.frames);
        const std::vector<Rgba> frames = ArtFrames(kGameDir, s);
        for (int k = 0; k < s.frames; ++k) {
            const TexturePageEntry* entry = GR_Texture_EntryFromHandle(sprite->GetFrameTexture(k));
            ASSERT_NE(entry, nullptr);
            // The engine works on its own copy of the container.
            const size_t offset = reinterpret_cast<const uint8_t*>(entry) - g_IFFWad.data;
            ASSERT_LT(offset, data.size());
            int16_t page;
            // The page number is the 16-bit value at byte 20 of the entry. The cast to an unsigned
            // type in the next line makes a negative page fail the range check too.
            std::memcpy(&page, &data[offset + 20], 2);
            ASSERT_LT(static_cast<size_t>(page), pages.size());
            ASSERT_EQ(entry->sourceWidth, s.width);
            ASSERT_EQ(entry->sourceHeight, s.height);
            const Rgba& p = pages[static_cast<size_t>(page)];
            // Compared one row at a time, because a page may be wider than the frame and the rows
            // of a frame then don't lie next to each other in it.
            for (int y = 0; y < s.height; ++y)
                ASSERT_EQ(std::memcmp(p.At(entry->sourceX, entry->sourceY + y), frames[static_cast<size_t>(k)].At(0, y),
                                      static_cast<size_t>(s.width) * 4),
                          0)
                    << "frame " << k << " row " << y;
        }
    }
}

TEST_F(VimbleData, ShipsCollideByTheCockpitAndTheGrazeMaskIsEachFramesSilhouette) {
    const SpriteLine mask{"spr_player_mask", 16, 16, 8, 8, 5};
    const std::vector<Rgba> silhouettes = ArtFrames(kGameDir, mask);
    const CSprite* graze = Sprite_Data(Sprite_Find("spr_player_mask"));
    ASSERT_TRUE(graze->precise);
    // Five masks, one for each frame, so the graze shape follows the ship's animation. The ships
    // themselves have a single mask, checked below. The check is fatal because masks[k] is read
    // for each k up to 4.
    ASSERT_EQ(graze->maskCount, 5);
    for (int p = 1; p <= 4; ++p) {
        const std::string name = "spr_p" + std::to_string(p);
        SCOPED_TRACE(name);
        const CSprite* ship = Sprite_Data(Sprite_Find(name.c_str()));
        EXPECT_TRUE(ship->precise);
        // The box has inclusive edges, columns 6 to 9 and rows 0 to 6. It is wider than the shape
        // inside it: the cockpit check below expects column 9 to be clear.
        EXPECT_EQ(ship->bboxMode, BBOX_MANUAL);
        EXPECT_EQ(ship->bboxLeft, 6);
        EXPECT_EQ(ship->bboxRight, 9);
        EXPECT_EQ(ship->bboxTop, 0);
        EXPECT_EQ(ship->bboxBottom, 6);
        ASSERT_EQ(ship->maskCount, 1) << "one mask shared by every frame";
        int solid = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // Masks hold one byte a pixel, row after row, so pixel x, y of a 16-wide sprite is
                // at y * 16 + x.
                const bool set = ship->masks[0].data[y * 16 + x] != 0;
                solid += set;
                // Rows 0 and 6 have one pixel, at column 7, and rows 1 to 5 have three, at columns
                // 6 to 8. That makes 2 + 5 * 3 = 17, the total checked after the loops.
                const bool cockpit = (y == 0 || y == 6) ? x == 7 : (y >= 1 && y <= 5 && x >= 6 && x <= 8);
                EXPECT_EQ(set, cockpit) << x << "," << y;
            }
        EXPECT_EQ(solid, 17);
        const std::vector<Rgba> frames = ArtFrames(kGameDir, {name, 16, 16, 8, 8, 5});
        for (int k = 0; k < 5; ++k)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const bool shipPixel = frames[static_cast<size_t>(k)].At(x, y)[3] != 0;
                    const uint8_t* m = silhouettes[static_cast<size_t>(k)].At(x, y);
                    // Ties three things together for each pixel: the ship's art, the mask sprite's
                    // art and the mask loaded by the engine must agree on what is solid. Changing
                    // the ship's art without the mask's fails here.
                    ASSERT_EQ(m[3] != 0, shipPixel) << k << ": " << x << "," << y;
                    if (shipPixel) {
                        ASSERT_TRUE(m[0] == 255 && m[1] == 255 && m[2] == 255);
                    }
                    ASSERT_EQ(graze->masks[k].data[y * 16 + x] != 0, shipPixel) << k << ": " << x << "," << y;
                }
    }
}

// Frames show something (fonts' spaces and unmapped glyphs excepted), animation
// frames differ, the word bubbles are all different, and the space picture
// joins its bottom row to its top one as smoothly as any two rows meet.
TEST_F(VimbleData, TheArtShowsSomethingInEveryFrameAndAnimates) {
    for (const SpriteLine& s : ListSprites(kGameList)) {
        SCOPED_TRACE(s.name);
        const std::vector<Rgba> frames = ArtFrames(kGameDir, s);
        const bool font = s.name.rfind("spr_font", 0) == 0;
        for (int k = 0; k < s.frames; ++k) {
            // Frame 0 of a font may be empty; its other frames must show something.
            if (!(font && k == 0)) {
                EXPECT_TRUE(Opaque(frames[static_cast<size_t>(k)])) << "frame " << k;
            }
        }
        // Compares each frame with the one before it, so the last and first frames of an animation
        // may be alike. Fonts are left out, since their frames are separate glyphs.
        if (!font) {
            for (int k = 1; k < s.frames; ++k) {
                EXPECT_NE(frames[static_cast<size_t>(k)].pixels, frames[static_cast<size_t>(k - 1)].pixels)
                    << "frame " << k;
            }
        }
    }
    const std::vector<Rgba> speech = ArtFrames(kGameDir, {"spr_speech", 32, 32, -11, 24, 30});
    // A set drops equal entries, so 30 entries from 30 frames means that no two bubbles are the
    // same, not just neighbouring ones.
    std::set<std::vector<uint8_t>> words;
    for (const Rgba& f : speech) words.insert(f.pixels);
    EXPECT_EQ(words.size(), 30u);

    const std::vector<Rgba> space = ArtFrames(kGameDir, {"spr_space", 640, 720, 0, 0, 1});
    // Counts how many of the 640 pixels differ between two rows, by any amount in any of the four
    // channels.
    auto rowChange = [&](int a, int b) {
        int changed = 0;
        for (int x = 0; x < 640; ++x) changed += std::memcmp(space[0].At(x, a), space[0].At(x, b), 4) != 0;
        return changed;
    };
    int largest = 0;
    // The largest change between neighbouring rows inside the picture, over rows 0 to 719. The
    // step from the bottom row back to the top may not exceed it, so the limit comes from the
    // picture itself instead of a fixed number.
    for (int y = 0; y + 1 < 720; ++y) largest = std::max(largest, rowChange(y, y + 1));
    EXPECT_LE(rowChange(719, 0), largest);
}

TEST_F(VimbleData, FontsHaveTheirGlyphsInWhiteOrTheirPlayersColour) {
    const uint32_t player[5] = {0xFFFFFF, 0x84DCFF, 0xFE9407, 0xA6E312, 0xF7A6F7};  // RGB
    for (const SpriteLine& s : ListSprites(kGameList)) {
        if (s.name.rfind("spr_font", 0) != 0) continue;
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.frames, 60);
        // A name whose third character from the end is an underscore belongs to a player, and its
        // last character is the digit: one ending in _p2 gives 2 and so 0xFE9407. Other names give
        // 0, white. The length test keeps the unsigned subtraction from wrapping.
        const size_t p = s.name.size() > 3 && s.name[s.name.size() - 3] == '_' ? s.name.back() - '0' : 0;
        // The glyphs' most common colour is the font's; big fonts add a darker shadow.
        std::map<uint32_t, int> colours;
        for (const Rgba& f : ArtFrames(kGameDir, s))
            for (size_t i = 0; i < f.pixels.size(); i += 4)
                if (f.pixels[i + 3]) ++colours[f.pixels[i] << 16 | f.pixels[i + 1] << 8 | f.pixels[i + 2]];
        auto top = std::max_element(colours.begin(), colours.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
        // If no pixel of the font were visible the map would be empty and there would be no
        // element to look at in the next line.
        ASSERT_NE(top, colours.end());
        EXPECT_EQ(top->first, player[p]) << std::hex << top->first;
    }
}

// ---------------------------------------------------------------------------
// Sounds: the files the data carries.

struct Pcm {
    // Samples are interleaved: in stereo, even positions are one channel and odd positions the
    // other. The length of the list is therefore the number of moments in time multiplied by the
    // channels.
    int channels = 0, rate = 0, bits = 0;
    std::vector<int16_t> samples;
};

// Walks the chunks of a RIFF file and takes the format and the samples from it, leaving other
// chunks aside. Succeeds when a channel count was found and there is at least one sample; the bit
// depth is reported to the caller, not checked.
bool ReadWav(const std::string& bytes, Pcm& out) {
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t length;
        std::memcpy(&length, &bytes[at + 4], 4);
        if (bytes.compare(at, 4, "fmt ") == 0) {
            uint16_t channels, bits;
            uint32_t rate;
            // The chunk's body starts 8 bytes after its id, so 10, 12 and 22 are the body's bytes
            // 2, 4 and 14, where the WAV format keeps the channels, the sample rate and the bits
            // per sample.
            std::memcpy(&channels, &bytes[at + 10], 2);
            std::memcpy(&rate, &bytes[at + 12], 4);
            std::memcpy(&bits, &bytes[at + 22], 2);
            out.channels = channels;
            out.rate = static_cast<int>(rate);
            out.bits = bits;
        } else if (bytes.compare(at, 4, "data") == 0) {
            // The stated length is limited to the bytes really left in the file, so a length that
            // is too large can't cause a read past the end. Halving turns bytes into 16-bit
            // samples and drops an odd last byte.
            const size_t n = std::min<size_t>(length, bytes.size() - at - 8) / 2;
            out.samples.resize(n);
            std::memcpy(out.samples.data(), &bytes[at + 8], n * 2);
        }
        // RIFF chunks are padded to an even length, and the padding isn't part of the stated
        // length. A chunk of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + length + (length & 1);
    }
    return out.channels > 0 && !out.samples.empty();
}

// The value is widened before its sign is removed, because -32768 has no positive counterpart in
// 16 bits. It counts as 32768, so the clipping check fails for both extremes.
int Peak(const std::vector<int16_t>& s) {
    int peak = 0;
    for (int16_t v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
    return peak;
}

TEST_F(VimbleData, SoundsAreSixteenBitNeitherSilentNorClippedAndTheMusicLoopsCleanly) {
    ASSERT_TRUE(Audio_EngineOn());
    int kind103 = 0;
    std::vector<std::vector<int16_t>> music;
    // Visits at least indices 0 to 53, stepping over empty ones, and goes on from there until the
    // first index without a sound. An empty slot among the first 54 therefore doesn't end the
    // check early.
    for (int i = 0; Audio_GetSound(i) || i < 54; ++i) {
        AudioSound* asset = Audio_GetSound(i);
        if (!asset) continue;
        SCOPED_TRACE(Audio_GetName(i));
        ASSERT_NE(asset->data, nullptr);
        Pcm pcm;
        if (asset->decodeAtLoad) {
            ++kind103;
            OggDecoded decoded;
            // These sounds are decoded here to get at their samples, while the others are stored
            // as WAV and are read directly in the other branch. From here on both kinds are
            // checked through the same Pcm.
            ASSERT_TRUE(Ogg_DecodeWhole(asset, &decoded));
            pcm.channels = decoded.channels;
            pcm.rate = decoded.rate;
            pcm.bits = 16;
            // The decoded size is in bytes, so half of it is the number of 16-bit samples. They
            // are copied out first, because the block belongs to this test and is freed right
            // after.
            pcm.samples.assign(static_cast<int16_t*>(decoded.block),
                               static_cast<int16_t*>(decoded.block) + decoded.size / 2);
            std::free(decoded.block);
            EXPECT_EQ(pcm.channels, i < 14 ? 2 : 1) << "music is stereo, the short effects mono";
            EXPECT_EQ(pcm.rate, 44100);
        } else {
            ASSERT_TRUE(ReadWav(std::string(reinterpret_cast<const char*>(asset->data), asset->dataSize), pcm));
            EXPECT_EQ(pcm.bits, 16);
        }
        // Divides by the channels as well as the rate, because the samples are interleaved: 88200
        // stereo samples at 44100 a second last one second.
        const double seconds = static_cast<double>(pcm.samples.size()) / pcm.channels / pcm.rate;
        EXPECT_GT(seconds, 0.05);
        EXPECT_LT(seconds, 60.0);
        EXPECT_GT(Peak(pcm.samples), 3000) << "not silent";
        EXPECT_LT(Peak(pcm.samples), 32767) << "not clipped";
        // The samples are moved, not copied, so nothing after this line may use them. Sounds
        // arrive in index order, which leaves each intro in music directly before its loop.
        if (i < 14) music.push_back(std::move(pcm.samples));
    }
    // The intro hands over to its loop, and the loop's end to its start, without a
    // click: the samples on both sides of each seam are close to silence and to each other.
    ASSERT_EQ(music.size(), 14u);
    for (size_t k = 0; k < 14; k += 2) {
        const std::vector<int16_t>& intro = music[k];
        const std::vector<int16_t>& loop = music[k + 1];
        SCOPED_TRACE("track " + std::to_string(k / 2));
        for (int channel = 0; channel < 2; ++channel) {
            // The last stereo moment is the final two samples: size - 2 is channel 0 and size - 1
            // is channel 1. The first moment of the loop is its samples 0 and 1.
            const int introEnd = intro[intro.size() - 2 + channel], loopStart = loop[channel];
            const int loopEnd = loop[loop.size() - 2 + channel];
            EXPECT_LT(std::abs(introEnd - loopStart), 1000);
            EXPECT_LT(std::abs(loopEnd - loopStart), 1000);
            EXPECT_LT(std::abs(loopStart), 1000);
        }
    }
    EXPECT_EQ(kind103, 17);
}

// ---------------------------------------------------------------------------
// The generators and the writer give the same bytes again.

TEST(GameDataGenerators, GeneratingAgainGivesTheSameBytes) {
    const std::string dir = TestFilePath("again/");
    // The folder is emptied first, so that files from an earlier run can't stand in for ones the
    // generator failed to make.
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    const std::string art = std::string("python3 '") + VIMBLE_SOURCE_DIR + "/tools/GameArt/gameart.py' '" + kGameList +
                            "' '" + dir + "'";
    // The system's python3 carries PIL (python3-pil).
    const std::string run = "PATH=/usr/bin:$PATH " + art;
    ASSERT_EQ(std::system(run.c_str()), 0);
    for (const SpriteLine& s : ListSprites(kGameList))
        EXPECT_EQ(Slurp(dir + "art/" + s.name + ".png"), Slurp(kGameDir + "art/" + s.name + ".png")) << s.name;
    // The writer is given the art of the build tree, not the strips generated above. A difference
    // in data.win then points at the writer, and a difference in the art has already been reported
    // by the loop before it.
    const ToolRun wad = RunWriter("'" + kGameList + "' -o '" + dir + "data.win' --assets '" + kGameDir + "'");
    ASSERT_EQ(wad.exitCode, 0) << wad.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary files.
    EXPECT_TRUE(Slurp(dir + "data.win") == Slurp(kGameDir + "data.win"));
    std::system(("rm -rf '" + dir + "'").c_str());
}

// ---------------------------------------------------------------------------
// The programs, headless.

struct ProgramRun {
    std::string out;
    // The raw value from waitpid, to be read with WIFEXITED and WEXITSTATUS. A program ended by a
    // signal shows up here too.
    int status = -1;
    bool timedOut = false;
};

// Runs program in folder until its output holds stopAfter, then asks it to end.
ProgramRun RunProgram(const std::string& program, const std::string& folder, const char* stopAfter) {
    int pipes[2];
    EXPECT_EQ(pipe(pipes), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output goes into the pipe and its error output to /dev/null, so
        // RunProgram returns just what the program prints normally.
        dup2(pipes[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(pipes[0]);
        // _exit ends the child at once. A plain exit would run the exit handlers and write out the
        // buffers that the child copied from the test program at the fork.
        if (chdir(folder.c_str()) != 0) _exit(127);
        // The offscreen driver lets SDL run without a display, and the three folders below keep
        // what the program looks up through them inside the test's own folder.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        // Returns just when the program couldn't be started, and then the child ends with 127 in
        // the next line.
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent has to close its copy of the writing end. While it is open, read would not report
    // the end of the output after the program has gone, and the loop would run to the deadline.
    close(pipes[1]);
    ProgramRun run;
    // One limit of 60 seconds for the whole run, including the shutdown, so a program that ignores
    // the request to end is killed as well.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool stopped = false;
    pollfd fd{pipes[0], POLLIN, 0};
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            run.timedOut = true;
            break;
        }
        // Waits at most 200 ms at a time, so that the deadline is checked even while the program
        // prints nothing. A timeout and an interrupted wait are handled alike, by trying again.
        if (poll(&fd, 1, 200) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(pipes[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.out.append(buffer, static_cast<size_t>(n));
        // Searches all the output so far, because the text may be split between two reads. The
        // flag makes sure the signal is sent once, and reading then goes on so that the shutdown's
        // output is collected too.
        if (!stopped && run.out.find(stopAfter) != std::string::npos) {
            kill(pid, SIGTERM);
            stopped = true;
        }
    }
    close(pipes[0]);
    // Collects the ended child, also after it was killed, so that none is left behind and the
    // status is filled in.
    waitpid(pid, &run.status, 0);
    return run;
}

TEST(GameDataPrograms, VimbleDecodesItsOggSoundsInIndexOrderAndEntersItsMainLoop) {
    const std::string folder = TestFilePath("vimble");
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    const ProgramRun run = RunProgram(VIMBLE_GAME_EXE, folder, "Entering main loop.\n");
    ASSERT_FALSE(run.timedOut);
    // The run is ended with SIGTERM, so an exit code of 0 means that the program caught the
    // request and shut down in order. Dying from the signal would fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_NE(run.out.find("Entering main loop.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Failed"), std::string::npos) << run.out;
    // The kind-103 sounds of the list, in index order.
    std::vector<std::string> expected;
    std::istringstream list(Slurp(kGameList));
    for (std::string line; std::getline(list, line);)
        if (line.find("kind=103") != std::string::npos) expected.push_back(line.substr(0, line.find(' ')));
    std::vector<std::string> decoded;
    std::istringstream out(run.out);
    // The name lies between the 13 characters of "Decoding ogg " and the ".wav" after it, which
    // leaves it as it is written in the resource list.
    for (std::string line; std::getline(out, line);)
        if (line.rfind("Decoding ogg ", 0) == 0) decoded.push_back(line.substr(13, line.find(".wav") - 13));
    ASSERT_EQ(decoded.size(), 17u) << run.out;
    // Index order: the sound numbers of the GameIndex header.
    const std::string header = Slurp(kGameDir + "GameIndex.h");
    // Starts the search at the sound section, so that a constant of the same name in an earlier
    // namespace of the header can't be found first.
    const std::string sounds = header.substr(header.find("namespace Sound {"));
    std::vector<int> indices;
    for (const std::string& name : decoded) {
        const size_t at = sounds.find("constexpr int " + name + " = ");
        ASSERT_NE(at, std::string::npos) << name;
        // The number starts after "constexpr int " (14 characters), the name and " = " (3
        // characters), which is where 17 plus the length of the name comes from.
        indices.push_back(std::atoi(sounds.c_str() + at + 17 + name.size()));
    }
    // The order is checked before the names are sorted below. That sorting serves another
    // question, whether the decoded sounds are exactly those marked in the list, whatever their
    // order there.
    EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end()));
    std::sort(expected.begin(), expected.end());
    std::sort(decoded.begin(), decoded.end());
    EXPECT_EQ(decoded, expected);
    std::system(("rm -rf '" + folder + "'").c_str());
}

TEST(GameDataPrograms, TheConfiguratorEntersItsMainLoop) {
    const std::string folder = TestFilePath("configurator");
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    const ProgramRun run = RunProgram(CONFIGURATOR_EXE, folder, "Entering main loop.\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_NE(run.out.find("Entering main loop.\n"), std::string::npos) << run.out;
    std::system(("rm -rf '" + folder + "'").c_str());
}

TEST(ConfiguratorData, TheMenuRoomHoldsItsSevenInstancesInCreationOrder) {
    ASSERT_TRUE(Runner_OpenGame(&Configurator::GameCode(), ""));
    EXPECT_EQ(CurrentRoomIndex, Room_Find("menu"));
    const char* objects[] = {"btn_define_keys_a", "title", "btn_screen_mode", "obj_controller",
                             "btn_ok", "btn_define_keys_b", "obj_logo"};
    for (int k = 0; k < 7; ++k) {
        CObjectInstance* instance = Instance_GetById(100000 + k);
        ASSERT_NE(instance, nullptr) << k;
        EXPECT_STREQ(Object_Name(instance->object_index), objects[k]);
    }
    // The controller's Create adds the background after them.
    CObjectInstance* background = Instance_GetById(100007);
    ASSERT_NE(background, nullptr);
    EXPECT_STREQ(Object_Name(background->object_index), "obj_background");
    // No ninth instance exists, so the seven placed ones and the background are all that the room
    // has created.
    EXPECT_EQ(Instance_GetById(100008), nullptr);
    // The boxes come out of the art: the wide button leaves its last column clear.
    const CSprite* button = Sprite_Data(Sprite_Find("spr_button_large"));
    EXPECT_EQ(button->bboxLeft, 0);
    // The edge is inclusive: 0 to 268 covers 269 of the sprite's 270 columns. The loop at the end
    // of this test confirms from the art that column 269 is fully transparent.
    EXPECT_EQ(button->bboxRight, 268);
    EXPECT_EQ(button->bboxTop, 0);
    EXPECT_EQ(button->bboxBottom, 31);
    const CSprite* ok = Sprite_Data(Sprite_Find("spr_ok"));
    EXPECT_EQ(ok->bboxRight, 43);
    EXPECT_EQ(Sprite_Data(Sprite_Find("spr_font_c64"))->frameCount, 89);
    EXPECT_EQ(Sprite_Data(Sprite_Find("spr_font_c64_big"))->frameCount, 89);
    const std::string dir = std::string(VIMBLE_GAMEDATA_DIR) + "/configurator/";
    for (const Rgba& frame : ArtFrames(dir, {"spr_button_large", 270, 32, 0, 16, 2}))
        for (int y = 0; y < 32; ++y) EXPECT_EQ(frame.At(269, y)[3], 0) << y;
    Runner_CloseGame();
}

TEST(GameCode, EveryCodeEntryOfTheListIsInTheTableAndTheUnwrittenOnesAreListed) {
    const CompiledGameCode& code = Vimble::GameCode();
    EXPECT_EQ(code.entryCount, GameIndex::CodeCount);
    // The constants in GameIndex are used as positions in the code table, so the entry at that
    // position must carry the constant's own name. If the two went out of step, a room would run
    // another entry's code.
    EXPECT_STREQ(code.entries[GameIndex::Code::vns_Room_room_init_Create].name, "vns_Room_room_init_Create");
    const std::vector<const char*> unwritten = Vimble::UnwrittenCode();
    std::string names;
    for (const char* name : unwritten) names += std::string("  ") + name + "\n";
    // Entries without a function are printed for information and don't fail the test.
    std::printf("%zu of %d code entries have no function yet (they run nothing):\n%s", unwritten.size(),
                code.entryCount, names.c_str());
    EXPECT_LE(unwritten.size(), static_cast<size_t>(code.entryCount));
}

// ---------------------------------------------------------------------------
// Damaged data: a report names the place in the data where the bad word was
// read, never the bad word itself.

void Nothing(CObjectInstance*, CObjectInstance*) {}
// The names serve twice: DamageGame adds them to the data in this order, and the compiled variant
// of the tests installs this table to go with them.
const CompiledCodeEntry DamageEntries[] = {{"vns_Room_rm_a_Create", Nothing, nullptr},
                                           {"vns_Room_rm_a_i0", Nothing, nullptr},
                                           {"vns_Object_obj_a_Create_0", Nothing, nullptr},
                                           {"vns_Script_scr_a", Nothing, nullptr},
                                           {"vns_Object_tl_a_0", Nothing, nullptr}};
// C++ has no arrays of length zero, so the empty lists hold a single null pointer.
VariableLinkRecord* const DamageNoVariables[] = {nullptr};
FunctionLinkRecord* const DamageNoFunctions[] = {nullptr};
// The 5 is the length of DamageEntries and has to change with it.
const CompiledGameCode DamageCode = {DamageEntries, 5, DamageNoVariables, DamageNoFunctions, 0, 0, nullptr, 0};

// A game with one of every kind of resource that points into the data; with
// text set, its code is texts (no compiled code) and is named by text offsets.
std::vector<uint8_t> DamageGame(bool text) {
    GameData::GameDataBuilder b;
    b.Options().bits |= GameData::OPTION_NEW_AUDIO;
    b.General().caption = "Damage";
    // Code is added before the objects, scripts and rooms that refer to it by name.
    for (const CompiledCodeEntry& e : DamageEntries) {
        b.AddCode(e.name);
        if (text) {
            EXPECT_TRUE(b.SetCodeText(e.name, "x = 1;"));
        }
    }
    // A 2 x 2 picture: a 16-byte header that begins with RAW, then 2 * 2 * 4 = 16 bytes of 0xFF
    // added in the next line.
    std::vector<uint8_t> raw = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    raw.resize(raw.size() + 16, 0xFF);
    GameData::TexturePageEntry entry;
    // The texture's number is whatever AddTexture returns, so the entry keeps pointing at the
    // right one if textures are added before it. The sound further down gets its audio number in
    // the same way.
    entry.texture = static_cast<int16_t>(b.AddTexture("page", 0, raw));
    entry.sourceWidth = entry.sourceHeight = entry.targetWidth = entry.targetHeight = 2;
    entry.boundingWidth = entry.boundingHeight = 2;
    b.AddTexturePage("spr_a_0", entry);
    b.AddTexturePage("spr_a_1", entry);
    GameData::SpriteDef sprite;
    sprite.name = "spr_a";
    sprite.width = sprite.height = 2;
    sprite.precise = true;
    sprite.frames = {"spr_a_0", "spr_a_1"};
    // One mask for each of the two frames, a byte for each of the 2 x 2 pixels.
    sprite.masks = {{1, 0, 0, 1}, {0, 1, 1, 0}};
    b.AddSprite(sprite);
    b.AddGap(GameData::ResourceKind::Sprite);
    GameData::BackgroundDef background;
    background.name = "bg_a";
    background.page = "spr_a_0";
    b.AddBackground(background);
    GameData::FontDef font;
    font.name = "fnt_a";
    font.typeface = "Sans";
    font.page = "spr_a_0";
    font.glyphs = {{65, 0, 0, 2, 2, 3, 0}, {66, 0, 0, 2, 2, 3, 0}};
    b.AddFont(font);
    GameData::ObjectDef object;
    object.name = "obj_a";
    object.sprite = "spr_a";
    object.physics.points = {{0, 0}, {1, 1}};
    object.events.push_back({0, 0, "vns_Object_obj_a_Create_0"});
    object.events.push_back({4, 0, "vns_Object_obj_a_Create_0"});
    b.AddObject(object);
    b.AddScript({"scr_a", "vns_Script_scr_a"});
    GameData::TimeLineDef timeLine;
    timeLine.name = "tl_a";
    // Times have to rise from one moment to the next. The damage test overwrites them and expects
    // a report about the order.
    timeLine.moments = {{0, "vns_Object_tl_a_0"}, {5, "vns_Object_tl_a_0"}};
    b.AddTimeLine(timeLine);
    GameData::PathDef path;
    path.name = "pth_a";
    path.points = {{0, 0, 100}, {10, 10, 50}};
    b.AddPath(path);
    GameData::SoundDef sound;
    sound.name = "snd_a";
    sound.audioIndex = b.AddAudio({'R', 'I', 'F', 'F', 0, 0, 0, 0});
    b.AddSound(sound);
    GameData::RoomDef room;
    room.name = "rm_a";
    room.caption = "A";
    room.creationCode = "vns_Room_rm_a_Create";
    room.backgrounds.push_back({true, false, 0, 0, 0, true, true, 0, 0, false});
    GameData::RoomInstance placed;
    placed.object = "obj_a";
    placed.code = "vns_Room_rm_a_i0";
    room.instances.push_back(placed);
    GameData::RoomTile tile;
    tile.background = 0;
    tile.width = tile.height = 2;
    room.tiles.push_back(tile);
    b.AddRoom(room);
    b.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    EXPECT_TRUE(b.Build(data, &error)) << error;
    return data;
}

// The parameter chooses how the game's code is supplied: false uses the compiled table, true the
// texts stored in the data. Each test runs once for both.
class DamagedGameData : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        Dialog_SetUnattended(true);
        // The table has to be in place before any data is loaded, and it must match what
        // DamageGame was asked to build, which is why both take the same parameter.
        Code_InstallCompiledCode(GetParam() ? nullptr : &DamageCode);
    }
    // The loaders fill global state directly here, without opening a game, so each part is cleared
    // by hand. The compiled table is taken out again so that it doesn't stay installed for the
    // tests that follow.
    void TearDown() override {
        IFFWad_Free();
        Sound_Clear();
        Sprite_Init();
        Options_Init();
        GR_Texture_Quit();
        Room_Free();
        Code_Free();
        Code_InstallCompiledCode(nullptr);
        Code_Error_Reset();
    }

    // Loads the data through both passes; the offsets of the damage reports.
    static std::vector<uint64_t> Reports(std::vector<uint8_t> data, std::string* err) {
        testing::internal::CaptureStderr();
        const uint32_t size = static_cast<uint32_t>(data.size());
        // The second pass runs just when the first accepts the data, so a report can come from
        // either one.
        if (IFFWad_PreScan(data.data(), size)) IFFWad_Dispatch(data.data(), size);
        *err = testing::internal::GetCapturedStderr();
        IFFWad_Free();
        std::vector<uint64_t> offsets;
        const std::string mark = "damaged: chunk ";
        for (size_t at = err->find(mark); at != std::string::npos; at = err->find(mark, at + 1)) {
            const size_t offset = err->find(", offset ", at);
            // 9 is the length of ", offset ", and strtoull stops at the first character that is
            // not a digit. A damage line without an offset adds nothing to the list.
            if (offset != std::string::npos) offsets.push_back(std::strtoull(err->c_str() + offset + 9, nullptr, 10));
        }
        return offsets;
    }
};

TEST_P(DamagedGameData, EveryReportNamesTheWordThatWasDamaged) {
    const std::vector<uint8_t> clean = DamageGame(GetParam());
    std::string err;
    // The undamaged game has to load without a report, or the reports below couldn't be traced to
    // the word that was changed.
    ASSERT_TRUE(Reports(clean, &err).empty()) << err;
    // A word that decides which other word is read, or how many bytes follow:
    // the report names the word read under it, inside the same chunk.
    const std::pair<const char*, const char*> elsewhere[] = {
        {"GEN8", "room order runs past the chunk"},      // the version places the room order
        {"OPTN", "word past the end of the chunk"},      // the first word chooses the layout
        {"SPRT", "masks run past the end of the chunk"},  // the size and the mask count
        {"TMLN", "moment times out of order"},           // the next time is the one out of order
    };
    int refused = 0;
    // Every word of the chunks that hold offsets, lengths and counts, and the
    // string table (not its texts, nor image and sound bytes).
    for (const WriterOutput::Chunk& chunk : WriterOutput::Chunks(clean)) {
        if (chunk.id == "TXTR" || chunk.id == "AUDO" || chunk.id == "CODE") continue;
        size_t end = chunk.start + chunk.length;
        // Limits the string table to its count and the offsets after it: with 10 strings that is 4
        // + 4 * 10 = 44 bytes. The widening to size_t keeps the multiplication from wrapping.
        if (chunk.id == "STRG") end = chunk.start + 4 + 4 * size_t{WriterOutput::Word(clean, chunk.start)};
        for (size_t at = chunk.start; at + 4 <= end; at += 4) {
            // The first value is -1 when read as a signed number, the second a very large positive
            // one, so both signed and unsigned range checks are put to the test.
            for (uint32_t bad : {0xFFFFFFFFu, 0x7FFFFFF0u}) {
                std::vector<uint8_t> damaged = clean;
                std::memcpy(&damaged[at], &bad, 4);
                const std::vector<uint64_t> offsets = Reports(damaged, &err);
                // Many words are plain values that any number fits, and changing those is
                // accepted. Such a word says nothing about the reports and is passed over.
                if (offsets.empty()) continue;
                ++refused;
                const std::string where = chunk.id + " word at " + std::to_string(at) + " set to " +
                                          std::to_string(bad) + ": " + err;
                // Exactly one report is allowed, so loading must stop at the first damage instead
                // of going on and reporting what follows from it.
                ASSERT_EQ(offsets.size(), 1u) << where;
                bool derived = false;
                for (const auto& e : elsewhere)
                    derived = derived || (chunk.id == e.first && err.find(e.second) != std::string::npos);
                // For these cases the offset can't be known from the changed word, so it is just
                // held to the chunk, with 144 bytes of room past its end for a read that ran over
                // it.
                if (derived) {
                    EXPECT_GE(offsets[0], chunk.start) << where;
                    EXPECT_LT(offsets[0], chunk.start + chunk.length + 4 * 36) << where;
                } else {
                    // The report must give the exact position of the changed word, which is also
                    // the position in the file, since chunk starts are offsets into the whole
                    // data.
                    EXPECT_EQ(offsets[0], at) << where;
                }
            }
        }
    }
    // Guards against a test that passes because nothing was refused: if the loaders accepted all
    // the damage, the checks above would not run at all.
    EXPECT_GT(refused, 100);
}

// Names the two runs Compiled and Text in the test output instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Code, DamagedGameData, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Text" : "Compiled"; });

}  // namespace
