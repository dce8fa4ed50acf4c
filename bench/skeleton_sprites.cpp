// Skeleton sprites drawn as the room draws instances: 200 instances of a
// skeleton of 30 bones and 30 slots (regions, every third with a bounding
// polygon too), each advanced one frame, posed (animation, Animation Update
// event, world transforms, bounds) and drawn every frame, on the recording
// device and on OpenGL (llvmpipe). CPU time of this thread over the poses and
// vertex writing only; batches are drawn between timed stretches. Goal: at
// most 40 us per instance and frame. Then place_meeting's test of one moving
// skeleton instance against 200 overlapping ones, per pair.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/spine-c/Atlas.h"
#include "bench/BenchDevices.h"
#include "bench/BenchFigure.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

constexpr int kInstances = 200;
constexpr int kFrames = 60;

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// A tree of bones (each under the one half its index) with one slot each:
// every third slot shows a bounding box, the others a region; one animation
// keys every bone's rotation and translation.
std::string SkeletonText(int bones) {
    std::string json = "{\"bones\": [";
    for (int i = 0; i < bones; ++i) {
        json += i ? ", " : "";
        json += "{\"name\": \"b" + std::to_string(i) + "\"";
        if (i) json += ", \"parent\": \"b" + std::to_string((i - 1) / 2) + "\", \"x\": 6, \"rotation\": " + Num(i * 7 % 90);
        json += ", \"length\": 6}";
    }
    json += "], \"slots\": [";
    for (int i = 0; i < bones; ++i) {
        json += i ? ", " : "";
        json += "{\"name\": \"s" + std::to_string(i) + "\", \"bone\": \"b" + std::to_string(i) +
                "\", \"attachment\": \"" + (i % 3 ? "part" : "box") + "\"}";
    }
    json += "], \"skins\": {\"default\": {";
    for (int i = 0; i < bones; ++i) {
        json += i ? ", " : "";
        json += "\"s" + std::to_string(i) + "\": {\"part\": {\"width\": 12, \"height\": 12}";
        json += ", \"box\": {\"type\": \"boundingbox\", \"vertices\": [-6, -6, 6, -6, 6, 6, -6, 6]}}";
    }
    json += "}}, \"animations\": {\"walk\": {\"bones\": {";
    for (int i = 0; i < bones; ++i) {
        json += i ? ", " : "";
        json += "\"b" + std::to_string(i) + "\": {\"rotate\": [";
        for (int k = 0; k <= 4; ++k)
            json += std::string(k ? ", " : "") + "{\"time\": " + Num(k * 0.25) + ", \"angle\": " +
                    Num((k * 13 + i) % 40 - 20) + (k % 2 ? ", \"curve\": [0.25, 0, 0.75, 1]" : "") + "}";
        json += "], \"translate\": [{\"time\": 0}, {\"time\": 0.5, \"x\": 1, \"y\": 2}, {\"time\": 1}]}";
    }
    json += "}}}}";
    return json;
}

const char AtlasText[] =
    "bench.png\nsize: 64,64\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
    "part\n rotate: false\n xy: 0, 0\n size: 12, 12\n orig: 12, 12\n offset: 0, 0\n index: -1\n";

// The skeleton sprite in slot 0 with a page texture of its own.
bool MakeSprite() {
    const std::vector<uint8_t> body = GameData::SkeletonSpriteBody(SkeletonText(30), AtlasText, {}, 64, 64);
    Sprite_SetName(0, "bench");
    CSprite* sprite = Sprite_Get(0);
    sprite->kind = SPRITE_SKELETON;
    sprite->frameCount = SPRITE_SKELETON_FRAMES;
    sprite->cullRadius = 100000;
    sprite->skeleton = new CSkeletonSprite();
    sprite->skeleton->CreateFromBody(body.data(), body.size());
    if (!sprite->skeleton->IsValid()) return false;
    // The body carries no image (the benchmark has no PNG encoder): the page
    // gets its texture here.
    std::vector<uint32_t> page(64 * 64, 0xFF80C040u);
    sprite->skeleton->atlas->pages->rendererObject =
        GR_Texture_CreateFromData(64, 64, reinterpret_cast<const uint8_t*>(page.data()), 64 * 64 * 4);
    return sprite->skeleton->atlas->pages->rendererObject >= 0;
}

