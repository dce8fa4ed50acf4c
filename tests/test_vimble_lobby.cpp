// The road to a multiplayer battle through Vimble's real main loop: the lobby
// where players join with pads and calibrate, the mission briefing with its
// demo scene and menu, and the hand-over to the battle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Files/Object/Object_Instance.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Run/Run_Global.h"
#include "System/Window/Window.h"
#include "game/GameNumbers.h"
#include "tests/DrawnShapes.h"
#include "System/Window/Window_Keys.h"
#include "tests/GLTestSupport.h"
#include "tests/VimbleGame.h"
#include "tools/FrameShot/FrameShot.h"

namespace Vimble {
ScriptValue* vns_Script_st_game_menu_multi(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
}  // namespace Vimble

namespace {

using gamecode::Value;
namespace N = Vimble::Numbers;
namespace O = GameIndex::Object;
using Vimble::global;
using Vimble::self;

constexpr int F = 696;  // the master room's first step
constexpr int Controller = 100004;
constexpr int A = SDL_CONTROLLER_BUTTON_A, Left = SDL_CONTROLLER_BUTTON_DPAD_LEFT,
              Right = SDL_CONTROLLER_BUTTON_DPAD_RIGHT, Down = SDL_CONTROLLER_BUTTON_DPAD_DOWN,
              Stick = SDL_CONTROLLER_BUTTON_LEFTSTICK;

double R(const Value& v) { return v.real(); }

void NoCreate(CObjectInstance*, CObjectInstance*) {}
// The test's own line of every font's characters (one a call: "#" breaks the line).
void ReferenceDraw(CObjectInstance* s, CObjectInstance* o) {
    gamecode::Event event(s, o);
    const std::string characters = drawn::Glyphs::kCharacters;
    for (int f = 0; f < 5; ++f)
        for (size_t i = 0; i < characters.size(); ++i) {
            if (characters[i] == '#') continue;
            Vimble::draw_set_font(global.font[f]);
            Vimble::draw_text(8 * int(i), 1000 + 10 * f, characters.substr(i, 1));
        }
}

class Lobby : public VimbleGame {
protected:
    void Open(bool firstRoomOnly = false) {
        Replace("vns_Object_obj_title_test_Create_0", NoCreate);
        Replace("vns_Object_obj_title_test_Draw_0", ReferenceDraw);
        if (firstRoomOnly) StayInFirstRoom();
        ASSERT_TRUE(VimbleGame::Open("pad 0 attach\npad 1 attach\npad 2 attach\nframe\n"));
    }
    static CObjectInstance* Of(int id) { return Instance_GetById(id); }
    static double StateTime() {
        auto as = As(Of(Controller));
        return R(self.state_time);
    }
    static double State() {
        auto as = As(Of(Controller));
        return R(self.state_index);
    }
    template <typename V>
    static double Var(CObjectInstance* i, const V& var) {
        auto as = As(i);
        return R(var);
    }
    static double Selected(int text) {
        CObjectInstance* menu = First(text);
        return menu ? Var(menu, self.item_selected) : -1;
    }
    static void SetSelected(int text, double item) {
        auto as = As(First(text));
        self.item_selected = item;
    }
    // A press in the next step; released afterwards, with a step for it to be seen up.
    void Tap(int pad, int button) {
        pads.SetButton(pad, button, true);
        ASSERT_EQ(Step(), 1);
        pads.SetButton(pad, button, false);
        ASSERT_EQ(Step(), 1);
    }
    void Press(int pad, int button) { pads.SetButton(pad, button, true); }
    void Release(int pad, int button) { pads.SetButton(pad, button, false); }
    void StepWhile(bool (*busy)()) {
        for (int k = 0; k < 400 && busy(); ++k) ASSERT_EQ(Step(), 1);
    }
    // Pad 0 takes player one and chooses START GAME, then MULTI PLAYER BATTLE;
    // the lobby is entered in the step of the last press.
    void ToLobby() {
        ASSERT_TRUE(StepTo(F + 91));
        Press(0, A);
        ASSERT_EQ(Step(), 1);
        Release(0, A);
        ASSERT_EQ(State(), N::st_game_menu);
        ASSERT_EQ(R(global.p[0]), 0);
        StepWhile([] { return StateTime() < 62; });
        Tap(0, Down);
        Tap(0, Down);
        ASSERT_EQ(R(global.menu_selected), 3);
        Press(0, A);
        ASSERT_EQ(Step(), 1);
        Release(0, A);
        ASSERT_EQ(State(), N::st_game_menu_multi);
    }
    // On in the lobby until it reads the players (its step 61 is the next).
    void ToLobbyInput() {
        ToLobby();
        StepWhile([] { return StateTime() < 61; });
        ASSERT_EQ(StateTime(), 61);
    }
    // Player two joins with pad 1 and player one starts: the briefing's step 0 runs in that step.
    void ToBriefing() {
        ToLobbyInput();
        Tap(1, A);
        ASSERT_EQ(R(global.p[1]), 1);
        Press(0, A);
        ASSERT_EQ(Step(), 1);
        Release(0, A);
        ASSERT_EQ(State(), N::st_game_multi_instructions);
    }
    void ToBriefingInput() {
        ToBriefing();
        StepWhile([] { return StateTime() < 61; });
        ASSERT_EQ(StateTime(), 61);
    }
    static CObjectInstance* Cursor() { return First(O::obj_cursor); }
};

// ---------------------------------------------------------------------------
// The lobby

TEST_F(Lobby, FromTheGameMenuTheTitleStandsThePlayersAreDroppedAndOneAloneCanOnlyGoBack) {
    Open();
    ASSERT_TRUE(StepTo(F + 91));
    Press(0, A);
    ASSERT_EQ(Step(), 1);
    Release(0, A);
    StepWhile([] { return StateTime() < 62; });
    Tap(0, Down);
    Tap(0, Down);
    {
        auto as = As(Of(Controller));
        global.p[1] = 1, global.p[2] = -2, global.p[3] = 2, global.keyboard_player = 2;
    }
    Press(0, A);
    ASSERT_EQ(Step(), 1);
    Release(0, A);
    ASSERT_EQ(State(), N::st_game_menu_multi);
    EXPECT_EQ(StateTime(), 30) << "29 at once, then the step's own count";
    CObjectInstance* title = First(O::obj_title);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->image_alpha, 1);
    for (int n = 1; n < 4; ++n) EXPECT_EQ(R(global.p[n]), -1) << n;
    EXPECT_EQ(R(global.keyboard_player), 2);
    EXPECT_EQ(Count(O::obj_hud_multiplayer), 1);
    {
        auto as = As(Of(Controller));
        global.keyboard_player = -1;
    }
    ASSERT_EQ(Step(), 1);
    EXPECT_NE(First(O::obj_text_menu_multi), nullptr);
    StepWhile([] { return StateTime() < 61; });
    for (int button : {Right, Left, Right}) {
        Tap(0, button);
        EXPECT_EQ(Selected(O::obj_text_menu_multi), 1);
        ASSERT_NE(Cursor(), nullptr);
        EXPECT_EQ(Cursor()->x, 352);
        EXPECT_EQ(Cursor()->y, 233);
    }
    Press(0, A);
    ASSERT_EQ(Step(), 1);
    Release(0, A);
    EXPECT_EQ(State(), N::st_game_menu);
    EXPECT_EQ(Count(O::obj_hud_multiplayer), 0);
    EXPECT_EQ(Count(O::obj_text_menu_multi), 0);
    EXPECT_EQ(Messages().find("ERROR"), std::string::npos);
}

// Entered with a box of another size (back from the briefing), the title fades in with the state's clock.
TEST_F(Lobby, FromABoxOfAnotherSizeTheTitleFadesInWithTheStatesClock) {
    Open();
    ToBriefingInput();
    SetSelected(O::obj_text_menu_mission_instructions, 0);
    Press(0, A);
    ASSERT_EQ(Step(), 1);
    Release(0, A);
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(State(), N::st_game_menu_multi);
    EXPECT_EQ(StateTime(), 1);
    CObjectInstance* title = First(O::obj_title);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->x, 320);
    EXPECT_EQ(title->y, 124);
    CObjectInstance* controller = Of(Controller);
    for (int t : {1, 12, 29}) {
        {
            auto as = As(controller);
            self.state_time = t;
        }
        Run(Vimble::vns_Script_st_game_menu_multi, controller);
        EXPECT_FLOAT_EQ(title->image_alpha, float(t / 30.0)) << t;
    }
}

