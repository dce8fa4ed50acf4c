// Files by handle: the binary and text tables, their messages, line ends, the
// number forms, where reads and writes go, and writes that take the file's
// place only when the file is closed, so a run killed in the middle leaves the
// old file whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/FileBuiltinFixture.h"

namespace {

// Calls the file built-ins as game code would and compares the results with the bytes on disk in
// the save area and the program folder. The first tests take handles, modes, line ends and number
// forms one at a time. The later ones drive seven ways of writing through one set of helpers and
// check what is on disk before and after the close, at game end and after a kill. A write stays
// out of sight until its handle is closed, so contents are checked after the close unless the
// delay itself is under test.
class FileHandleTest : public FileBuiltinTest {
protected:
    std::string SaveFile(const std::string& name) {
        std::string contents;
        // A file that cannot be read is recorded as a failure, and the test goes on with an empty
        // string.
        EXPECT_TRUE(ReadFile(saveArea_ + name, &contents)) << name;
        return contents;
    }
};

TEST_F(FileHandleTest, ThirtyOneHandlesOfEachKind) {
    // Handles are given out from 1 upward. The temporary name string lives until the whole call
    // has ended, so its c_str stays valid.
    for (int i = 1; i <= 31; ++i) EXPECT_EQ(Number("file_bin_open", {("b" + std::to_string(i)).c_str(), 1}), i);
    // Clears earlier errors, so the message found below belongs to the thirty-second open.
    Code_Error_Reset();
    EXPECT_EQ(Number("file_bin_open", {"one.more", 1}), -1);
    EXPECT_NE(LastError().find("Cannot open another file (maximum exceeded)."), std::string::npos);
    // Text handles are a space of their own.
    for (int i = 1; i <= 31; ++i) EXPECT_EQ(Number("file_text_open_from_string", {"x"}), i);
    EXPECT_EQ(Number("file_text_open_from_string", {"x"}), -1);
    // With the table full, closing 7 leaves one free place, and the next open must take it instead
    // of a new number.
    Call("file_bin_close", {7});
    EXPECT_EQ(Number("file_bin_open", {"again", 1}), 7);
}

TEST_F(FileHandleTest, HandleMessages) {
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* error;
    };
    // Handles run from 1 to 31, so 0 and 32 miss on either side, while 1 is in range but has
    // nothing open. The last three rows take no handle, as they work on the single legacy file.
    const std::vector<Case> cases = {
        {"file_bin_close", {0}, "Trying to close unopened file."},
        {"file_bin_close", {32}, "Trying to close unopened file."},
        {"file_bin_rewrite", {1}, "Trying to rewrite unopened file."},
        {"file_bin_size", {1}, "File is not opened."},
        {"file_bin_read_byte", {1}, "File is not opened."},
        {"file_text_close", {32}, "Trying to close unexisting text file."},
        {"file_text_read_string", {1}, "File is not opened for reading."},
        {"file_text_write_string", {1, "x"}, "File not opened for writing."},
        {"file_read_string", {}, "File not opened for reading."},
        {"file_eof", {}, "File is not opened for reading."},
        {"file_writeln", {}, "File not opened for writing."},
    };
    for (const Case& c : cases) {
        Code_Error_Reset();
        Call(c.name, c.args);
        EXPECT_NE(LastError().find(c.error), std::string::npos) << c.name << ": " << LastError();
    }
    // A reading handle is no writing one.
    const double h = Number("file_text_open_from_string", {"x"});
    Code_Error_Reset();
    Call("file_text_writeln", {h});
    EXPECT_NE(LastError().find("File not opened for writing."), std::string::npos);
}

