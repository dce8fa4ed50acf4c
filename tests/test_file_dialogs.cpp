// The open and save dialogs: scripted answers and what a picked path allows
// the game to write, the default extension, the arguments that show no
// picker; zenity and kdialog stood in for by scripts that log their
// arguments and answer as told; the game-less host asking for its game.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "System/Dialog/Dialog.h"
#include "System/Dialog/FilePicker.h"
#include "tests/AudioFixtures.h"
#include "tests/ProgramRun.h"

namespace {

// mkdtemp overwrites the six trailing X characters in place, so the pattern is copied into a
// writable buffer with its own closing zero. On failure the test is marked failed and the result
// is empty, which RemoveFolder takes as nothing to remove.
std::string MakeFolder(const char* what) {
    std::string pattern = ::testing::TempDir() + "vimble_" + what + "_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    const char* made = mkdtemp(name.data());
    EXPECT_NE(made, nullptr);
    return made ? made : "";
}

// The single quotes keep a path with blanks together as one argument, so the path itself must not
// hold a single quote. The rm program is looked up on PATH, which matters to fixtures that replace
// PATH.
void RemoveFolder(const std::string& folder) {
    if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
}

// Anything stat cannot reach counts as absent, and since stat follows links, a link whose target
// is gone does too.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A whole game running in one room, for the built-ins.
class FileDialogs : public AudioGame {
protected:
    void SetUp() override {
        AudioGame::SetUp();
        // Leftover answers go before the game opens, and unattended mode keeps a dialog without a
        // scripted answer from waiting for a person.
        Dialog_ClearAnswers();
        Dialog_SetUnattended(true);
        folder = MakeFolder("dialogs");
        ASSERT_TRUE(Open());
    }
    // The queued answers and the chosen names are global state. Without clearing them, a path
    // picked in one test would still be writable in the next.
    void TearDown() override {
        Close();
        Dialog_ClearAnswers();
        Dialog_SetUnattended(true);
        LoadSave_ClearChosenNames();
        RemoveFolder(folder);
        AudioGame::TearDown();
    }
    std::string Text(const char* name, std::vector<ScriptValue> args) {
        // If the call hands back no text the marker stays, so an expected empty answer cannot be
        // met by a call that returned nothing.
        std::string text = "<not a text>";
        Call(name, std::move(args), &text);
        return text;
    }
    // Writes a line through the file built-ins; true when it was let through.
    bool WriteLine(const std::string& path, const char* line) {
        // A negative handle means the name was refused. It must not reach the write and close
        // calls, so the helper stops there.
        const double file = Call("file_text_open_write", {S(path.c_str())});
        if (file < 0) return false;
        Call("file_text_write_string", {R(file), S(line)});
        Call("file_text_close", {R(file)});
        return true;
    }
    // Walks the linked list of save names. A cancelled or rejected dialog must leave this count at
    // zero.
    static int ChosenSaveCount() {
        int n = 0;
        for (LoadSaveChosenName* c = LoadSave_ChosenSaveNames; c; c = c->next) ++n;
        return n;
    }

