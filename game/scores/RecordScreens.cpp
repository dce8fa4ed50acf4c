// The achievements list and the statistics page inside the menu box: twins
// that fade in, start the cursor once they are fully shown and draw their
// menu under the list. An achievement is worked out from the statistics every
// frame, so a reset dims them all at once. The statistics page shows a
// warning in place of its list while a reset waits for its second confirm.
#include "game/GameNumbers.h"
#include "game/flow/Flow.h"
#include "game/scores/Formats.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;
using namespace flow;
using namespace scores;

constexpr double kLocked = 0.4;

void Open(const char* title, int titleY) {
    self.fade = 0;
    self.duration = 30;
    self.timer = 0;
    self.alpha = 0;
    self.title_wipe = instance_create(HalfViewWidth(), titleY, Object::obj_uber_text_wipe);
    On(self.title_wipe, [&] {
        self.text = title;
        self.font[0] = global.big_font[0];
        self.period = 90;
    });
    self.button_selected = 1;
    self.reset_count = 0;
}

// Fades in (or out once told), the title along; the cursor comes when the
// screen is fully shown, never while it leaves.
void Step() {
    if (self.fade > 0.5) {
        if (self.alpha > 0)
            self.alpha -= 1 / self.duration;
        else
            self.alpha = 0;
        On(self.title_wipe, [] { self.fade = 1; });
    } else {
        if (self.alpha >= 1)
            self.alpha = 1;
        else
            self.alpha += 1 / self.duration;
        On(self.title_wipe, [] { self.fade = 0; });
    }
    if (self.alpha == 1 && (global.menu_cursor == -1 || !instance_exists(global.menu_cursor)))
        menu_cursor_init(186, 301);
    self.timer += 1;
}

void Close() { Destroy(self.title_wipe); }

void MoveCursor(int x, int y) {
    On(global.menu_cursor, [&] {
        self.x = x;
        self.y = y;
    });
}

// A menu item in the highlight font (the cursor beside it) when selected.
void Item(int item, int x, int y, const char* text) {
    const bool selected = self.button_selected == item;
    draw_set_font(selected ? global.font[1] : global.font[0]);
    if (selected) MoveCursor(x - 16, y - 1);
    draw_text(x, y, text);
}

struct Achievement {
    const char* text;
    int font;   // the group's font; -1 within a group
    bool earned;
};

}  // namespace

void vns_Object_obj_achievements_text_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Open("ACHIEVEMENTS", 72);
}

void vns_Object_obj_achievements_text_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Step();
}

void vns_Object_obj_achievements_text_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Close();
}

void vns_Object_obj_achievements_text_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value minutes = global.achievements_survival_time / 60;
    self.met = 1;
    for (int m = 0; m < Numbers::MISSION_COUNT; ++m) {
        if (global.achievements_mission[m] == 0) {
            self.met = 0;
            break;
        }
    }
    const Achievement rows[] = {
        {"DIED 100 TIMES", -1, global.achievements_deaths >= 100},
        {"COLLECTED 100 GEMS", -1, global.achievements_gems >= 100},
        {"DESTROYED 100 VIMBLE", -1, global.achievements_vimble >= 100},
        {"RESCUED 50 COSMONAUTS", -1, global.achievements_cosmonauts >= 50},
        {"KILLED 50 ENEMY PILOTS", -1, global.achievements_enemy_pilots >= 50},
        {"DESTROYED 50 FIGHTERS", -1, global.achievements_fighters >= 50},
        {"DESTROYED 50 FRIGATES", -1, global.achievements_frigates >= 50},
        {"DESTROYED 50 BOSSES", -1, global.achievements_boss >= 50},
        {"WAVE 03 REACHED", 1, global.achievements_wave >= 3},
        {"WAVE 06 REACHED", -1, global.achievements_wave >= 6},
        {"WAVE 09 REACHED", -1, global.achievements_wave >= 9},
        {"SURVIVED FOR 01 MINUTE", 3, minutes >= 1},
        {"SURVIVED FOR 03 MINUTES", -1, minutes >= 3},
        {"SURVIVED FOR 06 MINUTES", -1, minutes >= 6},
        {"COMPLETED ALL MISSIONS", 4, self.met > 0.5},
    };
    const Value alpha = self.alpha;
    draw_set_alpha(alpha);
    draw_set_colour(kWhite);
    int y = 84;
    draw_set_font(global.font[0]);
    bool first = true;
    for (const Achievement& row : rows) {
        if (row.font >= 0) {
            draw_set_font(global.font[row.font]);
            y += 16;
        } else if (!first) {
            y += 8;
        }
        first = false;
        if (!row.earned) draw_set_alpha(alpha * kLocked);
        draw_text(200, y, row.text);
        draw_set_alpha(alpha);
    }
    Item(0, 200, 298, "BACK");
    Item(1, 360, 298, "STATISTICS");
    draw_set_alpha(alpha);
}

