// vimble-host: the engine with no game of its own. It runs the game data it is
// given: "data.win" beside the program or the file named by "-game".
#include "Files/Runner/Runner_Main.h"

int main(int argc, char** argv) { return Runner_WinMain(argc, argv); }
