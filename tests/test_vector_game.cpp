// Shaders and vector sprites through the game-data writer: a resource list
// with a shader and a vector sprite written by the tool and read back by the
// engine's loaders, and a game without code whose room shows vector sprites
// (a gradient, a clipped sprite, a turned and scaled one) through the real
// start-up and loop in vimble-frameshot.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "tests/FrameShotGame.h"
#include "tests/GraphicsFixture.h"
#include "tests/TestFiles.h"
#include "tests/WriterOutput.h"
#include "tools/GameData/VectorWriter.h"

using namespace GameData;

namespace {

// A 400 by 400 twip square, 20 by 20 pixels at 20 twips each, in one solid colour. One default
// object places it in the single frame, so the square is all that the sprite shows.
VectorSpriteDef Band(uint8_t r, uint8_t g, uint8_t b) {
    VectorSpriteDef s;
    s.items = {VectorRectangle(1, 0, 0, 400, 400, r, g, b)};
    s.right = s.bottom = 400;
    VectorFrameDef f;
    f.objects.push_back(VectorObjectDef());
    s.frames = {f};
    return s;
}

class VectorWriterTool : public GraphicsRecordFixture {
protected:
    // Shader_Load fills a list that outlives the test, so it is emptied here, ahead of the base
    // fixture's own teardown. Without this the next test could count shaders left by the last one.
    void TearDown() override {
        Shader_FreeAll();
        GraphicsRecordFixture::TearDown();
    }
};

TEST_F(VectorWriterTool, AListsShadersAndVectorSpritesReachTheEngine) {
    // Start can fail with an ASSERT, which only returns from Start itself; the wrapper ends this
    // test too.
    ASSERT_NO_FATAL_FAILURE(Start(64, 64));
    const std::string vsh = TestFilePath("tint.vsh"), fsh = TestFilePath("tint.fsh"), zrs = TestFilePath("band.zrs");
    WriteFile(vsh, "uniform mat4 vn_Matrices[5];\nvoid main() { gl_Position = vn_Matrices[4] * vec4(0.0); }\n");
    WriteFile(fsh, "uniform vec4 u_tint;\nvoid main() { }\n");
    WriteFile(zrs, BuildVectorSprite(Band(10, 20, 30)));
    const std::string list = TestFilePath("vector_list.txt"), out = TestFilePath("vector_list.win");
    // The two shaders differ in which target has sources: sh_tint fills the third and sh_none only
    // the first. The sprite's size of 20 matches the 400 twips of Band, and its bbox is inclusive,
    // so it ends at 19.
    WriteFile(list,
              "[shaders]\n"
              "sh_tint kind=2 vertex3=\"" + vsh + "\" fragment3=\"" + fsh +
                  "\" attributes=in_Position,in_Colour extension=2\n"
                  "sh_none vertex1=\"" + vsh + "\" fragment1=\"" + fsh + "\"\n"
                  "[sprites]\n"
                  "spr_band vector=\"" + zrs + "\" size=20,20 origin=10,10 bbox=0,0,19,19\n");
    const std::string errFile = TestFilePath("vector_list.err");
    // The shell runs this, so each path stands in single quotes and must not hold one itself.
    // Error text goes to a file that the assertions below read back.
    const std::string command =
        std::string("'") + VIMBLE_WAD_EXE + "' '" + list + "' -o '" + out + "' 2>'" + errFile + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(errFile);
    std::string text;
    ASSERT_TRUE(ReadFile(out, &text));
    std::vector<uint8_t> data(text.begin(), text.end());

    const WriterOutput::Chunk shdr = WriterOutput::FindChunk(data, "SHDR");
    // The chunk's start is an offset into the whole file, and the loader gets both the chunk and
    // the whole buffer.
    Shader_Load(data.data() + shdr.start, shdr.length, data.data(), data.size());
    ASSERT_EQ(Shader_Count(), 2);
    const Shader* tint = Shader_Get(0);
    EXPECT_STREQ(tint->name, "sh_tint");
    EXPECT_EQ(tint->kind, 2);
    ASSERT_EQ(tint->attributeCount, 2);
    EXPECT_STREQ(tint->attributes[1], "in_Colour");
    EXPECT_EQ(tint->error, nullptr);
    EXPECT_GE(Shader_FindUniform(tint, "u_tint"), 0);
    EXPECT_STREQ(Shader_Get(1)->error, "Invalid shader") << "only the third target is compiled";

    // The sprite record's body is the file's bytes.
    const WriterOutput::Chunk sprt = WriterOutput::FindChunk(data, "SPRT");
    // The word after the chunk's first one gives the record's place as an offset from the start of
    // the file, so it indexes data directly.
    const uint32_t record = WriterOutput::Word(data, sprt.start + 4);
    EXPECT_EQ(int32_t(WriterOutput::Word(data, record + 56)), -1);
    EXPECT_EQ(WriterOutput::Word(data, record + 64), 1u);
    const std::vector<uint8_t> body = BuildVectorSprite(Band(10, 20, 30));
    // Stops the test before memcmp could read beyond the file if the record were cut short.
    ASSERT_LE(record + 72 + body.size(), data.size());
    EXPECT_EQ(memcmp(data.data() + record + 72, body.data(), body.size()), 0);

    // The same command is run again, since the list keeps its path; only its contents now name a
    // source that does not exist.
    WriteFile(list, "[shaders]\nsh_x vertex3=\"missing.vsh\"\n");
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_NE(ReadFile(errFile).find("cannot read shader file"), std::string::npos) << ReadFile(errFile);
    // Reached only when no ASSERT has ended the test, so a failed run leaves its files behind.
    for (const std::string& file : {list, out, errFile, vsh, fsh, zrs}) std::remove(file.c_str());
}

TEST_F(VectorWriterTool, AGameLoadedAgainHasItsShadersOnce) {
    ASSERT_NO_FATAL_FAILURE(Start(64, 64));
    GameDataBuilder b;
    b.General().displayName = "ShaderTest";
    ShaderDef shader;
    shader.name = "sh_one";
    // Entries 4 and 5 are the vertex and fragment sources of the third target, the one that gets
    // compiled. Filling another pair would leave the shader with an error.
    shader.sources[4] = "void main() { }\n";
    shader.sources[5] = "void main() { }\n";
    b.AddShader(shader);
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(b.Build(data, &error)) << error;
    const uint32_t size = uint32_t(data.size());
    ASSERT_TRUE(IFFWad_PreScan(data.data(), size));
    // The second pass loads the same bytes without freeing anything between. A loader that
    // appended to the old list would count 2 here.
    for (int load = 0; load < 2; ++load) {
        ASSERT_TRUE(IFFWad_Dispatch(data.data(), size));
        ASSERT_EQ(Shader_Count(), 1) << load;
        EXPECT_STREQ(Shader_Get(0)->name, "sh_one");
        EXPECT_EQ(Shader_Get(0)->error, nullptr);
    }
    // Loading a game changes state shared by the whole process, so the data, the code functions
    // and the options are put back for the tests that follow.
    IFFWad_Free();
    Code_Function_Free();
    Options_Init();
}

// ---- The game ----

void AddVectorObject(GameDataBuilder& b, const std::string& name, const VectorSpriteDef& def, int size, int origin) {
    // The object finds its sprite by name, so both names come from the one argument: "turned"
    // gives the sprite "spr_turned". The bbox is inclusive, so a size of 40 ends at 39.
    SpriteDef sprite;
    sprite.name = "spr_" + name;
    sprite.width = sprite.height = size;
    sprite.originX = sprite.originY = origin;
    sprite.bboxMode = 2;
    sprite.bboxRight = sprite.bboxBottom = size - 1;
    sprite.versionedKind = 1;
    sprite.versionedBody = BuildVectorSprite(def);
    b.AddSprite(sprite);
    ObjectDef object;
    object.name = name;
    object.sprite = sprite.name;
    b.AddObject(object);
}

// Builds the game in memory. An ASSERT cannot be used in a function that returns a value, so a
// failed build is recorded with ADD_FAILURE and an empty vector is returned, which the caller
// checks for.
std::vector<uint8_t> VectorGame() {
    GameDataBuilder b;
    b.General().displayName = "VectorTest";
    b.General().caption = "Vector Test";
    b.General().windowWidth = 160;
    b.General().windowHeight = 120;

    // A linear gradient from black to white across 40 pixels.
    VectorSpriteDef gradient;
    VectorItemDef shape = VectorRectangle(1, 0, 0, 800, 400, 0, 0, 0);
    VectorFillDef g;
    g.kind = 2;
    // Twips 0..800 onto gradient space -16384..16384.
    const float k = 32768.0f / 800.0f;
    // The first three entries map x: 0 goes to -16384, 400 to 0 and 800 to 16384. The rest are
    // zero, so y has no effect and every row looks the same.
    g.matrix[0] = k, g.matrix[1] = 0, g.matrix[2] = -16384.0f;
    g.matrix[3] = 0, g.matrix[4] = 0, g.matrix[5] = 0;
    // A stop is its position followed by red, green, blue and alpha. This list then replaces the
    // solid fill that VectorRectangle made.
    g.stops = {{0, 0, 0, 0, 255}, {255, 255, 255, 255, 255}};
    shape.groups[0].fills = {g};
    gradient.items = {shape};
    gradient.right = 800, gradient.bottom = 400;
    VectorFrameDef one;
    one.objects.push_back(VectorObjectDef());
    gradient.frames = {one};
    AddVectorObject(b, "gradient", gradient, 40, 0);

    // A clipper over the left half of a red square: only that half shows.
    VectorSpriteDef clipped;
    clipped.items = {VectorRectangle(1, 0, 0, 200, 400, 0, 0, 0), VectorRectangle(2, 0, 0, 400, 400, 255, 0, 0)};
    clipped.right = clipped.bottom = 400;
    VectorFrameDef f;
    VectorObjectDef clip, drawn;
    // A clipper acts on the depths above its own up to clipDepth. Here that is only depth 2, where
    // the red square lies.
    clip.item = 0, clip.depth = 1, clip.clipDepth = 2;
    drawn.item = 1, drawn.depth = 2;
    f.objects = {clip, drawn};
    clipped.frames = {f};
    AddVectorObject(b, "clipped", clipped, 20, 0);

    // A green square about its centre, turned and scaled by the instance.
    AddVectorObject(b, "turned", Band(0, 255, 0), 20, 10);

    RoomDef room;
    room.name = "field";
    room.width = 160;
    room.height = 120;
    room.colour = 0x000000;
    using frameshot_game::At;
    RoomInstance turned = At(120, 30, "turned");
    turned.rotation = 45;
    turned.xscale = turned.yscale = 1.5f;
    // With an origin of 0 the gradient covers x 10 to 49 and the clipped square x 10 to 29. The
    // turned one has its origin in the middle, so (120, 30) is its centre. The pixel checks depend
    // on these places.
    room.instances = {At(10, 10, "gradient"), At(10, 70, "clipped"), turned};
    b.AddRoom(room);
    b.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    if (!b.Build(data, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    return data;
}

TEST(VectorFrameShot, AGameWithoutCodeShowsItsVectorSprites) {
    const std::vector<uint8_t> data = VectorGame();
    ASSERT_FALSE(data.empty());
    const std::string game = TestFilePath("vectorgame.win"), png = TestFilePath("vectorgame.png"),
                      log = TestFilePath("vectorgame.log");
    WriteFile(game, data);
    ASSERT_TRUE(FrameShot_Run(game, 3, png, log)) << ReadFile(log);
    const std::string output = ReadFile(log);
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    int w = 0, h = 0;
    std::vector<uint32_t> px = ReadArgbPng(png, &w, &h);
    // The size is asserted first because the lambda below indexes the pixels without a bounds
    // check.
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 120);
    auto at = [&](int x, int y) { return px[size_t(y) * w + x]; };
    // Reads the blue byte alone, which is enough where all three channels are equal.
    auto grey = [&](int x, int y) { return int(at(x, y) & 0xFF); };
    // The gradient darkest at its left, lightest at its right, even between.
    EXPECT_LT(grey(11, 20), 20);
    EXPECT_GT(grey(48, 20), 230);
    EXPECT_NEAR(grey(30, 20), 128, 12);
    EXPECT_EQ(at(55, 20), 0xFF000000u) << "past the gradient's right edge";
    // The clipped square: its left half only.
    EXPECT_GT(int(at(15, 80) >> 16 & 0xFF), 240);
    // The low 16 bits hold green and blue together. A green of 1 would already make 256, so this
    // allows no green and a blue of at most 7.
    EXPECT_LT(int(at(15, 80) & 0xFFFF), 8);
    EXPECT_EQ(at(25, 80), 0xFF000000u);
    // The turned square covers its centre and reaches past its unturned corner
    // along the diagonal axes; the corner itself is outside.
    // (White at alpha 1 gives fills 254/256 of their colour.)
    EXPECT_GT(int(at(120, 30) >> 8 & 0xFF), 240);
    EXPECT_GT(int(at(120, 16) >> 8 & 0xFF), 240) << "a turned corner points up";
    // Scaled by 1.5 the square has half sides of 15 pixels, so unturned it would cover this point,
    // 14 right and 14 up of the centre. Turned by 45 degrees it reaches only where the two
    // distances add up to about 21, and 28 is past that.
    EXPECT_EQ(at(134, 16), 0xFF000000u);
    // When the variable is set, the picture is copied there before the file is removed.
    if (const char* dir = std::getenv("VIMBLE_FRAME_DIR")) {
        std::string copy = std::string(dir) + "/vectorgame.png";
        WriteFile(copy, ReadFile(png));
    }
    std::remove(game.c_str());
    std::remove(png.c_str());
    std::remove(log.c_str());
}

}  // namespace
