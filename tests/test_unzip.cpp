// zip_unzip: archives unpacked into the save area, entry by entry, and the
// archives that try to put something anywhere else.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Files/Run/Run_Command.h"
#include "tests/FileBuiltinFixture.h"

namespace {

// Adds to the file fixture a captured trace, two ways of writing archives and a snapshot of a
// folder tree. Tests run zip_unzip, then compare its count, the trace and the files on disk.
class UnzipTest : public FileBuiltinTest {
protected:
    void SetUp() override {
        FileBuiltinTest::SetUp();
        trace_ = g_TraceConsole;
        g_TraceConsole = &trace_messages_;
        MakeFolders();
    }
    void TearDown() override {
        // Undone in reverse order: the real console returns before the base fixture takes its own
        // setup down.
        g_TraceConsole = trace_;
        FileBuiltinTest::TearDown();
    }

    // Runs a Python program with zipfile, zlib and struct imported and
    // "path" set to the archive to write.
    static void Python(const std::string& path, const std::string& body) {
        const std::string script = TestFilePath("make_zip.py");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before python3 opens it.
        std::ofstream(script) << "import sys, zipfile, zlib, struct\npath = sys.argv[1]\n" << body << "\n";
        const std::string command = "python3 '" + script + "' '" + path + "'";
        // A failed assertion returns from this helper only; the calling test goes on and fails at
        // its later checks.
        ASSERT_EQ(std::system(command.c_str()), 0) << body;
        std::remove(script.c_str());
    }

    // An archive written by libzip, which stores any name it is given.
    struct Entry {
        std::string name;
        std::string bytes;
        // For a link, bytes holds the path it points to.
        bool link = false;
    };
    static void LibZip(const std::string& path, const std::vector<Entry>& entries) {
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(archive, nullptr);
        for (const Entry& e : entries) {
            // The last argument 0 leaves the buffer with the caller. Libzip reads it when the
            // archive is closed, so the entries must live until zip_close.
            zip_source_t* source = zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0);
            ASSERT_NE(source, nullptr);
            zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW);
            ASSERT_GE(index, 0) << e.name;
            // With the Unix system set, the file mode sits in the upper 16 bits of the external
            // attributes. That is what makes the entry a symbolic link instead of a plain file.
            if (e.link)
                zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
        ASSERT_EQ(zip_close(archive), 0);
    }

    // Every path below a folder (links not followed), with its kind and bytes.
    static void List(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>* out) {
        // The names are collected and the folder closed before going deeper, so nested folders do
        // not pile up open handles. A folder that cannot be opened adds nothing.
        std::vector<std::string> names;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            closedir(d);
        }
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            struct stat info;
            // Uses lstat, so a link is listed as a link and the walk does not leave the folder
            // through it.
            ASSERT_EQ(lstat(path.c_str(), &info), 0);
            if (S_ISDIR(info.st_mode)) {
                (*out)[prefix + name + "/"] = "folder";
                List(path, prefix + name + "/", out);
            } else if (S_ISLNK(info.st_mode)) {
                (*out)[prefix + name] = "link";
            } else {
                (*out)[prefix + name] = ReadFile(path);
            }
        }
    }
    // Keys are paths relative to the folder, with a trailing slash for folders. A missing folder
    // gives an empty map, just as an empty one does.
    std::map<std::string, std::string> Tree(const std::string& folder) {
        std::map<std::string, std::string> tree;
        List(folder, "", &tree);
        return tree;
    }
    bool Traced(const std::string& text) const { return trace_messages_.text.find(text) != std::string::npos; }

    CaptureConsole trace_messages_;
    tagIConsole* trace_ = nullptr;
};

// Four entries: two files with content, one empty file and one folder. Only the first two are
// expected on disk.
const char* const PlainArchive =
    "z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)\n"
    "z.writestr('a.txt', b'hello')\n"
    "z.writestr('sub/b.txt', bytes(i % 251 for i in range(1000)))\n"
    "z.writestr('e.txt', b'')\n"
    "z.writestr(zipfile.ZipInfo('d/'), b'')\n"
    "z.close()\n";