void vns_Object_obj_statistics_text_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Open("STATISTICS", 64);
}

void vns_Object_obj_statistics_text_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Step();
}

void vns_Object_obj_statistics_text_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Close();
}

// The lifetime figures in groups (deaths and kills, waves, survival, thrust
// and grind records, wins per mission); counts take their plural ending
// unless they are exactly one.
void vns_Object_obj_statistics_text_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_set_alpha(self.alpha);
    draw_set_colour(kWhite);
    if (self.reset_count > 0) {
        draw_set_font(global.font[2]);
        draw_text(200, (Value(view_hview[0]) - 48) * 0.5,
                  "ARE YOU SURE YOU WANT TO RESET#ALL DATA?##STATISTICS, ACHIEVEMENTS#AND HIGHSCORES WILL BE "
                  "RESET##THERE IS NO WAY BACK!");
    } else {
        struct Line {
            const char* prefix;
            Value value;
            const char* suffix;
            const char* plural;
            int font;  // a new group's font (16 lower), -1 within a group
            int x;
        };
        const Line lines[] = {
            {"DIED ", global.achievements_deaths, " TIME", "S", -1, 200},
            {"COLLECTED ", global.achievements_gems, " GEM", "S", -1, 200},
            {"DESTROYED ", global.achievements_vimble, " VIMBLE", "", -1, 200},
            {"RESCUED ", global.achievements_cosmonauts, " COSMONAUT", "S", -1, 200},
            {"KILLED ", global.achievements_enemy_pilots, " ENEMY PILOT", "S", -1, 200},
            {"DESTROYED ", global.achievements_fighters, " FIGHTER", "S", -1, 200},
            {"DESTROYED ", global.achievements_frigates, " FRIGATE", "S", -1, 200},
            {"DESTROYED ", global.achievements_boss, " BOSS", "ES", -1, 200},
            {"HIGHEST WAVE REACHED ", global.achievements_wave, "", "", 1, 200},
            {"LONGEST SURVIVAL TIME ", global.achievements_survival_time, "", "", 3, 200},
            {"(PACIFIST) ", global.achievements_survival_time_nokill, "", "", -1, 288},
            {"LONGEST CONTINUOUS THRUST ", global.achievements_longest_thrust, "", "", 2, 200},
            {"MAX TOTAL THRUST PER ROUND ", global.achievements_cumulative_thrust, "", "", -1, 200},
            {"LONGEST CONTINUOUS GRIND ", global.achievements_longest_grind, "", "", -1, 200},
            {"MAX TOTAL GRIND PER ROUND ", global.achievements_grind_time_cumulative, "", "", -1, 200},
            {"MISSION RESCUE ", global.achievements_mission[0], " WIN", "S", 4, 200},
            {"MISSION TOP GUN ", global.achievements_mission[1], " WIN", "S", -1, 200},
            {"MISSION NO PRISONERS ", global.achievements_mission[2], " WIN", "S", -1, 200},
            {"MISSION EDGE GRINDER ", global.achievements_mission[3], " WIN", "S", -1, 200},
            {"MISSION BOSS RUSH ", global.achievements_mission[4], " WIN", "S", -1, 200},
            {"MISSION GEMOLOGY ", global.achievements_mission[5], " WIN", "S", -1, 200},
            {"MISSION SURVIVAL ", global.achievements_mission[6], " WIN", "S", -1, 200},
            {"MISSION GAUNTLET ", global.achievements_mission[8], " WIN", "S", -1, 200},
            {"MISSION STARCRASH ", global.achievements_mission[7], " WIN", "S", -1, 200},
        };
        int y = 76;
        draw_set_font(global.font[0]);
        bool first = true;
        for (const Line& line : lines) {
            if (line.font >= 0) {
                draw_set_font(global.font[line.font]);
                y += 16;
            } else if (!first) {
                y += 8;
            }
            first = false;
            Value text = Value(line.prefix) + string(line.value) + line.suffix;
            if (*line.plural && line.value != 1) text = text + line.plural;
            draw_text(line.x, y, text);
        }
    }
    Item(0, 200, 306, "BACK");
    Item(1, 272, 306, "ACHIEVEMENTS");
    if (self.button_selected == 2) {
        MoveCursor(400, 305);
        // A waiting reset blinks its item, two steps shown and two hidden.
        if (!(self.reset_count > 0) || mod(div(self.timer, 2), 2) == 0) {
            draw_set_font(global.font[1]);
            draw_text(416, 306, "RESET");
        }
    } else {
        // Leaving the item gives up a waiting reset.
        self.reset_count = 0;
        draw_set_font(global.font[0]);
        draw_text(416, 306, "RESET");
    }
    draw_set_alpha(1);
}

}  // namespace Vimble
