// Key definition: the two capture buttons, the key names and the digit filter.
#include "configurator/GameCodeLinks.h"

namespace Configurator {

namespace {

// The two buttons are one design with their own labels, variables and keys.
struct KeyButton {
    // Indexed by state: 0 is the idle text, and 1 to 4 prompt for the key at index state - 1 of
    // the two arrays below.
    const char* labels[5];
    // Runs parallel to keys: entry k is the instance variable that holds the key, and keys[k] is
    // its name in the ini section "keys". Reorder the prompts, variables and names together.
    int32_t variables[4];
    const char* keys[4];
};

const KeyButton kDirectionKeys = {
    {"CLICK TO DEFINE DIRECTION KEYS", "Press UP key", "Press DOWN key", "Press LEFT key", "Press RIGHT key"},
    {slot::P1_key_up, slot::P1_key_down, slot::P1_key_left, slot::P1_key_right},
    {"up", "down", "left", "right"},
};

const KeyButton kActionKeys = {
    {"CLICK TO DEFINE ACTION KEYS", "Press THRUST key", "Press MEGABLAST key", "Press CANNON key",
     "Press PAUSE key"},
    {slot::P1_key_thrust, slot::P1_key_megablast, slot::P1_key_cannon, slot::key_pause},
    {"thrust", "megablast", "cannon", "pause"},
};

// The result is a reference to the variable, not a copy: EndStep reads the key through it and also
// assigns to it.
gamecode::SlotRef Key(const KeyButton& button, int k) { return {gamecode::Who::Self, button.variables[k]}; }

// The inherited Create event also zeroes timer, which EndStep counts up from without setting it
// first.
void Create() {
    action_inherited();
    self.state = 0;
}

// Leaves image_speed at the 0 set on creation, so the pressed frame stays up until EndStep has the
// fourth key. A click in mid-capture starts again at the first prompt.
void Pressed() {
    self.image_index = 1;
    self.state = 1;
}

// The label is chosen before the capture: a key's prompt stays up in the frame
// that takes it.
void EndStep(const KeyButton& button) {
    int64_t state = integer(self.state);
    if (state >= 0 && state <= 4) {
        self.text = button.labels[state];
    } else {
        // State 5, after the fourth key: the names of the chosen keys are shown for 300 steps,
        // then the button goes back to idle.
        self.text = scr_char_name(Key(button, 0)) + ", " + scr_char_name(Key(button, 1)) + ", " +
                    scr_char_name(Key(button, 2)) + ", " + scr_char_name(Key(button, 3));
        self.timer += 1;
        if (self.timer == 300) {
            self.state = 0;
            self.timer = 0;
        }
    }
    // A digit key comes back as 0, so the test below ignores it just like no key, and the prompt
    // waits on.
    Value key = filter_keys(keyboard_key);
    // The press check makes one key press fill one prompt; a key held down does not run through
    // the rest.
    if (self.state > 0 && self.state < 5 && key != 0 && keyboard_check_pressed(1)) {
        int64_t number = integer(self.state);
        if (number >= 1 && number <= 4) Key(button, static_cast<int>(number - 1)) = key;
        self.state += 1;
        // number is the state before the increment, so this is the last key. The ini file is
        // written only here: a capture broken off earlier changes the variables but not the stored
        // keys.
        if (number == 4) {
            ini_open("config.ini");
            for (int k = 0; k < 4; ++k) ini_write_real("keys", button.keys[k], Key(button, k));
            ini_close();
            self.image_index = 0;
        }
    }
}

}  // namespace

void vns_Object_btn_define_keys_a_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Create();
}
void vns_Object_btn_define_keys_a_Mouse_4(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Pressed();
}
void vns_Object_btn_define_keys_a_Step_2(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    EndStep(kDirectionKeys);
}

void vns_Object_btn_define_keys_b_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Create();
}
void vns_Object_btn_define_keys_b_Mouse_4(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Pressed();
}
void vns_Object_btn_define_keys_b_Step_2(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    EndStep(kActionKeys);
}

// The name of a key code (truncated); codes without one are their character.
ScriptValue* vns_Script_scr_char_name(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                      ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    struct Name {
        int code;
        const char* name;
    };
    static const Name kNames[] = {
        {0, "nokey"},      {1, "anykey"},     {8, "backspace"}, {9, "tab"},        {13, "enter"},
        {16, "shift"},     {17, "control"},   {18, "alt"},      {19, "pause"},     {27, "escape"},
        {32, "space"},     {33, "pageup"},    {34, "pagedown"}, {35, "end"},       {36, "home"},
        {37, "left"},      {38, "up"},        {39, "right"},    {40, "down"},      {44, "printscreen"},
        {45, "insert"},    {46, "delete"},    {106, "multiply"}, {107, "add"},     {109, "subtract"},
        {110, "decimal"},  {111, "divide"},   {160, "lshift"},  {161, "rshift"},   {162, "lcontrol"},
        {163, "rcontrol"}, {164, "lalt"},     {165, "ralt"},
    };
    int64_t code = integer(script.argument(0));
    for (const Name& n : kNames)
        if (n.code == code) return script.Return(n.name);
    // Code 101 gives "numpad5".
    if (code >= 96 && code <= 105) return script.Return(Value("numpad") + string(code - 96));
    // Code 112 gives "f1" and 123 gives "f12".
    if (code >= 112 && code <= 123) return script.Return(Value("f") + string(code - 111));
    return script.Return(chr(code));
}

// The digit keys of the main keyboard are refused (0); every other code passes.
ScriptValue* vns_Script_filter_keys(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                    ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    Value code = script.argument(0);
    int64_t key = integer(code);
    // Codes 48 to 57 are "0" to "9"; the numpad digits, 96 to 105, pass.
    if (key >= 48 && key <= 57) return script.Return(0);
    return script.Return(code);
}

}  // namespace Configurator