TEST_F(UnzipTest, FilesLandUnderTheTargetEmptyOnesAndFoldersDoNot) {
    Python(saveArea_ + "plain.zip", PlainArchive);
    EXPECT_EQ(Number("zip_unzip", {"plain.zip", "out"}), 2) << "the files written, not the four entries";
    std::string b;
    // The same 1000 bytes as the Python side writes. They include zeros and values above 127, so
    // text handling of the data would show.
    for (int i = 0; i < 1000; ++i) b += static_cast<char>(i % 251);
    const std::map<std::string, std::string> expected = {
        {"out/", "folder"}, {"out/a.txt", "hello"}, {"out/sub/", "folder"}, {"out/sub/b.txt", b}};
    std::map<std::string, std::string> tree = Tree(saveArea_);
    // The archive lies in the save area itself and is not part of the result.
    tree.erase("plain.zip");
    EXPECT_EQ(tree, expected);
    EXPECT_TRUE(trace_messages_.text.empty()) << trace_messages_.text;
}

TEST_F(UnzipTest, AShippedArchiveUnpacksIntoTheSaveArea) {
    // The archive is found in the program folder, but its files must go to the save area and leave
    // the program folder alone.
    Python(program_ + "/shipped.zip", PlainArchive);
    EXPECT_EQ(Number("zip_unzip", {"shipped.zip", "from_program"}), 2);
    EXPECT_EQ(ReadFile(saveArea_ + "from_program/a.txt"), "hello");
    EXPECT_FALSE(Exists(program_ + "/from_program"));
}

TEST_F(UnzipTest, AMissingArchiveOrWrongArgumentsAnswerZero) {
    EXPECT_EQ(Number("zip_unzip", {"missing.zip", "out"}), 0);
    char mapped[LoadSave_PathSize];
    // The message names the path in the save area, not the name passed by the caller, so the
    // expected text is built through the same mapping.
    LoadSave_GetSavePath(mapped, sizeof mapped, "missing.zip");
    EXPECT_TRUE(Traced("Unable to open " + std::string(mapped) + " for decompression\n")) << trace_messages_.text;
    EXPECT_FALSE(Exists(saveArea_ + "out"));

    // The archive now exists, so the zeros that follow come from the argument checks. The error is
    // reset before each call so that LastError belongs to that call.
    Python(saveArea_ + "plain.zip", PlainArchive);
    Code_Error_Reset();
    EXPECT_EQ(Number("zip_unzip", {"plain.zip"}), 0);
    EXPECT_NE(LastError().find("Wrong number of arguments to function or script."), std::string::npos);
    Code_Error_Reset();
    EXPECT_EQ(Number("zip_unzip", {"plain.zip", "out", "more"}), 0);
    EXPECT_NE(LastError().find("Wrong number of arguments to function or script."), std::string::npos);
    Code_Error_Reset();
    EXPECT_EQ(Number("zip_unzip", {"plain.zip", 3}), 0);
    EXPECT_NE(LastError().find("Wrong type of arguments to zip_unzip()"), std::string::npos);
    Code_Error_Reset();
    EXPECT_EQ(Number("zip_unzip", {1, "out"}), 0);
    EXPECT_NE(LastError().find("Wrong type of arguments to zip_unzip()"), std::string::npos);
    EXPECT_FALSE(Exists(saveArea_ + "out"));
}

TEST_F(UnzipTest, NamesDifferingInCaseKeepTheirOwnBytes) {
    LibZip(saveArea_ + "case.zip", {{"A.txt", "upper"}, {"a.txt", "lower"}});
    // Both files count, and neither may replace the other, as would happen if names were folded to
    // lower case.
    EXPECT_EQ(Number("zip_unzip", {"case.zip", "out"}), 2);
    EXPECT_EQ(ReadFile(saveArea_ + "out/A.txt"), "upper");
    EXPECT_EQ(ReadFile(saveArea_ + "out/a.txt"), "lower");
}

