// The settings file "config.ini": read once at start-up, the callsign and the
// screen scale written back.
#include "vimble/GameCodeLinks.h"

namespace Vimble {

// Every variable keeps its start value when its entry (or the file) is missing.
ScriptValue* vns_Script_load_config(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                    ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (!file_exists("config.ini")) return script.Return();
    ini_open("config.ini");
    global.callsign = ini_read_string("highscore", "callsign", global.callsign);
    global.key_up = ini_read_real("keys", "up", global.key_up);
    global.key_down = ini_read_real("keys", "down", global.key_down);
    global.key_left = ini_read_real("keys", "left", global.key_left);
    global.key_right = ini_read_real("keys", "right", global.key_right);
    global.key_cannon = ini_read_real("keys", "cannon", global.key_cannon);
    global.key_megablast = ini_read_real("keys", "megablast", global.key_megablast);
    global.key_thrust = ini_read_real("keys", "thrust", global.key_thrust);
    global.key_pause = ini_read_real("keys", "pause", global.key_pause);
    global.key_quit = ini_read_real("keys", "quit", global.key_quit);
    global.key_vsync = ini_read_real("keys", "vsync", global.key_vsync);
    global.vdu_vsync = ini_read_string("vdu", "vsync", global.vdu_vsync) == "true";
    global.vdu_scale = ini_read_real("vdu", "scale", global.vdu_scale);
    ini_close();
    return script.Return();
}

// A scale already in the file is the configurator's newer choice: it is kept,
// so only a file without one gets the scale the game started with.
ScriptValue* vns_Script_save_config(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                    ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    ini_open("config.ini");
    ini_write_string("highscore", "callsign", global.callsign);
    if (!ini_key_exists("vdu", "scale")) ini_write_real("vdu", "scale", global.vdu_scale);
    ini_close();
    return script.Return();
}

}  // namespace Vimble
