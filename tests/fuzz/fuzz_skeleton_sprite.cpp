// Feeds arbitrary bytes as the body of a skeleton sprite in game data (what
// the sprite record holds from its offset 72): the lengths, the scrambled
// skeleton JSON and atlas texts and the page's PNG, read as the sprite loader
// reads them. A body that reads is then used as a game uses the sprite: an
// instance's skeleton is posed and drawn at several frames with every
// animation and skin, its bounds and collisions asked, on the recording
// device.
#include <cstdint>
#include <cstdlib>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Object/Object_Instance.h"
#include "Files/spine-c/spine.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "tests/fuzz/EndInput.h"

namespace {

void Use(CSkeletonSprite& sprite) {
    SkeletonData* data = sprite.data;
    // An instance showing the sprite gets its skeleton at once.
    CSkeletonInstance instance(&sprite);
    if (!instance.skeleton || !instance.bounds) return;
    for (int i = 0; i < data->animationCount; ++i) {
        const char* animation = data->animations[i]->name;
        instance.SetAnimation(animation);
        if (i > 0) instance.SetAnimationMix(data->animations[i - 1]->name, animation, 0.2f);
        const char* skin = i < data->skinCount ? data->skins[i]->name : nullptr;
        if (skin) instance.SetSkin(skin);
        for (int frame : {0, 1, 7, 40}) {
            if (!instance.Pose(frame, 50, 60, 1.5f, -1, 30, nullptr)) return;
            BoundingBox box;
            instance.GetBoundingBox(&box, frame, 50, 60, 1.5f, -1, 30);
            (void)instance.CollisionPoint(frame, 50, 60, 1, 1, 0, 52, 61);
            (void)instance.CollisionLine(frame, 50, 60, 1, 1, 0, 0, 0, 100, 100);
            sprite.DrawAnimation(animation, skin, frame, 10, 20, 1, 1, 0, 0xFFFFFF, 1);
        }
        sprite.DrawAnimationAtTime(animation, skin, 0.35f, 10, 20, 2, 2, 45, 0xFFFFFF, 0.5f);
        sprite.DrawCollision(animation, 3, 10, 20, 1, 1, 0);
    }
    sprite.Draw(2, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    GraphicsFlush();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    D3D9_SetFactory(Record_CreateDirect3D);
    if (!Graphics::Init(nullptr, 640, 480, WINDOW_OPTION_VSYNC)) std::abort();
    Graphics::BeginScene();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    {
        CSkeletonSprite sprite;
        sprite.CreateFromBody(bytes, size);
        if (sprite.IsValid()) Use(sprite);
    }
    // The recording device keeps every call and draw; each run starts with none.
    if (RecordDevice* device = Record_Device(Graphics::g_pDevice)) device->ClearLog();
    fuzz::EndInput();
    return 0;
}
