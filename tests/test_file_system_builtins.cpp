// The file search, file system, file name, program, command-line, environment
// and key-store built-ins, and the order the file group registers in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Support_DSTable.h"
#include "tests/FileBuiltinFixture.h"

namespace {

// Swaps the global trace console for a capturing one, so tests can check the messages built-ins
// print, and clears the search and key store that would otherwise outlive a test.
class FileSystemTest : public FileBuiltinTest {
protected:
    void SetUp() override {
        FileBuiltinTest::SetUp();
        trace_ = g_TraceConsole;
        g_TraceConsole = &trace_messages_;
        MakeFolders();
    }
    void TearDown() override {
        // An open search and the stored keys are closed first. The console pointer must be put
        // back before the fixture goes away, because it points at a member of this object.
        Call("file_find_close", {});
        Registry_Free();
        g_TraceConsole = trace_;
        FileBuiltinTest::TearDown();
    }
    void Put(const std::string& path, const std::string& contents) {
        // A failed ASSERT leaves only this helper, not the calling test, so the test runs on with
        // the failure recorded.
        ASSERT_TRUE(LoadSave_WriteWholeFile(path.c_str(), contents.data(), static_cast<int>(contents.size()))) << path;
    }
    // Every name of a search, in order.
    std::vector<std::string> Find(const char* mask, double attributes) {
        std::vector<std::string> names;
        // An empty text marks the end of the search, so the loop stops there. It starts a new
        // search but does not close it.
        for (std::string name = Text("file_find_first", {mask, attributes}); !name.empty();
             name = Text("file_find_next", {}))
            names.push_back(name);
        return names;
    }

