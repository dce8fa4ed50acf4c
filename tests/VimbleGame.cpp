/*
 * Plays the compiled game inside the test process, frame by frame, with input from a script or
 * from the test itself. Open splits the script: pad lines drive SDL virtual controllers, and the
 * rest becomes either a recording for playback or, when there are pad lines, timed SDL key events.
 * Launch then starts the runner, and Step delivers the input due for a frame before running that
 * frame. Replace and Quiet edit the fixture's own copy of the code table, which Launch hands to
 * the runner. SetUp changes process-wide switches, input state and the message console, and
 * TearDown sets them back after closing the game.
 */
#include "tests/VimbleGame.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "System/Window/Window_Keys.h"
#include "game/GameCode.h"
#include "tools/InputScript/InputScript.h"

// ---------------------------------------------------------------------------
// Pads

namespace {

// Runs of blanks count as one separator, and a blank line gives an empty list, which Split has to
// check before it looks at the first word.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Accepts 0 to 1000 with nothing after the digits: "7" passes, while "7a", "-1" and "1001" fail
// and leave out untouched.
bool Whole(const std::string& text, int* out) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0 || v > 1000) return false;
    *out = static_cast<int>(v);
    return true;
}

bool Real(const std::string& text, double* out) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // strtod also reads "nan" and "inf". A NaN has to be stopped here, because it would pass the
    // caller's range test, where both comparisons with it are false.
    if (text.empty() || *end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// A stick value of -1 to 1 as the controller's 16-bit axis; a trigger's 0 to 1
// over the whole range, which the controller halves.
Sint16 AxisWord(int axis, double value) {
    // A trigger at 0 gives -32768 and at 1 gives 32767; a stick at 0.5 gives 16384.
    double v = axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT
                   ? value * 65535.0 - 32768.0
                   : value * 32768.0;
    v = std::round(v);
    // A stick at 1 comes to 32768, one more than Sint16 holds, and a trigger below 0 falls under
    // the range, so both ends are clamped before the cast.
    if (v < -32768) v = -32768;
    if (v > 32767) v = 32767;
    return static_cast<Sint16>(v);
}

}  // namespace

// Pad lines go to lines, stamped with the frame they fall on, and other lines go to keys
// unchanged. After "wait 10", "pad 0 attach", "frame", "pad 0 button a down", the attach is at
// frame 10 and the press at 11. On an error it returns false at once, with the output filled up to
// the line before.
bool PadDriver::Split(const std::string& script, std::vector<Line>* lines, std::string* keys, std::string* error) {
    std::istringstream in(script);
    int frame = 0, number = 0;
    for (std::string text; std::getline(in, text);) {
        ++number;
        std::vector<std::string> w = Words(text);
        if (w.empty() || w[0] != "pad") {
            if (!w.empty() && w[0] == "frame") ++frame;
            // Counts the frames here but keeps the line in keys as well, so the pad lines and the
            // keys run on the same clock.
            if (w.size() == 2 && w[0] == "wait") frame += std::atoi(w[1].c_str());
            *keys += text + "\n";
            continue;
        }
        // Returns false so that a caller can report and leave in one statement.
        auto fail = [&](const char* why) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        Line line;
        line.frame = frame;
        line.number = number;
        // The length is tested first, so w[1] and w[2] exist from here on.
        if (w.size() < 3 || !Whole(w[1], &line.pad)) return fail("pad K attach|detach|button|axis ...");
        if (w[2] == "attach" && w.size() == 3) {
            line.kind = Line::Attach;
        } else if (w[2] == "detach" && w.size() == 3) {
            line.kind = Line::Detach;
        } else if (w[2] == "button" && w.size() == 5) {
            line.kind = Line::Button;
            // Button and axis names are SDL's own, such as "a", "leftx" or "lefttrigger".
            line.control = SDL_GameControllerGetButtonFromString(w[3].c_str());
            if (line.control == SDL_CONTROLLER_BUTTON_INVALID) return fail("unknown button");
            if (w[4] != "down" && w[4] != "up") return fail("a button goes down or up");
            // Stored as 1 or 0 in the field that axes use for their position; Apply turns it back
            // with a test against 0.
            line.value = w[4] == "down";
        } else if (w[2] == "axis" && w.size() == 5) {
            line.kind = Line::Axis;
            line.control = SDL_GameControllerGetAxisFromString(w[3].c_str());
            if (line.control == SDL_CONTROLLER_AXIS_INVALID) return fail("unknown axis");
            if (!Real(w[4], &line.value) || line.value < -1 || line.value > 1) return fail("an axis takes -1 to 1");
        } else {
            return fail("pad K attach|detach|button NAME down|up|axis NAME VALUE");
        }
        lines->push_back(line);
    }
    return true;
}