bool Run(const char* name, SDL_Window* window) {
    if (!Bench_StartDevice(name, window)) return false;
    g_CurrentDrawRect = {0, 0, 640, 480};
    if (!MakeSprite()) {
        fprintf(stderr, "%s: the skeleton sprite did not load\n", name);
        return false;
    }
    std::vector<CObjectInstance*> instances;
    for (int k = 0; k < kInstances; ++k) {
        auto* i = new CObjectInstance(float(40 + k % 20 * 28), float(40 + k / 20 * 44), 100001 + k, -1, false);
        i->SetSprite(0);
        i->image_index = float(k % 30);
        instances.push_back(i);
    }
    CSprite* sprite = Sprite_Get(0);
    std::vector<double> perInstance;
    for (int f = 0; f < kFrames; ++f) {
        const double ns = Bench_TimedFrame(kInstances, 50, [&](int k) {
            CObjectInstance* i = instances[size_t(k)];
            i->image_index += 1;
            DrawingInstance = i;
            SpriteDraw(sprite, int(i->image_index), i->x, i->y, 1, 1, 0, 0xFFFFFF, 1);
            DrawingInstance = nullptr;
        });
        perInstance.push_back(ns / 1000 / kInstances);
    }
    std::sort(perInstance.begin(), perInstance.end());
    // What one frame hands the device, counted where it is recorded.
    uint64_t vertices = 0;
    if (RecordDevice* rec = window ? nullptr : Record_Device(Graphics::g_pDevice)) {
        const size_t first = rec->Draws().size();
        Bench_TimedFrame(kInstances, 50, [&](int k) {
            DrawingInstance = instances[size_t(k)];
            SpriteDraw(sprite, k, instances[size_t(k)]->x, instances[size_t(k)]->y, 1, 1, 0, 0xFFFFFF, 1);
            DrawingInstance = nullptr;
        });
        for (size_t d = first; d < rec->Draws().size(); ++d) vertices += rec->Draws()[d].vertexCount;
        printf("%-9s one frame: %llu vertices\n", name, static_cast<unsigned long long>(vertices));
    }
    printf("%-9s 200 skeletons of 30 bones, 30 slots, posed and drawn: median %.2f us, best %.2f us per instance "
           "and frame (goal: at most 40)\n",
           name, perInstance[perInstance.size() / 2], perInstance[0]);
    Bench_Figure(std::string("skeleton_sprites.") + name + ".instance", perInstance[perInstance.size() / 2], "us");

    // place_meeting: one instance, moved a pixel each round, against 200 that
    // all overlap it (posed once by a draw, as the room would have).
    std::vector<CObjectInstance*> crowd;
    for (int k = 0; k < kInstances; ++k) {
        auto* i = new CObjectInstance(float(300 + k % 5), float(240 + k % 7), 200001 + k, -1, false);
        i->SetSprite(0);
        DrawingInstance = i;
        SpriteDraw(sprite, 0, i->x, i->y, 1, 1, 0, 0xFFFFFF, 1);
        DrawingInstance = nullptr;
        crowd.push_back(i);
    }
    GraphicsFlush();
    CObjectInstance mover(300, 240, 300001, -1, false);
    mover.SetSprite(0);
    DrawingInstance = &mover;
    SpriteDraw(sprite, 0, mover.x, mover.y, 1, 1, 0, 0xFFFFFF, 1);
    DrawingInstance = nullptr;
    GraphicsFlush();
    int hits = 0;
    double best = 1e30;
    for (int round = 0; round < 20; ++round) {
        mover.SetPosition(300 + float(round % 4), 240);
        const double start = Bench_ThreadNs();
        for (CObjectInstance* other : crowd) hits += Collision_Instance(&mover, other, true) ? 1 : 0;
        best = std::min(best, (Bench_ThreadNs() - start) / kInstances);
    }
    printf("%-9s place_meeting against 200 overlapping skeletons: %.0f ns per pair (%d of %d pairs met)\n", name,
           best, hits, 20 * kInstances);

    for (CObjectInstance* i : instances) delete i;
    for (CObjectInstance* i : crowd) delete i;
    Sprite_Init();
    GR_Texture_FreeAll();
    GR_D3D_End();
    return true;
}

}  // namespace

int main() {
    BenchQuiet quiet;
    g_TraceConsole = &quiet;
    return Bench_OnRecordAndGL(Run) ? 0 : 1;
}