    CaptureConsole trace_messages_;
    tagIConsole* trace_ = nullptr;
};

TEST_F(FileSystemTest, SearchListsEachNameOnceTheSaveAreaFirst) {
    EXPECT_EQ(Text("file_find_next", {}), "") << "no search yet";
    // config.ini is put in both folders on purpose, to show that the shared name is listed once.
    Put(saveArea_ + "config.ini", "saved");
    Put(program_ + "/config.ini", "shipped");
    Put(program_ + "/a.ini", "");
    Put(saveArea_ + "b.ini", "");
    Put(saveArea_ + "notes.txt", "");
    // The folder's name fits the mask too, so it would make a fourth entry if plain searches
    // listed folders.
    ASSERT_EQ(mkdir((saveArea_ + "folder.ini").c_str(), 0700), 0);

    std::vector<std::string> names = Find("*.ini", 0);
    // The three are config.ini, b.ini and a.ini. The order within the save area is not fixed here,
    // so only the last place is checked by position.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "config.ini"), 1);
    EXPECT_EQ(names[2], "a.ini") << "the program folder's names come last";
    EXPECT_EQ(Text("file_find_next", {}), "") << "still empty after the last";

    // Folders only with the folder bit.
    names = Find("*.ini", 0x10);
    EXPECT_EQ(std::count(names.begin(), names.end(), "folder.ini"), 1);

    // The search still has matches left when it is closed, so the empty answer below comes from
    // the close and not from reaching the end.
    Text("file_find_first", {"*.ini", 0});
    Call("file_find_close", {});
    EXPECT_EQ(Text("file_find_next", {}), "");
    EXPECT_EQ(Text("file_find_first", {"*.none", 0}), "");
}

TEST_F(FileSystemTest, DeleteRenameAndCopyChangeTheSaveAreaOnly) {
    Put(program_ + "/shipped.txt", "shipped bytes");
    EXPECT_EQ(Number("file_exists", {"shipped.txt"}), 1);
    // The program folder can be read but not changed: the delete answers 0 and the file stays. The
    // rename below fails for the same reason.
    EXPECT_EQ(Number("file_delete", {"shipped.txt"}), 0);
    EXPECT_TRUE(Exists(program_ + "/shipped.txt"));
    EXPECT_EQ(Number("file_rename", {"shipped.txt", "moved.txt"}), 0);

    // A copy answers 0 on success and -1 on failure, unlike delete and rename, which answer 1 and
    // 0. It reads from the program folder, writes to the save area and creates the folders
    // new/deeper on the way.
    EXPECT_EQ(Number("file_copy", {"shipped.txt", "new/deeper/copy.txt"}), 0);
    EXPECT_EQ(ReadFile(saveArea_ + "new/deeper/copy.txt"), "shipped bytes");
    EXPECT_EQ(Number("directory_exists", {"new/deeper"}), 1);
    EXPECT_EQ(Number("file_rename", {"new/deeper/copy.txt", "renamed.txt"}), 1);
    EXPECT_TRUE(Exists(saveArea_ + "renamed.txt"));
    EXPECT_EQ(Number("file_delete", {"renamed.txt"}), 1);
    EXPECT_FALSE(Exists(saveArea_ + "renamed.txt"));
    EXPECT_EQ(Number("file_exists", {"renamed.txt"}), 0);

    // The save area's copy is the one copied.
    Put(saveArea_ + "shipped.txt", "changed");
    EXPECT_EQ(Number("file_copy", {"shipped.txt", "again.txt"}), 0);
    EXPECT_EQ(ReadFile(saveArea_ + "again.txt"), "changed");

    // A missing source gives -1 and a console line that names it.
    EXPECT_EQ(Number("file_copy", {"missing.txt", "x.txt"}), -1);
    EXPECT_NE(trace_messages_.text.find("Unable to open source file missing.txt\n"), std::string::npos);

    Call("directory_create", {"made/inner"});
    EXPECT_TRUE(Exists(saveArea_ + "made/inner"));
    ASSERT_EQ(mkdir((program_ + "/shippedfolder").c_str(), 0700), 0);
    // A folder that exists only beside the program is found as well, so the lookup is not limited
    // to the save area.
    EXPECT_EQ(Number("directory_exists", {"shippedfolder"}), 1);
    EXPECT_EQ(Number("directory_exists", {"nowhere"}), 0);
}

TEST_F(FileSystemTest, NamesTheMappingRefusesFindNothing) {
    // This file really exists, so the zeros below come from the refused name and not from a
    // missing file.
    const std::string outside = root_ + "/outside.txt";
    Put(outside, "keep");
    const char* name = outside.c_str();
    EXPECT_EQ(Number("file_exists", {name}), 0);
    EXPECT_EQ(Number("file_delete", {name}), 0);
    EXPECT_EQ(Number("file_rename", {name, "in.txt"}), 0);
    EXPECT_EQ(Number("directory_exists", {root_.c_str()}), 0);
    EXPECT_EQ(Number("file_attributes", {name, 0}), 0);
    EXPECT_EQ(Text("file_find_first", {(root_ + "/*.txt").c_str(), 0}), "");
    // The call is made without looking at a result; the missing folder on disk is the proof that
    // it was refused.
    Call("directory_create", {(root_ + "/made").c_str()});
    EXPECT_FALSE(Exists(root_ + "/made"));

    // A refused source gives the same -1 as a missing one, and no empty copy may be left behind.
    EXPECT_EQ(Number("file_copy", {name, "copy.txt"}), -1);
    EXPECT_FALSE(Exists(saveArea_ + "copy.txt"));
    // The source is valid this time, so only the destination can be the cause of the failures that
    // follow.
    Put(saveArea_ + "in.txt", "inside");
    EXPECT_EQ(Number("file_copy", {"in.txt", (root_ + "/out.txt").c_str()}), -1);
    EXPECT_NE(trace_messages_.text.find("Unable to open destination file " + root_ + "/out.txt\n"), std::string::npos);
    EXPECT_FALSE(Exists(root_ + "/out.txt"));
    EXPECT_EQ(Number("file_rename", {"in.txt", (root_ + "/out.txt").c_str()}), 0);
    // None of the calls above may have deleted, moved or overwritten the outside file.
    EXPECT_EQ(ReadFile(outside), "keep");
}

TEST_F(FileSystemTest, OpensOfRefusedNamesFailAndWriteNothing) {
    // The map built-ins used further down are not part of the file group and have to be registered
    // separately.
    InitDSFunctions();
    const std::string outside = root_ + "/outside.txt";
    Put(outside, "keep");
    const char* name = outside.c_str();
    // The refusal must not depend on the mode, so all three are tried on the same name.
    for (int mode : {0, 1, 2}) EXPECT_EQ(Number("file_bin_open", {name, mode}), -1) << mode;
    for (const char* open : {"file_text_open_read", "file_text_open_write", "file_text_open_append"})
        EXPECT_EQ(Number(open, {name}), -1) << open;
    // This older form hands back no handle to check, so the refusal only shows at the next write.
    Call("file_open_write", {name});
    // Clears any earlier error, so the text found below can only come from the write.
    Code_Error_Reset();
    Call("file_write_string", {"lost"});
    EXPECT_NE(LastError().find("File not opened for writing."), std::string::npos);

    const double m = Number("ds_map_create", {});
    Call("ds_map_add", {m, "k", 1});
    // The map holds an entry, so there is something to save; the save and the load must both
    // refuse the name.
    EXPECT_EQ(Number("ds_map_secure_save", {m, name}), -1);
    EXPECT_EQ(Number("ds_map_secure_load", {name}), -1);

    // The ini calls report nothing here. That they wrote nothing is seen from the file's unchanged
    // contents after the close.
    Call("ini_open", {name});
    Call("ini_write_real", {"a", "x", 1});
    Call("ini_close", {});
    EXPECT_EQ(ReadFile(outside), "keep");
    // Drops the map made above, so that it does not live on in the global tables.
    DS_ResetTables();
}

TEST_F(FileSystemTest, AttributesOfANamedFile) {
    Put(saveArea_ + "plain.txt", "x");
    // Only the one bit is compared, so other attribute bits may be set without failing the test.
    EXPECT_EQ(static_cast<int>(Number("file_attributes", {"plain.txt", 0})) & 0x20, 0x20);
    Put(program_ + "/.hidden", "x");
    EXPECT_EQ(static_cast<int>(Number("file_attributes", {".hidden", 0})) & 0x02, 0x02);
    EXPECT_EQ(Number("file_attributes", {"missing.txt", 0}), 0);
    EXPECT_EQ(Number("file_attributes", {5, 0}), 0) << "a number is no name";
}

TEST_F(FileSystemTest, FileNames) {
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* result;
    };
    // Changing an extension cuts from the last dot and joins the new text as given, so "dat"
    // yields filedat, while a name with no dot gains one, as in file..dat. A backslash takes
    // precedence over a slash: a\b/c.txt has the name b/c.txt. Folders come back without their
    // closing backslashes, even doubled ones, and a dot inside a folder name is no extension.
    const std::vector<Case> cases = {
        {"filename_change_ext", {"file.txt", ".dat"}, "file.dat"},
        {"filename_change_ext", {"file", ".dat"}, "file..dat"},
        {"filename_change_ext", {"file.txt", "dat"}, "filedat"},
        {"filename_name", {"a\\b/c.txt"}, "b/c.txt"},
        {"filename_name", {"dir/c.txt"}, "c.txt"},
        {"filename_name", {"c.txt"}, "c.txt"},
        {"filename_path", {"c.txt"}, ""},
        {"filename_path", {"a\\b\\c.txt"}, "a\\b"},
        {"filename_dir", {"a\\b\\\\c.txt"}, "a\\b"},
        {"filename_dir", {""}, ""},
        {"filename_drive", {"a/b.txt"}, ""},
        {"filename_ext", {"a/b.tar.gz"}, ".gz"},
        {"filename_ext", {"a.d/b"}, ""},
        {"filename_ext", {""}, ""},
    };
    // The failure message prints the first argument, so every row must have at least one.
    for (const Case& c : cases) EXPECT_EQ(Text(c.name, c.args), c.result) << c.name << " " << ShowValue(&c.args[0].v);
}

