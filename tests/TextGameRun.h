// Programs run as a person starts them, headless, in a folder of the test's,
// and games whose code is text made for them by the resource-list writer.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/ProgramRun.h"
#include "tests/TestFiles.h"

// A folder of its own for each test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = ::testing::TempDir() + "vimble_run_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        char* made = mkdtemp(name.data());
        EXPECT_NE(made, nullptr);
        m_path = made ? made : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

using RunResult = ProgramRun;

// Runs Vimble in folder with the arguments, headless and with its save area
// inside folder. When stopAfter is given, sends SIGTERM once stdout holds it.
inline RunResult RunVimble(const TempFolder& folder, const std::vector<std::string>& args, const char* stopAfter,
                    const std::string& program = VIMBLE_EXE) {
    std::function<bool(const std::string&)> stopWhen;
    if (stopAfter) stopWhen = [stopAfter](const std::string& out) { return out.find(stopAfter) != std::string::npos; };
    return RunProgram(program, args, folder.Path(),
                      {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "VIMBLE_UNATTENDED=1"}, stopWhen);
}

// The game of a resource list (its text written as folder/game.txt) made by
// the resource-list writer; its path (folder/name), or "" when the writer failed.
inline std::string WrittenGame(const TempFolder& folder, const std::string& list, const std::string& name) {
    WriteFile(folder / "game.txt", list);
    const std::string command = std::string("'") + VIMBLE_WAD_EXE + "' '" + (folder / "game.txt") + "' -o '" +
                                (folder / name) + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0);
    return status == 0 ? folder / name : std::string();
}

// A game whose code is text, written by the resource-list writer into folder;
// returns the game file's path.
inline std::string TextGame(const TempFolder& folder, const std::string& script,
                     const std::string& roomCode = "scr_x(3) game_end()",
                     const std::string& instanceCode = "global.made = 1") {
    WriteFile(folder / "scr_x.txt", script);
    WriteFile(folder / "only.txt", roomCode);
    WriteFile(folder / "inst.txt", instanceCode);
    return WrittenGame(folder,
                       "[general]\ndisplay_name = \"TextGame\"\nroom_order = only\n"
                       "[code]\nvns_Script_scr_x text=\"scr_x.txt\"\n"
                       "vns_Room_only_Create text=\"only.txt\"\n"
                       "vns_Object_obj_made_0 text=\"inst.txt\"\n"
                       "[objects]\nobj\n"
                       "[scripts]\nscr_x code=vns_Script_scr_x\n"
                       "[rooms]\nonly creation=vns_Room_only_Create instance=0,0,obj,code=vns_Object_obj_made_0\n",
                       "text.win");
}
