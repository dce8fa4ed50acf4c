// The legacy sound rows of the resource group called by name: sounds added,
// replaced and deleted from files, their hardware slots let go and taken
// again, and nothing at all while the audio engine is in use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Sound.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sound/Sound_Main.h"
#include "System/Dialog/Dialog.h"
#include "tests/AudioFixtures.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/DSFixture.h"

namespace {

using Arg = BuiltinArg;

// Every test gets an empty sound table with the legacy audio path selected, the sound and resource
// functions freshly registered, both consoles captured, and a temporary folder holding two
// generated wave files. SetUp saves each global it redirects and TearDown puts it back, since the
// capture consoles are members and the globals must not point at them once the fixture is gone.
class SoundResources : public ::testing::Test {
protected:
    void SetUp() override {
        Dialog_SetUnattended(true);
        Code_Error_Reset();
        dialogs_ = Option_ErrorDialogs;
        Option_ErrorDialogs = false;
        newAudio_ = Option_NewAudio;
        Option_NewAudio = false;
        messagesSaved_ = g_MessageConsole;
        g_MessageConsole = &messages_;
        traceSaved_ = g_TraceConsole;
        g_TraceConsole = &trace_;
        // The tests name sounds by fixed index, counting from 0, so the table has to be empty
        // before the first add.
        Sound_Clear();
        Code_Function_Free();
        InitResourceFunctions();
        InitSoundFunctions();
        // Games name their files from their own folder: the current folder and
        // the program folder are one.
        char tmpl[] = "/tmp/vimble-sounds-XXXXXX";
        // mkdtemp writes the final name over the X's, so the template has to be a writable array
        // and not a string literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        LoadSave_SetProgramFolder(dir_.c_str());
        // Relative names, found through the chdir above. The tests also compare them with the
        // stored names, so a full path here would change the expected text.
        wav_ = "legacy.wav";
        other_ = "legacy2.wav";
        for (const std::string* path : {&wav_, &other_}) {
            const std::vector<uint8_t> bytes = Sine(0.25, 1, false);
            FILE* f = std::fopen(path->c_str(), "wb");
            // A fatal failure here returns from SetUp: the test body is then skipped, but TearDown
            // still runs.
            ASSERT_NE(f, nullptr);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    void TearDown() override {
        Code_Function_Free();
        // The sounds go while the hardware is still up, and only then is the hardware shut down.
        Sound_Free();
        Sound_QuitHardware();
        SoundHardware_UseLoopback = false;
        // The names are relative, so the files must be removed before the chdir back, and rmdir
        // needs the folder to be empty.
        std::remove(wav_.c_str());
        std::remove(other_.c_str());
        LoadSave_SetProgramFolder(nullptr);
        if (chdir(cwd_) != 0) ADD_FAILURE() << "back to " << cwd_;
        rmdir(dir_.c_str());
        Option_NewAudio = newAudio_;
        Option_ErrorDialogs = dialogs_;
        g_MessageConsole = messagesSaved_;
        g_TraceConsole = traceSaved_;
        Code_Error_Reset();
    }
    // Results are compared as text: a number comes back bare, as in "-1", and a string inside
    // quotes, which is why the expected names below carry them.
    std::string Call(const char* name, const std::vector<Arg>& args) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        return ShowValue(&r.v);
    }
    // Reading also empties the console, so each check sees only the messages written since the
    // previous one.
    std::string Errors() {
        std::string text = messages_.text;
        messages_.text.clear();
        return text;
    }

    std::string dir_, wav_, other_;
    char cwd_[4096] = {};
    CaptureConsole messages_, trace_;
    tagIConsole* messagesSaved_ = nullptr;
    tagIConsole* traceSaved_ = nullptr;
    bool dialogs_ = true;
    bool newAudio_ = false;
};

// Follows index 1 through its life: added, replaced, replaced without success, deleted. Index 0
// belongs to the failed add, and its name can still be read.
TEST_F(SoundResources, AddReplaceAndDeleteWorkOnTheLegacyTable) {
    // A failed add keeps its index: the next add takes the one after it.
    EXPECT_EQ(Call("sound_add", {"/no/such/file.wav", 0, 0}), "-1");
    EXPECT_EQ(Call("sound_add", {wav_.c_str(), 2, 0}), "1");
    EXPECT_EQ(Call("sound_exists", {1}), "1");
    EXPECT_EQ(Call("sound_get_name", {1}), "\"" + wav_ + "\"");
    // The kind and the preload flag are the second and third arguments of the add above, 2 and 0.
    EXPECT_EQ(Call("sound_get_kind", {1}), "2");
    EXPECT_EQ(Call("sound_get_preload", {1}), "0");
    EXPECT_EQ(Sound_Get(1)->extension, std::string(".wav"));
    EXPECT_EQ(Sound_Get(1)->fileName, std::string("legacy.wav"));
    EXPECT_EQ(Call("sound_get_name", {0}), "\"/no/such/file.wav\"");

    EXPECT_EQ(Call("sound_replace", {1, other_.c_str(), 0, 0}), "1");
    EXPECT_EQ(Call("sound_get_kind", {1}), "0");
    EXPECT_EQ(Sound_Get(1)->fileName, std::string("legacy2.wav"));
    EXPECT_EQ(Call("sound_get_name", {1}), "\"" + wav_ + "\"");  // the name stays
    EXPECT_EQ(Call("sound_replace", {1, "/no/such/file.wav", 0, 0}), "0");

    // Answering 1 also shows that the failed replace just before did not remove the sound.
    EXPECT_EQ(Call("sound_delete", {1}), "1");
    EXPECT_EQ(Call("sound_exists", {1}), "0");
    EXPECT_EQ(Call("sound_get_name", {1}), "\"<undefined>\"");
    // The two missing files were told only through the results -1 and 0; nothing went to the
    // message console.
    EXPECT_EQ(Errors(), "");
}

TEST_F(SoundResources, MissingSoundsAreReported) {
    struct Case {
        const char* name;
        std::vector<Arg> args;
        // An empty message means that the call must stay silent, not that the text is unchecked.
        const char* message;
    } cases[] = {
        {"sound_replace", {3, "x.wav", 0, 0}, "Trying to replace non-existing sound."},
        {"sound_delete", {3}, "Trying to delete non-existing sound."},
        {"sound_discard", {3}, ""},
        {"sound_restore", {-1}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.name, c.args), "0") << c.name;
        const std::string errors = Errors();
        if (*c.message) {
            EXPECT_NE(errors.find(c.message), std::string::npos) << c.name << ": " << errors;
        } else {
            EXPECT_EQ(errors, "") << c.name;
        }
    }
}

TEST_F(SoundResources, WithTheAudioEngineTheRowsDoNothing) {
    ASSERT_EQ(Call("sound_add", {wav_.c_str(), 0, 0}), "0");
    Option_NewAudio = true;
    // Taken after the one real add, so the table holds a sound that the calls below could wrongly
    // change.
    const int count = Sound_Count();
    EXPECT_EQ(Call("sound_add", {wav_.c_str(), 0, 0}), "0");  // the result as it was
    EXPECT_EQ(Call("sound_replace", {0, other_.c_str(), 0, 0}), "0");
    // Index 5 does not exist, yet no error is expected: the calls return before they look the
    // sound up.
    EXPECT_EQ(Call("sound_replace", {5, other_.c_str(), 0, 0}), "0");
    EXPECT_EQ(Call("sound_delete", {0}), "0");
    EXPECT_EQ(Call("sound_delete", {5}), "0");
    EXPECT_EQ(Sound_Count(), count);
    ASSERT_NE(Sound_Get(0), nullptr);
    EXPECT_EQ(Sound_Get(0)->fileName, std::string("legacy.wav"));
    EXPECT_EQ(Errors(), "");
}

// The real device on the loopback output: a preloaded sound has its sample
// at once, discard gives the slot back, restore takes it again, and the sound
// plays from the file's bytes.
TEST_F(SoundResources, AnAddedSoundPlaysAndItsSlotIsLetGoAndTakenAgain) {
    if (g_NoAudio) GTEST_SKIP() << "no audio";
    // Set before the hardware is initialised, so that it comes up on the loopback output.
    SoundHardware_UseLoopback = true;
    Sound_InitHardware();
    ASSERT_EQ(Call("sound_add", {wav_.c_str(), 0, 1}), "0");
    CSound* sound = Sound_Get(0);
    // Kept to compare after discard and restore; a slot of -1 means that the sound holds none.
    const int first = sound->hardwareSlot;
    ASSERT_GE(first, 0);
    ASSERT_NE(Sound_Slots()[first].sample, nullptr);
    EXPECT_EQ(trace_.text.find("error"), std::string::npos) << trace_.text;

    Call("sound_discard", {0});
    EXPECT_EQ(sound->hardwareSlot, -1);
    Call("sound_restore", {0});
    ASSERT_EQ(sound->hardwareSlot, first);  // the slot given back is taken again
    ASSERT_NE(Sound_Slots()[sound->hardwareSlot].sample, nullptr);

    Call("sound_play", {0});
    // Two samples for each of the 4410 frames rendered, 8820 in all.
    std::vector<int16_t> out(2 * 4410);
    ASSERT_TRUE(SoundHardware_RenderLoopback(out.data(), 4410));
    int loudest = 0;
    // Widened to int first, because the magnitude of -32768 does not fit in 16 bits.
    for (int16_t v : out) loudest = std::max(loudest, std::abs(static_cast<int>(v)));
    EXPECT_GT(loudest, 1000);
}

}  // namespace
