// The scores file "scores.ini": the arcade and survival tables of twenty (each
// three lists side by side: names, scores, and waves or times), the statistics
// behind the achievements, the rule by which a finished run enters a table,
// and the reset of everything to the first start's state.
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

constexpr int kRows = 20;
constexpr int kModeArcade = 0, kModeSurvival = 1;

// The statistics in the order the file keeps them, each with its key.
template <typename F>
void ForEachStatistic(F&& each) {
    each("longest_grind", global.achievements_longest_grind);
    each("grind_time_cumulative", global.achievements_grind_time_cumulative);
    each("longest_thrust", global.achievements_longest_thrust);
    each("cumulative_thrust", global.achievements_cumulative_thrust);
    each("gems", global.achievements_gems);
    each("vimble", global.achievements_vimble);
    each("cosmonauts", global.achievements_cosmonauts);
    each("enemy_pilots", global.achievements_enemy_pilots);
    each("fighters", global.achievements_fighters);
    each("frigates", global.achievements_frigates);
    each("boss", global.achievements_boss);
    each("wave", global.achievements_wave);
    each("survival_time", global.achievements_survival_time);
    each("survival_time_nokill", global.achievements_survival_time_nokill);
    each("deaths", global.achievements_deaths);
}

Value MissionKey(int m) { return Value("mission_") + string(m); }

// The default row: the one every table is filled with at the first start.
struct DefaultRow {
    Value name, score, wave, time;
};
DefaultRow Defaults() { return {"QUORVANE", 1000, 1, 10}; }

// A file written by hand, cut short or from another version can leave one
// list of a table longer than the others (a names entry missing or refused
// leaves the names empty beside twenty scores) or put a number among the
// names. Every table gets one length again, at least twenty rows, the rows
// made up taking the default row, and every name becomes a text, so that rows
// always line up, inserts land where they are meant and the callsign editor
// reads a text.
void MendTable(const Value& names, const Value& scores, const Value& third, const Value& thirdDefault) {
    const DefaultRow d = Defaults();
    const Value n = max(kRows, ds_list_size(names), ds_list_size(scores), ds_list_size(third));
    while (ds_list_size(names) < n) ds_list_add(names, d.name);
    while (ds_list_size(scores) < n) ds_list_add(scores, d.score);
    while (ds_list_size(third) < n) ds_list_add(third, thirdDefault);
    for (int64_t i = 0; i < integer(n); ++i) {
        const Value name = ds_list_find_value(names, i);
        if (!is_string(name)) ds_list_replace(names, i, string(name));
    }
}

void DeleteBeyond(const Value& list) {
    while (ds_list_size(list) > kRows) ds_list_delete(list, ds_list_size(list) - 1);
}

// The first of the twenty rows whose value the run's exceeds, or -1.
int64_t EntryRow(const Value& values, const Value& run) {
    for (int64_t i = 0; i < kRows; ++i)
        if (real(ds_list_find_value(values, i)) < run) return i;
    return -1;
}

}  // namespace

ScriptValue* vns_Script_load_highscores(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                        ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (file_exists("scores.ini")) {
        ini_open("scores.ini");
        ds_list_read(global.game_highscore_arcade_names, ini_read_string("arcade", "names", "quorvane"));
        ds_list_read(global.game_highscore_arcade_scores, ini_read_string("arcade", "scores", "0"));
        ds_list_read(global.game_highscore_arcade_waves, ini_read_string("arcade", "waves", "1"));
        ds_list_read(global.game_highscore_survival_names, ini_read_string("survival", "names", "quorvane"));
        ds_list_read(global.game_highscore_survival_scores, ini_read_string("survival", "scores", "0"));
        ds_list_read(global.game_highscore_survival_times, ini_read_string("survival", "times", "0"));
        ForEachStatistic([](const char* key, const auto& statistic) {
            statistic = ini_read_real("achievements", key, std::string(key) == "wave" ? 1 : 0);
        });
        for (int m = 0; m < 9; ++m) global.achievements_mission[m] = ini_read_real("achievements", MissionKey(m), 0);
        ini_close();
        MendTable(global.game_highscore_arcade_names, global.game_highscore_arcade_scores,
                  global.game_highscore_arcade_waves, Defaults().wave);
        MendTable(global.game_highscore_survival_names, global.game_highscore_survival_scores,
                  global.game_highscore_survival_times, Defaults().time);
    } else {
        default_highscores();
    }
    global.game_highscore_arcade = ds_list_find_value(global.game_highscore_arcade_scores, 0);
    global.game_highscore_survival_score = ds_list_find_value(global.game_highscore_survival_scores, 0);
    global.game_highscore_survival_time = ds_list_find_value(global.game_highscore_survival_times, 0);
    return script.Return();
}

