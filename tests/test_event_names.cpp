/*
 * Checks the functions that turn key and event numbers into display text against hand-written
 * expectations. The table tests list number and text pairs, add runs of consecutive entries, and
 * then sweep a span wider than the list, so gaps and both ends are checked as well as the known
 * numbers. The tests on the fixture register an object name first, because a collision event's
 * number is an object index that is shown as that object's name. The last tests pin down how the
 * text is stored: later calls overwrite earlier results, and long names are cut.
 */
#include <gtest/gtest.h>

#include <string>

#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"

namespace {

struct NumberText {
    int number;
    std::string text;
};

// Every number from `from` to `to`, checked against the expected names; numbers
// not listed must read "<unknown>".
void ExpectTable(const char* (*fn)(int), const std::vector<NumberText>& named, int from, int to) {
    // Both ends are included, so a span of -5 to 300 makes 306 checks.
    for (int n = from; n <= to; ++n) {
        std::string expected = "<unknown>";
        // The scan does not stop at a match, so if a number is listed twice the later entry
        // decides.
        for (const NumberText& e : named)
            if (e.number == n) expected = e.text;
        // The expected side is a std::string, so this compares characters and not pointer values.
        EXPECT_EQ(fn(n), expected) << "number " << n;
    }
}

// Number and label advance together from separate starts: Range(112, 12, "F", 1) gives 112 "F1" up
// to 123 "F12".
std::vector<NumberText> Range(int first, int count, const std::string& prefix, int firstLabel) {
    std::vector<NumberText> out;
    for (int i = 0; i < count; ++i) out.push_back({first + i, prefix + std::to_string(firstLabel + i)});
    return out;
}

// The two vectors must be different ones, since inserting a vector's own range into itself is
// undefined.
void Append(std::vector<NumberText>* to, const std::vector<NumberText>& more) {
    to->insert(to->end(), more.begin(), more.end());
}

TEST(EventNames, KeyNameFormsAndTable) {
    std::vector<NumberText> keys = {
        {0, "<no key>"},     {1, "<any key>"},   {8, "<Backspace>"},    {9, "<Tab>"},      {13, "<Enter>"},
        {16, "<Shift>"},     {17, "<Ctrl>"},     {18, "<Alt>"},         {27, "<Escape>"},  {32, "<Space>"},
        {33, "<Page Up>"},   {34, "<Page Down>"}, {35, "<End>"},        {36, "<Home>"},    {37, "<Left>"},
        {38, "<Up>"},        {39, "<Right>"},    {40, "<Down>"},        {45, "<Insert>"},  {46, "<Delete>"},
        {106, "Keypad *"},   {107, "Keypad +"},  {109, "Keypad -"},     {110, "Keypad ."}, {111, "Keypad /"},
    };
    // Digit and letter keys use their character code as the number, so 48 is "0-key" and 65 is
    // "A-key".
    for (int c = '0'; c <= '9'; ++c) keys.push_back({c, std::string(1, static_cast<char>(c)) + "-key"});
    for (int c = 'A'; c <= 'Z'; ++c) keys.push_back({c, std::string(1, static_cast<char>(c)) + "-key"});
    // Fills 96 to 105 with "Keypad-0" to "Keypad-9", directly below the operators at 106. Number
    // 108 stays unlisted and must read "<unknown>".
    Append(&keys, Range(96, 10, "Keypad-", 0));
    Append(&keys, Range(112, 12, "F", 1));
    ExpectTable(Key_Name, keys, -5, 300);

    EXPECT_STREQ(Key_Name(65), "A-key");
    EXPECT_STREQ(Key_Name(97), "Keypad-1");
    EXPECT_STREQ(Key_Name(112), "F1");
    EXPECT_STREQ(Key_Name(200), "<unknown>");
}

TEST(EventNames, MouseEventTable) {
    std::vector<NumberText> mouse = {
        {0, "Left Button"},        {1, "Right Button"},        {2, "Middle Button"},      {3, "No Button"},
        {4, "Left Pressed"},       {5, "Right Pressed"},       {6, "Middle Pressed"},     {7, "Left Released"},
        {8, "Right Released"},     {9, "Middle Released"},     {10, "Mouse Enter"},       {11, "Mouse Leave"},
        {16, "Joystick 1 Left"},   {17, "Joystick 1 Right"},   {18, "Joystick 1 Up"},     {19, "Joystick 1 Down"},
        {31, "Joystick 2 Left"},   {32, "Joystick 2 Right"},   {33, "Joystick 2 Up"},     {34, "Joystick 2 Down"},
        {50, "Glob Left Button"},  {51, "Glob Right Button"},  {52, "Glob Middle Button"},
        {53, "Glob Left Pressed"}, {54, "Glob Right Pressed"}, {55, "Glob Middle Pressed"},
        {56, "Glob Left Released"}, {57, "Glob Right Released"}, {58, "Glob Middle Released"},
        {60, "Mouse Wheel Up"},    {61, "Mouse Wheel Down"},
    };
    // Covers 21 to 28 as buttons 1 to 8, which leaves 20, 29 and 30 as gaps that must be unknown.
    Append(&mouse, Range(21, 8, "Joystick 1 Button ", 1));
    Append(&mouse, Range(36, 8, "Joystick 2 Button ", 1));
    ExpectTable(MouseEvent_Name, mouse, -3, 80);
}

TEST(EventNames, OtherEventTable) {
    std::vector<NumberText> other = {
        {0, "Outside Room"}, {1, "Intersect Boundary"}, {2, "Game Start"},    {3, "Game End"},
        {4, "Room Start"},   {5, "Room End"},           {6, "No More Lives"}, {7, "Animation End"},
        {8, "End Of Path"},  {9, "No More Health"},     {30, "Close Button"}, {58, "Animation Update"},
    };
    // User events start at 10, so 10 reads "User Defined 0" and 25 reads "User Defined 15".
    Append(&other, Range(10, 16, "User Defined ", 0));
    Append(&other, Range(40, 8, "Outside View ", 0));
    Append(&other, Range(50, 8, "Boundary View ", 0));
    // From 60 upwards this function must answer "<unknown>", although Event_Name gives names to
    // some type 7 numbers there; those come from the asynchronous table.
    ExpectTable(OtherEvent_Name, other, -3, 80);
}

TEST(EventNames, AsyncEventTable) {
    std::vector<NumberText> async = {
        {60, "Image Loaded"}, {61, "Sound Loaded"}, {62, "HTTP"},   {63, "Dialog"}, {67, "Cloud"},
        {68, "Networking"},   {69, "Steam"},        {70, "Social"}, {71, "Push"},   {72, "Save-Load"},
    };
    ExpectTable(AsyncEvent_Name, async, 0, 100);
}

TEST(EventNames, StepPrefix) {
    // Only 1 and 2 have a prefix. Every other number tried gives an empty string, not "<unknown>",
    // so the result can be put in front of a word as it is.
    EXPECT_STREQ(StepPrefix_Name(0), "");
    EXPECT_STREQ(StepPrefix_Name(1), "Begin");
    EXPECT_STREQ(StepPrefix_Name(2), "End");
    EXPECT_STREQ(StepPrefix_Name(3), "");
    EXPECT_STREQ(StepPrefix_Name(-1), "");
}

// Object names are global state, so they are cleared before and after each test. Only index 3 has
// a name; other indices show the "<undefined>" fallback.
class EventNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        Object_ClearNames();
        Object_SetName(3, "obj_ship");
    }
    void TearDown() override { Object_ClearNames(); }
};

