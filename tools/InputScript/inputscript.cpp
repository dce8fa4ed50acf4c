// vimble-input: turns an input script into a recording for "-playback".
//   vimble-input script.txt -o recording.bin
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Files/Code/Code_Constant.h"
#include "tools/InputScript/InputScript.h"

int main(int argc, char** argv) {
    if (argc != 4 || std::string(argv[2]) != "-o") {
        std::fprintf(stderr, "usage: %s script.txt -o recording\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    Code_Constant_AddBuiltins();  // the vk_ names
    std::string error;
    if (!InputScript::ScriptToRecording(text.str(), argv[3], &error)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
        return 1;
    }
    return 0;
}
