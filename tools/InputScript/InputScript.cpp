#include "tools/InputScript/InputScript.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Constant.h"
#include "Files/IO/IO_Main.h"

namespace InputScript {
namespace {

bool Integer(const std::string& word, int* out) {
    if (word.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(word.c_str(), &end, 10);
    if (*end || v < -2147483647L - 1 || v > 2147483647L) return false;
    *out = static_cast<int>(v);
    return true;
}

// A key by number, by `vk_` constant name, or as one letter or digit.
bool Key(const std::string& word, int* key) {
    if (Integer(word, key)) return *key >= 0 && *key <= 255;
    if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0]))) {
        *key = std::toupper(static_cast<unsigned char>(word[0]));
        return true;
    }
    if (word.compare(0, 3, "vk_") == 0) {
        const ScriptValue* value = Code_Constant_FindNoCase(word.c_str());
        if (!value) return false;
        *key = static_cast<int>(ScriptValue_AsReal(*value));
        return *key >= 0 && *key <= 255;
    }
    return false;
}

bool Button(const std::string& word, int* button) {
    if (word == "left") *button = 1;
    else if (word == "right") *button = 2;
    else if (word == "middle") *button = 3;
    else return false;
    return true;
}

// The text after the first blank of a line, with its surrounding quotes taken off.
std::string QuotedRest(const std::string& line, size_t from) {
    size_t start = line.find('"', from);
    size_t end = line.rfind('"');
    if (start == std::string::npos || end <= start) return {};
    return line.substr(start + 1, end - start - 1);
}

}  // namespace

bool Parse(const std::string& text, std::vector<Event>* events, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const char* why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty() || w[0][0] == '#') continue;
        Event e{};
        const std::string& verb = w[0];
        if (verb == "key" && w.size() == 3 && (w[1] == "down" || w[1] == "up" || w[1] == "press")) {
            if (!Key(w[2], &e.a)) return fail("unknown key");
            if (w[1] == "up") {
                e.kind = Event::KeyUp;
            } else {
                e.kind = Event::KeyDown;
            }
            events->push_back(e);
            if (w[1] == "press") {
                e.kind = Event::KeyUp;
                events->push_back(e);
            }
        } else if (verb == "text" && line.find('"') != std::string::npos) {
            const std::string body = QuotedRest(line, 0);
            const char* p = body.c_str();
            while (*p) events->push_back({Event::Char, static_cast<int>(Utf8_NextChar(&p)), 0, 0});
        } else if (verb == "char" && w.size() == 2) {
            if (!Integer(w[1], &e.a) || e.a < 0 || e.a > 0xFFFF) return fail("a character is a number 0-65535");
            e.kind = Event::Char;
            events->push_back(e);
        } else if (verb == "mouse" && w.size() == 4 && w[1] == "move") {
            if (!Integer(w[2], &e.a) || !Integer(w[3], &e.b)) return fail("mouse move x y");
            e.kind = Event::MouseMove;
            events->push_back(e);
        } else if (verb == "mouse" && w.size() == 5 && (w[1] == "down" || w[1] == "up")) {
            if (!Button(w[2], &e.a) || !Integer(w[3], &e.b) || !Integer(w[4], &e.c))
                return fail("mouse down|up left|right|middle x y");
            e.kind = w[1] == "down" ? Event::ButtonDown : Event::ButtonUp;
            events->push_back(e);
        } else if (verb == "wheel" && w.size() == 2 && (w[1] == "up" || w[1] == "down")) {
            e.kind = w[1] == "up" ? Event::WheelUp : Event::WheelDown;
            events->push_back(e);
        } else if (verb == "wait" && w.size() == 2) {
            if (!Integer(w[1], &e.a) || e.a < 1 || e.a > 1000000) return fail("wait takes 1 to 1000000 frames");
            e.kind = Event::Wait;
            events->push_back(e);
        } else if (verb == "window" && w.size() == 3) {
            if (!Integer(w[1], &e.a) || !Integer(w[2], &e.b)) return fail("window x y");
            e.kind = Event::Window;
            events->push_back(e);
        } else if (verb == "frame" && w.size() == 1) {
            events->push_back({Event::Wait, 1, 0, 0});
        } else {
            return fail("not an event");
        }
    }
    return true;
}