TEST_F(FileHandleTest, BinaryModesAndBytes) {
    // Mode 3 is mode 2: a missing file is made empty.
    const double h = Number("file_bin_open", {"sub/data.bin", 3});
    ASSERT_EQ(h, 1);
    EXPECT_EQ(Number("file_bin_size", {h}), 0);
    // Values are rounded and then cut to their low eight bits: 65 is A, 256 and 255.5 both end as
    // 0, 66.4 is B, and -1 is 255.
    for (double b : {65.0, 256.0, 255.5, 66.4, -1.0}) Call("file_bin_write_byte", {h, b});
    EXPECT_EQ(Number("file_bin_position", {h}), 5);
    // Positions are rounded as well: 0.6 becomes 1, the second byte.
    Call("file_bin_seek", {h, 0.6});
    EXPECT_EQ(Number("file_bin_read_byte", {h}), 0);  // the 256
    Call("file_bin_close", {h});
    // The length is given because the text contains zero bytes, where a plain C string would stop
    // after the A.
    EXPECT_EQ(SaveFile("sub/data.bin"), std::string("A\0\0B\xFF", 5));

    // Mode 0.4 is mode 0: reads only; a read at the end is an error and 0.
    const double r = Number("file_bin_open", {"sub/data.bin", 0.4});
    Call("file_bin_write_byte", {r, 1});
    // The write through a reading handle has no effect, so the size is still 5.
    EXPECT_EQ(Number("file_bin_size", {r}), 5);
    Call("file_bin_seek", {r, 4});
    // Bytes come back as 0 to 255, so the one written as -1 reads as 255. This also moves the
    // position to the end, which makes the next read fail.
    EXPECT_EQ(Number("file_bin_read_byte", {r}), 255);
    Code_Error_Reset();
    EXPECT_EQ(Number("file_bin_read_byte", {r}), 0);
    EXPECT_NE(LastError().find("Error reading byte."), std::string::npos);
    Call("file_bin_close", {r});
    EXPECT_EQ(SaveFile("sub/data.bin"), std::string("A\0\0B\xFF", 5));

    EXPECT_EQ(Number("file_bin_open", {"missing.bin", 0}), -1);
}

TEST_F(FileHandleTest, ShippedFilesAreChangedInTheSaveArea) {
    WriteFile(program_ + "/level.dat", "xyz");
    const double h = Number("file_bin_open", {"level.dat", 2});
    ASSERT_GT(h, 0);
    // Reading and writing share one position. Reading x moves it to 1, so the Q replaces the y and
    // gives xQz.
    EXPECT_EQ(Number("file_bin_read_byte", {h}), 'x');
    Call("file_bin_write_byte", {h, 'Q'});
    Call("file_bin_close", {h});
    EXPECT_EQ(SaveFile("level.dat"), "xQz");
    std::string shipped;
    ASSERT_TRUE(ReadFile(program_ + "/level.dat", &shipped));
    EXPECT_EQ(shipped, "xyz");

    // A rewrite of a file read from the program folder goes to the save area too.
    WriteFile(program_ + "/other.dat", "abc");
    // Mode 0 is for reading, but the rewrite empties the file and makes the handle writable. Hence
    // the result is "1" and not "1bc".
    const double r = Number("file_bin_open", {"other.dat", 0});
    Call("file_bin_rewrite", {r});
    Call("file_bin_write_byte", {r, '1'});
    Call("file_bin_close", {r});
    EXPECT_EQ(SaveFile("other.dat"), "1");
    ASSERT_TRUE(ReadFile(program_ + "/other.dat", &shipped));
    EXPECT_EQ(shipped, "abc");
}

TEST_F(FileHandleTest, TextReadsEitherLineEnd) {
    WriteFile(program_ + "/t.txt", "ab\r\ncd");
    const double h = Number("file_text_open_read", {"t.txt"});
    ASSERT_GT(h, 0);
    // The text stops before the carriage return, so the position is at the line end and eoln is
    // true. The following readln returns both line end characters.
    EXPECT_EQ(Text("file_text_read_string", {h}), "ab");
    EXPECT_EQ(Number("file_text_eoln", {h}), 1);
    EXPECT_EQ(Text("file_text_readln", {h}), "\r\n");
    EXPECT_EQ(Text("file_text_read_string", {h}), "cd");
    EXPECT_EQ(Number("file_text_eof", {h}), 1);
    EXPECT_EQ(Text("file_text_read_string", {h}), "");  // not byte 255
    EXPECT_EQ(Text("file_text_readln", {h}), "");
    Call("file_text_close", {h});

    const double s = Number("file_text_open_from_string", {" 12.5xyz\nnext"});
    // The leading blank is skipped and the number ends at the x, which stays for the next read.
    EXPECT_EQ(Number("file_text_read_real", {s}), 12.5);
    EXPECT_EQ(Text("file_text_read_string", {s}), "xyz");
    EXPECT_EQ(Text("file_text_readln", {s}), "\n");
    EXPECT_EQ(Number("file_text_read_real", {s}), 0);  // no number: no movement
    // The last line has no line end, so its text comes back without one. That it is complete shows
    // that the failed number read moved nothing.
    EXPECT_EQ(Text("file_text_readln", {s}), "next");
}

