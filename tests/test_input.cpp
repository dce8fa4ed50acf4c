/*
 * Drives the input layer from both ends: the IO_On handlers write the raw side, g_RawInput,
 * IO_Update carries it over to the engine side, g_Input, and the accessors read the result there.
 * A test therefore feeds events, calls IO_Update once for each frame and then asks, since an event
 * reaches the accessors through that latch. Setters and clears are checked on one side or both,
 * because a value written to the engine side alone is overwritten by the next latch. The fixture
 * saves the shared globals, resets them and puts them back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Files/IO/IO_Main.h"
#include "tests/InputReset.h"

namespace {

// Every test starts from a clean, already-latched state and leaves the globals
// as it found them.
class InputTest : public ::testing::Test {
protected:
    // The copies have to be taken before ResetInputForTest, which changes the same globals; taken
    // later, TearDown would put back the reset state instead of the earlier one.
    void SetUp() override {
        savedInput_ = std::make_unique<InputState>(g_Input);
        savedRaw_ = std::make_unique<RawInputState>(g_RawInput);
        savedCount_ = g_KeyboardStringCount;
        ResetInputForTest();
    }
    void TearDown() override {
        g_Input = *savedInput_;
        g_RawInput = *savedRaw_;
        g_KeyboardStringCount = savedCount_;
    }

    static void Type(const std::u16string& text) {
        for (char16_t c : text) IO_OnChar(static_cast<uint16_t>(c));
    }
    // Reads the raw buffer up to its first zero unit, so whatever lies behind the terminator is
    // invisible here; tests that care about the tail look at keys.string by index.
    static std::u16string RawString() {
        return std::u16string(reinterpret_cast<const char16_t*>(g_RawInput.keys.string));
    }

private:
    std::unique_ptr<InputState> savedInput_;
    std::unique_ptr<RawInputState> savedRaw_;
    int32_t savedCount_ = 0;
};

// ---------------------------------------------------------------------------
// Keyboard through the latch

TEST_F(InputTest, HeldKeyIsPressedInItsFirstFrameOnlyAndReleasedAfterItGoesUp) {
    // The second argument is the auto-repeat flag. Pressed and released last one frame, while
    // down, IO_GetKey and IO_GetLastKey describe a state that carries over from frame to frame.
    IO_OnKeyDown('A', false);
    IO_Update();
    EXPECT_TRUE(IO_KeyDown('A'));
    EXPECT_TRUE(IO_KeyPressed('A'));
    EXPECT_FALSE(IO_KeyReleased('A'));
    EXPECT_EQ(IO_GetKey(), 'A');
    EXPECT_EQ(IO_GetLastKey(), 'A');

    // Auto-repeat between frames changes nothing but keeps it down.
    for (int frame = 0; frame < 3; ++frame) {
        IO_OnKeyDown('A', true);
        IO_Update();
        EXPECT_TRUE(IO_KeyDown('A')) << frame;
        EXPECT_FALSE(IO_KeyPressed('A')) << frame;
        EXPECT_FALSE(IO_KeyReleased('A')) << frame;
    }

    IO_OnKeyUp('A', 0);
    IO_Update();
    EXPECT_FALSE(IO_KeyDown('A'));
    EXPECT_FALSE(IO_KeyPressed('A'));
    EXPECT_TRUE(IO_KeyReleased('A'));
    EXPECT_EQ(IO_GetKey(), 0);
    EXPECT_EQ(IO_GetLastKey(), 'A');

    IO_Update();
    EXPECT_FALSE(IO_KeyReleased('A'));
}

// The press is an edge taken from the down state and not from the repeat flag: 40 is already down
// when the second message arrives with false, so no new press is recorded.
TEST_F(InputTest, RepeatedDownWithoutRepeatFlagDoesNotPressAHeldKeyAgain) {
    IO_OnKeyDown(40, false);
    IO_Update();
    IO_OnKeyDown(40, false);
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(40));
    EXPECT_FALSE(IO_KeyPressed(40));
}

// Pressed and released are collected separately until the latch, so a tap shorter than a frame is
// not lost: both show 1 while down is back at 0. Mouse buttons behave differently, see
// ClickWithinOneFrameShowsOnlyReleased.
TEST_F(InputTest, KeyDownAndUpWithinOneFrameShowsPressedAndReleasedButNotDown) {
    IO_OnKeyDown(32, false);
    IO_OnKeyUp(32, 0);
    IO_Update();
    EXPECT_TRUE(IO_KeyPressed(32));
    EXPECT_TRUE(IO_KeyReleased(32));
    EXPECT_FALSE(IO_KeyDown(32));
    EXPECT_EQ(IO_GetKey(), 0);
    EXPECT_EQ(IO_GetLastKey(), 32);

    IO_Update();
    EXPECT_FALSE(IO_KeyPressed(32));
    EXPECT_FALSE(IO_KeyReleased(32));
}

// IO_GetKey follows the key that went down last. The up of 'A' finds 'B' as the current key and
// leaves it alone; the up of 'B' matches and sets it to 0.
TEST_F(InputTest, ReleasingTheEarlierOfTwoHeldKeysKeepsTheLaterCurrent) {
    IO_OnKeyDown('A', false);
    IO_OnKeyDown('B', false);
    IO_OnKeyUp('A', 0);
    IO_Update();
    EXPECT_EQ(IO_GetKey(), 'B');
    IO_OnKeyUp('B', 0);
    IO_Update();
    EXPECT_EQ(IO_GetKey(), 0);
    EXPECT_TRUE(IO_KeyDown('A') == false && IO_KeyDown('B') == false);
}

// The map is applied as a message arrives, to downs and ups alike: 'W' down marks 38 and 'W' up
// releases 38. A code that ends up outside 0 to 255 is dropped whole, so neither 300 nor -5
// disturbs the current and the last key.
TEST_F(InputTest, KeyboardMapRedirectsAndDisablesKeys) {
    IO_SetKeyMap('W', 38);   // W acts as up-arrow
    IO_SetKeyMap('Q', 300);  // out of range: Q disabled
    IO_OnKeyDown('W', false);
    IO_OnKeyDown('Q', false);
    IO_OnKeyDown(300, false);  // code beyond the table maps to itself: ignored
    IO_OnKeyDown(-5, false);
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(38));
    EXPECT_FALSE(IO_KeyDown('W'));
    EXPECT_FALSE(IO_KeyDown('Q'));
    EXPECT_EQ(IO_GetKey(), 38);
    EXPECT_EQ(IO_GetLastKey(), 38);
    IO_OnKeyUp('W', 0);
    IO_Update();
    EXPECT_TRUE(IO_KeyReleased(38));
}

// IO_SetLastKey writes the raw side too, and by the next latch the current key is gone as well.
// The key is then down for IO_KeyDown but absent from IO_GetKey until another down message, even a
// repeat, names it again.
TEST_F(InputTest, SettingLastKeyDropsTheHeldKeyUntilTheNextKeyDown) {
    IO_OnKeyDown('D', false);
    IO_Update();
    ASSERT_EQ(IO_GetKey(), 'D');
    IO_SetLastKey(0);
    EXPECT_EQ(g_RawInput.keys.lastKey, 0);
    IO_Update();
    EXPECT_EQ(IO_GetKey(), 0);
    EXPECT_EQ(IO_GetLastKey(), 0);
    EXPECT_TRUE(IO_KeyDown('D'));  // the down array is not touched
    IO_Update();
    EXPECT_EQ(IO_GetKey(), 0);
    IO_OnKeyDown('D', true);  // an auto-repeat brings it back
    IO_Update();
    EXPECT_EQ(IO_GetKey(), 'D');
    EXPECT_EQ(IO_GetLastKey(), 'D');
    EXPECT_FALSE(IO_KeyPressed('D'));
}

TEST_F(InputTest, GameFlagsSurviveTheLatchUntilTheNextUpdate) {
    // Pressed flags set on the engine side are ORed, not overwritten, by the latch.
    g_Input.keys.pressed[70] = 1;
    // Just the latch runs here, without the clearing that IO_Update does as well. The raw side
    // holds 0 for key 70, and the OR keeps the 1 the game set.
    IO_LatchRawInput();
    EXPECT_TRUE(IO_KeyPressed(70));
    IO_Update();
    EXPECT_FALSE(IO_KeyPressed(70));
}

TEST_F(InputTest, FirstLatchKeepsWhatTheGameSetBefore) {
    // The fixture leaves this flag false, so it is raised to get the one latch that works the
    // other way round: the raw side is filled from the engine side, and the flag drops.
    g_Input.firstLatch = true;
    IO_SetKey(65);
    g_Input.keys.lastKey = 66;
    g_Input.keys.down[65] = 1;
    g_Input.keys.pressed[67] = 1;
    IO_SetLastChar('z');
    IO_SetKeyboardString("abc");
    g_Input.mouse[0].button = 2;
    g_Input.mouse[0].lastButton = 3;
    g_Input.mouse[0].down[1] = 1;

    IO_LatchRawInput();
    EXPECT_FALSE(g_Input.firstLatch);
    EXPECT_EQ(IO_GetKey(), 65);
    EXPECT_EQ(IO_GetLastKey(), 66);
    EXPECT_TRUE(IO_KeyDown(65));
    EXPECT_TRUE(IO_KeyPressed(67));
    EXPECT_EQ(IO_GetLastChar(), 'z');
    EXPECT_STREQ(IO_GetKeyboardString(), "abc");
    EXPECT_EQ(IO_GetButton(0), 2);
    EXPECT_EQ(IO_GetLastButton(0), 3);
    EXPECT_TRUE(IO_ButtonDown(2, 0));

    // Later latches copy the raw side over the engine side again.
    IO_SetKey(90);
    // 90 went to the engine side alone. The raw side still has the 65 it took over at the first
    // latch, and this copy brings that back. The pressed flag of 67 goes because it lasts one
    // frame.
    IO_Update();
    EXPECT_EQ(IO_GetKey(), 65);
    EXPECT_FALSE(IO_KeyPressed(67));
}

TEST_F(InputTest, WithoutFirstLatchTheRawSideWins) {
    IO_SetKey(65);
    IO_LatchRawInput();
    EXPECT_EQ(IO_GetKey(), 0);
}

// ---------------------------------------------------------------------------
// Mouse through the latch

TEST_F(InputTest, ButtonHeldAcrossFramesAndReleased) {
    IO_OnMouseMove(120, 45);
    IO_OnButtonDown(2, 120, 45);
    IO_Update();
    EXPECT_TRUE(IO_ButtonDown(2, 0));
    EXPECT_TRUE(IO_ButtonPressed(2, 0));
    EXPECT_EQ(IO_GetButton(0), 2);
    EXPECT_EQ(IO_GetLastButton(0), 2);
    EXPECT_EQ(g_Input.mouse[0].x, 120);
    EXPECT_EQ(g_Input.mouse[0].y, 45);
    EXPECT_EQ(g_Input.framePointerX, 120);
    EXPECT_EQ(g_Input.framePointerY, 45);

    IO_Update();
    EXPECT_TRUE(IO_ButtonDown(2, 0));
    EXPECT_FALSE(IO_ButtonPressed(2, 0));

    IO_OnButtonUp(2, 120, 45);
    IO_Update();
    EXPECT_FALSE(IO_ButtonDown(2, 0));
    EXPECT_TRUE(IO_ButtonReleased(2, 0));
    EXPECT_EQ(IO_GetButton(0), 0);
    EXPECT_EQ(IO_GetLastButton(0), 2);
}

// Unlike a key, a button loses its pending press when the up arrives before the latch, so game
// code that waits for pressed does not see a click this short. The release and the last button
// still come through.
TEST_F(InputTest, ClickWithinOneFrameShowsOnlyReleased) {
    IO_OnButtonDown(1, 10, 20);
    IO_OnButtonUp(1, 11, 21);
    IO_Update();
    EXPECT_FALSE(IO_ButtonPressed(1, 0));
    EXPECT_FALSE(IO_ButtonDown(1, 0));
    EXPECT_TRUE(IO_ButtonReleased(1, 0));
    EXPECT_EQ(IO_GetLastButton(0), 1);
}

TEST_F(InputTest, LeftButtonDrivesPointerRecordZero) {
    // Planted so that the zero expected after the press proves that the handler clears this field
    // and did not just find it empty.
    g_RawInput.pointers[0].reserved[1] = 77;
    IO_OnButtonDown(1, 30, 40);
    EXPECT_EQ(g_RawInput.pointers[0].state, 0x80000003u);
    EXPECT_EQ(g_RawInput.pointers[0].x, 30);
    EXPECT_EQ(g_RawInput.pointers[0].y, 40);
    EXPECT_EQ(g_RawInput.pointers[0].reserved[1], 0u);
    IO_OnButtonDown(3, 99, 99);  // other buttons leave the record alone
    EXPECT_EQ(g_RawInput.pointers[0].x, 30);
    IO_OnButtonUp(1, 31, 41);
    EXPECT_EQ(g_RawInput.pointers[0].state, 0u);
    EXPECT_EQ(g_RawInput.pointers[0].x, 31);

    // The latch moves record 0 to the raw mouse position.
    g_RawInput.pointers[0].reserved[1] = 5;
    IO_OnMouseMove(7, 8);
    IO_Update();
    EXPECT_EQ(g_RawInput.pointers[0].x, 7);
    EXPECT_EQ(g_RawInput.pointers[0].y, 8);
    EXPECT_EQ(g_RawInput.pointers[0].reserved[1], 0u);
}

TEST_F(InputTest, WheelFlagsLastOneFrameAndReportHandled) {
    int handled = 0;
    IO_OnWheelUp(&handled);
    EXPECT_EQ(handled, 1);
    handled = 0;
    IO_OnWheelDown(&handled);
    EXPECT_EQ(handled, 1);
    IO_Update();
    EXPECT_TRUE(IO_WheelUp(0));
    EXPECT_TRUE(IO_WheelDown(0));
    IO_Update();
    EXPECT_FALSE(IO_WheelUp(0));
    EXPECT_FALSE(IO_WheelDown(0));
}

// The raw side has one mouse, which feeds device 0, so device 7 is written here directly. Its
// one-frame flags must go at the update, while its held button and position have no raw source to
// be refreshed from and have to be left as they are.
TEST_F(InputTest, UpdateClearsOneFrameFlagsOfAllDevicesButNotHeldState) {
    MouseDeviceState& m = g_Input.mouse[7];
    m.pressed[0] = m.released[2] = 1;
    m.wheelUp = m.wheelDown = 1;
    m.down[1] = 1;
    m.button = 2;
    m.x = 300;
    IO_Update();
    EXPECT_FALSE(IO_ButtonPressed(1, 7));
    EXPECT_FALSE(IO_ButtonReleased(3, 7));
    EXPECT_FALSE(IO_WheelUp(7));
    EXPECT_FALSE(IO_WheelDown(7));
    EXPECT_TRUE(IO_ButtonDown(2, 7));
    EXPECT_EQ(IO_GetButton(7), 2);
    EXPECT_EQ(g_Input.mouse[7].x, 300);
}

// ---------------------------------------------------------------------------
// keyboard_string

TEST_F(InputTest, TypingAppendsPrintableCharactersAndBackspaceRemoves) {
    Type(u"hi");
    EXPECT_EQ(RawString(), u"hi");
    EXPECT_EQ(g_KeyboardStringCount, 2);
    IO_OnChar(8);
    EXPECT_EQ(RawString(), u"h");
    EXPECT_EQ(g_KeyboardStringCount, 1);
    EXPECT_EQ(g_RawInput.keys.lastChar, 8);

    // U+0410 has a low byte below 32 and is still printable.
    IO_OnChar(0x0410);
    IO_OnChar(0x20AC);
    IO_Update();
    // Raw units are 16 bits wide and the accessor returns UTF-8: U+0410 becomes D0 90 and U+20AC
    // becomes E2 82 AC.
    EXPECT_STREQ(IO_GetKeyboardString(), "h\xD0\x90\xE2\x82\xAC");
    EXPECT_EQ(IO_GetLastChar(), 0x20AC);
}

TEST_F(InputTest, ControlCharactersSetLastCharButAreNotStored) {
    Type(u"x");
    // 31 is the last code below the printable range, which starts at 32. Backspace, 8, is not in
    // the list because it edits the string.
    for (uint16_t c : {uint16_t(13), uint16_t(9), uint16_t(27), uint16_t(0), uint16_t(31)}) {
        IO_OnChar(c);
        EXPECT_EQ(g_RawInput.keys.lastChar, c);
        EXPECT_EQ(RawString(), u"x") << c;
        EXPECT_EQ(g_KeyboardStringCount, 1) << c;
    }
}

// With nothing to remove, the count has to stay at 0 and not go to -1, while the last character is
// still set.
TEST_F(InputTest, BackspaceOnEmptyStringOnlySetsLastChar) {
    IO_OnChar(8);
    EXPECT_EQ(g_KeyboardStringCount, 0);
    EXPECT_EQ(g_RawInput.keys.string[0], 0);
    IO_Update();
    EXPECT_EQ(IO_GetLastChar(), 8);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}

TEST_F(InputTest, StringRestartsFromItsLastCharacterAfter1023) {
    std::u16string typed;
    for (int i = 0; i < 1022; ++i) typed += u'a';
    typed += u'Z';  // the 1023rd
    Type(typed);
    ASSERT_EQ(g_KeyboardStringCount, 1023);
    // The string is full at 1023, so this character starts a new one from the old last unit: 'Z'
    // is kept, 'q' follows and the count goes from 1023 to 2. The old tail is wiped too, as index
    // 1000 shows, which held an 'a' until now.
    IO_OnChar(u'q');
    EXPECT_EQ(g_KeyboardStringCount, 2);
    EXPECT_EQ(RawString(), u"Zq");
    EXPECT_EQ(g_RawInput.keys.string[2], 0);
    EXPECT_EQ(g_RawInput.keys.string[1000], 0);

    // A backspace at the limit restarts too, then removes the survivor.
    Type(std::u16string(1021, u'b'));
    ASSERT_EQ(g_KeyboardStringCount, 1023);
    // 2 left over plus 1021 typed gave 1023. The restart leaves one 'b' and the backspace then
    // removes it, so this single call takes the count from 1023 to 0.
    IO_OnChar(8);
    EXPECT_EQ(g_KeyboardStringCount, 0);
    EXPECT_EQ(RawString(), u"");
}

TEST_F(InputTest, SetKeyboardStringCopiesToRawSideAndTypingContinues) {
    IO_SetKeyboardString("na\xC3\xAF");  // "naï"
    EXPECT_EQ(g_KeyboardStringCount, 3);
    EXPECT_STREQ(IO_GetKeyboardString(), "na\xC3\xAF");
    EXPECT_EQ(RawString(), u"na\u00EF");
    IO_OnChar(u'f');
    IO_Update();
    // The count above is in characters, 3 for a text of 4 bytes. The literal here is split because
    // \xAF followed directly by f would be read as one longer hex escape.
    EXPECT_STREQ(IO_GetKeyboardString(), "na\xC3\xAF" "f");
}

TEST_F(InputTest, SetKeyboardStringKeepsFirst1024Characters) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += static_cast<char>('a' + i % 26);
    IO_SetKeyboardString(text.c_str());
    // Setting allows 1024 characters, one more than typing reaches before it restarts; index 1024
    // must then hold the terminator.
    EXPECT_EQ(g_KeyboardStringCount, 1024);
    EXPECT_EQ(std::string(IO_GetKeyboardString()), text.substr(0, 1024));
    EXPECT_EQ(g_RawInput.keys.string[1024], 0);

    // Three-byte characters: still 1024 characters, 3072 bytes out.
    std::string wide;
    for (int i = 0; i < 1100; ++i) wide += "\xE2\x82\xAC";
    IO_SetKeyboardString(wide.c_str());
    EXPECT_EQ(g_KeyboardStringCount, 1024);
    EXPECT_EQ(std::strlen(IO_GetKeyboardString()), 3072u);
}

TEST_F(InputTest, SetKeyboardStringEmptyOrNullEmptiesIt) {
    // Null and an empty text are handled alike. Something is set first in each round, so that an
    // ignored call would leave visible text behind.
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        IO_SetKeyboardString("something");
        IO_SetKeyboardString(empty);
        EXPECT_EQ(g_KeyboardStringCount, 0);
        EXPECT_STREQ(IO_GetKeyboardString(), "");
        EXPECT_EQ(g_RawInput.keys.string[0], 0);
    }
}

// ---------------------------------------------------------------------------
// Accessor range rules

TEST_F(InputTest, KeyAccessorsOutsideRangeAreFalseOrIgnored) {
    // With 1 in every slot, a false below has to come from the range check and not from a key that
    // was never set.
    std::memset(g_Input.keys.down, 1, sizeof g_Input.keys.down);
    std::memset(g_Input.keys.pressed, 1, sizeof g_Input.keys.pressed);
    std::memset(g_Input.keys.released, 1, sizeof g_Input.keys.released);
    for (int k : {-1, 256, 1000, -100000}) {
        EXPECT_FALSE(IO_KeyDown(k)) << k;
        EXPECT_FALSE(IO_KeyPressed(k)) << k;
        EXPECT_FALSE(IO_KeyReleased(k)) << k;
    }
    for (int k : {0, 255}) EXPECT_TRUE(IO_KeyDown(k) && IO_KeyPressed(k) && IO_KeyReleased(k)) << k;

    IO_SetKey(40);
    IO_SetKey(300);
    IO_SetKey(-1);
    EXPECT_EQ(IO_GetKey(), 40);
    IO_SetKey(255);
    EXPECT_EQ(IO_GetKey(), 255);
    EXPECT_EQ(g_RawInput.keys.key, 0);  // engine side only
}

// In the getter a code outside the table maps to itself. The setter checks the index but not the
// value, and the closing loop looks over the rest of the table for a stray write from the calls
// with 256 and -1.
TEST_F(InputTest, KeyMapGetterAndSetterRanges) {
    EXPECT_EQ(IO_GetKeyMap(65), 65);
    EXPECT_EQ(IO_GetKeyMap(-7), -7);
    EXPECT_EQ(IO_GetKeyMap(999), 999);
    IO_SetKeyMap(65, -3);  // stored unchecked
    EXPECT_EQ(IO_GetKeyMap(65), -3);
    IO_SetKeyMap(256, 1);
    IO_SetKeyMap(-1, 1);
    for (int k = 0; k < IO_KEY_COUNT; ++k) {
        if (k == 65) continue;
        ASSERT_EQ(IO_GetKeyMap(k), k) << k;
    }
}

TEST_F(InputTest, LastCharSetterWritesBothSides) {
    IO_SetLastChar('Q');
    EXPECT_EQ(IO_GetLastChar(), 'Q');
    EXPECT_EQ(g_RawInput.keys.lastChar, 'Q');
    IO_Update();
    EXPECT_EQ(IO_GetLastChar(), 'Q');
    // Where char is signed, 0xE9 is -23, and widening it to 16 bits gives 0xFFE9 and not 0x00E9.
    IO_SetLastChar(static_cast<char>(0xE9));
    EXPECT_EQ(IO_GetLastChar(), 0xFFE9);
}

TEST_F(InputTest, ClearKeyClearsBothSidesOfThatKeyOnly) {
    IO_OnKeyDown(50, false);
    IO_OnKeyDown(51, false);
    IO_Update();
    IO_OnKeyUp(51, 0);  // raw released pending for 51
    // The clear has to reach both sides. With the engine side alone cleared, the next latch would
    // bring key 50 back as down and report the waiting release of 51.
    IO_ClearKey(50);
    IO_ClearKey(51);
    IO_ClearKey(-1);
    IO_ClearKey(256);
    EXPECT_FALSE(IO_KeyDown(50));
    EXPECT_FALSE(IO_KeyPressed(50));
    EXPECT_EQ(g_RawInput.keys.down[50], 0);
    EXPECT_EQ(g_RawInput.keys.released[51], 0);
    IO_Update();
    EXPECT_FALSE(IO_KeyDown(50));
    EXPECT_FALSE(IO_KeyReleased(51));
    EXPECT_EQ(IO_GetLastKey(), 51);  // not a key-array field
}

// Flags are set for all three buttons of the ten devices first, so a false or 0 comes from the
// range rule: buttons 1 to 3 and devices 0 to 9, both ends included.
TEST_F(InputTest, ButtonAccessorsRangeRules) {
    for (MouseDeviceState& m : g_Input.mouse) {
        std::memset(m.down, 1, 3);
        std::memset(m.pressed, 1, 3);
        std::memset(m.released, 1, 3);
        m.wheelUp = m.wheelDown = 1;
        m.button = 3;
        m.lastButton = 1;
    }
    struct Case { int b, d; bool valid; };
    const Case cases[] = {{1, 0, true}, {3, 9, true},  {2, 5, true},   {0, 0, false},
                          {4, 0, false}, {-1, 0, false}, {1, 10, false}, {1, -1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IO_ButtonDown(c.b, c.d), c.valid) << c.b << "," << c.d;
        EXPECT_EQ(IO_ButtonPressed(c.b, c.d), c.valid) << c.b << "," << c.d;
        EXPECT_EQ(IO_ButtonReleased(c.b, c.d), c.valid) << c.b << "," << c.d;
    }
    for (int d : {-1, 10, 100}) {
        EXPECT_EQ(IO_GetButton(d), 0);
        EXPECT_EQ(IO_GetLastButton(d), 0);
        EXPECT_FALSE(IO_WheelUp(d));
        EXPECT_FALSE(IO_WheelDown(d));
    }
    EXPECT_EQ(IO_GetButton(9), 3);
    EXPECT_EQ(IO_GetLastButton(9), 1);
    EXPECT_TRUE(IO_WheelUp(9) && IO_WheelDown(9));
}

// A button outside 1 to 3 is dropped without touching the old value, so 2 and 3 on device 4
// survive the four bad calls.
TEST_F(InputTest, ButtonSettersAcceptOnlyRealButtonsAndDevices) {
    IO_SetButton(2, 4);
    IO_SetLastButton(3, 4);
    EXPECT_EQ(IO_GetButton(4), 2);
    EXPECT_EQ(IO_GetLastButton(4), 3);
    IO_SetButton(0, 4);  // cannot clear through the setter
    IO_SetButton(4, 4);
    IO_SetButton(-1, 4);
    IO_SetLastButton(0, 4);
    EXPECT_EQ(IO_GetButton(4), 2);
    EXPECT_EQ(IO_GetLastButton(4), 3);

    IO_SetButton(1, 0);
    IO_SetButton(0, 0);
    EXPECT_EQ(IO_GetButton(0), 1);
    EXPECT_EQ(g_RawInput.mouse.button, 0);  // engine side only
    IO_SetButton(1, 10);                    // no such device: nothing written anywhere
    IO_SetLastButton(1, -1);
    for (int d = 0; d < IO_MOUSE_DEVICES; ++d) {
        if (d == 0 || d == 4) continue;
        EXPECT_EQ(IO_GetButton(d) | IO_GetLastButton(d), 0) << d;
    }
}

TEST_F(InputTest, ClearButtonClearsDeviceAndRawForDeviceZero) {
    IO_OnButtonDown(1, 0, 0);
    IO_Update();
    IO_OnButtonUp(3, 0, 0);  // pending raw release
    // Device 6 has no raw counterpart, so its clear concerns the engine side alone. Button 2 is
    // held as well, to show that clearing button 1 leaves its neighbour and that button 0 does not
    // stand for all of them here.
    g_Input.mouse[6].down[0] = g_Input.mouse[6].pressed[0] = 1;
    g_Input.mouse[6].down[1] = 1;

    IO_ClearButton(1, 0);
    IO_ClearButton(3, 0);
    IO_ClearButton(1, 6);
    IO_ClearButton(0, 6);
    IO_ClearButton(2, 10);
    EXPECT_FALSE(IO_ButtonDown(1, 0));
    EXPECT_FALSE(IO_ButtonPressed(1, 0));
    EXPECT_EQ(g_RawInput.mouse.down[0], 0);
    EXPECT_EQ(g_RawInput.mouse.released[2], 0);
    EXPECT_FALSE(IO_ButtonDown(1, 6));
    EXPECT_FALSE(IO_ButtonPressed(1, 6));
    EXPECT_TRUE(IO_ButtonDown(2, 6));
    IO_Update();
    EXPECT_FALSE(IO_ButtonDown(1, 0));
    EXPECT_FALSE(IO_ButtonReleased(3, 0));
}

// ---------------------------------------------------------------------------
// IO_Clear

TEST_F(InputTest, ClearEmptiesKeyboardAndDeviceZeroOnBothSidesOnly) {
    Type(u"abc");
    IO_OnKeyDown('K', false);
    IO_OnChar(u'k');
    IO_OnButtonDown(2, 5, 6);
    IO_OnMouseMove(5, 6);
    int handled = 0;
    IO_OnWheelUp(&handled);
    IO_Update();
    // If IO_Clear emptied the engine side only, the update after it would bring 'L', button 3 and
    // the wheel back.
    IO_OnKeyDown('L', false);  // still pending on the raw side
    IO_OnButtonDown(3, 5, 6);
    IO_OnWheelDown(&handled);

    g_Input.mouse[3].button = 1;
    g_Input.mouse[3].down[0] = 1;
    IO_SetKeyMap(10, 20);
    g_Input.pointers[5].x = 123;

    IO_Clear();
    EXPECT_EQ(g_KeyboardStringCount, 0);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_EQ(g_RawInput.keys.string[0], 0);
    for (const KeyboardState* k : {&g_Input.keys, &g_RawInput.keys}) {
        EXPECT_EQ(k->key, 0);
        EXPECT_EQ(k->lastKey, 0);
        EXPECT_EQ(k->lastChar, 0);
        for (int i = 0; i < IO_KEY_COUNT; ++i)
            ASSERT_EQ(k->down[i] | k->pressed[i] | k->released[i], 0) << i;
    }
    for (const MouseDeviceState* m : {&g_Input.mouse[0], &g_RawInput.mouse}) {
        EXPECT_EQ(m->button, 0);
        EXPECT_EQ(m->lastButton, 0);
        EXPECT_EQ(m->wheelUp | m->wheelDown, 0);
        for (int b = 0; b < 3; ++b) EXPECT_EQ(m->down[b] | m->pressed[b] | m->released[b], 0) << b;
    }
    // Position, other devices, the map and the pointer block stay.
    EXPECT_EQ(g_Input.mouse[0].x, 5);
    EXPECT_EQ(IO_GetButton(3), 1);
    EXPECT_TRUE(IO_ButtonDown(1, 3));
    EXPECT_EQ(IO_GetKeyMap(10), 20);
    EXPECT_EQ(g_Input.pointers[5].x, 123);

    IO_Update();
    EXPECT_FALSE(IO_KeyPressed('L'));
    EXPECT_FALSE(IO_WheelDown(0));
    EXPECT_FALSE(IO_ButtonPressed(3, 0));
    // Typing starts at the front again, which needs the count and the buffer to be reset together.
    Type(u"z");
    EXPECT_EQ(RawString(), u"z");
}

}  // namespace
