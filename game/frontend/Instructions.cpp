// The how-to-play screen: fifteen pages inside the menu box, turned with a
// cross-fade (out, switch while unseen, in), the bottom line BACK / PREV PAGE /
// NEXT PAGE with the cursor beside the selected item, and the "INSTRUCTIONS"
// title wipe it owns. The information-screen state sets `page`, `item_selected`
// and `fade` from outside; the pages that name buttons follow the controller in
// use.
#include <cmath>

#include "game/flow/Flow.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;
namespace Sprite = GameIndex::Sprite;
using namespace flow;

constexpr int kWhite = 16777215;
// GameMaker colours hold red in the low byte and green in the next, so 255 + 255 * 256 = 65535 is
// yellow.
constexpr int kYellow = 65535;
// One fifteenth, so fifteen steps cross the whole opacity range, half of the 30 that Step loads
// into timer. Change the two together.
constexpr double kPageFade = 0.0666666666666667;
constexpr double kLeaveFade = 0.0333333333333333;
constexpr int kTextY = 212;
constexpr int kBodyX = 329;
constexpr int kLineGap = 8;
// Wide enough that lines break only at their # marks, which the text drawing takes as new lines.
constexpr int kWide = 1000;

// A flag is set above one half.
bool Set(const Value& flag) { return static_cast<bool>(flag); }

void Font(int k) { draw_set_font(global.font[k]); }
void BigFont(int k) { draw_set_font(global.big_font[k]); }
void Ext(int x, int y, const Value& text, int width = kWide) { draw_text_ext(x, y, text, kLineGap, width); }
void Sprite0(int sprite, int x, int y) { draw_sprite(sprite, 0, x, y); }

// The state turns pages by one without looking at the ends: a confirm that
// would leave the book is held at its first or last page.
void KeepPageInBook() {
    const Value page = self.page;
    // NaN would answer false to both range tests, so it is caught here, after the type check that
    // real() needs. With 15 pages, -1 becomes 0 and 15 becomes 14.
    if (!page.isNumber() || std::isnan(page.real()) || page < 0)
        self.page = 0;
    else if (page > self.pages - 1)
        self.page = self.pages - 1;
}

void ControlsPage(const Value& kind) {
    const int ships[4] = {Sprite::spr_p1, Sprite::spr_p2, Sprite::spr_p3, Sprite::spr_p4};
    for (int k = 0; k < 4; ++k) Sprite0(ships[k], 128 + 48 * k, 238);
    if (kind == "OUYA" || kind == "XBOX") {
        Font(0);
        // Separate draws in other colours fill the gaps in this sentence. At 8 pixels a character,
        // x 361 is 329 + 4 * 8, the middle of the first gap, and 409 is 329 + 10 * 8, the middle
        // of the second. Rewording the line means moving the letters.
        Ext(kBodyX, kTextY, "USE   AND   BUTTONS#TO SKIP THROUGH TRACKS#ON THE E.P.##USE THE D-PAD TO MOVE YOUR#SHIP.");
        draw_set_colour(kYellow);
        draw_text(361, kTextY, "Y");
        // The draw colour stays in force for later draws, so without this the next letter would be
        // tinted yellow too.
        draw_set_colour(kWhite);
        Font(2);
        draw_text(409, kTextY, kind == "OUYA" ? "A" : "B");
    } else if (kind == "KEYS") {
        Font(0);
        Ext(kBodyX, kTextY, "USE KEYS   TO  #TO PLAY TRACKS#ON THE E.P.##USE THE D-PAD TO MOVE YOUR#SHIP.");
        Font(1);
        draw_text(401, kTextY, "1");
        draw_text(441, kTextY, "7");
    }
}