ScriptValue* vns_Script_save_highscores(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                        ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    ini_open("scores.ini");
    ini_write_string("arcade", "names", ds_list_write(global.game_highscore_arcade_names));
    ini_write_string("arcade", "scores", ds_list_write(global.game_highscore_arcade_scores));
    ini_write_string("arcade", "waves", ds_list_write(global.game_highscore_arcade_waves));
    ini_write_string("survival", "names", ds_list_write(global.game_highscore_survival_names));
    ini_write_string("survival", "scores", ds_list_write(global.game_highscore_survival_scores));
    ini_write_string("survival", "times", ds_list_write(global.game_highscore_survival_times));
    ForEachStatistic([](const char* key, const auto& statistic) { ini_write_real("achievements", key, statistic); });
    for (int m = 0; m < 9; ++m) ini_write_real("achievements", MissionKey(m), global.achievements_mission[m]);
    ini_close();
    return script.Return();
}

ScriptValue* vns_Script_default_highscores(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                           ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const DefaultRow d = Defaults();
    self.default_name = d.name;
    self.default_score = d.score;
    self.default_wave = d.wave;
    self.default_time = d.time;
    for (int k = 0; k < kRows; ++k) {
        ds_list_add(global.game_highscore_arcade_names, self.default_name);
        ds_list_add(global.game_highscore_arcade_scores, self.default_score);
        ds_list_add(global.game_highscore_arcade_waves, self.default_wave);
        ds_list_add(global.game_highscore_survival_names, self.default_name);
        ds_list_add(global.game_highscore_survival_scores, self.default_score);
        ds_list_add(global.game_highscore_survival_times, self.default_time);
    }
    return script.Return();
}

ScriptValue* vns_Script_truncate_highscores(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                            ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    DeleteBeyond(global.game_highscore_survival_names);
    DeleteBeyond(global.game_highscore_survival_times);
    DeleteBeyond(global.game_highscore_survival_scores);
    DeleteBeyond(global.game_highscore_arcade_names);
    DeleteBeyond(global.game_highscore_arcade_scores);
    DeleteBeyond(global.game_highscore_arcade_waves);
    return script.Return();
}

// A run equal to a row goes below it; the rows under the new one move down and
// the last drops out. The best values stay as the game has been showing them.
ScriptValue* vns_Script_check_highscore_achieved(CObjectInstance* s, CObjectInstance* o, ScriptValue* result,
                                                 int argc, ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    truncate_highscores();
    global.highscore_pos = -1;
    global.highscore_achieved = false;
    switch (integer(global.game_mode)) {
        case kModeArcade: {
            const int64_t row = EntryRow(global.game_highscore_arcade_scores, global.game_score_arcade);
            if (row < 0) break;
            global.highscore_pos = row;
            global.highscore_achieved = true;
            ds_list_insert(global.game_highscore_arcade_names, row, global.callsign);
            ds_list_insert(global.game_highscore_arcade_scores, row, global.game_score_arcade);
            ds_list_insert(global.game_highscore_arcade_waves, row, global.game_wave);
            ds_list_delete(global.game_highscore_arcade_names, kRows);
            ds_list_delete(global.game_highscore_arcade_scores, kRows);
            ds_list_delete(global.game_highscore_arcade_waves, kRows);
            break;
        }
        case kModeSurvival: {
            const int64_t row = EntryRow(global.game_highscore_survival_times, global.game_score_single_survival_time);
            if (row < 0) break;
            global.highscore_pos = row;
            global.highscore_achieved = true;
            ds_list_insert(global.game_highscore_survival_names, row, global.callsign);
            ds_list_insert(global.game_highscore_survival_times, row, global.game_score_single_survival_time);
            ds_list_insert(global.game_highscore_survival_scores, row, global.game_score_single_survival);
            ds_list_delete(global.game_highscore_survival_names, kRows);
            ds_list_delete(global.game_highscore_survival_times, kRows);
            ds_list_delete(global.game_highscore_survival_scores, kRows);
            break;
        }
        default:
            break;
    }
    return script.Return();
}

// Back to a first start, saved at once; the wave record goes to 0 (a first
// start has 1), and the best values shown stay 0 until the next start.
ScriptValue* vns_Script_reset_data(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                   ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    ForEachStatistic([](const char*, const auto& statistic) { statistic = 0; });
    for (int m = 0; m < 9; ++m) global.achievements_mission[m] = 0;
    ds_list_destroy(global.game_highscore_arcade_names);
    ds_list_destroy(global.game_highscore_arcade_scores);
    ds_list_destroy(global.game_highscore_arcade_waves);
    ds_list_destroy(global.game_highscore_survival_names);
    ds_list_destroy(global.game_highscore_survival_scores);
    ds_list_destroy(global.game_highscore_survival_times);
    global.game_highscore_arcade = 0;
    global.game_highscore_arcade_names = ds_list_create();
    global.game_highscore_arcade_scores = ds_list_create();
    global.game_highscore_arcade_waves = ds_list_create();
    global.game_highscore_survival_score = 0;
    global.game_highscore_survival_time = 0;
    global.game_highscore_survival_scores = ds_list_create();
    global.game_highscore_survival_names = ds_list_create();
    global.game_highscore_survival_times = ds_list_create();
    default_highscores();
    save_highscores();
    random_explosion_sound();
    return script.Return();
}

}  // namespace Vimble