TEST_F(FileHandleTest, TheSaveAreaCopyIsReadFirst) {
    MakeFolders();
    WriteFile(program_ + "/both.txt", "program");
    WriteFile(saveArea_ + "both.txt", "saved");
    const double h = Number("file_text_open_read", {"both.txt"});
    // Both folders hold the name, and the content tells which file was opened.
    EXPECT_EQ(Text("file_text_read_string", {h}), "saved");
    EXPECT_EQ(Number("file_text_open_read", {"none.txt"}), -1);
}

TEST_F(FileHandleTest, NumbersAsText) {
    const double h = Number("file_text_open_write", {"n.txt"});
    ASSERT_GT(h, 0);
    // A blank follows each number, even the last one before the line end. Whole numbers have no
    // decimal point, and a third is written with sixteen digits.
    for (double x : {3.0, 1234567.0, 0.1, -2.5e-300, 1.0 / 3.0}) Call("file_text_write_real", {h, x});
    Call("file_text_writeln", {h});
    Call("file_text_write_string", {h, "end"});
    Call("file_text_close", {h});
    EXPECT_EQ(SaveFile("n.txt"), "3 1234567 0.1 -2.5e-300 0.3333333333333333 \nend");

    Call("file_open_write", {"legacy.txt"});
    Call("file_write_real", {3});
    Call("file_writeln", {});
    Call("file_write_string", {"x"});
    Call("file_close", {});
    // The legacy form is fixed: ten characters wide with four decimals, so 3 gets four blanks in
    // front.
    EXPECT_EQ(SaveFile("legacy.txt"), "    3.0000\nx");
    EXPECT_FALSE(Exists(program_ + "/legacy.txt")) << "legacy names are mapped too";

    Call("file_open_append", {"legacy.txt"});
    Call("file_write_string", {"y"});
    Call("file_close", {});
    Call("file_open_read", {"legacy.txt"});
    EXPECT_EQ(Text("file_read_string", {}), "    3.0000");
    // Here file_readln gives the second line, "xy". With text handles, file_text_readln after a
    // read string returns the rest of the current line, which would be the line end.
    EXPECT_EQ(Text("file_readln", {}), "xy");
    EXPECT_EQ(Number("file_eof", {}), 1);
    Call("file_close", {});

    const double a = Number("file_text_open_append", {"n.txt"});
    Call("file_text_write_string", {a, "!"});
    Call("file_text_close", {a});
    EXPECT_EQ(SaveFile("n.txt"), "3 1234567 0.1 -2.5e-300 0.3333333333333333 \nend!");
}

// ---------------------------------------------------------------------------
// Every way of writing a file by handle, from its open to its close.

enum class Writer { Text, TextAppend, Binary, BinaryUpdate, BinaryRewrite, Legacy, LegacyAppend };
// Pairs a way of writing with the built-in that starts it, which is the text shown when a check
// fails.
struct WriterCase {
    Writer writer;
    const char* what;
};
const WriterCase Writers[] = {
    {Writer::Text, "file_text_open_write"},     {Writer::TextAppend, "file_text_open_append"},
    {Writer::Binary, "file_bin_open mode 1"},   {Writer::BinaryUpdate, "file_bin_open mode 2"},
    {Writer::BinaryRewrite, "file_bin_rewrite"}, {Writer::Legacy, "file_open_write"},
    {Writer::LegacyAppend, "file_open_append"},
};

