// Vimble's code table. Every code entry of the resource list is declared here
// as a weak function: an entry whose function no game source defines yet is
// null, which the engine runs as nothing. The events and scripts are written on
// the game-code layer (game/gamecode.list).
#include "game/GameCode.h"

#include <cstdint>

#include "Files/Runner/Runner_GameCode.h"
#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

// Ties the resource list's code indices to C++ functions and bundles them with the embedded game
// data into a single CompiledGameCode. The same list macro is expanded twice, first to declare the
// functions and then to fill the table, so the two cannot drift apart. Compile-time assertions
// hold the handwritten constants to the GameIndex header. GameCode() builds and registers the
// bundle on its first call, and UnwrittenCode() reports on that same bundle.
struct ScriptValue;
class CObjectInstance;

// C linkage keeps these names unmangled, so they match plain symbols. The second one only marks
// where the bytes stop: its address is used, its contents are not part of the data.
extern "C" const uint8_t vimble_game_data[];
extern "C" const uint8_t vimble_game_data_end[];

namespace Vimble {

GAMEINDEX_CODE_TABLE(RUNNER_DECLARE_EVENT, RUNNER_DECLARE_SCRIPT)

namespace {

// An entry's position is its code index, so the order must stay that of the resource list. The
// count check below catches a missing or extra entry, not two swapped ones.
const CompiledCodeEntry kEntries[] = {GAMEINDEX_CODE_TABLE(RUNNER_EVENT_ENTRY, RUNNER_SCRIPT_ENTRY)};
static_assert(sizeof kEntries / sizeof kEntries[0] == GameIndex::CodeCount);

namespace N = Numbers;
namespace S = GameIndex::Script;
namespace O = GameIndex::Object;
// Script indices shift when the resource list changes. If a script were added ahead of
// st_game_arcade, its index would go from 5 to 6 and the build would stop here, instead of the
// game comparing states with the wrong script.
static_assert(N::st_game_menu_main == S::st_game_menu_main && N::st_game_menu == S::st_game_menu &&
              N::st_game_arcade_start == S::st_game_arcade_start && N::st_game_arcade == S::st_game_arcade &&
              N::st_game_survival_start == S::st_game_survival_start && N::st_game_survival == S::st_game_survival &&
              N::st_game_menu_multi == S::st_game_menu_multi &&
              N::st_game_multi_instructions == S::st_game_multi_instructions &&
              N::st_game_multi_instructions_out == S::st_game_multi_instructions_out &&
              N::st_game_multi == S::st_game_multi && N::st_game_multi_win == S::st_game_multi_win &&
              N::st_game_multi_mission_failed == S::st_game_multi_mission_failed &&
              N::st_game_multi_win_out == S::st_game_multi_win_out &&
              N::st_game_highscore == S::st_game_highscore && N::st_game_highscore_in == S::st_game_highscore_in &&
              N::st_game_highscore_out == S::st_game_highscore_out &&
              N::st_game_infoscreen == S::st_game_infoscreen &&
              N::st_game_infoscreen_out == S::st_game_infoscreen_out && N::st_game_story == S::st_game_story &&
              N::st_game_achievements == S::st_game_achievements &&
              N::st_game_statistics == S::st_game_statistics,
              "the master controller's states");
static_assert(N::st_default == S::st_default && N::state_machine == S::state_machine &&
              N::state_init == S::state_init && N::enemy_death == S::enemy_death,
              "the state machine's scripts and enemy_death");
// This also pins obj_controller to index 0, which its place as the first object to step depends
// on.
static_assert(N::obj_controller == O::obj_controller && N::obj_rock_base == O::obj_rock_base &&
              N::obj_destroyable == O::obj_destroyable && N::obj_achievements_text == O::obj_achievements_text &&
              N::obj_statistics_text == O::obj_statistics_text && N::obj_credits == O::obj_credits &&
              N::obj_instructions == O::obj_instructions && N::obj_p1 == O::obj_p1 && N::obj_p2 == O::obj_p2 &&
              N::obj_p3 == O::obj_p3 && N::obj_p4 == O::obj_p4 && N::obj_player_hitbox == O::obj_player_hitbox,
              "the objects other code names by number");
static_assert(N::obj_destroyable_enemy == O::obj_destroyable_enemy && N::obj_powdropper == O::obj_powdropper &&
              N::obj_bomber == O::obj_bomber && N::obj_pirate == O::obj_pirate && N::obj_bat == O::obj_bat &&
              N::obj_frigate == O::obj_frigate && N::obj_tank == O::obj_tank &&
              N::obj_deathwing == O::obj_deathwing && N::obj_leviathan == O::obj_leviathan &&
              N::obj_bullet_enemy == O::obj_bullet_enemy && N::obj_enemy_pilot == O::obj_enemy_pilot,
              "the enemies and their bullets");
static_assert(N::sfx_grind == GameIndex::Sound::sfx_grind, "the grinding loop");
// Only the first and last tracks are compared: track 6 gives intro 12 and loop 13. The tracks
// between them rely on the sounds keeping their intro, loop alternation.
static_assert(N::MusicIntro(0) == GameIndex::Sound::snd_intro_drift &&
              N::MusicLoop(0) == GameIndex::Sound::snd_loop_drift &&
              N::MusicIntro(6) == GameIndex::Sound::snd_intro_aurora &&
              N::MusicLoop(6) == GameIndex::Sound::snd_loop_aurora,
              "the music tracks' intros and loops");

}  // namespace

const CompiledGameCode& GameCode() {
    // A local static is built once, on the first call, and lives until the program ends, so the
    // returned reference and the pointer registered below stay valid.
    static const CompiledGameCode code =
        Runner_GameCode(kEntries, vimble_game_data, vimble_game_data_end, links::variables, links::functions,
                        GlobalSlotCount, InstanceSlotCount);
    // The comma expression drops the call's own result and yields true, which makes the
    // registration the initializer of a static and so runs it once, after the code it points to
    // exists.
    static const bool registered =
        (gamecode::RegisterProgram({&code, links::functions, links::builtinVariables}), true);
    (void)registered;
    return code;
}

// Goes through GameCode(), so calling this first also builds and registers the program.
std::vector<const char*> UnwrittenCode() { return Runner_UnwrittenCode(GameCode()); }

}  // namespace Vimble
