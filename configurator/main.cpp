// The configurator: the settings program of Vimble, on the same engine with its
// own compiled code and data.
#include "Files/Runner/Runner_Main.h"
#include "configurator/ConfiguratorCode.h"

int main(int argc, char** argv) {
    // The data inside the program wins over "data.win" and "-game".
    Code_InstallCompiledCode(&Configurator::GameCode());
    return Runner_WinMain(argc, argv);
}
