// Vimble's own code and data, run in this process frame by frame: the real
// start-up through Runner_OpenGame with frame wait off, a sandboxed save area
// (XDG_DATA_HOME), sound on OpenAL Soft's loopback device, keys played back
// from a recording and gamepads on SDL virtual controllers.
//
// One script drives both. Key and mouse lines are those of tools/InputScript
// (README.md there); without pad lines they become a recording that the game
// plays with "-playback". Lines that start with "pad" go to the pad driver and
// take effect before the frame that the next "frame" or "wait" line latches,
// that is, before the game steps frame N where N frames were latched above
// them. Playback polls no pads, so a script with pad lines runs live: the pads
// are set and the key lines pushed as the window's key events between frames
// (such a script takes only key lines besides its pad lines). A played-back
// recording's first frame is the engine's first latch, which takes no key
// presses: start key scripts with "frame".
//
//     pad K attach                  plug in virtual pad K (K counts the test's
//                                   pads from 0; the engine gives each new pad
//                                   the lowest free slot of its four)
//     pad K detach                  unplug it
//     pad K button NAME down|up     NAME as SDL names the controller's
//                                   buttons: a b x y back start leftstick
//                                   rightstick leftshoulder rightshoulder
//                                   dpup dpdown dpleft dpright
//     pad K axis NAME VALUE         NAME leftx lefty rightx righty (VALUE -1 to
//                                   1, lefty and righty positive down as the
//                                   game reads them) or lefttrigger
//                                   righttrigger (VALUE 0 to 1)
//
// Example: a press of face button 1 on a pad plugged in at frame 0, then the
// stick pushed up for two frames.
//
//     pad 0 attach
//     pad 0 button a down
//     frame
//     pad 0 button a up
//     pad 0 axis lefty -1
//     wait 2
//     pad 0 axis lefty 0
//     frame
//
// Tests name objects, states and sounds through GameIndex (vimble/GameIndex.h)
// and reach globals and instance variables through the game-code layer
// (vimble/GameCodeLinks.h): `Vimble::global.p[0]` directly, an instance's
// `Vimble::self.state_time` inside `auto as = As(instance);`.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "FileSandbox.h"
#include "gamecode/GameCode.h"
#include "tests/CaptureConsole.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

class CObjectInstance;

// The virtual pads of a test and the pad lines of its script.
class PadDriver {
public:
    struct Line {
        int frame = 0;   // applied before the game steps this frame
        int pad = 0;
        enum Kind { Attach, Detach, Button, Axis } kind = Attach;
        int control = 0;  // SDL_GameControllerButton or SDL_GameControllerAxis
        double value = 0;
        int number = 0;   // the script's line number
    };

    PadDriver() = default;
    ~PadDriver() { DetachAll(); }
    PadDriver(const PadDriver&) = delete;
    PadDriver& operator=(const PadDriver&) = delete;

    // Splits a script: pad lines into lines(), the rest (for InputScript) into
    // keys. False with "line N: reason" in error on a bad pad line.
    static bool Split(const std::string& script, std::vector<Line>* lines, std::string* keys, std::string* error);

    // Applies every line of frame; true when anything changed.
    bool Apply(const std::vector<Line>& lines, int frame);
    // Plug, unplug and set pads directly.
    void Attach(int pad);
    void Detach(int pad);
    void SetButton(int pad, int button, bool down);
    void SetAxis(int pad, int axis, double value);
    void DetachAll();
    bool Attached(int pad) const { return pads_.count(pad) != 0; }

private:
    std::map<int, SDL_Joystick*> pads_;
};

class VimbleGame : public FileSandbox {
protected:
    void SetUp() override;
    void TearDown() override;

    // Before Open: runs fn in place of the code entry name ("vns_Script_st_default",
    // "vns_Room_room_init_Create", ...); the rest of the game's code stays.
    void Replace(const char* name, CompiledEventProc fn);
    void Replace(const char* name, CompiledScriptProc fn);
    // Before Open: the first room stays, so no other room's objects run (the
    // controller tests call the scripts themselves).
    void StayInFirstRoom();
    // Before Open: what the game room's senders would bring comes no more, so
    // a test lays out the field itself (an or of the flags).
    enum Senders { SendsRocks = 1, SendsEnemies = 2, SendsPickups = 4, SendsWrecks = 8, SendsAll = 15 };
    void Quiet(int senders);
    // A file in the save area ("config.ini"), written before or during the run.
    void WriteSave(const std::string& name, const std::string& text);
    std::string ReadSave(const std::string& name) const;
    bool SaveExists(const std::string& name) const;

    // Starts the game playing the script (keys and pads), with further
    // command-line options; false when it does not start.
    bool Open(const std::string& script = "", const std::string& options = "");
    // Starts the game with nothing to play back, as a player at the keyboard
    // starts it: keys come from Key() and pads from the pad driver, set between
    // frames; options as for Open ("-record FILE").
    bool OpenLive(const std::string& options = "");
    // Before the next frame a key (a vk_ code) goes down or up, as the window
    // hands it over (a game opened with OpenLive).
    void Key(int key, bool down);
    // Steps frames (pads set before each); returns how many ran (fewer once the game ended).
    int Step(int frames = 1);
    // Steps until frame() is frame; false when the game ended first.
    bool StepTo(int frame);
    // Frames stepped so far; the next Step runs frame().
    int frame() const { return frame_; }
    bool running() const;
    // Ends the run; the exit code.
    int Close();

    // The first instance of an object (or of its children), or null; how many there are.
    static CObjectInstance* First(int object);
    static int Count(int object);
    // Self and other for layer accessors until the scope ends.
    static gamecode::Event As(CObjectInstance* instance) { return gamecode::Event(instance, instance); }
    // Calls a script of the game as instance (or, null, as the first instance of the room).
    template <typename... A>
    static gamecode::Value Run(CompiledScriptProc script, CObjectInstance* instance, const A&... a) {
        gamecode::Event event(instance ? instance : AnyInstance(), instance ? instance : AnyInstance());
        return gamecode::CallScript(script, a...);
    }
    static CObjectInstance* AnyInstance();
    // A rock that stays where it is put: its own Create drops it above the
    // view at a random place, falling and drifting.
    static CObjectInstance* StillRock(int object, double x, double y);

    // A global by name (for globals the game-code list does not name), element index or the whole.
    static gamecode::Value Global(const char* name, int index = -1);
    static void SetGlobal(const char* name, const gamecode::Value& value, int index = -1);

    // The game's debug messages and errors ("ERROR!!! :: ...") since the last look.
    std::string Messages() { return messages_.Take(); }

    PadDriver pads;

private:
    std::vector<CompiledCodeEntry> entries_;
    CompiledGameCode code_{};
    struct KeyEvent {
        int frame;
        bool down;
        int key;
    };
    bool Launch(const std::string& commandLine);
    void PushKeys(int frame);
    std::vector<PadDriver::Line> padLines_;
    std::vector<KeyEvent> keyEvents_;
    int frame_ = 0;
    bool open_ = false;
    bool live_ = false;  // keys and pads go in between frames
    CaptureConsole messages_;
    tagIConsole* savedMessages_ = nullptr;
};