void WeaponsPage(const Value& kind) {
    Sprite0(Sprite::spr_cannon, 143, 216);
    Sprite0(Sprite::spr_megablast, 239, 216);
    Font(0);
    Ext(kBodyX, kTextY, "USE THE CANNON TO BLAST AWAY#ENEMIES AND VIMBLE.##MEGABLAST KILLS EVERYTHING#ON THE SCREEN!");
    if (kind == "OUYA" || kind == "XBOX") {
        const bool ouya = kind == "OUYA";
        BigFont(3);
        draw_text(136, 244, ouya ? "O" : "A");
        Font(3);
        // Both forms of the label centre on the same x: BUTTON is 48 pixels wide from 120, KEY is
        // 24 wide from 132, and each has its middle at 144.
        draw_text(120, 232, "BUTTON");
        BigFont(1);
        draw_text(232, 244, ouya ? "U" : "X");
        Font(1);
        draw_text(216, 232, "BUTTON");
    } else if (kind == "KEYS") {
        // The key's own character: a code the font has no glyph for leaves the place empty.
        BigFont(1);
        draw_text(136, 244, chr(global.key_cannon));
        Font(1);
        draw_text(132, 232, "KEY");
        BigFont(1);
        draw_text(232, 244, chr(global.key_megablast));
        Font(1);
        draw_text(228, 232, "KEY");
    }
}

void ModesPage() {
    Font(0);
    Ext(92, kTextY,
        "GO FOR THE HIGHSCORE IN        MODE, OR SEE HOW LONG YOU#CAN LAST IN         !##TAKE ON YOUR FRIENDS IN A"
        "              BATTLE; FIRST TO#REACH ONE OF SEVEN MISSION OBJECTIVES WINS. NO MEGABLAST#IN MULTI PLAYER MODE.");
    Font(1);
    Ext(284, kTextY, "ARCADE");
    Font(3);
    Ext(188, 220, "SURVIVAL");
    Font(4);
    Ext(300, 236, "MULTI PLAYER");
}

void ThrustPage(const Value& kind) {
    Sprite0(Sprite::spr_p1, 200, 232);
    Sprite0(Sprite::spr_p1_thrust, 200, 248);
    Font(0);
    if (kind == "OUYA" || kind == "XBOX") {
        Ext(kBodyX, kTextY,
            "HOLD DOWN THE RIGHT SHOULDER#BUTTON TO INITIATE THRUST.##THRUSTING ACTIVATES THE#SCORE MULTIPLIER.");
    } else if (kind == "KEYS") {
        Ext(kBodyX, kTextY, "HOLD DOWN THE   KEY#TO INITIATE THRUST.##THRUSTING ACTIVATES THE#SCORE MULTIPLIER.");
        Font(1);
        draw_text(441, kTextY, chr(global.key_thrust));
    }
}

void GrazingPage() {
    Sprite0(Sprite::spr_graze, 200, 225);
    Font(0);
    Ext(kBodyX, kTextY,
        "GRAZING ROCKS ACTIVATES THE#SCORE MULTIPLIER AND#RECHARGES CANNON AMMO.##BE CAREFUL! IF YOUR COCKPIT#"
        "TOUCHES THE VIMBLE YOU WILL#CRASH!");
}

void BonusPage() {
    Font(2);
    // The figures are fixed text and differ from the numbers in the sprite names: 25 stands above
    // spr_gem_100.
    draw_text(104, 208, 25);
    Sprite0(Sprite::spr_gem_100, 112, 238);
    Font(1);
    draw_text(157, 208, 50);
    Sprite0(Sprite::spr_gem_500, 164, 238);
    Font(4);
    draw_text(202, 208, 100);
    Sprite0(Sprite::spr_gem_1000, 214, 238);
    Font(0);
    draw_text(253, 208, 500);
    Sprite0(Sprite::spr_cosmonaut, 264, 238);
    Font(0);
    Ext(kBodyX, kTextY, "COLLECT STRANDED COSMONAUTS#AND SPACE CRYSTALS FOR BONUS#POINTS.");
}

void PowerUpsPage() {
    Font(0);
    Ext(128, 220, "PLASMA#CANNON");
    Sprite0(Sprite::spr_cannon, 112, 226);
    Font(0);
    Ext(240, 220, "EXTRA#LIFE");
    Sprite0(Sprite::spr_extra_life, 224, 226);
    Font(0);
    Ext(128, 244, "MEGA#BLAST");
    Sprite0(Sprite::spr_megablast, 112, 250);
    Font(0);
    Ext(kBodyX, 228, "POWER-UPS ARE YOUR FRIENDS!");
}