    std::string folder;
};

TEST_F(FileDialogs, APickedSavePathOutsideTheSaveAreaIsWrittenInPlace) {
    const std::string path = folder + "/picked.txt";
    // Not picked: refused, with the console line, nothing written.
    trace.text.clear();
    // The result is ignored on purpose: the refusal is judged by the console line and by the
    // file's absence on disk.
    WriteLine(path, "refused");
    EXPECT_NE(trace.text.find("Error! not allowing save with filename '" + path + "'\n"), std::string::npos)
        << trace.text;
    EXPECT_FALSE(Exists(path));

    // An answer of 1 with a text stands for a confirmed pick; 0, used further down, stands for
    // cancel.
    Dialog_QueueAnswer(1, path.c_str());
    // The picked path already ends in .txt, so it comes back unchanged and can be compared whole.
    EXPECT_EQ(Text("get_save_filename", {S("Text|*.txt"), S("a.txt")}), path);
    // This has to be an ASSERT, because the next line dereferences the head of the list.
    ASSERT_NE(LoadSave_ChosenSaveNames, nullptr);
    EXPECT_EQ(std::string(LoadSave_ChosenSaveNames->path), path);
    // The second argument of the built-in is the suggested name, which the dialog shows in its
    // edit field.
    EXPECT_EQ(Dialog_LastShown().edit, "a.txt");
    trace.text.clear();
    // The same path and the same calls as the refused write above; only the pick in between makes
    // the difference.
    EXPECT_TRUE(WriteLine(path, "picked"));
    EXPECT_EQ(ReadFile(path), "picked");
    EXPECT_EQ(trace.text.find("Error!"), std::string::npos) << trace.text;
    EXPECT_EQ(trace.text.find("Warning!"), std::string::npos) << trace.text;

    // The open form lets the game read a picked file.
    Dialog_QueueAnswer(1, path.c_str());
    // The _ext form also takes a starting folder and a title, in that order after the filter and
    // the suggested name.
    EXPECT_EQ(Text("get_open_filename_ext", {S("Text|*.txt"), S(""), S(folder.c_str()), S("Read")}), path);
    // Picks from the open dialog are kept in a list of their own, apart from the save names.
    ASSERT_NE(LoadSave_ChosenOpenNames, nullptr);
    EXPECT_EQ(Call("file_exists", {S(path.c_str())}), 1);
}

TEST_F(FileDialogs, TheSaveFormAddsTheFiltersExtension) {
    struct Case {
        const char* filter;
        const char* answer;
        const char* result;
    };
    // The extension comes from the first pattern of the first pair: with *.png;*.jpg, /x.y/pic
    // becomes /x.y/pic.png. The dot in the folder x.y does not count as an extension, nor does the
    // leading dot of .hidden, which becomes .hidden.txt. A *.* pattern or a filter without bars
    // has no extension to add.
    const std::vector<Case> cases = {
        {"Text|*.txt", "/x/notes", "/x/notes.txt"},
        {"Text|*.txt", "/x/notes.md", "/x/notes.md"},
        {"Images|*.png;*.jpg|All|*.*", "/x.y/pic", "/x.y/pic.png"},
        {"All files|*.*", "/x/plain", "/x/plain"},
        {"no bars at all", "/x/plain", "/x/plain"},
        {"Text|*.txt", "/x/.hidden", "/x/.hidden.txt"},
    };
    for (const Case& c : cases) {
        // One answer is queued for one call, so a row that failed to take its answer would also
        // upset the rows after it.
        Dialog_QueueAnswer(1, c.answer);
        EXPECT_EQ(Text("get_save_filename", {S(c.filter), S("")}), c.result) << c.filter << " " << c.answer;
    }
    // The open form takes the answer as it is.
    Dialog_QueueAnswer(1, "/x/notes");
    EXPECT_EQ(Text("get_open_filename", {S("Text|*.txt"), S("")}), "/x/notes");
}

TEST_F(FileDialogs, CancelAndWrongArgumentsAnswerEmptyAndClearTheInput) {
    // The working folder is noted here and compared at the end, since a dialog that changed it
    // would redirect the game's relative paths.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // The keyboard string is filled first, as an empty one could not show that the dialog cleared
    // it.
    IO_SetKeyboardString("typed");
    Dialog_QueueAnswer(0);
    // The count of shown dialogs runs on across calls, so the checks compare against this starting
    // value, not a fixed number.
    const int shown = Dialog_ShownCount();
    EXPECT_EQ(Text("get_save_filename", {S("Text|*.txt"), S("a.txt")}), "");
    EXPECT_EQ(ChosenSaveCount(), 0);
    // A cancelled dialog still counts as shown. That sets it apart from the wrong-argument calls
    // below, which leave the count alone.
    EXPECT_EQ(Dialog_ShownCount(), shown + 1);
    EXPECT_STREQ(IO_GetKeyboardString(), "");

    // No picker for these: the queued answer stays.
    Dialog_QueueAnswer(1, "/never/taken.txt");
    struct Case {
        const char* name;
        std::vector<ScriptValue> args;
    };
    // The rows cover a number as the filter, a number as the name, one argument too many for the
    // plain form, one too few for the _ext form, and a number as the title.
    std::vector<Case> cases;
    cases.push_back({"get_open_filename", {R(1), S("a.txt")}});
    cases.push_back({"get_save_filename", {S("Text|*.txt"), R(2)}});
    cases.push_back({"get_open_filename", {S("Text|*.txt"), S("a"), S("extra")}});
    cases.push_back({"get_save_filename_ext", {S("Text|*.txt"), S("a"), S("/tmp")}});
    cases.push_back({"get_open_filename_ext", {S("Text|*.txt"), S("a"), S("/tmp"), R(4)}});
    // The loop variable is not const because the arguments are moved out of the row, which leaves
    // it usable only once.
    for (Case& c : cases) {
        // Filled again for every row, because the call before has just emptied it.
        IO_SetKeyboardString("typed");
        EXPECT_EQ(Text(c.name, std::move(c.args)), "") << c.name;
        EXPECT_STREQ(IO_GetKeyboardString(), "") << c.name;
    }
    // Still only the one cancelled dialog from the start of the test.
    EXPECT_EQ(Dialog_ShownCount(), shown + 1);
    DialogAnswer left;
    // Taking the answer shows that no rejected call used it up, and also empties the queue. The
    // next call depends on that, as it must find nothing scripted.
    ASSERT_TRUE(Dialog_TakeAnswer(&left));
    EXPECT_EQ(left.text, "/never/taken.txt");
    EXPECT_EQ(ChosenSaveCount(), 0);

    // Nobody there and nothing scripted: cancelled, said on stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Text("get_open_filename", {S("Text|*.txt"), S("a.txt")}), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("nobody to answer, cancelled"), std::string::npos) << err;
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    // Neither the cancelled nor the rejected nor the unanswered dialogs may have moved the working
    // folder.
    EXPECT_STREQ(after, before);
}

// ---------------------------------------------------------------------------
// zenity and kdialog, stood in for

class FakePicker : public ::testing::Test {
protected:
    void SetUp() override {
        bin = MakeFolder("pickers");
        Dialog_ClearAnswers();
        // The unattended switch is global, so TearDown turns it back on for the tests that follow.
        Dialog_SetUnattended(false);
        const char* path = std::getenv("PATH");
        // The value is copied before PATH is replaced, because the pointer from getenv may not
        // stay valid after setenv.
        oldPath = path ? path : "";
        // Only the stand-ins (and what they use) are on PATH.
        setenv("PATH", bin.c_str(), 1);
        ASSERT_EQ(symlink("/bin/cat", (bin + "/cat").c_str()), 0);
    }
    void TearDown() override {
        // PATH has to come back before RemoveFolder runs, or the shell would not find rm and the
        // folder would stay behind.
        setenv("PATH", oldPath.c_str(), 1);
        Dialog_SetUnattended(true);
        RemoveFolder(bin);
    }
    // A picker that logs its arguments (each ended by a zero byte), prints
    // the answer file and ends with the status given.
    void Install(const char* name, const std::string& answer, int status) {
        // The script finds its files through $0, so the log and the answer lie beside it as
        // name.log and name.answer.
        const std::string script = bin + "/" + name;
        // The log is opened with a plain redirection and so holds only the latest run. Zero bytes
        // end the arguments because a newline can be part of one, as in kdialog's filter list.
        WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.log\"\ncat \"$0.answer\"\n"
                          "exit " + std::to_string(status) + "\n");
        // Without the execute bit the script could not be started through PATH.
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        WriteFile(script + ".answer", answer);
    }
    std::vector<std::string> Logged(const char* name) {
        const std::string log = ReadFile(bin + "/" + name + ".log");
        std::vector<std::string> args;
        size_t from = 0;
        // Splits on zero bytes: "a", zero, "b", zero gives a and b. Text after the last zero would
        // be dropped, but the script ends its arguments with one.
        for (size_t zero; (zero = log.find('\0', from)) != std::string::npos; from = zero + 1)
            args.push_back(log.substr(from, zero - from));
        return args;
    }
    // The folder and file need not exist. They only have to turn up joined as /data/D/a.png in the
    // arguments.
    static FilePickerRequest Request(bool save) {
        FilePickerRequest request;
        request.save = save;
        request.title = "Pick";
        request.folder = "/data/D";
        request.fileName = "a.png";
        request.filters = FilePicker_ParseFilter("Images|*.png;*.jpg|All|*.*");
        return request;
    }

