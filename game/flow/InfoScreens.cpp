// The master controller's paged text screens (how to play, credits) inside the
// menu box, the way back to the main menu, and the story crawl the credits
// lead on to. The screen's size, text object, first page, title logo and box
// centre come in st_prop0..st_prop6, filled by the main menu.
#include "game/GameNumbers.h"
#include "game/flow/Flow.h"

namespace Vimble {

namespace {

namespace N = Numbers;
namespace Object = GameIndex::Object;
using namespace flow;

// Runs each text screen as a timeline on self.state_time: title, box, text, then input. The stages
// are separate ifs, so one with nothing to wait for can set the count ahead and the next runs in
// the same step. A confirm turns the page, goes to the closing state or, from the credits, goes on
// to the story. The closing state and the story both end in the main menu. The states share the
// text, box and title through globals.
constexpr int kTitleY = 124;
constexpr int kBoxSteps = 30;

// The selection after one step of left/right (a direction given twice, by
// d-pad and stick, cancels out) on a screen of several pages.
void MoveSelection(const Value& text) {
    const bool left = global.p_left[0] > 0.5, right = global.p_right[0] > 0.5;
    const bool stickLeft = global.p_axisl_left[0] > 0.5, stickRight = global.p_axisl_right[0] > 0.5;
    On(text, [&] {
        const Value pages = self.pages, page = self.page;
        if (!(pages > 1) || !(left ^ right ^ stickLeft ^ stickRight)) return;
        // An odd number of directions is down here, so one is left once pairs cancel: left, right
        // and stick left together leave right.
        const bool toRight = right != stickRight;
        const bool first = page == 0, last = page == pages - 1;
        // Item 0 goes back, 1 is the previous page and 2 the next. The first and last pages leave
        // out the item with nowhere to go, so on the first page right jumps from 0 to 2, and on
        // the last it stops at 1.
        if (first)
            self.item_selected = toRight ? 2 : 0;
        else if (last)
            self.item_selected = toRight ? 1 : 0;
        else
            self.item_selected = clamp(self.item_selected + (toRight ? 1 : -1), 0, 2);
    });
}

}  // namespace

ScriptValue* vns_Script_st_game_infoscreen(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                           ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0) {
        if (!(self.st_prop4 > 0.5)) {
            if (instance_exists(Object::obj_title))
                On(global.title, [] { self.fade = 1; });
            else
                self.state_time = 10;
        } else {
            if (!instance_exists(Object::obj_title))
                global.title = instance_create(HalfViewWidth(), kTitleY, Object::obj_title);
            else
                self.state_time = 10;
        }
    }
    if (self.state_time == 10) {
        Value opened;
        // Two zeros mean the centre of the view. The credits rely on this, as the main menu sets
        // no centre for them.
        if (self.st_prop5 != 0 || self.st_prop6 != 0)
            opened = menu_box_init(self.st_prop5, self.st_prop6, self.st_prop0, self.st_prop1, kBoxSteps);
        else
            opened = menu_box_init(HalfViewWidth(), HalfViewHeight(), self.st_prop0, self.st_prop1, kBoxSteps);
        if (!opened) self.state_time = 40;
    }
    if (self.state_time == 40) {
        if (!instance_exists(self.st_prop2)) {
            global.menu_box_text = instance_create(0, 0, integer(self.st_prop2));
            // Read before On, because inside its body self is the text object and no longer the
            // controller.
            const Value first = self.st_prop3;
            On(global.menu_box_text, [&] { self.page = first; });
        }
    }
    if (self.state_time > 70) {
        const Value text = global.menu_box_text;
        MoveSelection(text);
        if (global.p_o[0] > 0.5) {
            Value sel = 0, page = 0, pages = 0;
            On(text, [&] {
                sel = integer(self.item_selected);
                page = self.page;
                pages = self.pages;
            });
            // 4 is the credits' case in the main menu's switch, so renumbering that menu changes
            // what this test means. Here item 2 leads to the story instead of turning a page, and
            // item 1 does nothing.
            if (global.menu_selected_main == 4) {
                if (sel == 2) {
                    On(text, [] { self.fade = 1; });
                    self.next_state = N::st_game_story;
                    return script.Return(0);
                }
                if (sel == 0) {
                    self.next_state = N::st_game_infoscreen_out;
                    return script.Return(0);
                }
                return script.Return(1);
            }
            // The page stays within the text: a forward or back press that
            // would leave it is ignored.
            if (sel == 2) {
                if (page < pages - 1) On(text, [] { self.page += 1; });
            } else if (sel == 1) {
                if (page > 0) On(text, [] { self.page -= 1; });
            } else if (sel == 0) {
                self.next_state = N::st_game_infoscreen_out;
                return script.Return(0);
            }
        }
    }
    return script.Return(1);
}

ScriptValue* vns_Script_st_game_infoscreen_out(CObjectInstance* s, CObjectInstance* o, ScriptValue* result,
                                               int argc, ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0) {
        On(global.menu_box_text, [] { self.fade = 1; });
        if (!instance_exists(Object::obj_title))
            global.title = instance_create(HalfViewWidth(), kTitleY, Object::obj_title);
        // The main menu sets st_prop5 and st_prop6 for the how-to-play screen but not for the
        // credits, and st_prop3 for neither. Without this reset the credits' box would open around
        // the how-to-play centre, at height 234.
        self.st_prop0 = 0;
        self.st_prop1 = 0;
        self.st_prop2 = 0;
        self.st_prop3 = 0;
        self.st_prop4 = 0;
        self.st_prop5 = 0;
        self.st_prop6 = 0;
    }
    // The text has only been told to fade by now; the main menu destroys it when it builds its
    // own.
    if (self.state_time == 30) {
        self.next_state = N::st_game_menu_main;
        return script.Return(0);
    }
    return script.Return(1);
}

ScriptValue* vns_Script_st_game_story(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                      ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0) {
        if (!Exists(global.menu_box_text))
            self.state_time = 30;
        else
            On(global.menu_box_text, [] { self.fade = 1; });
    }
    if (self.state_time == 30) menu_box_init(HalfViewWidth(), HalfViewHeight(), 0, 0, kBoxSteps);
    if (self.state_time == 60) {
        On(global.menu_box, [] { instance_destroy(); });
        instance_create(0, 0, Object::obj_story);
    }
    // The crawl is over once obj_story is gone. The step count is tested too, because before step
    // 60 this state has made no obj_story and would end at once.
    if (self.state_time > 60 && !instance_exists(Object::obj_story)) {
        self.next_state = N::st_game_menu_main;
        return script.Return(0);
    }
    return script.Return(1);
}

}  // namespace Vimble