// Type 7 is split by number: 59 is still an "Other Event", while 60 and above are "Async Event",
// even where the number itself is unknown, as with 64.
TEST_F(EventNameTest, LongNames) {
    struct Case {
        int type, number;
        const char* text;
    } cases[] = {
        {0, 5, "Create Event"},
        {1, 0, "Destroy Event"},
        {2, 11, "Alarm Event for alarm 11"},
        {3, 0, " Step Event0"},
        {3, 1, " Step Event1"},
        {3, 2, " Step Event2"},
        {4, 3, " Step Eventobj_ship"},
        {4, 7, " Step Event<undefined>"},
        {4, -1, " Step Event<undefined>"},
        {5, 65, "Keyboard Event for A-key Key"},
        {5, 13, "Keyboard Event for <Enter> Key"},
        {6, 4, "Mouse Event for Left Pressed"},
        {6, 12, "Mouse Event for <unknown>"},
        {7, 4, "Other Event: Room Start"},
        {7, 59, "Other Event: <unknown>"},
        {7, 60, "Async Event: Image Loaded"},
        {7, 62, "Async Event: HTTP"},
        {7, 64, "Async Event: <unknown>"},
        {8, 0, "Draw Event"},
        {8, 75, "Draw Event"},
        {9, 32, "Key Press Event for <Space> Key"},
        {10, 112, "Key Release Event for F1 Key"},
        {11, 0, "<Unknown Event>"},
        {-1, 0, "<Unknown Event>"},
        {100000, 0, "<Unknown Event>"},
    };
    for (const Case& c : cases) EXPECT_STREQ(Event_Name(c.type, c.number), c.text) << c.type << "," << c.number;
}

// Step kinds put their prefix before the word here, so number 1 gives "BeginStep" and number 0
// plain "Step".
TEST_F(EventNameTest, ShortNames) {
    struct Case {
        int type, number;
        const char* text;
    } cases[] = {
        {0, 0, "Create"},
        {1, 0, "Destroy"},
        {2, 3, "Alarm 3"},
        {3, 0, "Step"},
        {3, 1, "BeginStep"},
        {3, 2, "EndStep"},
        {4, 3, "obj_ship"},
        {4, 9, "<undefined>"},
        {5, 37, "<Left>"},
        {6, 61, "Mouse Wheel Down"},
        {7, 59, "<unknown>"},
        {7, 60, "Image Loaded"},
        {7, 7, "Animation End"},
        {8, 64, "Draw"},
        {9, 13, "press <Enter>"},
        {10, 90, "release Z-key"},
        {12, 0, "<Unknown Event>"},
        {-2, 0, "<Unknown Event>"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Event_ShortName(c.type, c.number), c.text) << c.type << "," << c.number;
}

TEST_F(EventNameTest, ConsecutiveNamesShareOneBuffer) {
    const char* first = Event_Name(2, 1);
    EXPECT_STREQ(first, "Alarm Event for alarm 1");
    const char* second = Event_ShortName(2, 4);
    // Long and short names are written to the same storage, so the first pointer now shows the
    // second text. A caller that needs both must copy the first.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Alarm 4");

    const char* key = Key_Name(70);
    // The result is ignored on purpose: the call alone must change what the earlier pointer reads,
    // from "F-key" to "G-key".
    Key_Name(71);
    EXPECT_STREQ(key, "G-key");
}

TEST_F(EventNameTest, LongObjectNameIsCutToTheBuffer) {
    std::string longName(2000, 'o');
    Object_SetName(4, longName.c_str());
    std::string text = Event_Name(4, 4);
    // The prefix " Step Event" takes 11 characters, so 500 of the 2000 letters remain; the
    // terminator comes on top of the 511.
    EXPECT_EQ(text.size(), 511u);
    EXPECT_EQ(text, (" Step Event" + longName).substr(0, 511));
}

}  // namespace