// Gives the seven writers one interface, so a test can run the same steps over the table. Open
// stores the handle that WriteLine and Close use; the legacy calls have none and leave it alone.
class FileWriters : public FileHandleTest {
protected:
    void Open(Writer w, const char* name) {
        switch (w) {
            case Writer::Text: handle_ = Number("file_text_open_write", {name}); break;
            case Writer::TextAppend: handle_ = Number("file_text_open_append", {name}); break;
            case Writer::Binary: handle_ = Number("file_bin_open", {name, 1}); break;
            case Writer::BinaryUpdate: handle_ = Number("file_bin_open", {name, 2}); break;
            case Writer::BinaryRewrite:
                // Mode 0 fails on a missing file, so this writer needs the file to exist before
                // Open. The rewrite then empties it.
                handle_ = Number("file_bin_open", {name, 0});
                Call("file_bin_rewrite", {handle_});
                break;
            case Writer::Legacy: Call("file_open_write", {name}); break;
            case Writer::LegacyAppend: Call("file_open_append", {name}); break;
        }
    }
    void WriteLine(Writer w, const std::string& line) {
        switch (w) {
            case Writer::Text:
            case Writer::TextAppend:
                Call("file_text_write_string", {handle_, line.c_str()});
                Call("file_text_writeln", {handle_});
                break;
            case Writer::Binary:
            case Writer::BinaryUpdate:
            case Writer::BinaryRewrite:
                // Binary files have no line call, so the text and its line end go out one byte at
                // a time.
                for (char c : line + "\n") Call("file_bin_write_byte", {handle_, static_cast<double>(c)});
                break;
            case Writer::Legacy:
            case Writer::LegacyAppend:
                Call("file_write_string", {line.c_str()});
                Call("file_writeln", {});
                break;
        }
    }
    void Close(Writer w) {
        switch (w) {
            case Writer::Text:
            case Writer::TextAppend: Call("file_text_close", {handle_}); break;
            case Writer::Binary:
            case Writer::BinaryUpdate:
            case Writer::BinaryRewrite: Call("file_bin_close", {handle_}); break;
            case Writer::Legacy:
            case Writer::LegacyAppend: Call("file_close", {}); break;
        }
    }
    // What the file holds once written over old.
    static std::string Expected(Writer w, const std::string& old, const std::string& written) {
        // Appending keeps the old text in front. Mode 2 writes over the start and keeps the rest:
        // 18 new bytes over 590 old ones leave 572 of the old. The other writers start empty.
        switch (w) {
            case Writer::TextAppend:
            case Writer::LegacyAppend: return old + written;
            case Writer::BinaryUpdate: return written.size() < old.size() ? written + old.substr(written.size()) : written;
            default: return written;
        }
    }
    static std::string Lines(const char* word, int n) {
        std::string text;
        for (int k = 0; k < n; ++k) text += std::string(word) + " line " + std::to_string(k) + "\n";
        return text;
    }
    std::vector<std::string> SaveAreaNames() const {
        std::vector<std::string> names;
        if (DIR* folder = opendir(saveArea_.c_str())) {
            // The entries for the folder itself and its parent are left out, but names such as
            // .tmp are kept, so a hidden temporary would show up. Subfolders are listed too.
            while (dirent* e = readdir(folder))
                if (e->d_name[0] != '.' || (e->d_name[1] != 0 && e->d_name[1] != '.')) names.push_back(e->d_name);
            closedir(folder);
        }
        return names;
    }
    double handle_ = -1;
};

