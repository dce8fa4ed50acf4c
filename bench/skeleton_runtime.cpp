// The skeleton runtime at game sizes: reading a generated skeleton of 100
// bones, 100 slots and 10 animations (ms and MB/s), and a frame of 200
// skeletons of 50 bones each mixing two animations: state update, apply,
// world transforms and bounds. Goal: 25 us per skeleton and frame.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/spine-c/AnimationState.h"
#include "Files/spine-c/SkeletonBounds.h"
#include "Files/spine-c/spine.h"
#include "bench/BenchDevices.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// One 32 x 32 region, whose name "part" is the one the skins in SkeletonText ask for.
const char AtlasText[] =
    "bench.png\nsize: 256,256\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
    "part\n rotate: false\n xy: 0, 0\n size: 32, 32\n orig: 32, 32\n offset: 0, 0\n index: -1\n";

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// A tree of bones (each under the one half its index), one slot per bone
// showing a region, every tenth a bounding box too, and animations keying
// rotation and translation of every bone.
std::string SkeletonText(int bones, int animations) {
    std::string json = "{\"bones\": [";
    for (int i = 0; i < bones; ++i) {
        json += i ? ", " : "";
        json += "{\"name\": \"b" + std::to_string(i) + "\"";
        // Bone 0 is the root. Bones 1 and 2 hang from 0, bone 5 from 2, so a parent is always
        // listed before its children. The rotation stays between 0 and 89 degrees: bone 13 gets 91
        // % 90 = 1.
        if (i) json += ", \"parent\": \"b" + std::to_string((i - 1) / 2) + "\", \"x\": 12, \"rotation\": " + Num(i * 7 % 90);
        json += ", \"length\": 12}";
    }
    json += "], \"slots\": [";
    for (int i = 0; i < bones; ++i) {
        json += i ? ", " : "";
        // A slot shows one attachment at a time, so slots 0, 10, 20 and so on start with the box
        // in place of the region. With 50 bones that is 5 boxes for the bounds to follow and 45
        // regions.
        json += "{\"name\": \"s" + std::to_string(i) + "\", \"bone\": \"b" + std::to_string(i) +
                "\", \"attachment\": \"" + (i % 10 ? "part" : "box") + "\"}";
    }
    json += "], \"skins\": {\"default\": {";
    for (int i = 0; i < bones; ++i) {
        json += i ? ", " : "";
        json += "\"s" + std::to_string(i) + "\": {\"part\": {\"width\": 32, \"height\": 32}";
        if (i % 10 == 0) json += ", \"box\": {\"type\": \"boundingbox\", \"vertices\": [-8, -8, 8, -8, 8, 8, -8, 8]}";
        json += "}";
    }
    json += "}}, \"events\": {\"step\": {\"int\": 1}}, \"animations\": {";
    for (int a = 0; a < animations; ++a) {
        json += a ? ", " : "";
        json += "\"anim" + std::to_string(a) + "\": {\"bones\": {";
        for (int i = 0; i < bones; ++i) {
            json += i ? ", " : "";
            json += "\"b" + std::to_string(i) + "\": {\"rotate\": [";
            // Five keys, a quarter of a second apart, with angles from -20 to 19. Bone 0 in
            // animation 0 gets -20, -7, 6, 19 and -8. The keys at 0.25 and 0.75 carry a Bezier
            // curve, the others are linear, so both kinds of interpolation are run.
            for (int k = 0; k <= 4; ++k)
                json += std::string(k ? ", " : "") + "{\"time\": " + Num(k * 0.25) + ", \"angle\": " +
                        Num((k * 13 + i + a) % 40 - 20) + (k % 2 ? ", \"curve\": [0.25, 0, 0.75, 1]" : "") + "}";
            // Out to (a, 2) at half a second and back to zero at one second, which is also the
            // time of the last rotation key.
            json += "], \"translate\": [{\"time\": 0}, {\"time\": 0.5, \"x\": " + Num(a) + ", \"y\": 2}, {\"time\": 1}]}";
        }
        // The name must match an entry in the "events" block written above, as the reader looks it
        // up there.
        json += "}, \"events\": [{\"time\": 0.5, \"name\": \"step\"}]}";
    }
    json += "}}";
    return json;
}

}  // namespace

