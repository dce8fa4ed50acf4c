// Scripted input: a readable script of timed keyboard and mouse events turned
// into an input recording. The events go through the engine's own window
// handlers (IO_On...) and IO_Update with recording on, so a script gives the
// bytes a live recording of the same input gives. The format is described in
// README.md beside this file.
#pragma once

#include <string>
#include <vector>

namespace InputScript {

struct Event {
    enum Kind { KeyDown, KeyUp, Char, MouseMove, ButtonDown, ButtonUp, WheelUp, WheelDown, Window, Wait } kind;
    int a = 0, b = 0, c = 0;  // key / character / frames; or button, x, y; or x, y
};

// Parses a script; false with "line N: reason" in error on the first bad line.
bool Parse(const std::string& text, std::vector<Event>* events, std::string* error);

// Feeds the events to the input module as the game window delivers them and
// records every latched frame into path, the first frame holding what came
// before the first wait. The input module's state is reset first and left as
// the last frame made it. False when the file cannot be written.
bool Record(const std::vector<Event>& events, const char* path, std::string* error);

// Both steps.
bool ScriptToRecording(const std::string& text, const char* path, std::string* error);

}  // namespace InputScript
