// The configurator: the settings program of Vimble, on the same engine with its
// own compiled code and data.
#include "Files/Runner/Runner_Main.h"

int main(int argc, char** argv) {
    // Its compiled code and data are not built yet: with nothing installed the
    // engine takes "data.win" beside the program or "-game".
    return Runner_WinMain(argc, argv);
}
