// Kill points and achievements: a player's shot or blast credits its kill to
// the score of the mode and to the statistics, and a statistic that has just
// reached one of its thresholds is announced by voice and banner.
#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;
namespace Sound = GameIndex::Sound;

using Numbers::MISSION_COUNT;
using Numbers::MULTI_PLAYER;
using Numbers::SINGLE_ARCADE;
using Numbers::SINGLE_SURVIVAL;
// Compared with global.game_mission, and only in the battle branch of assign_kill_points, where
// they pick which extra tally a kill raises.
constexpr int MISSION_TOPGUN = 1;
constexpr int MISSION_BOSSRUSH = 4;

// These numbers are the argument check_achievements switches on, so a caller passing a plain
// number depends on their values. A number outside the list announces nothing and returns 0.
enum Achievement : int64_t {
    kDeaths = 0,
    kGems = 1,
    kVimble = 2,
    kCosmonauts = 3,
    kEnemyPilots = 4,
    kFighters = 5,
    kFrigates = 6,
    kBosses = 7,
    kWave = 8,
    kSurvivalTime = 9,
    kEveryMission = 10,
};

// Matches the exact object, so a descendant of one of these does not count; rocks, by contrast,
// are recognised by ancestry.
bool IsFighter(int64_t object) {
    return object == Object::obj_bomber || object == Object::obj_pirate || object == Object::obj_bat;
}
bool IsBoss(int64_t object) {
    return object == Object::obj_tank || object == Object::obj_deathwing || object == Object::obj_leviathan;
}

// Call it right after raising the counter: the script compares the new total with its threshold,
// so checking first would announce one kill late.
Value Check(int64_t achievement) {
    return script_execute(GameIndex::Script::check_achievements, achievement);
}

// The player number of a weapon's ship, or 0 once no ship of that name is left.
int64_t PlayerOf(const Value& ship) {
    // A ship of -1 is settled here, before any lookup.
    if (ship == -1 || !(instance_exists(ship) > 0.5)) return 0;
    int64_t player = 0;
    for (With with(integer(ship)); with.next();) {
        player = integer(self.player);
        // Only the first ship found is asked, even if several match.
        break;
    }
    // Numbers outside 1 to 4 become 0, so the caller, which subtracts 1, gets either -1 or a valid
    // index from 0 to 3.
    return player >= 1 && player <= 4 ? player : 0;
}

}  // namespace

// Self is the weapon, other what it destroyed. In a battle the kill goes to the
// weapon's player; a weapon whose ship is gone for good credits nobody, while
// the statistics still count the kill.
ScriptValue* vns_Script_assign_kill_points(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                           ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    // The victim's value is scaled once for all modes: 50 at a multiplier of 3 gives 150. The kill
    // tallies below ignore the multiplier and rise by 1.
    Value points = other.value;
    points = points * global.score_multiplier;
    const int64_t object = integer(other.object_index);
    switch (integer(global.game_mode)) {
        case MULTI_PLAYER: {
            const int64_t p = PlayerOf(self.ship) - 1;
            // This leaves only the switch, so the counters below still run.
            if (p < 0) break;
            global.game_score[p] = global.game_score[p] + points;
            if (global.game_mission == MISSION_BOSSRUSH && IsBoss(object))
                global.game_score_bossrush[p] = global.game_score_bossrush[p] + 1;
            else if (global.game_mission == MISSION_TOPGUN && IsFighter(object))
                global.game_score_topgun[p] = global.game_score_topgun[p] + 1;
            break;
        }
        case SINGLE_SURVIVAL:
            global.game_score_single_survival += points;
            global.survival_has_killed = 1;
            break;
        case SINGLE_ARCADE: global.game_score_arcade += points; break;
        default: break;
    }
    // Stands apart from the chain below, in which at most one counter rises per kill.
    if (object_is_ancestor(other.object_index, Object::obj_rock_base) > 0.5) {
        global.achievements_vimble += 1;
        Check(kVimble);
    }
    if (object == Object::obj_frigate) {
        global.achievements_frigates += 1;
        Check(kFrigates);
    } else if (IsBoss(object)) {
        global.achievements_boss += 1;
        Check(kBosses);
    } else if (IsFighter(object)) {
        global.achievements_fighters += 1;
        Check(kFighters);
    }
    return script.Return();
}