TEST_F(FileSystemTest, KeyStoreLivesInMemoryWithoutCase) {
    EXPECT_EQ(Number("registry_exists", {"Speed"}), 0);
    EXPECT_EQ(Text("registry_read_string", {"Speed"}), "");
    EXPECT_EQ(Number("registry_read_real", {"Speed"}), 0);
    Call("registry_write_real", {"Speed", 2.5});
    // A real is kept as text with six decimals, so 2.5 reads back as 2.500000 when asked for as a
    // string.
    EXPECT_EQ(Text("registry_read_string", {"SPEED"}), "2.500000");
    EXPECT_EQ(Number("registry_read_real", {"speed"}), 2.5);
    EXPECT_EQ(Number("registry_exists", {"sPeEd"}), 1);
    // Written with different capitals, it replaces the same key instead of adding a second one.
    Call("registry_write_string", {"SPEED", "fast"});
    EXPECT_EQ(Text("registry_read_string", {"Speed"}), "fast");
    // Text that does not start with a number reads as 0, the same answer as for a missing key, so
    // registry_exists is needed to tell the two apart.
    EXPECT_EQ(Number("registry_read_real", {"Speed"}), 0);
    Call("registry_write_string", {"Name", "12.5e1 m"});
    // Reading a real takes the leading number and ignores the rest: "12.5e1 m" gives 125.
    EXPECT_EQ(Number("registry_read_real", {"name"}), 125);

    // The system's registry is never reached.
    Call("registry_write_string_ext", {"Software\\Game", "Speed", "x"});
    Call("registry_write_real_ext", {"Software\\Game", "Speed", 1});
    Call("registry_set_root", {1});
    EXPECT_EQ(Text("registry_read_string_ext", {"Software\\Game", "Speed"}), "");
    EXPECT_EQ(Number("registry_read_real_ext", {"Software\\Game", "Speed"}), 0);
    EXPECT_EQ(Number("registry_exists_ext", {"Software\\Game", "Speed"}), 0);
    // The _ext calls used the same key name, so this shows that they did not touch the in-memory
    // store either.
    EXPECT_EQ(Text("registry_read_string", {"Speed"}), "fast");

    // Keys last for the process; its end empties the store.
    Registry_Free();
    // TearDown frees the store once more, so freeing it when it is already empty has to work.
    EXPECT_EQ(Number("registry_exists", {"Speed"}), 0);
}