TEST_F(Lobby, APadJoinsAfterStepSixtyMovesTheCursorToStartAndCanBeStartedInTheSameStep) {
    Open();
    ToLobby();
    StepWhile([] { return StateTime() < 59; });
    Tap(1, A);  // steps 59 and 60: not yet
    EXPECT_EQ(R(global.p[1]), -1);
    ASSERT_EQ(StateTime(), 61);
    Tap(1, A);
    EXPECT_EQ(R(global.p[1]), 1);
    EXPECT_EQ(Selected(O::obj_text_menu_multi), 0);
    EXPECT_EQ(Cursor()->x, 232);
    EXPECT_EQ(Cursor()->y, 233);
    Tap(1, A);  // the same pad again: the player leaves
    EXPECT_EQ(R(global.p[1]), -1);
    EXPECT_EQ(Selected(O::obj_text_menu_multi), 1);
    EXPECT_EQ(Cursor()->x, 352);
    Press(1, A);
    Press(0, A);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(global.p[1]), 1);
    EXPECT_EQ(State(), N::st_game_multi_instructions);
    EXPECT_EQ(Count(O::obj_text_menu_multi), 0);
}

TEST_F(Lobby, OnePlayerJoinsAStepACalibratingSlotIsPassedAndOpposedMovesCancel) {
    Open();
    ToLobbyInput();
    Press(1, A);
    Press(2, A);
    ASSERT_EQ(Step(), 1);
    Release(1, A);
    Release(2, A);
    EXPECT_EQ(R(global.p[1]), 1);
    EXPECT_EQ(R(global.p[2]), -1);
    EXPECT_EQ(R(global.p[3]), -1);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(global.p[2]), -1) << "the second press was not kept for later";
    {
        auto as = As(Of(Controller));
        global.p_cal[2] = 1;
    }
    Tap(2, A);
    EXPECT_EQ(R(global.p[2]), -1);
    EXPECT_EQ(R(global.p[3]), 2);
    {
        auto as = As(Of(Controller));
        global.p_cal[2] = 0;
    }
    ASSERT_EQ(Selected(O::obj_text_menu_multi), 0);
    Press(0, Left);
    pads.SetAxis(0, SDL_CONTROLLER_AXIS_LEFTX, -1);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Selected(O::obj_text_menu_multi), 0) << "left twice is no move";
    Release(0, Left);
    pads.SetAxis(0, SDL_CONTROLLER_AXIS_LEFTX, 0);
    ASSERT_EQ(Step(), 1);
    Tap(0, Left);
    EXPECT_EQ(Selected(O::obj_text_menu_multi), 1);
    EXPECT_EQ(Cursor()->x, 352);
}