namespace {

// The window's origin on the screen while a script records; the cursor's
// screen position is the mouse's window position from there.
int s_WindowX = 0, s_WindowY = 0;

void CursorOnScreen(int* x, int* y) {
    *x = s_WindowX + g_RawInput.mouse.x;
    *y = s_WindowY + g_RawInput.mouse.y;
}

// A key as a keyboard delivers it through the window: a modifier is the
// generic code and then its sided one (the bare generic code means the left
// key), and the four keys that type a control character type it on going down.
void KeyEvent(int key, bool down) {
    int codes[2] = {key, -1};
    if (key == 16 || key == 17 || key == 18) codes[1] = 160 + 2 * (key - 16);
    else if (key >= 160 && key <= 165) codes[0] = 16 + (key - 160) / 2, codes[1] = key;
    for (int code : codes) {
        if (code < 0) continue;
        if (down) IO_OnKeyDown(code, false);
        else IO_OnKeyUp(code, 0);
    }
    if (down && (key == 8 || key == 9 || key == 13 || key == 27)) IO_OnChar(static_cast<uint16_t>(key));
}

}  // namespace

bool Record(const std::vector<Event>& events, const char* path, std::string* error) {
    // A fresh module as a run has it at its first frame: state cleared, identity
    // map, the first latch's copy of the (empty) engine side already made, so
    // what the script gives before its first wait is in the first frame.
    g_Input = InputState{};
    g_RawInput = RawInputState{};
    g_KeyboardStringCount = 0;
    for (int k = 0; k < IO_KEY_COUNT; ++k) g_Input.keyMap[k] = k;
    g_Input.firstLatch = false;
    s_WindowX = s_WindowY = 0;
    IO_OpenRecording(path, false);
    if (!IO_RecordFile) {
        IO_Recording = false;
        if (error) *error = std::string("cannot write ") + (path ? path : "(null)");
        return false;
    }
    IO_SetCursorQuery(CursorOnScreen);
    bool pending = false;
    for (const Event& e : events) {
        int handled = 0;
        switch (e.kind) {
            case Event::KeyDown: KeyEvent(e.a, true); break;
            case Event::KeyUp: KeyEvent(e.a, false); break;
            case Event::Char: IO_OnChar(static_cast<uint16_t>(e.a)); break;
            case Event::MouseMove: IO_OnMouseMove(e.a, e.b); break;
            // A button goes down or up where the pointer is: it moves there first.
            case Event::ButtonDown:
                IO_OnMouseMove(e.b, e.c);
                IO_OnButtonDown(e.a, e.b, e.c);
                break;
            case Event::ButtonUp:
                IO_OnMouseMove(e.b, e.c);
                IO_OnButtonUp(e.a, e.b, e.c);
                break;
            case Event::WheelUp: IO_OnWheelUp(&handled); break;
            case Event::WheelDown: IO_OnWheelDown(&handled); break;
            case Event::Window:
                s_WindowX = e.a;
                s_WindowY = e.b;
                continue;
            case Event::Wait:
                for (int f = 0; f < e.a; ++f) IO_Update();
                pending = false;
                continue;
        }
        pending = true;
    }
    if (pending) IO_Update();
    IO_SetCursorQuery(nullptr);
    IO_CloseRecording();
    IO_Recording = false;
    return true;
}

bool ScriptToRecording(const std::string& text, const char* path, std::string* error) {
    std::vector<Event> events;
    return Parse(text, &events, error) && Record(events, path, error);
}

}  // namespace InputScript