TEST_F(FileSystemTest, CommandLineWordsAndEnvironment) {
    // The quotes keep "two words" together and are then dropped, which leaves three words. The
    // program's own name is word 0 and is counted.
    ParseCommandLine("game -x \"two words\"");
    EXPECT_EQ(Number("parameter_count", {}), 3);
    EXPECT_EQ(Text("parameter_string", {0}), "game");
    EXPECT_EQ(Text("parameter_string", {2}), "two words");
    // The index is rounded to the nearest whole number: 1.4 picks word 1 and 1.6 picks word 2.
    EXPECT_EQ(Text("parameter_string", {1.4}), "-x");
    EXPECT_EQ(Text("parameter_string", {1.6}), "two words");
    EXPECT_EQ(Text("parameter_string", {-1}), "");
    EXPECT_EQ(Text("parameter_string", {3}), "");
    // Far outside the range of an int, this must give an empty text like any other index out of
    // range.
    EXPECT_EQ(Text("parameter_string", {1e300}), "");
    // The parsed words are global, so they are emptied for the tests that follow.
    ParseCommandLine("");

    setenv("VIMBLE_TEST_VARIABLE", "value", 1);
    EXPECT_EQ(Text("environment_get_variable", {"VIMBLE_TEST_VARIABLE"}), "value");
    unsetenv("VIMBLE_TEST_VARIABLE");
    // A variable that is not set reads as an empty text, with no error.
    EXPECT_EQ(Text("environment_get_variable", {"VIMBLE_TEST_VARIABLE"}), "");
}

TEST_F(FileSystemTest, ProgramsStartInTheCurrentFolder) {
    // With 1 as the last argument the call has to return only after the shell is done, because the
    // next line reads the file it wrote.
    EXPECT_EQ(Number("execute_program", {"sh", "-c \"pwd > where.txt\"", 1}), 0);
    EXPECT_EQ(ReadFile(program_ + "/where.txt"), program_ + "\n");
    // A program that cannot be started answers -1 and is named on the console.
    EXPECT_EQ(Number("execute_program", {"vimble-no-such-program", "", 1}), -1);
    EXPECT_NE(trace_messages_.text.find("Cannot execute vimble-no-such-program\n"), std::string::npos);
}

