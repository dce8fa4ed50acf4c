// The profiler's sections: frame stages bracket their work with Push and Pop
// while profiling is active. Profiling is off until the profiler is switched on.
#pragma once

#include <cstdint>

class IBuffer;

// Section ids are indexes into the section-name table.
enum ProfilerSection : int32_t {
    PROFILE_PHYSICS_WORLD_UPDATE = 6,
    PROFILE_PARTICLE_UPDATE_ALL = 11,
    PROFILE_SPRITE_DRAW = 15,
    PROFILE_SPRITE_DRAW_SIMPLE = 16,
    PROFILE_SOUND_TICK = 17,
};

class CProfiler {
public:
    static bool Active() { return s_active; }
    static void SetActive(bool active);
    // Paused while the game is held for the debugger: pausing ends the active
    // period, and sections pushed meanwhile are not recorded.
    static void SetPaused(bool paused);
    // The remote debugger switches profiling on and off with its updates.
    static void SetEnabled(bool enabled) { SetActive(enabled); }
    // The profile block of the debugger's profile update: the frames measured
    // since the last block; a single int32 0 while none was.
    static void WriteBlock(IBuffer* buffer);
    static bool Paused() { return s_paused; }
    // Enters section id of group; only while active.
    static void Push(int32_t group, int32_t id);
    static void Pop();
    // Sections entered since profiling was switched on, and the open depth.
    static int64_t EnteredCount() { return s_entered; }
    // Entries of one named section (group 6) since profiling was switched on.
    static int64_t EnteredCount(int32_t section);
    static int32_t Depth() { return s_depth; }
    // The name of a section id; "" outside the table.
    static const char* SectionName(int32_t id);

private:
    static bool s_active;
    static bool s_paused;
    static int64_t s_entered;
    static int32_t s_depth;
};

// The pop that matches a Push made while active: skipped, as that Push was,
// when profiling is not active.
inline void Profiler_Pop() {
    if (CProfiler::Active()) CProfiler::Pop();
}
