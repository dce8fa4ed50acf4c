// Vimble, the game: the engine with the game's compiled code and data.
#include "Files/Runner/Runner_Main.h"
#include "game/GameCode.h"

int main(int argc, char** argv) {
    // The data inside the program wins over "data.win" and "-game".
    Code_InstallCompiledCode(&Vimble::GameCode());
    return Runner_WinMain(argc, argv);
}
