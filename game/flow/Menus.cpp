// The main menu and the game menu: two states of the master controller that
// build their screen at fixed steps (title, box, text, cursor), then move the
// selection with player 1's input and act on a confirm.
#include "game/GameNumbers.h"
#include "game/flow/Flow.h"

namespace Vimble {

namespace {

namespace N = Numbers;
namespace Object = GameIndex::Object;
using namespace flow;

// Each state counts through fixed stages on self.state_time, and a stage that finds nothing to
// wait for sets the count to the next one, which then runs in the same step. After the last stage,
// Navigate runs every step, changing the selection and placing the cursor; a confirm then removes
// text and cursor through LeaveMenu and picks next_state from that selection. The selections live
// in globals and neither state resets them on entry.
constexpr int kBoxY = 211, kBoxWidth = 202, kBoxHeight = 83, kBoxSteps = 30;
constexpr int kTextX = 248, kTextY = 178;
constexpr int kCursorX = 232, kCursorY = 193;

// The captions of the text object in the box (an empty caption is a gap).
Value MenuItems() {
    Value items;
    if (Exists(global.menu_box_text))
        for (With with(integer(global.menu_box_text)); with.next();) items = self.items;
    return items;
}

// One step of up/down with player 1: a direction given twice (key and stick,
// or up and down) cancels out; the game menu jumps over its gaps.
template <typename Selection>
void Navigate(const Selection& sel, bool skipGaps) {
    const bool up = global.p_up[0] > 0.5, down = global.p_down[0] > 0.5;
    const bool stickUp = global.p_axisl_up[0] > 0.5, stickDown = global.p_axisl_down[0] > 0.5;
    if (up ^ down ^ stickUp ^ stickDown) {
        const Value items = MenuItems();
        const Value n = array_length_1d(items);
        // Without captions the selection stays put, which also keeps zero from being the divisor
        // in real_mod.
        if (n > 0) {
            // With up, down and stick up together, the two ups cancel and down wins: down is true,
            // stickDown false.
            const bool downward = down != stickDown;
            // Allows at most n moves, so the loop ends even if every caption is a gap. With six
            // captions and a gap at 2, down from 1 passes 2 and stops at 3; up from 0 wraps to (0
            // + 6 - 1) mod 6 = 5.
            int64_t tries = integer(n);
            do {
                sel = downward ? real_mod(sel + 1, n) : real_mod(sel + n - 1, n);
            } while (skipGaps && --tries > 0 && items[integer(sel)] == "");
        }
    }
    // Placed on every call, moved or not. Rows are 8 apart, so selection 3 puts the cursor at 193
    // + 24 = 217.
    menu_cursor_init(kCursorX, kCursorY + 8 * integer(sel));
}

// The box is left standing, so the next state can resize it instead of opening a new one.
void LeaveMenu() {
    Destroy(global.menu_box_text);
    Destroy(global.menu_cursor);
}

}  // namespace

ScriptValue* vns_Script_st_game_menu_main(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                          ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0) {
        forget_controllers();
        if (Exists(global.hud)) Destroy(global.hud);
        if (!Exists(global.title))
            global.title = instance_create(HalfViewWidth(), 124, Object::obj_title);
        else
            self.state_time = 30;
    }
    if (self.state_time == 30) {
        if (!menu_box_init(HalfViewWidth(), kBoxY, kBoxWidth, kBoxHeight, kBoxSteps)) self.state_time = 60;
    }
    if (self.state_time == 60) {
        // The info screen's closing state leaves its text fading, so it is removed here before its
        // id is overwritten.
        Destroy(global.menu_box_text);
        global.menu_box_text = instance_create(kTextX, kTextY, Object::obj_text_menu_main);
        for (With with(integer(global.menu_box_text)); with.next();) self.duration = 30;
    }
    if (self.state_time == 90) menu_cursor_init(kCursorX, kCursorY + 8 * global.menu_selected_main);
    if (self.state_time > 90) {
        // Comes before the confirm, so a direction and a confirm in the same step act on the newly
        // selected item.
        Navigate(global.menu_selected_main, false);
        if (global.p_o[0] > 0.5) {
            LeaveMenu();
            switch (integer(global.menu_selected_main)) {
                case 0:
                    self.next_state = N::st_game_menu;
                    return script.Return(3);
                case 1:
                    self.next_state = N::st_game_infoscreen;
                    self.st_prop0 = 506;
                    self.st_prop1 = 131;
                    self.st_prop2 = N::obj_instructions;
                    self.st_prop4 = 1;
                    self.st_prop5 = HalfViewWidth();
                    self.st_prop6 = 234;
                    return script.Return(0);
                case 2:
                    self.next_state = N::st_game_highscore;
                    return script.Return(3);
                case 3:
                    self.next_state = N::st_game_achievements;
                    return script.Return(3);
                case 4:
                    self.next_state = N::st_game_infoscreen;
                    self.st_prop0 = 300;
                    self.st_prop1 = 276;
                    self.st_prop2 = N::obj_credits;
                    self.st_prop4 = 0;
                    return script.Return(0);
                case 5:
                    game_end();
                    return script.Return(1);
                default:
                    break;
            }
        }
    }
    return script.Return(1);
}

ScriptValue* vns_Script_st_game_menu(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                     ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0) {
        if (!menu_box_init(HalfViewWidth(), kBoxY, kBoxWidth, kBoxHeight, kBoxSteps)) self.state_time = 30;
    }
    if (self.state_time == 30) {
        // Nothing is destroyed first, unlike in the main menu: both LeaveMenu and the lobby's
        // confirm have already removed their text before this state is entered.
        global.menu_box_text = instance_create(kTextX, kTextY, Object::obj_text_menu_game);
        for (With with(integer(global.menu_box_text)); with.next();) self.duration = 30;
    }
    if (self.state_time == 60) menu_cursor_init(kCursorX, kCursorY + 8 * global.menu_selected);
    if (self.state_time > 60) {
        Navigate(global.menu_selected, true);
        if (global.p_o[0] > 0.5) {
            LeaveMenu();
            // The case numbers are positions in the text object's items, gaps included, so moving
            // or adding a caption there shifts what these cases select. Positions 2 and 4 have no
            // case.
            switch (integer(global.menu_selected)) {
                case 0:
                    self.next_state = N::st_game_arcade_start;
                    return script.Return(3);
                case 1:
                    self.next_state = N::st_game_survival_start;
                    return script.Return(3);
                case 3:
                    self.next_state = N::st_game_menu_multi;
                    return script.Return(3);
                case 5:
                    self.next_state = N::st_game_menu_main;
                    return script.Return(3);
                default:
                    break;
            }
        }
    }
    return script.Return(1);
}

}  // namespace Vimble
