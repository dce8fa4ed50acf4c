#include "Files/Debug/Debug_Profiler.h"

#include "Files/Code/VM_Debug.h"

bool CProfiler::s_active = false;
bool CProfiler::s_paused = false;
int64_t CProfiler::s_entered = 0;
int32_t CProfiler::s_depth = 0;

namespace {
const char* const SectionNames[] = {
    "",        "",           "",   "",  "", "", "PhysicsWorldUpdate", "", "", "", "", "ParticleSystem_UpdateAll",
    "",        "",           "",   "SpriteDraw",  "SpriteDrawSimple", "SoundTick",
};
constexpr int32_t SectionCount = sizeof SectionNames / sizeof SectionNames[0];
constexpr int32_t NamedGroup = 6;
int64_t s_sectionEntered[SectionCount];
}

void CProfiler::SetActive(bool active) {
    s_active = active;
    s_entered = 0;
    s_depth = 0;
    for (int64_t& n : s_sectionEntered) n = 0;
}

void CProfiler::SetPaused(bool paused) {
    s_paused = paused;
    if (paused) s_active = false;
}

void CProfiler::Push(int32_t group, int32_t id) {
    if (!s_active) return;
    ++s_entered;
    ++s_depth;
    if (group == NamedGroup && id >= 0 && id < SectionCount) ++s_sectionEntered[id];
}

int64_t CProfiler::EnteredCount(int32_t section) {
    return section >= 0 && section < SectionCount ? s_sectionEntered[section] : 0;
}

void CProfiler::Pop() {
    if (s_active && s_depth > 0) --s_depth;
}

const char* CProfiler::SectionName(int32_t id) {
    return id >= 0 && id < SectionCount ? SectionNames[id] : "";
}

// No frame is measured yet: frames are counted once the main loop brackets them.
void CProfiler::WriteBlock(IBuffer* buffer) { VM_DebugWriteU32(buffer, 0); }
