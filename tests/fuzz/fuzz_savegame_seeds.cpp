// Writes the saved games of the fuzz target's test game into the folder given:
// the game saved after each of a few changes, with only the declared flags it sets.
#include <cstdio>
#include <string>

#include "tests/fuzz/SaveGameFuzz.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_savegame_seeds FOLDER\n");
        return 2;
    }
    savegame_fuzz::Game game;
    if (!savegame_fuzz::Open(game)) return 1;
    for (int k = 0; k < 8; ++k) {
        savegame_fuzz::Vary(k);
        const std::vector<uint8_t> bytes = savegame_fuzz::SaveWithFewFlags();
        const std::string path = std::string(argv[1]) + "/save" + std::to_string(k) + ".sav";
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
            std::fprintf(stderr, "fuzz_savegame_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    Runner_CloseGame();
    return 0;
}