    std::string bin, oldPath;
};

TEST_F(FakePicker, ZenityGetsItsArgumentsAndItsLineAnswers) {
    Install("zenity", "/data/D/b.png\n", 0);
    std::string path;
    ASSERT_TRUE(FilePicker_Run(Request(false), nullptr, &path));
    // The newline that ends the picker's output is not part of the path.
    EXPECT_EQ(path, "/data/D/b.png");
    // Patterns are parted by blanks here instead of semicolons, and *.* turns into *, which also
    // matches names without a dot.
    const std::vector<std::string> open = {"--file-selection", "--title=Pick", "--filename=/data/D/a.png",
                                           "--file-filter=Images | *.png *.jpg", "--file-filter=All | *"};
    EXPECT_EQ(Logged("zenity"), open);

    ASSERT_TRUE(FilePicker_Run(Request(true), nullptr, &path));
    // Saving adds two switches right after --file-selection; the title, name and filters stay as
    // in the open form.
    const std::vector<std::string> save = {"--file-selection", "--save", "--confirm-overwrite", "--title=Pick",
                                           "--filename=/data/D/a.png", "--file-filter=Images | *.png *.jpg",
                                           "--file-filter=All | *"};
    EXPECT_EQ(Logged("zenity"), save);
}

TEST_F(FakePicker, KdialogInItsOwnSyntaxWhenThereIsNoZenity) {
    // Only kdialog is installed and PATH holds no other folder, so the search for zenity must fail
    // even on a machine that has it.
    Install("kdialog", "/data/D/c.jpg\n", 0);
    std::string path;
    ASSERT_TRUE(FilePicker_Run(Request(false), nullptr, &path));
    EXPECT_EQ(path, "/data/D/c.jpg");
    // kdialog wants the patterns before the label and a newline between filters, the reverse of
    // zenity's order. The title comes last, as two separate arguments.
    const std::vector<std::string> open = {"--getopenfilename", "/data/D/a.png", "*.png *.jpg|Images\n*|All",
                                           "--title", "Pick"};
    EXPECT_EQ(Logged("kdialog"), open);
    ASSERT_TRUE(FilePicker_Run(Request(true), nullptr, &path));
    // The second run overwrote the log, so its first entry is the save switch and not the open
    // one.
    EXPECT_EQ(Logged("kdialog")[0], "--getsavefilename");
}