// Lines of one frame are applied in script order, so a pad can be attached and pressed in the same
// frame. The result tells whether the frame had a line, not whether the action worked.
bool PadDriver::Apply(const std::vector<Line>& lines, int frame) {
    bool changed = false;
    for (const Line& line : lines) {
        if (line.frame != frame) continue;
        changed = true;
        switch (line.kind) {
            case Line::Attach: Attach(line.pad); break;
            case Line::Detach: Detach(line.pad); break;
            case Line::Button: SetButton(line.pad, line.control, line.value != 0); break;
            case Line::Axis: SetAxis(line.pad, line.control, line.value); break;
        }
    }
    return changed;
}

// Needs SDL's joystick subsystem running. A failed assertion leaves only this function: the caller
// goes on, and the pad stays out of pads_.
void PadDriver::Attach(int pad) {
    ASSERT_EQ(pads_.count(pad), 0u) << "pad " << pad << " is already attached";
    ASSERT_NE(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "the game is not open";
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    // As a game controller, the virtual device has its axes and buttons in SDL's controller order,
    // so the control numbers found by Split can be used on it directly.
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    // Buttons 0 to 14, from A to the d-pad's right.
    desc.nbuttons = 15;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* stick = SDL_JoystickOpen(index);
    ASSERT_NE(stick, nullptr) << SDL_GetError();
    // At rest the triggers are out, not half in.
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    // The key is the script's own pad number, which need not match SDL's device index.
    pads_[pad] = stick;
}

void PadDriver::Detach(int pad) {
    auto found = pads_.find(pad);
    ASSERT_NE(found, pads_.end()) << "pad " << pad << " is not attached";
    // The id is read before the close, after which the stick pointer is no longer valid.
    const SDL_JoystickID id = SDL_JoystickInstanceID(found->second);
    SDL_JoystickClose(found->second);
    pads_.erase(found);
    // Detaching takes a device index, and indices shift as devices come and go, so the current one
    // is looked up by instance id.
    for (int k = 0; k < SDL_NumJoysticks(); ++k) {
        if (SDL_JoystickGetDeviceInstanceID(k) == id) {
            SDL_JoystickDetachVirtual(k);
            return;
        }
    }
}

void PadDriver::SetButton(int pad, int button, bool down) {
    auto found = pads_.find(pad);
    ASSERT_NE(found, pads_.end()) << "pad " << pad << " is not attached";
    // SDL stores the new state and reports it at its next joystick update, not during this call.
    SDL_JoystickSetVirtualButton(found->second, button, down ? 1 : 0);
}

void PadDriver::SetAxis(int pad, int axis, double value) {
    auto found = pads_.find(pad);
    ASSERT_NE(found, pads_.end()) << "pad " << pad << " is not attached";
    SDL_JoystickSetVirtualAxis(found->second, axis, AxisWord(axis, value));
}

// Detach erases the entry before it looks for the device, so the map shrinks on each pass and the
// loop ends.
void PadDriver::DetachAll() {
    while (!pads_.empty()) {
        int pad = pads_.begin()->first;
        if (SDL_WasInit(SDL_INIT_JOYSTICK)) {
            Detach(pad);
        } else {
            pads_.erase(pads_.begin());  // the subsystem's end took them
        }
    }
}

// ---------------------------------------------------------------------------
// The game

namespace {
// Stands in for an event as a real function, so a replaced entry still has a non-null event.
void NoCode(CObjectInstance*, CObjectInstance*) {}
}  // namespace

void VimbleGame::SetUp() {
    FileSandbox::SetUp();
    LoadSave_SetGameName("Vimble");
    Code_Error_Reset();
    // This and the loopback switch are process-wide; TearDown puts them to fixed values, 1 and
    // false, not to what they were before.
    Run_SleepEnabled = 0;
    SoundHardware_UseLoopback = true;
    g_Input = InputState{};
    g_RawInput = RawInputState{};
    // Has to follow the reset of g_Input, which would overwrite it.
    g_Input.firstLatch = true;
    // The headless window never has the keyboard focus, without which SDL drops pad presses.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    const CompiledGameCode& code = Vimble::GameCode();
    // A copy, so that Replace changes this test's entries and not the game's own table. code_
    // still points at the original entries until Launch redirects it.
    entries_.assign(code.entries, code.entries + code.entryCount);
    code_ = code;
    savedMessages_ = g_MessageConsole;
    g_MessageConsole = &messages_;
}

void VimbleGame::TearDown() {
    // The game closes while the console still points at messages_, so what it prints on the way
    // out is caught too. DetachAll comes after and copes with a joystick subsystem that has
    // already ended.
    if (open_) Close();
    pads.DetachAll();
    SDL_ResetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS);
    g_MessageConsole = savedMessages_;
    SoundHardware_UseLoopback = false;
    Run_SleepEnabled = 1;
    FileSandbox::TearDown();
}