TEST_F(Lobby, LeavingWhileADisplayShowsGivesTheHudBackAndEndsEveryCalibration) {
    Open();
    ToLobbyInput();
    Tap(1, A);
    Tap(2, A);
    ASSERT_EQ(R(global.p[2]), 2);
    CObjectInstance* hud = First(O::obj_hud_multiplayer);
    ASSERT_NE(hud, nullptr);
    const int hudId = hud->id;
    Tap(1, Stick);
    EXPECT_EQ(R(global.p_cal[1]), 1);
    ASSERT_EQ(Count(O::obj_hud_calibrate), 1);
    EXPECT_FALSE(hud->visible);
    // Player three's pad goes while calibrating: the flag stays, so does the display.
    Tap(2, Stick);
    EXPECT_EQ(R(global.p_cal[2]), 1);
    pads.Detach(2);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(global.p[2]), -1);
    EXPECT_EQ(R(global.p_cal[2]), 1);
    Tap(1, Stick);  // player two is done; player three's flag holds the display
    EXPECT_EQ(R(global.p_cal[1]), 0);
    ASSERT_EQ(Step(200), 200);
    EXPECT_EQ(Count(O::obj_hud_calibrate), 1);
    // BACK: the HUD the display hid is the one the lobby then removes.
    EXPECT_FALSE(hud->visible);
    Tap(0, Right);
    ASSERT_EQ(Selected(O::obj_text_menu_multi), 1);
    Press(0, A);
    ASSERT_EQ(Step(), 1);
    Release(0, A);
    EXPECT_EQ(State(), N::st_game_menu);
    EXPECT_EQ(Count(O::obj_hud_calibrate), 0);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(R(global.p_cal[n]), 0) << n;
    EXPECT_EQ(Count(O::obj_hud_multiplayer), 0);
    EXPECT_EQ(R(global.hud), hudId);
}