// The text is split around the points so that the number is stored once; the # breaks in both
// halves must leave room for its digits.
struct Enemy {
    int sprite;
    int points;
    const char* head;
    const char* tail;
};

// Table order is page order: entry 0 is page 7, entry 7 is page 14. A new entry also needs a wider
// range check in DrawPage and a higher page count in Create.
const Enemy kEnemies[8] = {
    {Sprite::spr_bomber_LR, 50,
     "COSMIC BOMBER##PROXIMAN MINING CRAFT THAT#SWEEP THROUGH THE METEOR#STORM LEAVING A TRAIL OF#EXPLOSIVE "
     "CHARGES. WORTH#",
     " POINTS EACH."},
    {Sprite::spr_bat, 50,
     "INSECTOIDS##NATIVE TO DEEP SPACE METEOR#FIELDS, INSECTOIDS FEED ON#THE MINERAL CONTENT OF VIMBLE#AND PASSING "
     "SPACECRAFT.#WORTH ",
     " POINTS EACH."},
    {Sprite::spr_pirate, 100, "SPACE PIRATE##THE LOWEST OF PROXIMAN#RENEGADE SCUM, AND ATTACK#IN GROUPS. WORTH ",
     " POINTS#EACH."},
    {Sprite::spr_powdropper, 100, "CARGO SHUTTLES##DEFENCELESS PROXIMAN#SHUTTLES. WORTH ",
     " POINTS#EACH AND CONTAIN EITHER A#CANNON, MEGABLAST, EXTRA#SHIP OR COSMONAUT PICKUP."},
    {Sprite::spr_bigship03, 1000,
     "DEATHWING##PROXIMAN COMMAND SHIPS THAT#UNLEASH CIRCULAR PULSES OF#FIRE BEFORE ZIPPING BACK #OFF TO THE MAIN "
     "FLEET. #WORTH ",
     " POINTS EACH."},
    {Sprite::spr_bigship04, 1000,
     "LEVIATHAN##THESE BRUTES HOME IN ON #YOUR CRAFT, SHOOTING SUPER#HEATED PLASMA BALLS IN #QUICK SUCCESSION.#WORTH ",
     " POINTS EACH."},
    {Sprite::spr_bigship01, 2000,
     "TANK##THE ULTIMATE WEAPON IN THE#PROXIMAN'S ARSENAL. FIRES A#WIDE ARC OF INCENDIARY #MISSILES. WORTH ",
     " POINTS#EACH."},
    {Sprite::spr_bigship02, 500,
     "FRIGATE##THE MAINSTAY OF THE #PROXIMAN FLEET, FRIGATES #FLY IN CLOSE FORMATION AND#FIRE FROM BOTH FLANKS. "
     "#WORTH ",
     " POINTS EACH."},
};

void EnemyPage(const Enemy& enemy) {
    Sprite0(enemy.sprite, 200, 244);
    Font(0);
    draw_text_ext(kBodyX, kTextY, Value(enemy.head) + string(enemy.points) + Value(enemy.tail), kLineGap, 328);
}

void DrawPage(int64_t page) {
    const Value kind = global.control_interface;
    switch (page) {
    case 0: ControlsPage(kind); break;
    case 1: WeaponsPage(kind); break;
    case 2: ModesPage(); break;
    case 3: ThrustPage(kind); break;
    case 4: GrazingPage(); break;
    case 5: BonusPage(); break;
    case 6: PowerUpsPage(); break;
    default:
        if (page >= 7 && page <= 14) EnemyPage(kEnemies[page - 7]);
        break;
    }
}

}  // namespace

