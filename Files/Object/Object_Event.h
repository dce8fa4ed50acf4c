// What the event dispatcher is running now; the error report names it.
#pragma once

constexpr int EVENT_TYPE_SHADER = -1;         // a shader is being compiled
constexpr int EVENT_TYPE_TIMELINE = 100000;   // a time-line moment runs

struct EventContext {
    int type;        // event type, or one of the two markers above
    int index;       // object index, or timeline index for a moment
    int number;      // event number, or the moment's time step
    int action;      // action index
    const char* shaderName;     // while a shader compiles
    bool fragmentShaderFailed;
};
extern EventContext g_CurrentEvent;

// Long and short names of an event (Event_Name is what the error report shows).
const char* Event_Name(int type, int number);
const char* Event_ShortName(int type, int number);
const char* Key_Name(int code);
const char* MouseEvent_Name(int number);
const char* OtherEvent_Name(int number);
const char* AsyncEvent_Name(int number);
const char* StepPrefix_Name(int number);
