// The in-memory fopen-style file layer.
#include <gtest/gtest.h>

#include <string>

#include "Files/Buffer/IBuffer.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "FileSandbox.h"

namespace {

using FileLayer = FileSandbox;

// The mark is three bytes long and must vanish from text reads without hiding the digits that
// follow, while a binary stream still has to deliver it.
TEST_F(FileLayer, ByteOrderMarkIsSkippedInTextModeOnly) {
    // The literal is split because a hex escape takes in as many hex digits as follow; joined up,
    // the 1 and 2 would become part of the escape.
    WriteFile(program_ + "/bom.txt", "\xEF\xBB\xBF" "12");
    FOpenFile* text = FOpen_Open("bom.txt", "rt");
    ASSERT_NE(text, nullptr);
    double number = 0;
    // The result is the number of characters that made up the number: 2 for "12", with the mark
    // not counted.
    EXPECT_EQ(FOpen_ReadReal(text, &number), 2);
    EXPECT_EQ(number, 12);
    EXPECT_TRUE(FOpen_Eof(text));
    EXPECT_TRUE(FOpen_Close(text));

    FOpenFile* binary = FOpen_Open("bom.txt", "rb");
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(FOpen_Tell(binary), 0);
    EXPECT_EQ(FOpen_ReadByte(binary), 0xEF);
    FOpen_Close(binary);

    WriteFile(program_ + "/short.txt", "\xEF\xBB");  // too short to hold the mark
    FOpenFile* shortFile = FOpen_Open("short.txt", "rt");
    ASSERT_NE(shortFile, nullptr);
    EXPECT_EQ(FOpen_Tell(shortFile), 0);
    FOpen_Close(shortFile);
}

TEST_F(FileLayer, TheProgramFolderIsTriedBeforeTheSaveArea) {
    WriteFile(program_ + "/both.txt", "P");
    // both.txt now exists in both places with different contents, so the first byte read tells
    // which one was opened.
    ASSERT_TRUE(LoadSave_WriteSaveFile("both.txt", "S", 1));
    ASSERT_TRUE(LoadSave_WriteSaveFile("saved.txt", "only", 4));
    struct Case {
        const char* name;
        int first;
    } cases[] = {{"both.txt", 'P'}, {"saved.txt", 'o'}};
    for (const Case& c : cases) {
        FOpenFile* file = FOpen_Open(c.name, "r");
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(FOpen_ReadByte(file), c.first) << c.name;
        FOpen_Close(file);
    }
    EXPECT_EQ(FOpen_Open("missing.txt", "r"), nullptr);
    EXPECT_EQ(FOpen_Open(nullptr, "r"), nullptr);
}

TEST_F(FileLayer, WritingStreamsReachTheDiskOnlyAtTheirClose) {
    FOpenFile* file = FOpen_Open("log.txt", "a");
    ASSERT_NE(file, nullptr);
    // The three bytes go into the stream's memory buffer, which is why the next check finds no
    // file yet.
    EXPECT_EQ(file->buffer->WriteRaw("abc", 1, 3), 3);
    EXPECT_FALSE(Exists(saveArea_ + "log.txt"));
    EXPECT_TRUE(FOpen_Close(file));
    EXPECT_EQ(ReadFile(saveArea_ + "log.txt"), "abc");

    // Append reads what is there and goes on at its end.
    file = FOpen_Open("log.txt", "a");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FOpen_Tell(file), 3);
    file->buffer->WriteRaw("de", 1, 2);
    FOpen_Close(file);
    EXPECT_EQ(ReadFile(saveArea_ + "log.txt"), "abcde");

    // "w" reads nothing: the close replaces the file.
    file = FOpen_Open("log.txt", "w");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(FOpen_Eof(file));
    file->buffer->WriteRaw("Z", 1, 1);
    FOpen_Close(file);
    EXPECT_EQ(ReadFile(saveArea_ + "log.txt"), "Z");

    // A stream whose name the save area refuses reports the lost write.
    ::testing::internal::CaptureStdout();
    // The open itself succeeds, as nothing is checked against the disk until the close.
    file = FOpen_Open((root_ + "/outside.txt").c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(FOpen_Close(file));
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Exists(root_ + "/outside.txt"));
}

TEST_F(FileLayer, ReadingBytesLinesAndNumbers) {
    // Offsets used below: a 0, CR 1, b 2, LF 3, blanks 4 and 5, 1.5 at 6, tab 9, -2e3 at 10, x 14,
    // end 15.
    WriteFile(program_ + "/data.txt", "a\rb\n  1.5\t-2e3x");
    FOpenFile* file = FOpen_Open("data.txt", "r");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(FOpen_Eoln(file));
    EXPECT_EQ(FOpen_ReadByte(file), 'a');
    EXPECT_TRUE(FOpen_Eoln(file));  // CR
    FOpen_ReadByte(file);
    FOpen_ReadByte(file);
    EXPECT_TRUE(FOpen_Eoln(file));  // LF
    double number = 0;
    // The line feed and two blanks are skipped without being counted, so the result is 3 for "1.5"
    // alone.
    EXPECT_EQ(FOpen_ReadReal(file, &number), 3);
    EXPECT_EQ(number, 1.5);
    EXPECT_EQ(FOpen_ReadReal(file, &number), 4);
    EXPECT_EQ(number, -2000);
    EXPECT_EQ(FOpen_ReadReal(file, &number), 0);  // "x" is no number
    EXPECT_EQ(FOpen_ReadByte(file), 'x');
    EXPECT_TRUE(FOpen_Eoln(file));  // the end
    int end = FOpen_Tell(file);
    EXPECT_EQ(FOpen_ReadByte(file), 0xFF);
    // Reading at the end gives 0xFF and still moves the position on, here from 15 to 16.
    EXPECT_EQ(FOpen_Tell(file), end + 1);
    EXPECT_EQ(FOpen_ReadReal(file, &number), 0);

    // Base 0 counts from the start and base 1 from the current position, so 2 and then 1 more
    // gives 3.
    EXPECT_EQ(FOpen_Seek(file, 2, 0), 2);
    EXPECT_EQ(FOpen_Seek(file, 1, 1), 3);
    EXPECT_EQ(FOpen_Seek(file, 99, 7), 3);  // an unknown base leaves the position
    // Zero-filled and longer than the four bytes read, so the result can be taken as a terminated
    // string.
    char bytes[8] = {};
    EXPECT_EQ(FOpen_Read(bytes, 1, 4, file), 4);
    EXPECT_EQ(std::string(bytes), "\n  1");
    FOpen_Close(file);
}

TEST_F(FileLayer, WholeFileWriterByRealPath) {
    const std::string path = root_ + "/whole.bin";
    EXPECT_TRUE(_WriteFile(path.c_str(), "12345", 5));
    EXPECT_EQ(ReadFile(path), "12345");
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // The writer does not create missing parent folders; it fails and names itself on stderr.
    EXPECT_FALSE(_WriteFile((root_ + "/no/such/folder/x").c_str(), "1", 1));
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("_WriteFile"), std::string::npos);
}

}  // namespace
