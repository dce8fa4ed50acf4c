// The game the debug side-file target reads side files against, and the side
// file the writer makes for it: an event and a script of assembled code, each
// with source positions and its source text.
#pragma once

#include <string>
#include <vector>

#include "tools/GameData/GameDataWriter.h"

inline bool DebugSideGame(std::vector<uint8_t>* game, std::vector<uint8_t>* sideFile, std::string* error) {
    GameData::GameDataBuilder b;
    b.General().displayName = "DebugSide";
    const char* create =
        ".pos 0\npush.i 10\npop.v.i local.i\ntop:\n.pos 14\npush.v local.i\npush.i 1\nsub.i.v\npop.v.v local.i\n"
        ".pos 27\ncall.i scr_twice 0\npop.v.v global.r\n.pos 45\npush.v local.i\npush.i 0\nsgt.i.v\nbt top\n";
    const char* twice = ".pos 0\npush.v global.r\n.pos 9\npush.i 2\nmul.i.v\nret.v\n";
    if (!b.AddAssembledCode("vns_Object_obj_Create_0", create, error) ||
        !b.AddAssembledCode("vns_Script_scr_twice", twice, error))
        return false;
    b.SetCodeSource("vns_Object_obj_Create_0", "var i = 10;\ndo {\n    i -= 1;\n    r = scr_twice();\n} until (i <= 0)\n");
    b.SetCodeSource("vns_Script_scr_twice", "return r * 2;\n");
    GameData::ObjectDef obj;
    obj.name = "obj";
    obj.events.push_back({0, 0, "vns_Object_obj_Create_0"});
    b.AddObject(obj);
    GameData::ScriptDef script;
    script.name = "scr_twice";
    script.code = "vns_Script_scr_twice";
    b.AddScript(script);
    if (!b.Build(*game, error)) return false;
    *sideFile = b.BuildDebugFile();
    return true;
}