// The type of fn picks the overload: this one is for events, the other for scripts. The first
// entry of that name is changed, and an unknown name fails the test.
void VimbleGame::Replace(const char* name, CompiledEventProc fn) {
    for (CompiledCodeEntry& e : entries_) {
        if (std::strcmp(e.name, name) == 0) {
            // An entry is either an event or a script; setting the other pointer as well would
            // leave it with both.
            ASSERT_EQ(e.script, nullptr) << name << " is a script";
            e.event = fn;
            return;
        }
    }
    ADD_FAILURE() << "no code entry " << name;
}

void VimbleGame::Replace(const char* name, CompiledScriptProc fn) {
    for (CompiledCodeEntry& e : entries_) {
        if (std::strcmp(e.name, name) == 0) {
            ASSERT_EQ(e.event, nullptr) << name << " is an event";
            e.script = fn;
            return;
        }
    }
    ADD_FAILURE() << "no code entry " << name;
}

void VimbleGame::StayInFirstRoom() { Replace("vns_Room_room_init_Create", NoCode); }

// senders is a set of bits: SendsRocks | SendsPickups silences four entries, two for each.
void VimbleGame::Quiet(int senders) {
    static const struct {
        int sender;
        const char* entry;
    } kEntries[] = {
        {SendsRocks, "vns_Object_obj_rock_factory_Create_0"},  {SendsRocks, "vns_Object_obj_rock_factory_Alarm_0"},
        {SendsEnemies, "vns_Object_obj_enemy_factory_Create_0"}, {SendsEnemies, "vns_Object_obj_enemy_factory_Alarm_0"},
        {SendsEnemies, "vns_Object_obj_enemy_factory_Alarm_1"}, {SendsEnemies, "vns_Object_obj_enemy_factory_Alarm_2"},
        {SendsEnemies, "vns_Object_obj_enemy_factory_Alarm_3"}, {SendsEnemies, "vns_Object_obj_enemy_factory_Alarm_4"},
        {SendsPickups, "vns_Object_obj_pickup_factory_Create_0"}, {SendsPickups, "vns_Object_obj_pickup_factory_Step_0"},
        {SendsWrecks, "vns_Object_obj_scroller_Alarm_0"},
    };
    // Goes through Replace, so a name in the table that the game no longer has fails the test.
    for (const auto& e : kEntries)
        if (senders & e.sender) Replace(e.entry, NoCode);
}