TEST_F(FakePicker, WhatThePickerPrintsDecidesTheAnswer) {
    // A blank in the folder name plus two-byte and three-byte UTF-8 characters, which must come
    // through byte for byte.
    const std::string blanks = "/data/my files/\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.png";
    // 10005 bytes in total, well beyond Linux's usual path limit of 4096, so a fixed buffer of
    // that size would cut it short.
    const std::string longPath = "/" + std::string(10000, 'l') + ".png";
    struct Case {
        std::string output;
        int status;
        bool chosen;
        std::string path;
    };
    // A pick needs exit status 0 and exactly one absolute path, with or without its final newline.
    // Empty output, a bare newline, two lines or a relative name count as no choice, and a status
    // of 1 or 5 rejects even a well-formed path.
    const std::vector<Case> cases = {
        {"/a/b.png\n", 0, true, "/a/b.png"},
        {"/a/b.png", 0, true, "/a/b.png"},
        {blanks + "\n", 0, true, blanks},
        {longPath + "\n", 0, true, longPath},
        {"", 0, false, ""},
        {"\n", 0, false, ""},
        {"/a/b.png\n/a/c.png\n", 0, false, ""},
        {"relative.png\n", 0, false, ""},
        {"/a/b.png\n", 1, false, ""},
        {"/a/b.png\n", 5, false, ""},
    };
    for (const Case& c : cases) {
        // Overwrites the script and answer of the row before, so the rows do not depend on one
        // another.
        Install("zenity", c.output, c.status);
        std::string path = "unchanged";
        // Stderr is captured and thrown away, to keep messages from the rejected rows out of the
        // test output.
        testing::internal::CaptureStderr();
        const bool chosen = FilePicker_Run(Request(false), nullptr, &path);
        testing::internal::GetCapturedStderr();
        // The output is cut to 40 bytes so that the 10005-byte row does not flood a failure
        // message.
        EXPECT_EQ(chosen, c.chosen) << c.output.substr(0, 40) << " " << c.status;
        // The path is compared only after a pick; what it holds after a refusal is left open here.
        if (c.chosen) { EXPECT_EQ(path, c.path); }
    }
}