TEST_F(FileSystemTest, GameEndClosesTheBinaryFiles) {
    EXPECT_EQ(Number("file_bin_open", {"open.bin", 1}), 1);
    Call("file_bin_write_byte", {1, 65});
    // The file is still open with a byte written and no close made, so this call alone has to
    // bring the byte to disk.
    File_CloseAll();
    EXPECT_EQ(ReadFile(saveArea_ + "open.bin"), "A");
    Code_Error_Reset();
    // Handle 1 was released by the shutdown, so closing it again must raise the error for an
    // unopened file.
    Call("file_bin_close", {1});
    EXPECT_NE(LastError().find("Trying to close unopened file."), std::string::npos);
}

TEST_F(FileSystemTest, TheGroupRegistersInItsOrder) {
    struct Row {
        const char* name;
        int count;
    };
    // The position in this table is the expected id, so a new built-in must be entered at the
    // place where it is registered, along with its argument count.
    const Row rows[] = {
        {"file_bin_open", 2}, {"file_bin_rewrite", 1}, {"file_bin_close", 1}, {"file_bin_position", 1},
        {"file_bin_size", 1}, {"file_bin_seek", 2}, {"file_bin_read_byte", 1}, {"file_bin_write_byte", 2},
        {"file_text_open_from_string", 1}, {"file_text_open_read", 1}, {"file_text_open_write", 1},
        {"file_text_open_append", 1}, {"file_text_close", 1}, {"file_text_read_string", 1},
        {"file_text_read_real", 1}, {"file_text_readln", 1}, {"file_text_eof", 1}, {"file_text_eoln", 1},
        {"file_text_write_string", 2}, {"file_text_write_real", 2}, {"file_text_writeln", 1},
        {"file_open_read", 1}, {"file_open_write", 1}, {"file_open_append", 1}, {"file_close", 0},
        {"file_read_string", 0}, {"file_read_real", 0}, {"file_readln", 0}, {"file_eof", 0},
        {"file_write_string", 1}, {"file_write_real", 1}, {"file_writeln", 0}, {"file_exists", 1},
        {"file_delete", 1}, {"file_rename", 2}, {"file_copy", 2}, {"directory_exists", 1},
        {"directory_create", 1}, {"file_find_first", 2}, {"file_find_next", 0}, {"file_find_close", 0},
        {"file_attributes", 2}, {"filename_name", 1}, {"filename_path", 1}, {"filename_dir", 1},
        {"filename_drive", 1}, {"filename_ext", 1}, {"filename_change_ext", 2}, {"execute_program", 3},
        {"execute_shell", 2}, {"parameter_count", 0}, {"parameter_string", 1}, {"environment_get_variable", 1},
        {"registry_write_string", 2}, {"registry_write_real", 2}, {"registry_read_string", 1},
        {"registry_read_real", 1}, {"registry_exists", 1}, {"registry_write_string_ext", 3},
        {"registry_write_real_ext", 3}, {"registry_read_string_ext", 2}, {"registry_read_real_ext", 2},
        {"registry_exists_ext", 2}, {"registry_set_root", 1}, {"ini_open_from_string", 1}, {"ini_open", 1},
        {"ini_close", 0}, {"ini_read_string", 3}, {"ini_read_real", 3}, {"ini_write_string", 3},
        {"ini_write_real", 3}, {"ini_key_exists", 2}, {"ini_section_exists", 1}, {"ini_key_delete", 2},
        {"ini_section_delete", 1}, {"http_post_string", 2}, {"http_get", 1}, {"http_get_file", 2},
        {"http_request", 4}, {"json_encode", 1}, {"json_decode", 1}, {"zip_unzip", 2},
    };
    // Comparing the totals catches a built-in that is registered but has no row here, which the
    // loop below would not notice.
    EXPECT_EQ(Code_Function_Count(), static_cast<int>(std::size(rows)));
    int expected = 0;
    for (const Row& row : rows) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(row.name, &id)) << row.name;
        // Ids run from 0 without gaps. A row out of place makes the ids after it differ too, so
        // the first failure is the one to look at.
        EXPECT_EQ(id, expected++) << row.name;
        EXPECT_EQ(Code_Function_GetArgCount(id), row.count) << row.name;
    }
}

}  // namespace
