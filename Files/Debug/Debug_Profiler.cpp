#include "Files/Debug/Debug_Profiler.h"

bool CProfiler::s_active = false;
int64_t CProfiler::s_entered = 0;
int32_t CProfiler::s_depth = 0;

namespace {
const char* const SectionNames[] = {
    "",        "",           "",   "",  "", "", "PhysicsWorldUpdate", "", "", "", "", "ParticleSystem_UpdateAll",
    "",        "",           "",   "SpriteDraw",  "SpriteDrawSimple", "SoundTick",
};
}

void CProfiler::SetActive(bool active) {
    s_active = active;
    s_entered = 0;
    s_depth = 0;
}

void CProfiler::Push(int32_t group, int32_t id) {
    (void)group;
    (void)id;
    if (!s_active) return;
    ++s_entered;
    ++s_depth;
}

void CProfiler::Pop() {
    if (s_active && s_depth > 0) --s_depth;
}

const char* CProfiler::SectionName(int32_t id) {
    constexpr int32_t count = sizeof SectionNames / sizeof SectionNames[0];
    return id >= 0 && id < count ? SectionNames[id] : "";
}
