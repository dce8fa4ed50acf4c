// Vimble, the game: the engine with the game's compiled code and data.
#include "Files/Runner/Runner_Main.h"

int main(int argc, char** argv) {
    // The game's compiled code and its data are not built yet: with nothing
    // installed the engine takes "data.win" beside the program or "-game".
    return Runner_WinMain(argc, argv);
}