void VimbleGame::WriteSave(const std::string& name, const std::string& text) {
    // The length is passed along, so the text may contain zero bytes.
    ASSERT_TRUE(LoadSave_WriteSaveFile(name.c_str(), text.data(), static_cast<int>(text.size()))) << name;
}

// A missing file reads as an empty string, just as an empty file does; SaveExists tells them
// apart.
std::string VimbleGame::ReadSave(const std::string& name) const {
    const char* area = LoadSave_GetSaveArea();
    std::ifstream in(std::string(area ? area : "") + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool VimbleGame::SaveExists(const std::string& name) const {
    const char* area = LoadSave_GetSaveArea();
    return Exists(std::string(area ? area : "") + "/" + name);
}

// Without pad lines the keys are played from a recording; with them the game runs live and the
// keys are sent as events. A bad script fails the test and returns false before the game is
// started.
bool VimbleGame::Open(const std::string& script, const std::string& options) {
    std::string keys, error;
    padLines_.clear();
    keyEvents_.clear();
    if (!PadDriver::Split(script, &padLines_, &keys, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    std::string commandLine = options;
    if (padLines_.empty()) {
        // A recording: the real keyboard never reaches the game.
        const std::string file = tmp_ + "/input.rec";
        // The added frame line gives even an empty script one frame to record.
        if (!InputScript::ScriptToRecording(keys + "frame\n", file.c_str(), &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        commandLine = "-playback " + file + (options.empty() ? "" : " " + options);
    } else {
        // Playback polls no pads: the keys go in as the window's key events, frame by frame.
        std::vector<InputScript::Event> events;
        if (!InputScript::Parse(keys, &events, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        // Wait events move the clock and keys take its current value: a key after a wait of 3 is
        // sent at frame 3, and keys with no wait between them share a frame.
        int at = 0;
        for (const InputScript::Event& e : events) {
            if (e.kind == InputScript::Event::Wait) {
                at += e.a;
            } else if (e.kind == InputScript::Event::KeyDown || e.kind == InputScript::Event::KeyUp) {
                keyEvents_.push_back({at, e.kind == InputScript::Event::KeyDown, e.a});
            } else {
                // PushKeys can make only key events, so other kinds are refused rather than
                // dropped silently.
                ADD_FAILURE() << "a script with pad lines takes only key lines besides them";
                return false;
            }
        }
    }
    // Tells Step whether to deliver input itself; during playback it must not.
    live_ = !padLines_.empty();
    return Launch(commandLine);
}

// Starts with no script, so the test supplies the input between steps, through Key and pads.
bool VimbleGame::OpenLive(const std::string& options) {
    padLines_.clear();
    keyEvents_.clear();
    live_ = true;
    return Launch(options);
}

bool VimbleGame::Launch(const std::string& commandLine) {
    // The recording's making left the input module as its last frame made it.
    g_Input = InputState{};
    g_RawInput = RawInputState{};
    g_Input.firstLatch = true;
    // The runner is given a pointer into entries_, so the vector must not be resized while the
    // game is open. Replace writes to existing elements and keeps the pointer good.
    code_.entries = entries_.data();
    code_.entryCount = static_cast<int32_t>(entries_.size());
    frame_ = 0;
    open_ = Runner_OpenGame(&code_, commandLine.c_str());
    return open_;
}

void VimbleGame::Key(int key, bool down) {
    ASSERT_TRUE(live_) << "keys go to a game opened with OpenLive";
    // Stamped with the frame about to run, so the next Step sends it before that frame.
    keyEvents_.push_back({frame_, down, key});
}

void VimbleGame::PushKeys(int frame) {
    for (const KeyEvent& k : keyEvents_) {
        // Sent events stay in the list; the frame number is what keeps them from being sent again
        // later.
        if (k.frame != frame) continue;
        SDL_Event event{};
        event.type = k.down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = k.down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = Window_KeyToScancode(k.key);
        // A code no physical key gives travels in the spare byte, as the window procedure reads it.
        if (event.key.keysym.scancode == SDL_SCANCODE_UNKNOWN) event.key.keysym.unused = static_cast<Uint32>(k.key);
        // The key symbol is derived from the scancode, so the two agree under SDL's current
        // layout.
        event.key.keysym.sym = SDL_GetKeyFromScancode(event.key.keysym.scancode);
        SDL_PushEvent(&event);
    }
}

// Returns how many frames really ran, which is fewer than asked when the game ends: if it stops
// after 3 of 10, the result is 3.
int VimbleGame::Step(int frames) {
    int ran = 0;
    for (; ran < frames && running(); ++ran) {
        // Between frames, as the main loop's pump would: plugging in or out and new states.
        if (live_) {
            // Keys and pad changes have to come before ProcessMessages, which lets the frame below
            // see them.
            PushKeys(frame_);
            pads.Apply(padLines_, frame_);
            ProcessMessages();
        }
        // A frame that did not run is counted neither in the result nor in frame_.
        if (Runner_StepFrames(1) != 1) break;
        ++frame_;
    }
    return ran;
}

// target is a frame number counted from Launch, not a distance: at frame 10, StepTo(12) runs two
// frames, and StepTo(10) runs none and returns true. False means the game stopped first.
bool VimbleGame::StepTo(int target) {
    while (frame_ < target)
        if (Step(1) != 1) return false;
    return true;
}

bool VimbleGame::running() const { return open_ && GameRunning == 1; }

int VimbleGame::Close() {
    if (!open_) return 0;
    // Cleared first, so a second Close, or the one in TearDown, does nothing and returns 0.
    open_ = false;
    return Runner_CloseGame();
}

CObjectInstance* VimbleGame::First(int object) { return Run_InstanceFind(object, 0); }

int VimbleGame::Count(int object) { return Instance_Number(nullptr, nullptr, object); }

// Gives game calls an instance to run as; StillRock needs one only to call instance_create.
CObjectInstance* VimbleGame::AnyInstance() { return Run_InstanceFind(-3, 0); }

CObjectInstance* VimbleGame::StillRock(int object, double x, double y) {
    using Vimble::self;
    auto as = As(AnyInstance());
    CObjectInstance* rock = Instance_GetById(static_cast<int>(Vimble::instance_create(x, y, object).real()));
    if (!rock) return nullptr;
    // From here self means the rock, no longer the instance that created it.
    auto onRock = As(rock);
    // Written after instance_create, so these values replace whatever the rock's creation gave it.
    self.x = x;
    self.y = y;
    self.hspeed = 0;
    self.vspeed_base = 0;
    self.angular_velocity = 0;
    return rock;
}

// A negative index reads the plain variable, any other that array element. An unknown name or a
// failed read fails the test without stopping it.
gamecode::Value VimbleGame::Global(const char* name, int index) {
    ScriptValue out;
    out.reserved = 0;
    ScriptValue_InitReal(&out, 0.0);
    const int32_t id = Code_Variable_Find(name);
    EXPECT_GE(id, 0) << name;
    EXPECT_TRUE(Variable_GetGlobal(id, index < 0 ? NoArrayIndex : index, &out)) << name << "[" << index << "]";
    // Adopt takes over the value, so out is not freed here.
    return gamecode::Value::Adopt(out);
}

void VimbleGame::SetGlobal(const char* name, const gamecode::Value& value, int index) {
    // Variable_SetGlobal is given a pointer into this copy, so the caller's value is not exposed
    // to it.
    gamecode::Value copy(value);
    const int32_t id = Code_Variable_Find(name);
    EXPECT_GE(id, 0) << name;
    Variable_SetGlobal(id, index < 0 ? NoArrayIndex : index, copy.raw());
}
