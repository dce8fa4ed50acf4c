// Skeleton sprites in the engine, on the recording device: loading from a
// sprite record's body and from ".json" files, the frames of an instance's
// animation and its poses, the vertices of a drawn skeleton, boxes and
// collision tests, and the skeleton built-ins by name.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/spine-c/AnimationState.h"
#include "Files/spine-c/SkeletonBounds.h"
#include "Files/spine-c/spine.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/Dialog.h"
#include "tests/BuiltinCall.h"
#include "tests/FontFixture.h"
#include "tests/SkeletonSpriteFixtures.h"

namespace {

class SkeletonSprites : public FontFixture {
protected:
    void SetUp() override {
        FontFixture::SetUp();
        Dialog_SetUnattended(true);
        Option_ErrorDialogs = false;
        Code_Error_Reset();
        Code_Function_Free();
        InitGraphicFunctions();
        InitResourceFunctions();
        g_CurrentDrawRect = {0, 0, 640, 480};
        GR_Depth = 0.25f;
    }
    void TearDown() override {
        for (CObjectInstance* i : instances_) delete i;
        for (int map : maps_) DSMap_DestroyIfExists(map);
        Code_Function_Free();
        Code_Error_Reset();
        Option_ErrorDialogs = true;
        GR_Depth = 0;
        FontFixture::TearDown();
    }

    // A sprite slot holding a skeleton sprite made from body.
    int AddSkeletonSprite(const std::vector<uint8_t>& body) {
        const int index = Sprite_CreateEmpty();
        CSprite* s = Sprite_Get(index);
        s->kind = SPRITE_SKELETON;
        s->frameCount = SPRITE_SKELETON_FRAMES;
        s->skeleton = new CSkeletonSprite();
        s->skeleton->CreateFromBody(body.data(), body.size());
        return index;
    }
    CObjectInstance* Instance(int sprite, float x, float y) {
        auto* i = new CObjectInstance(x, y, 100001 + int(instances_.size()), -1, false);
        i->SetSprite(sprite);
        instances_.push_back(i);
        return i;
    }
    int NewMap() {
        const int map = DSMap_Store(new CDS_Map());
        maps_.push_back(map);
        return map;
    }
    static double MapReal(int map, const char* key) {
        ScriptValue k = Str(key);
        const DSMapEntry* e = DSMap_Get(map)->Find(&k);
        ScriptValue_Free(&k);
        return e ? ScriptValue_AsReal(e->value) : NAN;
    }
    // The built-in called with self as game code calls it; the error it raised, if any, in error.
    static std::string Call(const char* name, CObjectInstance* self, const std::vector<BuiltinArg>& args,
                            std::string* error = nullptr) {
        Code_Error_Reset();
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        std::vector<ScriptValue*> pointers;
        for (const BuiltinArg& a : args) pointers.push_back(const_cast<ScriptValue*>(&a.v));
        BuiltinResult r;
        Code_Function_Call(id, self, self, &r.v, int(pointers.size()), pointers.data());
        // The line of the report that names the built-in.
        if (error) {
            const std::string report = g_ErrorLast ? g_ErrorLast : "";
            const size_t at = report.find(name);
            *error = at == std::string::npos ? report : report.substr(at, report.find('\n', at) - at);
        }
        return ShowValue(&r.v);
    }
    // Drawn once as the room draws it: posed where it stands.
    void Pose(CObjectInstance* i) {
        DrawingInstance = i;
        SpriteDraw(Sprite_Get(i->sprite_index), 0, i->x, i->y, 1, 1, 0, 0xFFFFFF, 1);
        DrawingInstance = nullptr;
        Drawn();
        i->bboxDirty = 1;
    }
    // The arm's posed angle, read as game code reads it.
    double ArmAngle(CObjectInstance* i) {
        const int map = NewMap();
        EXPECT_EQ(Call("skeleton_bone_state_get", i, {"arm", map}), "1");
        return MapReal(map, "angle");
    }