// 1 when this call announced the achievement. The banner lines are made
// whatever the outcome, from the values as they stand.
ScriptValue* vns_Script_check_achievements(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                           ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const int64_t number = integer(script.argument(0));
    bool unlocked = false;
    Value line1 = "", line2 = "";
    switch (number) {
        case kDeaths:
            // Equality makes the announcement fall on the step from 99 to 100 and not at 101. A
            // counter that jumped over 100 would never announce, and a second check while it still
            // stands at 100 would announce again. The number is repeated in the banner text, so
            // change both together; the same holds for the other fixed counts.
            unlocked = global.achievements_deaths == 100;
            line1 = "DIED";
            line2 = "100 TIMES!";
            break;
        case kGems:
            unlocked = global.achievements_gems == 100;
            line1 = "COLLECTED";
            line2 = "100 GEMS!";
            break;
        case kVimble:
            unlocked = global.achievements_vimble == 100;
            line1 = "DESTROYED";
            line2 = "100 VIMBLE!";
            break;
        case kCosmonauts:
            unlocked = global.achievements_cosmonauts == 50;
            line1 = "COLLECTED 50";
            line2 = "COSMONAUTS!";
            break;
        case kEnemyPilots:
            unlocked = global.achievements_enemy_pilots == 50;
            line1 = "KILLED 50";
            line2 = "ENEMY PILOTS!";
            break;
        case kFighters:
            unlocked = global.achievements_fighters == 50;
            line1 = "DESTROYED 50";
            line2 = "FIGHTERS!";
            break;
        case kFrigates:
            unlocked = global.achievements_frigates == 50;
            line1 = "DESTROYED 50";
            line2 = "FRIGATES!";
            break;
        case kBosses:
            unlocked = global.achievements_boss == 50;
            line1 = "DESTROYED 50";
            line2 = "BOSSES!";
            break;
        case kWave: {
            const Value wave = global.achievements_wave;
            // One achievement number serves three thresholds, each announced when the wave equals
            // it.
            unlocked = wave == 3 || wave == 6 || wave == 9;
            line1 = "MADE IT TO";
            line2 = Value("WAVE ") + string(global.game_wave) + Value("!");
            break;
        }
        case kSurvivalTime: {
            const Value time = global.achievements_survival_time;
            unlocked = time == 60 || time == 180 || time == 360;
            // The time is in seconds: 180 / 60 gives "3 MINUTES", while 60 gives "1 MINUTE"
            // without the S.
            const Value minutes = round(time / 60);
            line1 = "SURVIVED FOR";
            line2 = string(minutes) + Value(" MINUTE");
            if (minutes != 1) line2 = line2 + Value("S");
            break;
        }
        case kEveryMission: {
            // Assumed complete until one mission still holds 0. Unlike a passing count this stays
            // true afterwards, so each later call announces again.
            unlocked = true;
            for (int64_t m = 0; m < MISSION_COUNT; ++m)
                if (global.achievements_mission[m] == 0) {
                    unlocked = false;
                    break;
                }
            line1 = "COMPLETED";
            line2 = "EVERY MISSION!";
            break;
        }
        // Returns at once, since there are no lines to show.
        default: return script.Return(0);
    }
    if (!unlocked) return script.Return(0);
    const Value voice = audio_play_sound(Sound::snd_vox_achievement_unlocked, 10, false);
    // The gain is set on the handle of this one playback, and a time of 0 applies it without a
    // fade.
    audio_sound_gain(voice, 0.75, 0);
    // The shift halves the view size to a whole pixel: 640 gives 320.
    const Value banner = instance_create(Value(view_wview[0]) >> 1, Value(view_hview[0]) >> 1,
                                         Object::obj_achievement_unlocked);
    if (banner != -1)
        for (With with(integer(banner)); with.next();) {
            // Inside the loop self is the banner, while line1 and line2 are still this function's
            // locals. The Create event has already run, so these values replace any it set.
            self.text[0] = line1;
            self.text[1] = line2;
            self.f_flash = 60;
        }
    return script.Return(1);
}

}  // namespace Vimble