TEST_F(UnzipTest, NothingLeavesTheTarget) {
    // A link planted in the target before unpacking, to a folder outside.
    ASSERT_EQ(mkdir((root_ + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((saveArea_ + "out").c_str(), 0700), 0);
    ASSERT_EQ(symlink((root_ + "/elsewhere").c_str(), (saveArea_ + "out/planted").c_str()), 0);

    // The three that may land are link/y, sub\inner.txt and kept.txt. The link entry itself is
    // refused, so link becomes a real folder when link/y is written, and the backslash in
    // sub\inner.txt acts as a folder separator.
    const std::vector<Entry> hostile = {
        {"../x", "1"},          {"a/../../x", "2"},      {"/abs/x", "3"},         {"..\\x", "4"},
        {"C:\\x", "5"},         {"link", "../../..", true}, {"link/y", "6"},     {"planted/z", "7"},
        {"sub\\inner.txt", "8"}, {"kept.txt", "9"},
    };
    LibZip(saveArea_ + "hostile.zip", hostile);
    // Taken after the archive is written, so that the archive does not count as something added by
    // unpacking.
    const std::map<std::string, std::string> withArchive = Tree(root_);
    EXPECT_EQ(Number("zip_unzip", {"hostile.zip", "out"}), 3);

    // These names are refused by name and traced. planted/z has an ordinary name and is stopped
    // later, when the save path is checked, so it has its own message below.
    for (const char* refused : {"../x", "a/../../x", "/abs/x", "..\\x", "C:\\x", "link"})
        EXPECT_TRUE(Traced(std::string(refused) + "\n")) << refused << "\n" << trace_messages_.text;
    EXPECT_TRUE(Traced("not allowing save")) << "the planted link is refused\n" << trace_messages_.text;

    std::map<std::string, std::string> after = Tree(root_);
    const std::string out = "data/" + std::string(GameName) + "/out/";
    std::map<std::string, std::string> added;
    for (const auto& [path, bytes] : after)
        if (!withArchive.count(path)) added[path] = bytes;
    const std::map<std::string, std::string> expected = {
        {out + "link/", "folder"}, {out + "link/y", "6"},      {out + "sub/", "folder"},
        {out + "sub/inner.txt", "8"}, {out + "kept.txt", "9"},
    };
    EXPECT_EQ(added, expected);
    // Paths that were there before must keep their kind and content, the planted link included.
    for (const auto& [path, bytes] : withArchive) EXPECT_EQ(after[path], bytes) << path;
    EXPECT_TRUE(Tree(root_ + "/elsewhere").empty());
}

TEST_F(UnzipTest, PythonsHostileNamesAreRefusedToo) {
    // The name is assigned after the ZipInfo is made. Four backslashes here become two in the
    // Python source and one in the archive, giving the entry ..\x.
    Python(saveArea_ + "py.zip",
           "z = zipfile.ZipFile(path, 'w')\n"
           "for n, b in [('../x', b'1'), ('a/../../x', b'2'), ('/abs/x', b'3'), ('..\\\\x', b'4'), ('ok', b'5')]:\n"
           "    i = zipfile.ZipInfo('placeholder')\n"
           "    i.filename = n\n"
           "    z.writestr(i, b)\n"
           "z.close()\n");
    const std::map<std::string, std::string> before = Tree(root_);
    EXPECT_EQ(Number("zip_unzip", {"py.zip", "out"}), 1);
    std::map<std::string, std::string> after = Tree(root_);
    const std::string out = "data/" + std::string(GameName) + "/out/";
    // The two new paths are the out folder and out/ok, so anything written elsewhere under the
    // root breaks the sum.
    EXPECT_EQ(after.size(), before.size() + 2) << trace_messages_.text;
    EXPECT_EQ(after[out + "ok"], "5");
    for (const char* refused : {"../x\n", "a/../../x\n", "/abs/x\n", "..\\x\n"})
        EXPECT_TRUE(Traced(refused)) << refused << trace_messages_.text;
}

TEST_F(UnzipTest, ADamagedEntryKeepsTheOlderFile) {
    // The zip format stores the checksum in the entry's header and again in the directory at the
    // end. The replace changes every copy by one bit, so they still agree with each other but not
    // with the data.
    Python(saveArea_ + "bad.zip",
           "z = zipfile.ZipFile(path, 'w')\n"
           "z.writestr('bad.txt', b'new bytes')\n"
           "z.writestr('good.txt', b'fine')\n"
           "z.close()\n"
           "data = bytearray(open(path, 'rb').read())\n"
           "crc = struct.pack('<I', zlib.crc32(b'new bytes'))\n"
           "wrong = struct.pack('<I', zlib.crc32(b'new bytes') ^ 1)\n"
           "open(path, 'wb').write(bytes(data).replace(crc, wrong))\n");
    ASSERT_EQ(mkdir((saveArea_ + "out").c_str(), 0700), 0);
    {
        std::ofstream(saveArea_ + "out/bad.txt") << "old";
    }
    // The read failure is printed to standard output and not to the trace console, so it has to be
    // captured separately.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Number("zip_unzip", {"bad.zip", "out"}), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("read underflow detected\n"), std::string::npos) << printed;
    // The damaged entry must not touch the file already there, and the good entry after it is
    // still unpacked and is the one counted.
    EXPECT_EQ(ReadFile(saveArea_ + "out/bad.txt"), "old");
    EXPECT_EQ(ReadFile(saveArea_ + "out/good.txt"), "fine");
    std::map<std::string, std::string> tree = Tree(saveArea_ + "out");
    EXPECT_EQ(tree.size(), 2u) << "no temporary file is left";
}

TEST_F(UnzipTest, ACutArchiveUnpacksNothingDamaged) {
    // A zip archive's directory is at its end, so keeping only the first half loses it and no
    // entry can be listed.
    Python(saveArea_ + "cut.zip",
           "z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)\n"
           "z.writestr('a.txt', b'hello' * 1000)\n"
           "z.close()\n"
           "data = open(path, 'rb').read()\n"
           "open(path, 'wb').write(data[:len(data) // 2])\n");
    EXPECT_EQ(Number("zip_unzip", {"cut.zip", "out"}), 0);
    EXPECT_FALSE(Exists(saveArea_ + "out/a.txt"));
}

TEST_F(UnzipTest, LongNamesAreRefusedWhole) {
    const std::string longName(1100, 'n');
    LibZip(saveArea_ + "long.zip", {{longName, "x"}, {"short", "y"}});
    // The 1100 character name is skipped, not shortened: a cut name would appear as a second file
    // in the tree.
    EXPECT_EQ(Number("zip_unzip", {"long.zip", "out"}), 1);
    EXPECT_TRUE(Traced("entry name too long")) << trace_messages_.text;
    std::map<std::string, std::string> tree = Tree(saveArea_ + "out");
    const std::map<std::string, std::string> expected = {{"short", "y"}};
    EXPECT_EQ(tree, expected);
}

TEST_F(UnzipTest, ALargeEntryStreams) {
    // 64 MB of zeros compress to a small archive, so the size only shows up while unpacking.
    Python(saveArea_ + "zeros.zip",
           "z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)\n"
           "z.writestr('zeros.bin', bytes(64 << 20))\n"
           "z.close()\n");
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // The peak is in kilobytes on Linux and never falls, so the difference tells how far the call
    // went beyond earlier use. The limit of 16L << 10 is 16 MB, a quarter of the entry.
    const long peakBefore = usage.ru_maxrss;
    const int64_t engineBefore = MemoryManager::TotalBytes();
    EXPECT_EQ(Number("zip_unzip", {"zeros.zip", "out"}), 1);
    getrusage(RUSAGE_SELF, &usage);
    // The engine's own memory count may grow by less than 1 MB over the call.
    EXPECT_LT(MemoryManager::TotalBytes() - engineBefore, 1 << 20);
    // A block of the entry's size would raise the peak by 64 MB.
    EXPECT_LT(usage.ru_maxrss - peakBefore, 16L << 10) << "kilobytes";
    struct stat info;
    ASSERT_EQ(stat((saveArea_ + "out/zeros.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 64 << 20);
}

TEST_F(UnzipTest, AnArchiveWhoseEveryWriteIsRefusedAnswersZero) {
    // The target is a link leading out of the save area: nothing may land.
    ASSERT_EQ(mkdir((root_ + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((root_ + "/elsewhere").c_str(), (saveArea_ + "out").c_str()), 0);
    LibZip(saveArea_ + "three.zip", {{"one.txt", "1"}, {"two/three.txt", "3"}, {"four", "4"}});
    // Files that were read but could not be written do not count, so the answer is 0 and not 3.
    EXPECT_EQ(Number("zip_unzip", {"three.zip", "out"}), 0);
    EXPECT_TRUE(Traced("not allowing save")) << trace_messages_.text;
    EXPECT_TRUE(Tree(root_ + "/elsewhere").empty());
    // The same archive into a usable folder: each file counts.
    EXPECT_EQ(Number("zip_unzip", {"three.zip", "in"}), 3);
}

TEST_F(UnzipTest, NameSlotsReceiveTheTargetNames) {
    LibZip(saveArea_ + "names.zip", {{"one.txt", "1"}, {"two/three.txt", "3"}, {"four", "4"}});
    // Room for three slots of 16 bytes, all zero, while the call is told of two. The third shows
    // whether it writes past what was asked for.
    char names[3 * 16] = {};
    char archive[LoadSave_PathSize];
    LoadSave_GetSavePath(archive, sizeof archive, "names.zip");
    // The result still counts all three files, not just the named ones. t/two/three.txt is 15
    // characters, so with its terminator it fills a slot exactly.
    EXPECT_EQ(UNZIP(archive, "t", 2, 16, names), 3);
    EXPECT_STREQ(names, "t/one.txt");
    EXPECT_STREQ(names + 16, "t/two/three.txt");
    EXPECT_STREQ(names + 32, "") << "only the slots asked for";
}

}  // namespace
