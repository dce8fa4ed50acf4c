// vimble-frameshot: runs a game file through the engine's start-up and main
// loop for N frames on the GL device (SDL's offscreen driver unless another
// is chosen) and writes frame N, read back from the back buffer before it is
// presented, as a PNG file.
//
//   vimble-frameshot <game file> <frames> <out.png>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "tools/FrameShot/FrameShot.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vimble-frameshot <game file> <frames> <out.png>\n");
        return 2;
    }
    char* end = nullptr;
    long frames = std::strtol(argv[2], &end, 10);
    if (!end || *end || frames < 1 || frames > 1000000) {
        std::fprintf(stderr, "vimble-frameshot: the frame count must be a number from 1\n");
        return 2;
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("VIMBLE_UNATTENDED", "1", 0);
    std::string commandLine = std::string("-game \"") + argv[1] + "\"";
    if (!Runner_OpenGame(nullptr, commandLine.c_str()) || !Graphics::g_pDevice) {
        std::fprintf(stderr, "vimble-frameshot: the game did not start\n");
        return 1;
    }
    Run_SleepEnabled = 0;
    if (frames > 1 && Runner_StepFrames(int(frames - 1)) != int(frames - 1)) {
        std::fprintf(stderr, "vimble-frameshot: the game ended before frame %ld\n", frames);
        Runner_CloseGame();
        return 1;
    }
    // Frame N as the main loop makes it, read back before it is presented.
    int w = 0, h = 0;
    std::vector<uint32_t> pixels = ShootNextFrame(&w, &h);
    Game_End();
    Runner_StepFrames(1);
    Runner_CloseGame();
    if (!WriteArgbPng("vimble-frameshot", argv[3], pixels, w, h)) return 1;
    std::printf("frame %ld, %dx%d, written to %s\n", frames, w, h, argv[3]);
    return 0;
}