// ---------------------------------------------------------------------------
// The briefing states

TEST_F(Lobby, TheBriefingStartsANewGameAndStartMissionHandsOverToTheBattle) {
    Open();
    {
        ASSERT_TRUE(StepTo(2));
        auto as = As(AnyInstance());
        global.lives[0] = 1;
    }
    ToBriefing();
    for (int n = 0; n < 4; ++n) EXPECT_EQ(R(global.lives[n]), 3) << n;
    EXPECT_EQ(Count(O::obj_init), 1);
    EXPECT_EQ(Count(O::obj_title), 0);
    EXPECT_EQ(R(global.game_mode), 2);
    const double mission = R(global.game_mission);
    EXPECT_TRUE(mission >= 0 && mission <= 8 && mission == std::floor(mission)) << mission;
    EXPECT_EQ(Count(O::obj_hud_multiplayer), 1);
    CObjectInstance* box = First(O::obj_menu_box);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Var(box, self.width), 432);
    EXPECT_EQ(Var(box, self.height), 164);
    StepWhile([] { return StateTime() < 61; });
    EXPECT_EQ(box->x, 320);
    EXPECT_EQ(box->y, 180);
    ASSERT_EQ(Count(O::obj_mission_instructions), 1);
    ASSERT_EQ(Count(O::obj_text_menu_mission_instructions), 1);
    ASSERT_EQ(Step(), 1);
    ASSERT_NE(Cursor(), nullptr);
    EXPECT_EQ(Cursor()->x, 224);
    EXPECT_EQ(Cursor()->y, 239);
    // START MISSION is where the menu starts.
    Press(0, A);
    ASSERT_EQ(Step(), 1);
    Release(0, A);
    EXPECT_EQ(R(global.last_game_mission), mission);
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(State(), N::st_game_multi_instructions_out);
    EXPECT_EQ(R(global.game_over), 0);
    EXPECT_EQ(R(global.distance), 0);
    EXPECT_EQ(Count(O::obj_cursor), 0);
    EXPECT_EQ(Var(First(O::obj_mission_instructions), self.fade), 1);
    EXPECT_EQ(Var(First(O::obj_text_menu_mission_instructions), self.fade), 1);
    ASSERT_EQ(Step(59), 59);
    EXPECT_EQ(StateTime(), 60) << "its step 60 is the next";
    EXPECT_EQ(Count(O::obj_mission_instructions), 1);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Count(O::obj_mission_instructions), 0);
    EXPECT_EQ(Count(O::obj_text_menu_mission_instructions), 0);
    EXPECT_EQ(Count(O::obj_menu_box), 0);
    EXPECT_EQ(Count(O::obj_uber_text_wipe), 0);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(State(), N::st_game_multi);
}

TEST_F(Lobby, NextMissionWrapsToZeroAndMakesANewBriefingAndBackReturnsToTheLobby) {
    Open();
    ASSERT_TRUE(StepTo(2));
    {
        auto as = As(AnyInstance());
        global.last_game_mission = 7;
    }
    ToBriefingInput();
    EXPECT_EQ(R(global.game_mission), 8) << "the mission after the last one started";
    CObjectInstance* first = First(O::obj_mission_instructions);
    Tap(0, Right);
    ASSERT_EQ(Selected(O::obj_text_menu_mission_instructions), 2);
    Press(0, A);
    ASSERT_EQ(Step(), 1);
    Release(0, A);
    EXPECT_EQ(R(global.game_mission), 0);
    EXPECT_EQ(R(global.last_game_mission), 7);
    EXPECT_EQ(Count(O::obj_mission_instructions), 0);
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(Count(O::obj_mission_instructions), 1);
    EXPECT_NE(First(O::obj_mission_instructions), first);
    EXPECT_EQ(StateTime(), 60);
    // Input again at step 61: a press in step 60 is not read.
    Press(0, Right);
    ASSERT_EQ(Step(), 1);
    Release(0, Right);
    EXPECT_EQ(Selected(O::obj_text_menu_mission_instructions), 2);
    ASSERT_EQ(Step(), 1);
    Tap(0, Right);
    EXPECT_EQ(Selected(O::obj_text_menu_mission_instructions), 0) << "right from NEXT MISSION";
    Tap(0, Left);
    EXPECT_EQ(Selected(O::obj_text_menu_mission_instructions), 2) << "left from BACK";
    Tap(0, Right);
    Press(0, A);
    ASSERT_EQ(Step(), 1);
    Release(0, A);
    EXPECT_EQ(Count(O::obj_mission_instructions), 0);
    EXPECT_EQ(Count(O::obj_text_menu_mission_instructions), 0);
    EXPECT_EQ(Count(O::obj_cursor), 0);
    EXPECT_EQ(Count(O::obj_player_demo), 0);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(State(), N::st_game_menu_multi);
    EXPECT_EQ(R(global.last_game_mission), 7);
    EXPECT_EQ(Messages().find("ERROR"), std::string::npos);
}

