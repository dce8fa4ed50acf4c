// The scores file "scores.ini": the arcade and survival tables of twenty (each
// three lists side by side: names, scores, and waves or times), the statistics
// behind the achievements, the rule by which a finished run enters a table,
// and the reset of everything to the first start's state.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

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

// The text of a list without elements: reading it empties a list.
const char* const kEmptyList = "2D01000000000000";

// The count a list text's header declares (the 32-bit word after the kind,
// two hex digits a byte, lowest first), or -1 when it does not read.
int64_t DeclaredCount(const std::string& text) {
    if (text.size() < 16) return -1;
    uint32_t count = 0;
    for (int b = 3; b >= 0; --b) {
        const std::string pair = text.substr(8 + 2 * size_t(b), 2);
        if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return -1;
        count = count << 8 | uint32_t(std::stoul(pair, nullptr, 16));
    }
    return int32_t(count);
}

// The text with another count in its header.
std::string WithCount(const std::string& text, int64_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string header;
    for (int b = 0; b < 4; ++b) {
        const unsigned byte = unsigned(count >> (8 * b)) & 0xFF;
        header += digits[byte >> 4];
        header += digits[byte & 15];
    }
    return text.substr(0, 8) + header + text.substr(16);
}

// Reads a list text into the list (emptied first). A text cut short, even in
// the middle of an element, still gives the elements before the cut: the
// largest count that reads is found by halving, as a shorter count of a text
// that reads reads too.
void ReadList(const Value& list, const Value& text) {
    ds_list_read(list, kEmptyList);
    ds_list_read(list, text);
    if (ds_list_size(list) > 0 || !text.isString()) return;
    const std::string whole = text.text();
    const int64_t declared = DeclaredCount(whole);
    if (declared <= 0) return;
    // Every element takes at least its 4-byte kind.
    int64_t low = 0, high = std::min<int64_t>(declared, int64_t(whole.size() - 16) / 8);
    auto reads = [&](int64_t count) {
        ds_list_read(list, kEmptyList);
        ds_list_read(list, WithCount(whole, count));
        return ds_list_size(list) == count;
    };
    while (low < high) {
        const int64_t middle = low + (high - low + 1) / 2;
        if (reads(middle)) low = middle;
        else high = middle - 1;
    }
    reads(low);
}

struct Row {
    Value name, ranked, other;
};

// A table of a file written by hand, cut short or from another version: only
// the rows whose name and ranking value both read are kept (a name that is a
// number becomes its text; a missing other value takes the default row's),
// filled up to twenty rows with the default row, and put in ranking order,
// the rows read before made-up ones of the same value. So rows never pair a
// name with another row's value, a run enters where it belongs and the
// callsign editor reads a text.
void MendTable(const Value& names, const Value& ranked, const Value& other, const Value& rankedDefault,
               const Value& otherDefault) {
    const int64_t n = integer(min(ds_list_size(names), ds_list_size(ranked)));
    const int64_t others = integer(ds_list_size(other));
    std::vector<Row> rows;
    for (int64_t i = 0; i < n; ++i) {
        const Value value = ds_list_find_value(ranked, i);
        if (!value.isNumber() || std::isnan(value.real())) continue;
        const Value name = ds_list_find_value(names, i);
        Value kept = i < others ? ds_list_find_value(other, i) : otherDefault;
        if (!kept.isNumber()) kept = otherDefault;
        rows.push_back({is_string(name) ? name : string(name), value, kept});
    }
    while (rows.size() < size_t(kRows)) rows.push_back({Defaults().name, rankedDefault, otherDefault});
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.ranked.real() > b.ranked.real(); });
    for (const Value& list : {names, ranked, other}) ds_list_read(list, kEmptyList);
    for (const Row& row : rows) {
        ds_list_add(names, row.name);
        ds_list_add(ranked, row.ranked);
        ds_list_add(other, row.other);
    }
}

// A count the file gives below zero (or no number at all) is 0.
Value Count(const Value& v) { return v.real() >= 0 ? v : Value(0); }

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
        ReadList(global.game_highscore_arcade_names, ini_read_string("arcade", "names", "quorvane"));
        ReadList(global.game_highscore_arcade_scores, ini_read_string("arcade", "scores", "0"));
        ReadList(global.game_highscore_arcade_waves, ini_read_string("arcade", "waves", "1"));
        ReadList(global.game_highscore_survival_names, ini_read_string("survival", "names", "quorvane"));
        ReadList(global.game_highscore_survival_scores, ini_read_string("survival", "scores", "0"));
        ReadList(global.game_highscore_survival_times, ini_read_string("survival", "times", "0"));
        ForEachStatistic([](const char* key, const auto& statistic) {
            statistic = Count(ini_read_real("achievements", key, std::string(key) == "wave" ? 1 : 0));
        });
        for (int m = 0; m < 9; ++m)
            global.achievements_mission[m] = Count(ini_read_real("achievements", MissionKey(m), 0));
        ini_close();
        // The arcade table is ranked by score, the survival table by time.
        const DefaultRow d = Defaults();
        MendTable(global.game_highscore_arcade_names, global.game_highscore_arcade_scores,
                  global.game_highscore_arcade_waves, d.score, d.wave);
        MendTable(global.game_highscore_survival_names, global.game_highscore_survival_times,
                  global.game_highscore_survival_scores, d.time, d.score);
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