TEST_F(FileWriters, TheFileChangesOnlyWhenClosedOrAtGameEnd) {
    MakeFolders();
    const std::string old = Lines("old", 50);
    for (const WriterCase& c : Writers) {
        for (const bool atGameEnd : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (atGameEnd ? ", left open at game end" : ", closed"));
            // Put back on each pass, since the pass before has replaced it.
            WriteFile(saveArea_ + "f.txt", old);
            Open(c.writer, "f.txt");
            std::string written;
            for (int k = 0; k < 3; ++k) {
                const std::string line = "new " + std::to_string(k);
                WriteLine(c.writer, line);
                written += line + "\n";
            }
            // The disk must still show the old text here, after three lines have been written
            // through the open handle.
            EXPECT_EQ(SaveFile("f.txt"), old) << "not in place before the close";
            // File_CloseAll does the work of the game's end: a file left open there takes its
            // place just as after its own close.
            if (atGameEnd)
                File_CloseAll();
            else
                Close(c.writer);
            EXPECT_EQ(SaveFile("f.txt"), Expected(c.writer, old, written));
            EXPECT_EQ(SaveAreaNames(), std::vector<std::string>{"f.txt"}) << "no temporary is left";
        }
    }
    // A new file appears at the close too, and one opened and closed unwritten
    // is emptied only by the writers that start empty.
    Open(Writer::Text, "sub/new.txt");
    WriteLine(Writer::Text, "x");
    EXPECT_FALSE(Exists(saveArea_ + "sub/new.txt"));
    Close(Writer::Text);
    EXPECT_EQ(SaveFile("sub/new.txt"), "x\n");
    for (const WriterCase& c : Writers) {
        WriteFile(saveArea_ + "f.txt", old);
        Open(c.writer, "f.txt");
        Close(c.writer);
        // With nothing written, appending and mode 2 leave the old text, and the other writers
        // leave an empty file.
        EXPECT_EQ(SaveFile("f.txt"), Expected(c.writer, old, "")) << c.what;
    }
}

// The child writes 20,000 lines and waits, killed with the file still open.
TEST_F(FileWriters, AWriterKilledMidwayLeavesTheOldFileWhole) {
    MakeFolders();
    const std::string old = Lines("old", 200);
    for (const WriterCase& c : Writers) {
        SCOPED_TRACE(c.what);
        WriteFile(saveArea_ + "f.txt", old);
        // The pipe tells the parent when the child has finished writing, so no waiting time has to
        // be guessed.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // The child works on its own copy of the handle tables, so what it opens does not show in
        // the parent and each round starts with free handles.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            Open(c.writer, "f.txt");
            // The binary writers make one call per byte, about 27,000 calls for 2000 lines, so
            // they get fewer lines. The others write about 289,000 bytes.
            const int lines = c.writer == Writer::Binary || c.writer == Writer::BinaryUpdate ||
                                      c.writer == Writer::BinaryRewrite ? 2000 : 20000;
            for (int k = 0; k < lines; ++k) WriteLine(c.writer, "new line " + std::to_string(k));
            const char one = 1;
            // Sent after the last line with the file still open. If it fails, _exit ends the child
            // without running the test program's own exit work.
            if (write(ready[1], &one, 1) != 1) _exit(1);
            // pause returns after a handled signal, so it is repeated until the kill arrives.
            for (;;) pause();
        }
        // The parent has to close its writing end. Otherwise the read below would wait forever if
        // the child ended early, instead of returning 0.
        close(ready[1]);
        char one = 0;
        const bool midway = read(ready[0], &one, 1) == 1;  // the child has written and holds the file open
        close(ready[0]);
        // SIGKILL cannot be caught, so the child gets no chance to close or tidy its file.
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Checked after the child has been killed and collected, so a failure here leaves no
        // process behind.
        ASSERT_TRUE(midway) << "the writer ended before it was killed";
        EXPECT_EQ(SaveFile("f.txt"), old);
        // The child's temporary stays until the next start removes it.
        const std::vector<std::string> left = SaveAreaNames();
        // The old file and the one temporary that the killed writer left.
        EXPECT_EQ(left.size(), 2u);
        LoadSave_RemoveStaleTemporaries();
        EXPECT_EQ(SaveAreaNames(), std::vector<std::string>{"f.txt"});
    }
}

TEST_F(FileWriters, AShippedFileIsAppendedToInTheSaveArea) {
    WriteFile(program_ + "/shipped.log", "first\n");
    Open(Writer::TextAppend, "shipped.log");
    // The old content comes from the program folder, although the result is written to the save
    // area. Both lines must be there after the close, and the shipped file keeps its one.
    WriteLine(Writer::TextAppend, "second");
    EXPECT_FALSE(Exists(saveArea_ + "shipped.log"));
    Close(Writer::TextAppend);
    EXPECT_EQ(SaveFile("shipped.log"), "first\nsecond\n");
    EXPECT_EQ(ReadFile(program_ + "/shipped.log"), "first\n");
}

}  // namespace