// A pad lost after the lobby: no one-player battle.
TEST_F(Lobby, StartMissionWithOnePlayerLeftGoesBackToTheLobby) {
    Open();
    ToBriefingInput();
    pads.Detach(1);
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(R(global.p[1]), -1);
    const double last = R(global.last_game_mission);
    Press(0, A);
    ASSERT_EQ(Step(), 1);
    Release(0, A);
    EXPECT_EQ(R(global.last_game_mission), last);
    EXPECT_EQ(Count(O::obj_mission_instructions), 0);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(State(), N::st_game_menu_multi);
}

TEST_F(Lobby, APadLostWhileTheBriefingFadesOutLeadsBackToTheLobbyNotToABattle) {
    Open();
    ToBriefingInput();
    Press(0, A);
    ASSERT_EQ(Step(), 1);
    Release(0, A);
    ASSERT_EQ(Step(10), 10);
    ASSERT_EQ(State(), N::st_game_multi_instructions_out);
    pads.Detach(1);
    StepWhile([] { return State() == N::st_game_multi_instructions_out; });
    EXPECT_EQ(State(), N::st_game_menu_multi);
    EXPECT_EQ(Count(O::obj_mission_instructions), 0);
    EXPECT_EQ(Count(O::obj_text_menu_mission_instructions), 0);
    // The lobby builds its screen again: a new box and the title.
    ASSERT_EQ(Step(40), 40);
    EXPECT_EQ(Count(O::obj_menu_box), 1);
    EXPECT_EQ(Count(O::obj_title), 1);
    EXPECT_EQ(Count(O::obj_text_menu_multi), 1);
}