TEST(FilePickerFilters, PairsAndPatternsAreReadAsWritten) {
    struct Case {
        const char* filter;
        std::vector<std::string> zenity;
    };
    // A name without a pattern after it is dropped, as with "dangling", while an empty pattern
    // after a bar becomes *. Blanks around names and patterns are trimmed, so "A| *.a ; *.b |"
    // reads as A with *.a and *.b.
    const std::vector<Case> cases = {
        {"Text|*.txt", {"--file-filter=Text | *.txt"}},
        {"no bars at all", {}},
        {"", {}},
        {"A|*.a|dangling", {"--file-filter=A | *.a"}},
        {"A| *.a ; *.b |B|*.*", {"--file-filter=A | *.a *.b", "--file-filter=B | *"}},
        {"Empty|", {"--file-filter=Empty | *"}},
    };
    for (const Case& c : cases) {
        FilePickerRequest request;
        request.filters = FilePicker_ParseFilter(c.filter);
        std::vector<std::string> args = FilePicker_ZenityArgs(request);
        // Two arguments stand before the filters. They are taken off so the rows list filters
        // only, which needs at least two entries in the result.
        args.erase(args.begin(), args.begin() + 2);
        EXPECT_EQ(args, c.zenity) << c.filter;
    }
    FilePickerRequest request;
    request.fileName = std::string(10000, 'n');
    // With no folder set the name stands alone, and with no filters it is the last argument. All
    // 10000 characters must be there.
    EXPECT_EQ(FilePicker_ZenityArgs(request).back(), "--filename=" + request.fileName);
    // The mixed case in the patterns checks both directions: a small *.png takes a.PNG, and a
    // capital *.JPG takes b.jpg.
    FilePickerFilter images = FilePicker_ParseFilter("I|*.png;*.JPG")[0];
    EXPECT_TRUE(FilePicker_Matches(images, "a.PNG"));
    EXPECT_TRUE(FilePicker_Matches(images, "b.jpg"));
    EXPECT_FALSE(FilePicker_Matches(images, "c.gif"));
}

// ---------------------------------------------------------------------------
// The game-less host asks for its game

// A game whose room ends it at once, made by the writer from a resource list.
std::string EndingGame(const std::string& folder) {
    // This is the code the room's creation entry points to, so the game ends by itself and the
    // host run needs no input.
    WriteFile(folder + "/room.txt", "game_end()");
    WriteFile(folder + "/game.txt", "[general]\ndisplay_name = \"Picked\"\nroom_order = only\n"
                                    "[code]\nvns_Room_only_Create text=\"room.txt\"\n"
                                    "[rooms]\nonly creation=vns_Room_only_Create\n");
    // The blank and the accented letter test that the name survives the shell, the answers file
    // and the host's own opening of it.
    const std::string game = folder + "/picked game \xC3\xA9.win";
    // Only the writer's normal output is dropped; its errors still show in the test log.
    const std::string command =
        std::string("'") + VIMBLE_WAD_EXE + "' '" + folder + "/game.txt' -o '" + game + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return game;
}

TEST(HostPicker, WithoutAGameThePickerChoosesIt) {
    const std::string folder = MakeFolder("hostpicker");
    const std::string game = EndingGame(folder);
    // The word "path" introduces the answer, and the rest of the line is the file name, blanks
    // included.
    WriteFile(folder + "/answers.txt", "path " + game + "\n");
    // The SDL drivers chosen here need neither a screen nor a sound device, so the host can run on
    // a bare build machine.
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                          "VIMBLE_UNATTENDED=1"};
    std::vector<std::string> picked = env;
    picked.push_back("VIMBLE_DIALOG_ANSWERS=" + folder + "/answers.txt");
    // The argument list is empty, so the host can only learn of the game through the picker's
    // answer.
    ProgramRun run = RunProgram(VIMBLE_EXE, {}, folder, picked, nullptr);
    // Checked first, since the exit status of a run that was cut off would say nothing.
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.ExitedWith(0)) << run.status << "\n" << run.err;
    EXPECT_NE(run.out.find("Entering main loop."), std::string::npos) << run.out;

    // The environment still names the same answers file, so rewriting it is enough to change what
    // the next run is told.
    WriteFile(folder + "/answers.txt", "cancel\n");
    run = RunProgram(VIMBLE_EXE, {}, folder, picked, nullptr);
    EXPECT_TRUE(run.ExitedWith(1)) << run.status << "\n" << run.err;
    EXPECT_NE(run.err.find("Unable to find game!!"), std::string::npos) << run.err;
    // A cancelled pick must end the host before the main loop and not start it without a game.
    EXPECT_EQ(run.out.find("Entering main loop."), std::string::npos);

    // Unattended with nothing scripted: the request is said, then cancelled.
    run = RunProgram(VIMBLE_EXE, {}, folder, env, nullptr);
    EXPECT_TRUE(run.ExitedWith(1)) << run.status << "\n" << run.err;
    EXPECT_NE(run.err.find("All Files (*.*) | *]: nobody to answer, cancelled"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Unable to find game!!"), std::string::npos) << run.err;
    RemoveFolder(folder);
}

}  // namespace
