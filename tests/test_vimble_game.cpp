// The game fixture itself: scripts with key and pad lines reach the game at
// the frames they name, code entries can be replaced, and the save area is the
// sandbox's.
#include <gtest/gtest.h>

#include "Files/IO/IO_Main.h"
#include "game/GameNumbers.h"
#include "tests/VimbleGame.h"

namespace {

using gamecode::Value;
namespace O = GameIndex::Object;

TEST(VimblePadLines, BadLinesNameTheirLineAndGoodOnesTheirFrame) {
    const struct {
        const char* script;
        const char* error;
    } bad[] = {
        {"frame\npad x attach\n", "line 2: "},
        {"pad 0\n", "line 1: "},
        {"pad 0 button z down\n", "line 1: unknown button"},
        {"pad 0 button a held\n", "line 1: a button goes down or up"},
        {"pad 0 axis leftz 0\n", "line 1: unknown axis"},
        {"pad 0 axis leftx 1.5\n", "line 1: an axis takes -1 to 1"},
        {"pad 0 axis leftx nan\n", "line 1: an axis takes -1 to 1"},
        {"pad 0 plug\n", "line 1: "},
    };
    for (const auto& c : bad) {
        std::vector<PadDriver::Line> lines;
        std::string keys, error;
        EXPECT_FALSE(PadDriver::Split(c.script, &lines, &keys, &error)) << c.script;
        // rfind with position 0 can match only at the very start, so this is a prefix test:
        // entries ending at the colon pin the line number and leave the wording free.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.script << " gave " << error;
    }
    std::vector<PadDriver::Line> lines;
    std::string keys, error;
    // Pad lines take the frame reached so far: attach is at 0, wait 3 moves the axis line to 3,
    // and the single frame line moves the button line to 4.
    ASSERT_TRUE(PadDriver::Split("pad 0 attach\nkey down z\nwait 3\npad 0 axis lefty -0.5\nframe\n"
                                 "pad 1 button dpup down\n",
                                 &lines, &keys, &error))
        << error;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].frame, 0);
    EXPECT_EQ(lines[0].kind, PadDriver::Line::Attach);
    EXPECT_EQ(lines[1].frame, 3);
    EXPECT_EQ(lines[1].value, -0.5);
    EXPECT_EQ(lines[2].frame, 4);
    EXPECT_EQ(lines[2].control, SDL_CONTROLLER_BUTTON_DPAD_UP);
    // Key text keeps its wait and frame lines, so the keys stay on the same frames once the pad
    // lines are taken out.
    EXPECT_EQ(keys, "key down z\nwait 3\nframe\n");
}

class VimbleFixture : public VimbleGame {};

// What frame f saw, by the engine's own built-ins.
struct Seen {
    double key, face1, pressed, stickY;
    // Exact comparison of doubles, so an expected stick value has to match to the last bit.
    bool operator==(const Seen& o) const {
        return key == o.key && face1 == o.face1 && pressed == o.pressed && stickY == o.stickY;
    }
};
// Lets gtest print the four values when the vectors differ.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{" << s.key << " " << s.face1 << " " << s.pressed << " " << s.stickY << "}";
}

TEST_F(VimbleFixture, KeysAndPadsReachTheFramesTheScriptGivesThem) {
    StayInFirstRoom();
    // Wait 2 leaves frames 0 and 1 idle. Frame 2 gets z, the attach and the button, frame 3
    // releases z, repeats the button's down and moves the stick, and frame 4 releases the button.
    ASSERT_TRUE(Open("wait 2\nkey down z\npad 0 attach\npad 0 button a down\nframe\nkey up z\n"
                     "pad 0 button a down\npad 0 axis lefty 1\nframe\npad 0 button a up\nframe\n"));
    std::vector<Seen> seen;
    for (int f = 0; f < 5; ++f) {
        ASSERT_EQ(Step(), 1);
        // The guard is named so that it lasts until the end of the loop body, covering the
        // built-in calls below.
        auto as = As(AnyInstance());
        seen.push_back({Vimble::keyboard_check(90).real(), Vimble::gamepad_button_check(0, 32769).real(),
                        Vimble::gamepad_button_check_pressed(0, 32769).real(),
                        Vimble::gamepad_axis_value(0, 32786).real()});
    }
    // A stick at rest reads a hair below its centre: SDL's 0 is the lower of the two middle words.
    const double rest = 1.0 / 32768;
    // The repeated down on frame 3 keeps face1 at 1 but pressed at 0, since the button was already
    // held. The stick reads exactly 0 until the pad is attached, then rest, and its 1 carries over
    // to frame 4 without a new line.
    EXPECT_EQ(seen, (std::vector<Seen>{{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, rest}, {0, 1, 0, 1}, {0, 0, 0, 1}}));
    EXPECT_EQ(frame(), 5);
    EXPECT_EQ(Close(), 0);
}

// Frees whatever the result slot held before writing the number into it, then hands the same slot
// back.
ScriptValue* Returns7(CObjectInstance*, CObjectInstance*, ScriptValue* result, int, ScriptValue**) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, 7);
    return result;
}

TEST_F(VimbleFixture, PlayedKeysAReplacedScriptAndTheSandboxsSaveArea) {
    StayInFirstRoom();
    Replace("vns_Script_st_default", Returns7);
    WriteSave("config.ini", "[keys]\r\nup=87\r\n");
    ASSERT_TRUE(Open("frame\nkey down z\nframe\n"));
    std::vector<double> z;
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(Step(), 1);
        auto as = As(AnyInstance());
        z.push_back(Vimble::keyboard_check(90).real());
        // The replacement was set by name and is called here by number, so a 7 shows that both
        // lead to the same entry.
        EXPECT_EQ(Vimble::script_execute(Vimble::Numbers::st_default).real(), 7);
    }
    EXPECT_EQ(z, (std::vector<double>{0, 1, 1})) << "played back, held past the recording's end";
    EXPECT_EQ(ReadSave("config.ini"), "[keys]\r\nup=87\r\n");
    EXPECT_NE(std::string(LoadSave_GetSaveArea()).find(data_), std::string::npos);
    EXPECT_EQ(Count(O::obj_session), 1);
    EXPECT_NE(First(O::obj_session), nullptr);
    // Written by name, then read both as a member and by name, so the two ways must agree.
    SetGlobal("keyboard_player", Value(3));
    EXPECT_EQ(Vimble::global.keyboard_player, Value(3));
    EXPECT_EQ(Global("keyboard_player"), Value(3));
    EXPECT_EQ(Close(), 0);
}

}  // namespace