// The whole road as players take it: player one on the keyboard, two pads
// joining, one of them calibrating, a look at the next mission, the battle.
TEST_F(Lobby, AKeyboardPlayerAndTwoPadsGoFromTheLobbyToTheBattle) {
    Open();
    auto key = [&](int code) {
        for (bool down : {true, false}) {
            SDL_Event event{};
            event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
            event.key.keysym.scancode = Window_KeyToScancode(code);
            event.key.keysym.sym = SDL_GetKeyFromScancode(event.key.keysym.scancode);
            SDL_PushEvent(&event);
            ASSERT_EQ(Step(), 1);
        }
    };
    constexpr int Z = 90, KeyDown = 40, KeyRight = 39;
    ASSERT_TRUE(StepTo(F + 91));
    key(Z);  // the keyboard, and START GAME
    ASSERT_EQ(R(global.p[0]), -2);
    StepWhile([] { return StateTime() < 62; });
    key(KeyDown);
    key(KeyDown);
    key(Z);
    ASSERT_EQ(State(), N::st_game_menu_multi);
    StepWhile([] { return StateTime() < 61; });
    Tap(0, A);
    Tap(1, A);
    EXPECT_EQ(R(global.p[1]), 0);
    EXPECT_EQ(R(global.p[2]), 1);
    EXPECT_EQ(R(global.keyboard_player), 0);
    // Pad 1 calibrates: a sweep round the edge, a rest, a click.
    Tap(1, Stick);
    ASSERT_EQ(Count(O::obj_hud_calibrate), 1);
    for (auto [x, y] : {std::pair{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}, {0.0, 0.0}}) {
        pads.SetAxis(1, SDL_CONTROLLER_AXIS_LEFTX, x);
        pads.SetAxis(1, SDL_CONTROLLER_AXIS_LEFTY, y);
        ASSERT_EQ(Step(), 1);
    }
    ASSERT_EQ(Step(12), 12);
    Tap(1, Stick);
    EXPECT_EQ(R(global.p_cal[2]), 0);
    EXPECT_EQ(R(global.max_lstick_x[2]), 32767.0 / 32768);
    EXPECT_EQ(R(global.min_lstick_x[2]), -1);
    EXPECT_NEAR(R(global.p_deadzone_l[2]), 0.2, 1e-9);
    EXPECT_EQ(R(global.p_deadzone_timer[2]), 10);
    key(Z);  // START, the display still up
    ASSERT_EQ(State(), N::st_game_multi_instructions);
    EXPECT_EQ(Count(O::obj_hud_calibrate), 0);
    StepWhile([] { return StateTime() < 61; });
    const double proposed = R(global.game_mission);
    key(KeyRight);
    key(Z);  // NEXT MISSION
    EXPECT_EQ(R(global.game_mission), std::fmod(proposed + 1, 9));
    StepWhile([] { return StateTime() < 61; });
    ASSERT_EQ(Count(O::obj_mission_instructions), 1);
    key(0x25);  // left arrow: back to START MISSION
    key(Z);
    ASSERT_EQ(State(), N::st_game_multi_instructions_out);
    EXPECT_EQ(R(global.last_game_mission), std::fmod(proposed + 1, 9));
    StepWhile([] { return State() == N::st_game_multi_instructions_out; });
    EXPECT_EQ(State(), N::st_game_multi);
    EXPECT_EQ(Messages().find("ERROR"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The briefing and its menu as drawn

class Briefing : public Lobby {
protected:
    CObjectInstance* Make(double mission) {
        {
            auto as = As(AnyInstance());
            global.game_mission = mission;
            Vimble::menu_box_init(320, 180, 432, 164, 30);
        }
        auto as = As(AnyInstance());
        return Instance_GetById(int(R(Vimble::instance_create(0, 0, O::obj_mission_instructions))));
    }
    static Value Objs(CObjectInstance* briefing) {
        auto as = As(briefing);
        return self.objs;
    }
    static CObjectInstance* Demo(CObjectInstance* briefing, int k) {
        return Instance_GetById(int(Objs(briefing)[k].real()));
    }
    // Steps a frame; the texts it drew in the plain fonts.
    std::vector<drawn::Text> Texts() {
        if (!reference_) {
            auto as = As(AnyInstance());
            reference_ = Instance_GetById(int(R(Vimble::instance_create(0, 0, O::obj_title_test))));
        }
        drawn::ClearLog();
        Step();
        const std::vector<drawn::Quad> quads = drawn::Quads();
        drawn::Glyphs glyphs;
        for (int f = 0; f < 5; ++f) glyphs.Learn(quads, f, 1000 + 10 * f, 8);
        std::vector<drawn::Text> texts = glyphs.Read(quads);
        texts.erase(std::remove_if(texts.begin(), texts.end(), [](const drawn::Text& t) { return t.top >= 1000; }),
                    texts.end());
        return texts;
    }
    CObjectInstance* reference_ = nullptr;
};

TEST_F(Briefing, TheBossesStandInTheirRowAndPopInOneAfterAnother) {
    Open(true);
    ASSERT_TRUE(StepTo(2));
    CObjectInstance* briefing = Make(4);
    ASSERT_NE(briefing, nullptr);
    EXPECT_EQ(briefing->depth, -1000);
    const int objects[3] = {O::obj_deathwing, O::obj_tank, O::obj_leviathan};
    const float at[3][2] = {{320, 202}, {180, 190}, {460, 190}};
    for (int k = 0; k < 3; ++k) {
        CObjectInstance* demo = Demo(briefing, k);
        ASSERT_NE(demo, nullptr) << k;
        EXPECT_EQ(demo->object_index, objects[k]);
        EXPECT_EQ(demo->x, at[k][0]);
        EXPECT_EQ(demo->y, at[k][1]);
        EXPECT_EQ(demo->depth, -1001);
        EXPECT_EQ(Var(demo, self.demo_mode), 1);
        EXPECT_EQ(demo->alarms[0], -1);
    }
    std::vector<double> last(3, 0);
    for (int timer = 0; timer <= 70; ++timer) {
        ASSERT_EQ(Step(), 1);
        for (int k = 0; k < 3; ++k) {
            const int from = 15 * k;
            double want = last[k];
            if (timer >= from && timer <= from + 30) {
                auto as = As(briefing);
                want = 3 * R(Vimble::sin((timer - from) * 2.411865 / 30));
            }
            CObjectInstance* demo = Demo(briefing, k);
            EXPECT_EQ(demo->image_xscale, float(want)) << k << " at " << timer;
            EXPECT_EQ(demo->image_yscale, float(want)) << k << " at " << timer;
            last[k] = want;
        }
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(Demo(briefing, k)->image_xscale, 2, 1e-6);
    EXPECT_EQ(Var(briefing, self.alpha), 1);
    EXPECT_EQ(Demo(briefing, 0)->image_alpha, 1);
    // Destroyed, it takes its scene and its title along.
    ASSERT_EQ(Count(O::obj_uber_text_wipe), 1);
    {
        auto as = As(briefing);
        Vimble::instance_destroy();
    }
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Count(O::obj_tank) + Count(O::obj_deathwing) + Count(O::obj_leviathan), 0);
    EXPECT_EQ(Count(O::obj_uber_text_wipe), 0);
}

TEST_F(Briefing, TheTitleAndTheLineOfEachMissionAndNoneForAnUnknownOne) {
    Open(true);
    ASSERT_TRUE(StepTo(2));
    const struct {
        double mission;
        const char* title;
        const char* line;
        int lines;  // empty lines before it
        int demos;
    } cases[] = {{8, "GAUNTLET", "SURVIVE THE FRIGATES!", 4, 2},
                 {0, "RESCUE", "RESCUE 10 COSMONAUTS!", 0, 1},
                 {5, "GEMOLOGY", "COLLECT 20 GEMS!", 0, 3},
                 {9, "", "", 0, 0},
                 {-1, "", "", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mission);
        CObjectInstance* briefing = Make(c.mission);
        std::vector<drawn::Text> texts = Texts();
        CObjectInstance* wipe = First(O::obj_uber_text_wipe);
        ASSERT_NE(wipe, nullptr);
        EXPECT_EQ(wipe->x, 320);
        EXPECT_EQ(wipe->y, 142);
        EXPECT_EQ(wipe->depth, -1020);
        {
            auto as = As(wipe);
            EXPECT_EQ(Value(self.text), Value(c.title));
        }
        int demos = 0;
        const Value objs = Objs(briefing);
        for (int k = 0; k < int(R(Vimble::array_length_1d(objs))); ++k) demos += objs[k].real() != -1;
        EXPECT_EQ(demos, c.demos);
        if (!c.demos) {
            EXPECT_EQ(R(Vimble::array_length_1d(objs)), 1);
        }
        const drawn::Text* line = nullptr;
        for (const drawn::Text& t : texts)
            if (t.font == 0 && t.top >= 162 && t.top < 240) line = &t;
        if (*c.line) {
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->text, c.line);
            EXPECT_EQ(line->left, (640 - 8 * int(std::string(c.line).size())) / 2);
            EXPECT_EQ(line->top, 162 + 6 * c.lines);
        } else {
            EXPECT_EQ(line, nullptr);
        }
        {
            auto as = As(briefing);
            Vimble::instance_destroy();
        }
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(Count(O::obj_uber_text_wipe), 0);
    }
}

TEST_F(Briefing, TheTwoShipsOfStarcrashSwingHalfASwingApart) {
    Open(true);
    ASSERT_TRUE(StepTo(2));
    CObjectInstance* briefing = Make(7);
    CObjectInstance* first = Demo(briefing, 0);
    CObjectInstance* second = Demo(briefing, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->x, 350);
    EXPECT_EQ(second->x, 290);
    EXPECT_EQ(second->sprite_index, GameIndex::Sprite::spr_p2);
    const double swing = Var(first, self.demo_timer);
    EXPECT_TRUE(swing >= 0 && swing <= 240 && swing == std::floor(swing)) << swing;
    EXPECT_EQ(Var(second, self.demo_timer), swing + 120);
    EXPECT_EQ(Var(first, self.moving), 0);
    EXPECT_EQ(Var(second, self.moving), 1);
    EXPECT_EQ(first->image_xscale, 0);
}

TEST_F(Briefing, TheMenuSpreadsItsItemsOverTheBoxAndFadesExactly) {
    Open(true);
    ASSERT_TRUE(StepTo(2));
    CObjectInstance* menu;
    CObjectInstance* cursor;
    {
        auto as = As(AnyInstance());
        Vimble::menu_box_init(320, 180, 432, 164, 30);
        menu = Instance_GetById(int(R(Vimble::instance_create(0, 0, O::obj_text_menu_mission_instructions))));
        Vimble::menu_cursor_init(0, 0);
        cursor = Instance_GetById(int(R(global.menu_cursor)));
    }
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->x, 104);
    EXPECT_EQ(menu->y, 240);
    EXPECT_EQ(Var(menu, self.spacer), 50);
    EXPECT_EQ(Var(menu, self.item_selected), 1);
    const int items[3] = {154, 236, 390};
    const char* names[3] = {"BACK", "START MISSION", "NEXT MISSION"};
    for (int selected : {1, 0, 2}) {
        SetSelected(O::obj_text_menu_mission_instructions, selected);
        const std::vector<drawn::Text> texts = Texts();
        for (int k = 0; k < 3; ++k) {
            const drawn::Text* found = nullptr;
            for (const drawn::Text& t : texts)
                if (t.left == items[k] && t.top == 240) found = &t;
            ASSERT_NE(found, nullptr) << k;
            EXPECT_EQ(found->text, names[k]);
            EXPECT_EQ(found->font, k == selected ? 0 : 1) << k;
        }
        EXPECT_EQ(cursor->x, items[selected] - 12);
        EXPECT_EQ(cursor->y, 239);
    }
    // Three frames have run: on to the 30th step, then the 31st snaps to 1.
    ASSERT_EQ(Step(27), 27);
    EXPECT_NE(Var(menu, self.alpha), 1);
    EXPECT_NEAR(Var(menu, self.alpha), 1, 1e-12);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Var(menu, self.alpha), 1);
    {
        auto as = As(menu);
        self.fade = 1;
    }
    ASSERT_EQ(Step(30), 30);
    EXPECT_NE(Var(menu, self.alpha), 0);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Var(menu, self.alpha), 0);
}