void vns_Object_obj_instructions_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.pages = 15;
    self.page = 0;
    // What is drawn, as against page, which is what was asked for; Step brings the two together.
    self.page_shown = 0;
    self.timer = 0;
    self.fade = 0;
    self.page_fade = 0;
    self.item_selected = 2;
    // Starting unseen keeps Step from returning early although page equals page_shown, so the
    // first page fades in as well.
    self.alpha = 0;
    self.title_wipe = instance_create(Value(view_wview[0]) >> 1, 196, Object::obj_uber_text_wipe);
    for (With with(integer(self.title_wipe)); with.next();) {
        self.text = "INSTRUCTIONS";
        self.font[0] = global.big_font[0];
        // The wipe draws nothing while its clock is negative, so the title waits 20 steps. Its
        // twelfth letter starts at 11 * 2 = 22 and settles at 37, well before the replay at 60.
        self.timer = -20;
        self.period = 60;
    }
    self.y_cursor = 279;
    menu_cursor_init(80, self.y_cursor);
}

void vns_Object_obj_instructions_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    // Must precede the comparison with page_shown: a request for page 15 while 14 is showing
    // becomes 14 again and starts no fade.
    KeepPageInBook();
    if (Set(self.fade)) {
        if (Set(instance_exists(Object::obj_cursor))) Destroy(global.menu_cursor);
        self.alpha -= kLeaveFade;
        // Inside the loop self is the title, whose own Step then fades it at the same rate of
        // 1/30.
        if (Exists(self.title_wipe))
            for (With with(integer(self.title_wipe)); with.next();) self.fade = 1;
        if (self.alpha < 0) {
            // The wipe's own events never destroy it, so the screen that made it has to.
            if (Exists(self.title_wipe)) Destroy(self.title_wipe);
            instance_destroy();
        }
        // Keeps the page fade below from changing alpha while the screen is leaving.
        return;
    }
    if (self.page == self.page_shown && self.alpha == 1) return;
    // The cross-fade: 15 steps out, the switch while unseen, one still step, 15 in.
    if (self.timer == 0) {
        self.timer = 30;
        self.page_fade = 1;
    } else {
        self.timer -= 1;
    }
    // On a page turn timer values 30 to 16 lower alpha, 15 changes nothing, and 14 to 0 raise it.
    // A page asked for during the way out is therefore the one that appears.
    if (Set(self.page_fade)) {
        if (self.alpha != 0 && self.timer > 15) self.alpha -= kPageFade;
        if (self.alpha == 0) self.page_shown = self.page;
        if (self.alpha != 1 && self.timer < 15) self.alpha += kPageFade;
    }
    if (self.timer == 0) {
        self.page_shown = self.page;
        self.page_fade = 0;
        // Clears the rounding left by fifteen additions, so that the test for a finished fade
        // holds on the next step.
        self.alpha = 1;
    }
}

void vns_Object_obj_instructions_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    KeepPageInBook();
    draw_set_alpha(self.alpha);
    draw_set_colour(kWhite);
    DrawPage(integer(self.page_shown));
    // The bottom line is drawn at full opacity, so turning a page fades only the page itself.
    draw_set_alpha(1);

    // These follow page, not page_shown, so the bottom line changes as soon as a turn is asked
    // for.
    const bool first = self.pages > 1 && self.page == 0;
    const bool last = !first && self.pages > 1 && self.page == self.pages - 1;
    draw_set_colour(kWhite);
    Font(self.item_selected == 0 ? 1 : 0);
    draw_text(92, 280, "BACK");
    if (!first) {
        Font(self.item_selected == 1 ? 1 : 0);
        draw_text(329, 280, "PREV PAGE");
    }
    if (!last) {
        Font(self.item_selected == 2 ? 1 : 0);
        draw_text(488, 280, "NEXT PAGE");
    }
    // Step has destroyed the cursor by now; going on would call menu_cursor_init for a screen that
    // is leaving.
    if (Set(self.fade)) return;

    // A selection resting on a hidden item moves to BACK.
    if (last && self.item_selected == 2) self.item_selected = 0;
    if (first && self.item_selected == 1) self.item_selected = 0;
    switch (integer(self.item_selected)) {
    // Each cursor position is 14 pixels left of its label: 92 - 14 = 78, 329 - 14 = 315, 488 - 14
    // = 474.
    case 0: menu_cursor_init(78, self.y_cursor); break;
    case 1: menu_cursor_init(315, self.y_cursor); break;
    case 2: menu_cursor_init(474, self.y_cursor); break;
    default: break;
    }
}

}  // namespace Vimble