    std::vector<CObjectInstance*> instances_;
    std::vector<int> maps_;
    size_t seen_ = 0;
};

// ---- Loading -------------------------------------------------------------------------

TEST_F(SkeletonSprites, ABodyLoadsItsDataAndThePageSizeItStores) {
    // A 64-pixel page stored as 128: the UVs are cut against the stored size.
    const int sprite = AddSkeletonSprite(SkeletonTest_Body(128));
    const CSkeletonSprite* s = Sprite_Get(sprite)->skeleton;
    ASSERT_TRUE(s->IsValid());
    EXPECT_EQ(s->data->animationCount, 3);
    EXPECT_EQ(s->atlas->pages->width, 128);
    ASSERT_GE(s->atlas->pages->rendererObject, 0);
    const AtlasRegion* body = Atlas_FindRegion(s->atlas, "body");
    EXPECT_FLOAT_EQ(body->u2, 0.5f);
    EXPECT_FLOAT_EQ(body->v2, 0.5f);
}

TEST_F(SkeletonSprites, BodiesThatDoNotReadGiveSpritesWithoutSkeletons) {
    std::vector<uint8_t> longJson = SkeletonTest_Body();
    longJson[0] = 0xF0;  // the JSON runs past the chunk
    std::vector<uint8_t> negative = SkeletonTest_Body();
    negative[11] = 0xFF;  // a "negative" PNG length
    std::vector<uint8_t> cut = SkeletonTest_Body();
    cut.resize(cut.size() - 1);
    std::vector<uint8_t> badJson = SkeletonTest_Body(64, "{\"bones\": [");
    std::vector<uint8_t> unscrambled = SkeletonTest_Body();
    for (size_t k = 20; k < 40; ++k) unscrambled[k] = uint8_t(unscrambled[k] ^ 0x5A);
    std::vector<uint8_t> shortHeader = {1, 0, 0};
    for (const auto* body : {&longJson, &negative, &cut, &badJson, &unscrambled, &shortHeader}) {
        const int sprite = AddSkeletonSprite(*body);
        EXPECT_EQ(Sprite_Get(sprite)->skeleton->data, nullptr);
        CObjectInstance* i = Instance(sprite, 100, 50);
        EXPECT_EQ(i->GetSkeletonAnimation(), nullptr);
        EXPECT_EQ(i->GetImageNumber(), 0);
        SpriteDraw(Sprite_Get(sprite), 0, 100, 50, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_TRUE(Drawn().empty());
    }
    // A page image that does not decode: the data reads, but nothing has a texture to draw with.
    const int sprite = AddSkeletonSprite(SkeletonTest_Body(64, SkeletonTest_Json(), {'n', 'o', 't'}));
    ASSERT_NE(Sprite_Get(sprite)->skeleton->data, nullptr);
    EXPECT_EQ(Sprite_Get(sprite)->skeleton->atlas->pages->rendererObject, -1);
    SpriteDraw(Sprite_Get(sprite), 0, 100, 50, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(SkeletonSprites, SpriteAddReadsAJsonWithItsAtlasAndFallsBackToImages) {
    const std::string json = SkeletonTest_Json(), atlas = SkeletonTest_Atlas();
    WriteBytes(program_ + "/hero.json", std::vector<uint8_t>(json.begin(), json.end()));
    WriteBytes(program_ + "/hero.atlas", std::vector<uint8_t>(atlas.begin(), atlas.end()));
    WriteBytes(program_ + "/page.png", SkeletonTest_Page());
    WriteBytes(program_ + "/lonely.JSON", std::vector<uint8_t>(json.begin(), json.end()));

    const int index = Sprite_Add("hero.json", 1, false, false, false, true, 0, 0);
    ASSERT_GE(index, 0);
    const CSprite* s = Sprite_Get(index);
    EXPECT_EQ(s->kind, SPRITE_SKELETON);
    EXPECT_EQ(s->frameCount, SPRITE_SKELETON_FRAMES);
    ASSERT_TRUE(s->skeleton && s->skeleton->IsValid());
    EXPECT_EQ(s->skeleton->atlas->pages->width, 64);
    const std::string text = trace.text;
    EXPECT_NE(text.find("First region name: body, x: 0, y: 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("First page name: page.png, size: 64, 64\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Default skin name: default\n"), std::string::npos) << text;

    // The same skeleton from a body draws the same vertices.
    const int fromBody = AddSkeletonSprite(SkeletonTest_Body());
    SpriteDraw(Sprite_Get(index), 3, 100, 50, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<Vert> a = Drawn();
    SpriteDraw(Sprite_Get(fromBody), 3, 100, 50, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<Vert> b = Drawn();
    ASSERT_EQ(a.size(), 12u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_FLOAT_EQ(a[k].x, b[k].x) << k;
        EXPECT_FLOAT_EQ(a[k].y, b[k].y) << k;
        EXPECT_FLOAT_EQ(a[k].u, b[k].u) << k;
    }

    // Without its atlas the file is tried as an image, which it is not.
    const int count = Sprite_Count();
    trace.Take();
    EXPECT_EQ(Sprite_Add("lonely.JSON", 1, false, false, false, true, 0, 0), -1);
    EXPECT_EQ(Sprite_Count(), count);
    EXPECT_NE(trace.text.find("Error: Unable to read atlas file: " + program_ + "/lonely.atlas\n"), std::string::npos)
        << trace.text;
    // An atlas that is read but cut short in its first region says so, and where.
    WriteBytes(program_ + "/cut.json", std::vector<uint8_t>(json.begin(), json.end()));
    const std::string cutAtlas = atlas.substr(0, atlas.find("xy: 0, 0")) + "xy: 0\n";
    WriteBytes(program_ + "/cut.atlas", std::vector<uint8_t>(cutAtlas.begin(), cutAtlas.end()));
    trace.Take();
    EXPECT_EQ(Sprite_Add("cut.json", 1, false, false, false, true, 0, 0), -1);
    EXPECT_NE(trace.text.find("Error: Atlas file " + program_ + "/cut.atlas did not parse (line 9)\n"), std::string::npos)
        << trace.text;
    EXPECT_EQ(trace.text.find("Unable to read atlas file"), std::string::npos) << trace.text;
}

// ---- Frames and poses ------------------------------------------------------------------

TEST_F(SkeletonSprites, FramesFollowTheAnimationAndPosesStepThroughTheCycle) {
    const int sprite = AddSkeletonSprite(SkeletonTest_Body());
    CObjectInstance* i = Instance(sprite, 0, 0);
    // 1 s at 30 frames a second (no room).
    EXPECT_EQ(i->GetImageNumber(), 30);
    EXPECT_EQ(Call("sprite_get_number", i, {sprite}), "2147483647");
    CSkeletonInstance* s = i->GetSkeletonAnimation();
    ASSERT_NE(s, nullptr);
    s->Pose(0, 0, 0, 1, 1, 0, nullptr);
    EXPECT_NEAR(ArmAngle(i), 0, 1e-4);
    s->Pose(29, 0, 0, 1, 1, 0, nullptr);
    EXPECT_NEAR(ArmAngle(i), 87, 1e-3);
    // Backwards through the cycle's end: 2/30 of it.
    s->Pose(1, 0, 0, 1, 1, 0, nullptr);
    EXPECT_NEAR(ArmAngle(i), 3, 1e-3);
    // The root turns with the instance.
    s->Pose(1, 0, 0, 1, 1, 30, nullptr);
    const int map = NewMap();
    Call("skeleton_bone_state_get", i, {"root", map});
    EXPECT_FLOAT_EQ(float(MapReal(map, "angle")), 30.0f);

    // Two-second animation: 60 frames; a zero-length one: none.
    EXPECT_EQ(Call("skeleton_animation_set", i, {"idle"}), "1");
    EXPECT_EQ(i->GetImageNumber(), 60);
    EXPECT_EQ(Call("skeleton_animation_set", i, {"still"}), "1");
    EXPECT_EQ(i->GetImageNumber(), 0);
    s->Pose(7, 3, 4, -2, 1, 0, nullptr);  // not advanced, but placed
    EXPECT_EQ(s->skeleton->x, 3);
    EXPECT_EQ(s->skeleton->flipX, 1);
    EXPECT_EQ(s->skeleton->root->scaleX, 2);
}

// A pose: an animation whose only key is at time 0, so of no length. It is
// applied, and mixes into and out of it run their time, a frame a step at the
// room speed (30 without a room).
TEST_F(SkeletonSprites, APoseOfNoLengthIsAppliedAndMixesIntoAndOutOfItRunTheirTime) {
    std::string json = SkeletonTest_Json();
    json.replace(json.find(R"("still": {})"), 11,
                 R"("still": {}, "point": {"bones": {"arm": {"rotate": [{"time": 0, "angle": -60}]}}})");
    const int sprite = AddSkeletonSprite(SkeletonTest_Body(64, json));
    CObjectInstance* i = Instance(sprite, 0, 0);
    CSkeletonInstance* s = i->GetSkeletonAnimation();
    ASSERT_NE(s, nullptr);
    s->Pose(0, 0, 0, 1, 1, 0, nullptr);
    EXPECT_NEAR(ArmAngle(i), 0, 1e-4);
    EXPECT_EQ(Call("skeleton_animation_set", i, {"point"}), "1");
    s->Pose(1, 0, 0, 1, 1, 0, nullptr);
    EXPECT_NEAR(ArmAngle(i), -60, 1e-3) << "the pose alone";

    // Into the pose from "walk" at 6 frames (18 degrees), over half a second:
    // on the way after 7 steps, there after 15 and staying.
    EXPECT_EQ(Call("skeleton_animation_set", i, {"walk"}), "1");
    for (int frame = 1; frame <= 6; ++frame) s->Pose(frame, 0, 0, 1, 1, 0, nullptr);
    ASSERT_NEAR(ArmAngle(i), 18, 1e-3);
    Call("skeleton_animation_mix", i, {"walk", "point", 0.5});
    Call("skeleton_animation_mix", i, {"point", "walk", 0.5});
    EXPECT_EQ(Call("skeleton_animation_set", i, {"point"}), "1");
    double last = 18;
    for (int frame = 1; frame <= 20; ++frame) {
        s->Pose(frame, 0, 0, 1, 1, 0, nullptr);
        const double angle = ArmAngle(i);
        if (frame < 15) {
            EXPECT_LT(angle, last) << "frame " << frame;
            EXPECT_GT(angle, -60 + 1e-3) << "frame " << frame;
        } else {
            EXPECT_NEAR(angle, -60, 1e-3) << "frame " << frame;
        }
        last = angle;
    }
    // And out of it into "walk": after half a second walk's own 45 degrees.
    EXPECT_EQ(Call("skeleton_animation_set", i, {"walk"}), "1");
    for (int frame = 1; frame <= 15; ++frame) {
        s->Pose(frame, 0, 0, 1, 1, 0, nullptr);
        if (frame == 7) {
            EXPECT_GT(ArmAngle(i), -60 + 1e-3);
            EXPECT_LT(ArmAngle(i), 21 - 1e-3);
        }
    }
    EXPECT_NEAR(ArmAngle(i), 45, 1e-3);

    // Drawn without an instance, at frame 0, the pose is applied too.
    auto hand = [&](const char* animation) {
        Call("draw_skeleton", nullptr, {sprite, animation, "", 0, 100, 50, 1, 1, 0, 0xFFFFFF, 1});
        const std::vector<Vert> v = Drawn();
        return v.size() == 12 ? std::vector<float>{v[6].x, v[6].y} : std::vector<float>{};
    };
    const std::vector<float> setup = hand("walk"), pointing = hand("point");
    ASSERT_EQ(pointing.size(), 2u);
    EXPECT_NE(pointing, setup);
}

TEST_F(SkeletonSprites, DrawSkeletonTimeTurnsSecondsIntoFrames) {
    const int sprite = AddSkeletonSprite(SkeletonTest_Body());
    auto hand = [&](const char* name, double when) {
        Call(name, nullptr, {sprite, "walk", "", when, 100, 50, 1, 1, 0, 0xFFFFFF, 1});
        const std::vector<Vert> v = Drawn();
        EXPECT_EQ(v.size(), 12u);
        return v.size() == 12 ? std::vector<float>{v[6].x, v[6].y, v[7].x, v[7].y} : std::vector<float>{};
    };
    const std::vector<float> atHalf = hand("draw_skeleton_time", 0.5);
    EXPECT_EQ(atHalf, hand("draw_skeleton", 15));
    EXPECT_NE(atHalf, hand("draw_skeleton", 14));
    EXPECT_EQ(hand("draw_skeleton", 0), hand("draw_skeleton_time", 0));
    // A zero-length animation and a NaN time draw frame 0, the setup pose.
    const std::vector<float> setup = hand("draw_skeleton", 0);
    Call("draw_skeleton_time", nullptr, {sprite, "still", "", 3, 100, 50, 1, 1, 0, 0xFFFFFF, 1});
    const std::vector<Vert> still = Drawn();
    ASSERT_EQ(still.size(), 12u);
    EXPECT_EQ((std::vector<float>{still[6].x, still[6].y, still[7].x, still[7].y}), setup);
    EXPECT_EQ(hand("draw_skeleton_time", NAN), hand("draw_skeleton", 0));
}

// ---- Drawing --------------------------------------------------------------------------

TEST_F(SkeletonSprites, ARegionIsSixVerticesWithItsCornersUVsDepthAndColour) {
    const int sprite = AddSkeletonSprite(SkeletonTest_Body());
    struct Case {
        uint32_t blend;
        float alpha;
        uint32_t colour;
    };
    for (Case c : {Case{0xFFFFFF, 1, 0xFFFFFFFF}, Case{0x0000FF, 0.5f, 0x7FFF0000}, Case{0x804020, 1.5f, 0xFF204080},
                   Case{0xFFFFFF, -1, 0x00FFFFFF}}) {
        SpriteDraw(Sprite_Get(sprite), 0, 100, 50, 1, 1, 0, c.blend, c.alpha);
        const std::vector<Vert> v = Drawn();
        ASSERT_EQ(v.size(), 12u);
        // The body: 64 x 64 about (100, 50), y pointing down; top-left, top-right,
        // bottom-right, bottom-right, bottom-left, top-left.
        const float x[6] = {68, 132, 132, 132, 68, 68}, y[6] = {18, 18, 82, 82, 82, 18};
        const float u[6] = {0, 1, 1, 1, 0, 0}, tv[6] = {0, 0, 1, 1, 1, 0};
        for (int k = 0; k < 6; ++k) {
            EXPECT_FLOAT_EQ(v[k].x, x[k]) << k;
            EXPECT_FLOAT_EQ(v[k].y, y[k]) << k;
            EXPECT_FLOAT_EQ(v[k].u, u[k]) << k;
            EXPECT_FLOAT_EQ(v[k].v, tv[k]) << k;
            EXPECT_FLOAT_EQ(v[k].z, 0.25f) << k;
            EXPECT_EQ(v[k].colour, c.colour) << std::hex << c.blend << " " << c.alpha;
        }
    }
    // Mirrored: the corners trade sides.
    SpriteDraw(Sprite_Get(sprite), 0, 100, 50, -1, 1, 0, 0xFFFFFF, 1);
    const std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_FLOAT_EQ(v[0].x, 132);
    EXPECT_FLOAT_EQ(v[1].x, 68);
    EXPECT_FLOAT_EQ(v[0].u, 0);
    // The hand is 20 to the right of the arm, so to the left when mirrored.
    EXPECT_FLOAT_EQ(v[6].x, 100 - 16);
}

TEST_F(SkeletonSprites, MeshesAreOneVertexPerTriangleIndexInTheSlotsColour) {
    const int sprite = AddSkeletonSprite(SkeletonTest_Body(64, R"({
        "bones": [{"name": "root"}, {"name": "far", "parent": "root", "x": 100}],
        "slots": [{"name": "m", "bone": "root", "attachment": "m", "color": "ff800080"},
                  {"name": "k", "bone": "root", "attachment": "k"}],
        "skins": {"default": {
            "m": {"m": {"type": "mesh", "path": "body", "vertices": [0, 0, 10, 0, 10, 10],
                        "uvs": [0, 0, 1, 0, 0.5, 0.5], "triangles": [2, 1, 0]}},
            "k": {"k": {"type": "skinnedmesh", "path": "body",
                        "vertices": [1, 1, 4, 2, 1, 1, 0, 0, 0, 1],
                        "uvs": [0, 0, 1, 1], "triangles": [0, 1, 1]}}}}})"));
    Call("draw_skeleton", nullptr, {sprite, "", "", 0, 100, 50, 1, 1, 0, 0xFFFFFF, 1});
    const std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // The mesh: its corners in the order the triangle names them, y pointing down.
    const float x[3] = {110, 110, 100}, y[3] = {40, 50, 50}, u[3] = {0.5f, 1, 0};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(v[k].x, x[k]) << k;
        EXPECT_FLOAT_EQ(v[k].y, y[k]) << k;
        EXPECT_FLOAT_EQ(v[k].u, u[k]) << k;
        EXPECT_FLOAT_EQ(v[k].z, 0.25f) << k;
        // The slot's colour times white: alpha 0x80, red 0xFF, green 0x80, blue 0.
        EXPECT_EQ(v[k].colour, 0x80FF8000u) << k;
    }
    // The skinned mesh: two vertices, each all on one bone: (4, 2) from the far
    // bone, 100 along, then the root's own place.
    EXPECT_FLOAT_EQ(v[3].x, 204);
    EXPECT_FLOAT_EQ(v[3].y, 48);
    EXPECT_FLOAT_EQ(v[4].x, 100);
    EXPECT_FLOAT_EQ(v[4].y, 50);
    EXPECT_FLOAT_EQ(v[5].x, 100);
    EXPECT_FLOAT_EQ(v[4].u, 1);
    EXPECT_EQ(v[3].colour, 0xFFFFFFFFu);
}

TEST_F(SkeletonSprites, CollisionDrawingAddsTheBoxAndPolygonInTheDrawColour) {
    const int sprite = AddSkeletonSprite(SkeletonTest_Body());
    CObjectInstance* i = Instance(sprite, 100, 50);
    GR_Draw_SetColour(0x00FF00);
    EXPECT_EQ(Call("skeleton_collision_draw_set", i, {1}), "1");
    // The triangles, then eight lines: the box's four edges and the polygon's four.
    auto draws = [&] {
        GraphicsFlush();
        std::vector<const RecordDraw*> out;
        for (size_t d = seen_; d < rec->Draws().size(); ++d) out.push_back(&rec->Draws()[d]);
        seen_ = rec->Draws().size();
        return out;
    };
    draws();
    DrawingInstance = i;
    SpriteDraw(Sprite_Get(sprite), 0, 100, 50, 1, 1, 0, 0xFFFFFF, 1);
    DrawingInstance = nullptr;
    std::vector<float> ends;
    uint32_t lines = 0, triangles = 0;
    for (const RecordDraw* d : draws()) {
        if (d->type == D3DPT_TRIANGLELIST) triangles += d->vertexCount;
        if (d->type != D3DPT_LINELIST) continue;
        for (uint32_t k = 0; k < d->vertexCount; ++k) {
            ++lines;
            EXPECT_EQ(d->Word(k, 12) & 0xFFFFFF, 0x00FF00u) << k;
            ends.push_back(d->Float(k, 0));
            ends.push_back(d->Float(k, 4));
        }
    }
    EXPECT_EQ(triangles, 12u);
    EXPECT_EQ(lines, 16u);
    // The box from (100, 40) to (120, 50), give or take the line's half pixel.
    bool corner = false;
    for (size_t k = 0; k + 1 < ends.size(); k += 2)
        if (std::fabs(ends[k] - 100) <= 1 && std::fabs(ends[k + 1] - 40) <= 1) corner = true;
    EXPECT_TRUE(corner);
    EXPECT_EQ(Call("draw_skeleton_collision", nullptr, {sprite, "walk", 0, 100, 50, 1, 1, 0, 0}), "-1");
    uint32_t more = 0;
    for (const RecordDraw* d : draws())
        if (d->type == D3DPT_LINELIST) more += d->vertexCount;
    EXPECT_EQ(more, 16u);
}

// ---- Boxes and collisions ---------------------------------------------------------------

TEST_F(SkeletonSprites, TheBoxComesFromTheBoundingPolygonOncePosed) {
    const int sprite = AddSkeletonSprite(SkeletonTest_Body());
    CObjectInstance* i = Instance(sprite, 100, 50);
    // Never posed: the sprite's own box (nothing but its position).
    i->Compute_BoundingBox();
    BoundingBox box{};
    EXPECT_FALSE(i->GetSkeletonAnimation()->GetBoundingBox(&box, 0, 100, 50, 1, 1, 0));
    DrawingInstance = i;
    SpriteDraw(Sprite_Get(sprite), 0, 100, 50, 1, 1, 0, 0xFFFFFF, 1);
    DrawingInstance = nullptr;
    Drawn();
    i->bboxDirty = 1;
    EXPECT_TRUE(i->CollisionPoint(110, 45, true));
    EXPECT_EQ(i->bbox.left, 100);
    EXPECT_EQ(i->bbox.top, 40);
    EXPECT_EQ(i->bbox.right, 120);
    EXPECT_EQ(i->bbox.bottom, 50);
    EXPECT_FALSE(i->CollisionPoint(110, 55, true));
    i->SetImageXScale(-1);
    EXPECT_TRUE(i->CollisionPoint(90, 45, true));
    EXPECT_EQ(i->bbox.left, 80);
    EXPECT_EQ(i->bbox.right, 100);
    EXPECT_FALSE(i->CollisionPoint(110, 45, true));
    // Unmirrored again: the pose follows, though the root's scale is 1 both times.
    i->SetImageXScale(1);
    EXPECT_TRUE(i->CollisionPoint(110, 45, true));
    EXPECT_EQ(i->bbox.left, 100);
    // A rectangle wholly inside the polygon crosses no edge; one across an edge does.
    EXPECT_FALSE(i->CollisionRectangle(105, 42, 115, 48, true));
    EXPECT_TRUE(i->CollisionRectangle(105, 42, 125, 48, true));
    EXPECT_TRUE(i->CollisionLine(90, 45, 110, 45, true));
    EXPECT_TRUE(i->CollisionEllipse(95, 40, 125, 50, true));
    // A two-pixel ellipse has no radius: its line.
    EXPECT_TRUE(i->CollisionEllipse(99, 44, 100, 45, true));
}

TEST_F(SkeletonSprites, SkeletonsMeetSpritesAndEachOther) {
    const int sprite = AddSkeletonSprite(SkeletonTest_Body());
    // A maskless 8 x 8 bitmap sprite.
    const int block = Sprite_CreateEmpty();
    CSprite* b = Sprite_Get(block);
    b->frameCount = 1;
    b->width = b->height = 8;
    b->bboxRight = b->bboxBottom = 7;
    b->bboxMode = 1;
    b->precise = false;
    CObjectInstance* skel = Instance(sprite, 100, 50);
    // Never posed, a skeleton has only its sprite's box (here its position).
    CObjectInstance* near = Instance(block, 116, 46);
    EXPECT_FALSE(Collision_Instance(near, skel, true));
    Pose(skel);
    CObjectInstance* far = Instance(block, 140, 46);
    EXPECT_TRUE(Collision_Instance(near, skel, true));
    EXPECT_FALSE(Collision_Instance(far, skel, true));
    // Edges crossing: (110, 45) puts the second polygon across the first's
    // right and bottom edges; (102, 42) lies wholly inside... as far as edges go.
    CObjectInstance* crossing = Instance(sprite, 110, 55);
    Pose(crossing);
    EXPECT_TRUE(Collision_Instance(skel, crossing, true));
    CObjectInstance* apart = Instance(sprite, 130, 50);
    Pose(apart);
    EXPECT_FALSE(Collision_Instance(skel, apart, true));
    // A zero scale on the sprite maps no pixel: no hit, no crash.
    near->SetImageXScale(0);
    near->bboxDirty = 1;
    EXPECT_FALSE(skel->GetSkeletonAnimation()->CollisionSprite(0, 100, 50, 1, 1, 0, b, BoundingBox{100, 40, 120, 50},
                                                               0, 116, 46, 0, 1, 0));
}

// ---- Instances in the world ------------------------------------------------------------

TEST_F(SkeletonSprites, SpriteChangesCopiesAndTheAnimationUpdateEventOwnTheirSkeletons) {
    const int sprite = AddSkeletonSprite(SkeletonTest_Body());
    CObjectInstance* i = Instance(sprite, 100, 50);
    CSkeletonInstance* first = i->GetSkeletonAnimation();
    ASSERT_NE(first, nullptr);
    Call("skeleton_collision_draw_set", i, {1});
    CObjectInstance* copy = Instance(-1, 0, 0);
    copy->CopyFrom(i, false);
    ASSERT_NE(copy->GetSkeletonAnimation(), nullptr);
    EXPECT_NE(copy->GetSkeletonAnimation(), first);
    EXPECT_TRUE(copy->GetSkeletonAnimation()->drawCollision);
    // Another sprite, or none, drops the skeleton.
    i->SetSprite(-1);
    EXPECT_EQ(i->GetSkeletonAnimation(), nullptr);
    EXPECT_EQ(i->GetImageNumber(), 0);
    i->SetSprite(sprite);
    EXPECT_NE(i->GetSkeletonAnimation(), nullptr);

    // The sprite loaded again (sprite_replace): the room's instances let go of
    // the old data and pose the new.
    InstanceIdHash_Insert(i->id, i);
    Sprite_Get(sprite)->Clear();
    EXPECT_EQ(i->skeleton, nullptr);
    const std::vector<uint8_t> body = SkeletonTest_Body();
    CSprite* s = Sprite_Get(sprite);
    s->kind = SPRITE_SKELETON;
    s->frameCount = SPRITE_SKELETON_FRAMES;
    s->skeleton = new CSkeletonSprite();
    s->skeleton->CreateFromBody(body.data(), body.size());
    ASSERT_NE(i->GetSkeletonAnimation(), nullptr);
    EXPECT_EQ(i->GetSkeletonAnimation()->data, s->skeleton->data);
    Pose(i);
    InstanceIdHash_Remove(i->id, INSTANCE_HASH_KEEP);
}

TEST_F(SkeletonSprites, OnlyTheDrawingInstancesOwnSpriteUsesItsSkeleton) {
    const int mine = AddSkeletonSprite(SkeletonTest_Body());
    const int other = AddSkeletonSprite(SkeletonTest_Body());
    CObjectInstance* i = Instance(mine, 100, 50);
    CSkeletonInstance* s = i->GetSkeletonAnimation();
    DrawingInstance = i;
    SpriteDraw(Sprite_Get(other), 17, 300, 200, 1, 1, 0, 0xFFFFFF, 1);
    DrawingInstance = nullptr;
    const std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_FLOAT_EQ(v[0].x, 268);  // drawn where asked, by a skeleton of its own
    EXPECT_EQ(s->lastFrame, 0);
    EXPECT_EQ(s->skeleton->x, 0);
}

// ---- Built-ins ------------------------------------------------------------------------

TEST_F(SkeletonSprites, BuiltinsActOnTheCallersSkeleton) {
    const int sprite = AddSkeletonSprite(SkeletonTest_Body());
    CObjectInstance* i = Instance(sprite, 100, 50);
    CObjectInstance* plain = Instance(-1, 0, 0);
    std::string error;

    i->image_index = 12;
    EXPECT_EQ(Call("skeleton_animation_set", i, {"idle"}), "1");
    EXPECT_EQ(i->image_index, 0);
    EXPECT_EQ(Call("skeleton_animation_get", i, {}), "\"idle\"");
    EXPECT_EQ(Call("skeleton_animation_set", plain, {"walk"}), "-1");
    EXPECT_EQ(Call("skeleton_animation_get", plain, {}), "\"\"");
    EXPECT_EQ(Call("skeleton_animation_set", i, {"walk", 1}, &error), "-1");
    EXPECT_EQ(error, "skeleton_animation_set: Illegal argument count");
    EXPECT_EQ(Call("skeleton_animation_set", i, {3}, &error), "-1");
    EXPECT_EQ(error, "skeleton_animation_set: Illegal argument type");
    EXPECT_EQ(Call("skeleton_animation_get_ext", i, {5}), "\"\"");

    // Track 1 leaves track 0, the frame counter and image_index alone.
    i->image_index = 7;
    EXPECT_EQ(Call("skeleton_animation_set_ext", i, {"walk", 1}), "1");
    EXPECT_EQ(Call("skeleton_animation_get_ext", i, {1}), "\"walk\"");
    EXPECT_EQ(Call("skeleton_animation_get", i, {}), "\"idle\"");
    EXPECT_EQ(i->GetImageNumber(), 60);
    EXPECT_EQ(i->image_index, 7);
    // A track number no game mixes on is refused rather than allocated.
    EXPECT_EQ(Call("skeleton_animation_set_ext", i, {"walk", 2147483647.0}), "1");
    EXPECT_EQ(Call("skeleton_animation_get_ext", i, {2147483647.0}), "\"\"");
    EXPECT_LT(i->GetSkeletonAnimation()->state->tracksCount, 256);
    EXPECT_EQ(Call("skeleton_animation_set_ext", i, {"walk", "1"}, &error), "-1");
    EXPECT_EQ(error, "skeleton_animation_set_ext: Illegal argument type");

    EXPECT_EQ(Call("skeleton_animation_get_duration", i, {"idle"}), "2");
    EXPECT_EQ(Call("skeleton_animation_get_duration", i, {"nope"}), "0");
    EXPECT_NE(trace.text.find("WARNING: Could not find animation \"nope\"\n"), std::string::npos);
    EXPECT_EQ(Call("skeleton_animation_mix", i, {"walk", "idle", 0.25}), "1");

    // Skins: an unknown one keeps the skin but resets the slots.
    EXPECT_EQ(Call("skeleton_skin_get", i, {}), "\"default\"");
    EXPECT_EQ(Call("skeleton_attachment_set", i, {"body", "nothing"}), "1");
    EXPECT_EQ(Call("skeleton_attachment_get", i, {"body"}), "\"body\"");
    EXPECT_EQ(Call("skeleton_attachment_set", i, {"body", 99999}), "1");
    EXPECT_EQ(Call("skeleton_attachment_get", i, {"body"}), "\"\"");
    EXPECT_EQ(Call("skeleton_skin_set", i, {"nope"}), "1");
    EXPECT_EQ(Call("skeleton_skin_get", i, {}), "\"default\"");
    EXPECT_EQ(Call("skeleton_attachment_get", i, {"body"}), "\"body\"");
    EXPECT_EQ(Call("skeleton_attachment_get", i, {}), "\"\"");
    EXPECT_EQ(Call("skeleton_attachment_set", i, {2, "body"}, &error), "-1");
    EXPECT_EQ(error, "skeleton_attachment_set: Illegal argument type");

    // Attachments made from sprite frames: only bitmap sprites with frames give one.
    const int page = GR_Texture_Create(16, 16, false);
    const int block = Sprite_CreateEmpty();
    CSprite* b = Sprite_Get(block);
    b->frameCount = 1;
    b->width = b->height = 4;
    b->entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(sizeof(TexturePageEntry*)));
    b->entries[0] = static_cast<TexturePageEntry*>(MemMgr_Alloc(sizeof(TexturePageEntry)));
    *b->entries[0] = {4, 0, 4, 4, 0, 0, 4, 4, 4, 4, int16_t(page)};
    b->ownsEntries = true;
    b->ownEntryCount = 1;
    CSkeletonInstance* s = i->GetSkeletonAnimation();
    EXPECT_EQ(Call("skeleton_attachment_create", i, {"made", block, -1, 0, 0, 1, 1, 0}), "1");
    EXPECT_EQ(s->runtimeCount, 0);
    EXPECT_EQ(Call("skeleton_attachment_create", i, {"made", sprite, 0, 0, 0, 1, 1, 0}), "1");
    EXPECT_EQ(s->runtimeCount, 0);
    EXPECT_EQ(Call("skeleton_attachment_create", i, {"made", block, 3, 5, 0, 1, 1, 0}), "1");
    ASSERT_EQ(s->runtimeCount, 1);
    const auto* made = reinterpret_cast<const RegionAttachment*>(s->runtimeAttachments[0]);
    EXPECT_FLOAT_EQ(made->uvs[2], 0.25f);  // top-left u: source x 4 of 16
    EXPECT_EQ(Call("skeleton_attachment_create", i, {"hand", block, 0, 0, 0, 1, 1, 0}), "1");
    EXPECT_EQ(Call("skeleton_attachment_set", i, {"spare", "made"}), "1");
    EXPECT_EQ(Skeleton_FindSlot(s->skeleton, "spare")->attachment, s->runtimeAttachments[0]);
    // "hand" is a skin's attachment for that slot ("other"): the skin's wins.
    EXPECT_EQ(Call("skeleton_attachment_set", i, {"spare", "hand"}), "1");
    EXPECT_NE(Skeleton_FindSlot(s->skeleton, "spare")->attachment, s->runtimeAttachments[1]);
    EXPECT_EQ(Call("skeleton_attachment_create", i, {"x", block}, &error), "-1");
    EXPECT_EQ(error, "skeleton_attachment_create: Illegal argument count");

    // Bones through maps: a key already there stays.
    const int map = NewMap();
    DSMap_Get(map)->AddEntry("x", 99, nullptr);
    EXPECT_EQ(Call("skeleton_bone_data_get", i, {"arm", map}), "1");
    EXPECT_EQ(MapReal(map, "x"), 99);
    EXPECT_EQ(MapReal(map, "xscale"), 1);
    EXPECT_EQ(Call("skeleton_bone_data_get", i, {"nobody", map}), "0");
    EXPECT_EQ(Call("skeleton_bone_data_get", i, {"arm", 12345}), "0");
    const int state = NewMap();
    DSMap_Get(state)->AddEntry("angle", 45, nullptr);
    EXPECT_EQ(Call("skeleton_bone_state_set", i, {"arm", state}), "1");
    EXPECT_FLOAT_EQ(Skeleton_FindBone(s->skeleton, "arm")->rotation, 45);
    EXPECT_EQ(Call("skeleton_bone_data_set", i, {"arm", state}), "1");
    EXPECT_FLOAT_EQ(Skeleton_FindBone(s->skeleton, "arm")->data->rotation, 45);
    EXPECT_EQ(Call("skeleton_bone_state_get", plain, {"arm", state}), "-1");

    EXPECT_EQ(Call("skeleton_collision_draw_set", i, {"1"}, &error), "-1");
    EXPECT_EQ(error, "skeleton_collision_draw_set: Illegal argument type");
    EXPECT_EQ(Call("draw_skeleton", nullptr, {sprite, "walk", "", 0, 0, 0, 1, 1, 0, 0}, &error), "-1");
    EXPECT_EQ(error, "draw_skeleton: Illegal argument count");
    // Not a skeleton sprite, or none: nothing drawn.
    EXPECT_EQ(Call("draw_skeleton", nullptr, {block, "walk", "", 0, 0, 0, 1, 1, 0, 0, 1}), "-1");
    EXPECT_EQ(Call("draw_skeleton", nullptr, {77, "walk", "", 0, 0, 0, 1, 1, 0, 0, 1}), "-1");
    EXPECT_TRUE(Drawn().empty());
    EXPECT_EQ(Call("draw_skeleton", nullptr, {sprite, "walk", "", 0, 100, 50, 1, 1, 0, 0xFFFFFF, 1}), "-1");
    EXPECT_EQ(Drawn().size(), 12u);
}

TEST_F(SkeletonSprites, DataWithoutAnimationsHasNoFrames) {
    const int sprite = AddSkeletonSprite(SkeletonTest_Body(64, R"({"bones": [{"name": "root"}]})"));
    CObjectInstance* i = Instance(sprite, 10, 10);
    ASSERT_NE(i->GetSkeletonAnimation(), nullptr);
    EXPECT_EQ(i->GetImageNumber(), 0);
    EXPECT_EQ(Call("draw_skeleton_time", nullptr, {sprite, "", "", 1, 10, 10, 1, 1, 0, 0xFFFFFF, 1}), "-1");
    DrawingInstance = i;
    SpriteDraw(Sprite_Get(sprite), 5, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    DrawingInstance = nullptr;
    EXPECT_TRUE(Drawn().empty());
    BoundingBox box{};
    EXPECT_FALSE(i->GetSkeletonAnimation()->GetBoundingBox(&box, 0, 10, 10, 1, 1, 0));
}

}  // namespace