// The briefing on the GL device (llvmpipe through SDL's offscreen driver).
class BriefingOnGL : public OnGLDevice<Briefing> {};

// BOSS RUSH's big bosses pop in at up to three times their size: at the
// height of the tank's pop-in and of the leviathan's, the menu row under them
// (BACK, START MISSION, NEXT MISSION) is drawn exactly as once they have
// settled.
TEST_F(BriefingOnGL, TheBossRushBossesPopInClearOfTheMenuRow) {
    Open(true);
    ASSERT_TRUE(StepTo(2));
    CObjectInstance* briefing = Make(4);
    ASSERT_NE(briefing, nullptr);
    {
        auto as = As(AnyInstance());
        Vimble::instance_create(0, 0, O::obj_text_menu_mission_instructions);
    }
    // The tank pops in from its 15th step, the leviathan from its 30th, each
    // largest about 20 steps later.
    const struct {
        int steps, boss;
        const char* name;
    } shots[] = {{34, 1, "briefing_boss_rush_tank"}, {15, 2, "briefing_boss_rush_leviathan"}};
    std::vector<std::vector<uint32_t>> popping;
    int width = 0, height = 0;
    for (const auto& shot : shots) {
        ASSERT_EQ(Step(shot.steps), shot.steps);
        popping.push_back(ShootNextFrame(&width, &height));
        ASSERT_EQ(width, 640);
        ASSERT_EQ(height, 360);
        GLTest_SaveFrame(shot.name, popping.back(), width, height, 2);
        EXPECT_GT(Demo(briefing, shot.boss)->image_xscale, 2.8) << shot.name << ": at the height of its pop-in";
    }
    ASSERT_EQ(Step(60), 60);
    const std::vector<uint32_t> settled = ShootNextFrame(&width, &height);
    GLTest_SaveFrame("briefing_boss_rush", settled, width, height, 2);
    for (size_t k = 0; k < popping.size(); ++k) {
        int differ = 0;
        for (int y = 240; y < 250; ++y)
            for (int x = 100; x < 540; ++x) differ += popping[k][size_t(y) * 640 + x] != settled[size_t(y) * 640 + x];
        EXPECT_EQ(differ, 0) << shots[k].name << ": pixels of the menu row covered";
    }
}

}  // namespace