int main() {
    // The page image is not there: its look-up would say so on the trace.
    BenchQuiet quiet;
    g_TraceConsole = &quiet;
    // The length leaves out the terminating zero of the array.
    Atlas* atlas = Atlas_Create(AtlasText, int(sizeof AtlasText - 1), "", nullptr);
    SkeletonJson* json = SkeletonJson_Create(atlas);
    if (!atlas || !json) return 1;

    const std::string big = SkeletonText(100, 10);
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point t = Clock::now();
        SkeletonData* data = SkeletonJson_ReadSkeletonData(json, big.c_str());
        const double ms = Ms(t);
        if (!data) {
            std::printf("read failed: %s\n", json->error ? json->error : "");
            return 1;
        }
        // Disposed of after the clock has been read, so freeing is not part of the figure.
        SkeletonData_Dispose(data);
        if (ms < best) best = ms;
    }
    // Megabytes of 1,000,000 bytes: 0.5 MB read in 2 ms gives 250 MB/s.
    std::printf("read skeleton of 100 bones, 100 slots, 10 animations (%.2f MB): %.2f ms, %.1f MB/s\n",
                big.size() / 1e6, best, big.size() / 1e6 / (best / 1000));

    // The temporary string lives until the call returns, which is long enough for the parse. The
    // resulting data is shared by all 200 instances, so it is disposed of after them.
    SkeletonData* data = SkeletonJson_ReadSkeletonData(json, SkeletonText(50, 2).c_str());
    if (!data) return 1;
    Bone_SetYDown(1);
    struct Instance {
        Skeleton* skeleton;
        AnimationStateData* stateData;
        AnimationState* state;
        SkeletonBounds* bounds;
    };
    std::vector<Instance> instances(200);
    for (size_t i = 0; i < instances.size(); ++i) {
        Instance& in = instances[i];
        in.skeleton = Skeleton_Create(data);
        // The skin goes first, so that setting the slots to the setup pose can find their
        // attachments through it.
        Skeleton_SetSkinByName(in.skeleton, "default");
        Skeleton_SetSlotsToSetupPose(in.skeleton);
        in.stateData = AnimationStateData_Create(data);
        // Both directions need an entry, as the switches go from 0 to 1 and back; a pair without
        // one would cut over with no mixing. Half a second is 30 frames of the loop below.
        AnimationStateData_SetMix(in.stateData, data->animations[0], data->animations[1], 0.5f);
        AnimationStateData_SetMix(in.stateData, data->animations[1], data->animations[0], 0.5f);
        in.state = AnimationState_Create(in.stateData);
        in.bounds = SkeletonBounds_Create();
        AnimationState_SetAnimation(in.state, 0, data->animations[0], 1);
        // Start times are spread from 0 to 0.49 seconds, so the skeletons are not all at the same
        // point of the animation.
        AnimationState_Update(in.state, 0.01f * float(i % 50));
    }
    const int frames = 300;
    const Clock::time_point t = Clock::now();
    for (int f = 0; f < frames; ++f) {
        for (size_t i = 0; i < instances.size(); ++i) {
            // The index shifts the frame of the switch, so only 3 or 4 of the 200 skeletons switch
            // in any one frame. Skeleton 10 does so in frame 50, to animation 0, and in frame 110,
            // to animation 1.
            Instance& in = instances[i];
            // Every skeleton switches animations every second, so it is always mixing
            // or has just been.
            if ((f + int(i)) % 60 == 0)
                AnimationState_SetAnimation(in.state, 0, data->animations[(f / 60 + i) % 2], 1);
            // The order matters: the update advances the time, apply poses the bones from it, the
            // world transforms follow from that pose, and the bounds are computed from the world
            // transforms. Moving a step up would make it work on the previous frame's result.
            AnimationState_Update(in.state, 1.0f / 60);
            AnimationState_Apply(in.state, in.skeleton);
            Skeleton_UpdateWorldTransform(in.skeleton);
            // The last argument also has the box around all the polygons recomputed.
            SkeletonBounds_Update(in.bounds, in.skeleton, true);
        }
    }
    const double ms = Ms(t);
    // 300 frames of 200 skeletons are 60,000 updates, so the goal of 25 us is met when the whole
    // loop takes 1,500 ms or less.
    std::printf("200 skeletons of 50 bones mixing two animations: %.2f us per skeleton and frame (goal 25)\n",
                ms * 1000 / (frames * double(instances.size())));
    Bench_Figure("skeleton_runtime.skeleton", ms * 1000 / (frames * double(instances.size())), "us");
    // Users go before what they point to: the state before its mix table, every skeleton before
    // the shared data, and the atlas last, since the attachments were made from its regions.
    for (Instance& in : instances) {
        SkeletonBounds_Dispose(in.bounds);
        AnimationState_Dispose(in.state);
        AnimationStateData_Dispose(in.stateData);
        Skeleton_Dispose(in.skeleton);
    }
    SkeletonData_Dispose(data);
    SkeletonJson_Dispose(json);
    Atlas_Dispose(atlas);
    return 0;
}
