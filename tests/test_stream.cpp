// The memory stream: growth, reads at the end, windows and copies, whole files,
// inflating zlib data made by Python's zlib, and the byte permutation the
// game-data writer scrambles with.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "tests/FileSandbox.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// Copies from the start of the buffer whatever the stream's position is. Nothing checks count
// here, so it must not exceed the bytes the stream holds.
std::vector<uint8_t> Bytes(const CStream& s, int64_t count) {
    return std::vector<uint8_t>(s.GetMemory(), s.GetMemory() + count);
}

// Write leaves the position behind the last byte, so it is set back to 0 for the code under test
// to read from the start. The caller owns the stream and lets it go with CStream_Delete.
CStream* StreamOf(const std::vector<uint8_t>& bytes) {
    auto* s = new CStream(0);
    s->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    s->SetPosition(0);
    return s;
}

// What python3 prints for the program, decoded from hex.
std::vector<uint8_t> FromPython(const std::string& program) {
    // The program is put between double quotes for the shell, so it must not contain a double
    // quote itself; the Python programs here quote with single ones.
    const std::string command = "python3 -c \"" + program + "\"";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string hex;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) hex.append(chunk, n);
    // A missing python3 or a failing program shows up as a non-zero status. The check does not
    // stop the function, so callers also assert on the size of what they get.
    EXPECT_EQ(pclose(pipe), 0) << program;
    std::vector<uint8_t> bytes;
    // Two digits make a byte: "1f" gives 31. The bound i + 1 leaves out a lone last character,
    // such as a trailing newline.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The text the Python programs below compress: about 200 KB, so input and
// output both take many 16 KB chunks.
std::string PlainText() {
    std::string text;
    // The largest square, 39999 * 39999 = 1599920001, still fits a 32-bit int. An i of 100 adds
    // "27,", as 10000 % 9973 is 27.
    for (int i = 0; i < 40000; ++i) text += std::to_string(i * i % 9973) + ",";
    return text;
}
// The formula and the count must stay the same as in PlainText, which the inflated bytes are
// compared with. The output is hex so that no binary data goes through the text pipe.
const char* const CompressPlain =
    "import zlib,sys; d=b''.join(b'%d,' % (i*i%9973) for i in range(40000)); sys.stdout.write(zlib.compress(d).hex())";

TEST(Stream, GrowthAndReadsAtTheEnd) {
    CStream s(0);
    s.WriteInteger(301);
    EXPECT_EQ(s.GetSize(), 4);
    s.WriteInteger(2);
    EXPECT_EQ(s.GetSize(), 8);
    s.WriteDouble(1.0);
    EXPECT_EQ(s.GetSize(), 16);
    EXPECT_EQ(s.GetPosition(), 16);
    // Two digits for each of the 16 bytes. The text belongs to the caller, who frees it with
    // MemMgr_Free.
    char* hex = s.ToHex();
    EXPECT_EQ(std::strlen(hex), 32u);
    MemMgr_Free(hex);

    // Origin 2 counts from the end: 16 - 4 = 12.
    EXPECT_EQ(s.Seek(-4, 2), 12);
    // Before the start nothing is read.
    s.Seek(-20, 2);
    EXPECT_EQ(s.ReadInteger(), 0);
    uint8_t byte = 7;
    EXPECT_EQ(s.Read(&byte, 1), 0);
    // A position far past the end must not make ToHex dump more than the 16 bytes written.
    s.SetPosition(1000);
    hex = s.ToHex();
    EXPECT_EQ(std::strlen(hex), 32u) << "only the bytes there are";
    MemMgr_Free(hex);
    // Two bytes are left at 14, too few for an integer of four. As the failed read does not move,
    // ReadReal below starts from the same two bytes.
    s.SetPosition(14);
    EXPECT_EQ(s.ReadInteger(), 0);
    EXPECT_EQ(s.GetPosition(), 14) << "a short read does not move";
    EXPECT_EQ(s.ReadReal(), 0.0);

    // A stored length of 10 with 4 bytes left.
    CStream cut(0);
    cut.WriteInteger(10);
    cut.Write("abcd", 4);
    cut.SetPosition(0);
    char* text = cut.ReadString();
    EXPECT_STREQ(text, "abcd");
    MemMgr_Free(text);
    CStream none(0);
    none.WriteInteger(0);
    none.WriteInteger(-3);
    none.SetPosition(0);
    EXPECT_EQ(none.ReadString(), nullptr) << "length 0";
    // The two lengths lie one after the other, so this read meets -3 only because the one before
    // it stepped over its 0.
    EXPECT_EQ(none.ReadString(), nullptr) << "a negative length";
}

TEST(Stream, WindowsShareAndCopiesTakeWhatIsThere) {
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    CStream* source = StreamOf(bytes);
    // The source's position carries through the whole test: 2 here, 6 after the window, still 6
    // after the refusals, and 8 after the copy.
    source->SetPosition(2);

    CStream window(3);  // an owned buffer, let go for the window
    EXPECT_EQ(window.CopyFrom(source, 4, true), 4);
    // Equal addresses show that the window points into the source's buffer and copied nothing.
    EXPECT_EQ(window.GetMemory(), source->GetMemory() + 2);
    EXPECT_EQ(window.GetSize(), 4);
    EXPECT_EQ(window.GetPosition(), 4);
    EXPECT_EQ(source->GetPosition(), 6);

    // Only two bytes are left: a window over five is refused whole.
    CStream refused(0);
    EXPECT_EQ(refused.CopyFrom(source, 5, true), 0);
    EXPECT_EQ(refused.GetMemory(), nullptr);
    EXPECT_EQ(source->GetPosition(), 6);
    EXPECT_EQ(refused.CopyFrom(source, -1, false), 0);

    // A copy takes what is there.
    CStream copy(0);
    EXPECT_EQ(copy.CopyFrom(source, 5, false), 2);
    EXPECT_EQ(Bytes(copy, 2), (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(source->GetPosition(), 8);

    // Length 0: the whole source from its start.
    CStream whole(0);
    // The source stands at its end by now, yet all 8 bytes arrive. A length of 0 gives a copy even
    // though a window is asked for, as the differing addresses below show.
    EXPECT_EQ(whole.CopyFrom(source, 0, true), 8);
    EXPECT_EQ(Bytes(whole, 8), bytes);
    EXPECT_NE(whole.GetMemory(), source->GetMemory());
    EXPECT_EQ(source->GetPosition(), 8);

    // A window written past its end takes its own copy; the source keeps its bytes.
    window.SetPosition(4);
    // Position 4 is the window's end. Written in place, these four bytes would overwrite the
    // source's 7 and 8 and run past its buffer.
    window.WriteInteger(-1);
    EXPECT_NE(window.GetMemory(), source->GetMemory() + 2);
    EXPECT_EQ(Bytes(window, 4), (std::vector<uint8_t>{3, 4, 5, 6}));
    EXPECT_EQ(Bytes(*source, 8), bytes);
    // The window has had its own buffer since the write above, so no stream still points into the
    // source when it goes.
    CStream_Delete(source);
    CStream_Delete(nullptr);
}

class StreamFiles : public FileSandbox {};

TEST_F(StreamFiles, LoadFileTakesTheSaveAreaFirstFromTheOffset) {
    ASSERT_TRUE(LoadSave_WriteWholeFile((program_ + "/data.bin").c_str(), "program", 7));
    CStream s(0);
    s.SetPosition(3);
    // Offset 2 skips "pr" of the 7 bytes and leaves 5.
    s.LoadFile("data.bin", 2);
    EXPECT_EQ(s.GetSize(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.GetMemory()), 5), "ogram");
    EXPECT_EQ(s.GetPosition(), 3) << "the position stays";

    // Both folders now hold a data.bin, so the text loaded shows which one is taken first.
    ASSERT_TRUE(LoadSave_WriteSaveFile("data.bin", "saved", 5));
    s.LoadFile("data.bin", 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.GetMemory()), 5), "saved");

    // "saved" has 5 bytes, so offset 5 is exactly its end. The low 32 bits of 1 << 40 are all
    // zero: an offset cut to 32 bits would load the whole file.
    for (int64_t offset : {int64_t{5}, int64_t{-1}, int64_t{1} << 40}) {
        s.LoadFile("data.bin", offset);
        EXPECT_EQ(s.GetSize(), 0) << offset;
        EXPECT_EQ(s.GetMemory(), nullptr) << offset;
    }
    s.LoadFile("missing.bin", 0);
    EXPECT_EQ(s.GetSize(), 0);
    s.LoadFile("/etc/passwd", 0);
    EXPECT_EQ(s.GetSize(), 0) << "outside the game's folders";
}

TEST(StreamInflate, PythonsZlibDataInflatesWhole) {
    const std::vector<uint8_t> packed = FromPython(CompressPlain);
    ASSERT_GT(packed.size(), 3u * 16384) << "several input chunks";
    const std::string plain = PlainText();

    CStream* source = StreamOf(packed);
    CStream out(0);
    EXPECT_EQ(CStream_Inflate(source, &out), 0);
    // The output is left standing behind its last byte, so its position is the inflated length.
    // ZDecompressStream, further down, hands its stream back at 0 instead.
    ASSERT_EQ(out.GetPosition(), static_cast<int64_t>(plain.size()));
    EXPECT_EQ(std::memcmp(out.GetMemory(), plain.data(), plain.size()), 0);
    CStream_Delete(source);

    // Through ZDecompressStream: a length, the data, and what follows stays.
    CStream framed(0);
    framed.WriteInteger(static_cast<int32_t>(packed.size()));
    framed.Write(packed.data(), static_cast<int64_t>(packed.size()));
    framed.WriteInteger(77);
    framed.SetPosition(0);
    CStream* inflated = ZDecompressStream(&framed);
    ASSERT_NE(inflated, nullptr);
    EXPECT_EQ(inflated->GetPosition(), 0);
    EXPECT_EQ(inflated->GetSize(), static_cast<int64_t>(plain.size()));
    EXPECT_EQ(std::memcmp(inflated->GetMemory(), plain.data(), plain.size()), 0);
    // The 77 is read correctly only if the framed stream stopped right behind the packed bytes.
    EXPECT_EQ(framed.ReadInteger(), 77);
    CStream_Delete(inflated);
}

TEST(StreamInflate, CutDamagedAndDictionaryStreamsFail) {
    const std::vector<uint8_t> packed = FromPython(CompressPlain);
    ASSERT_FALSE(packed.empty());
    std::vector<uint8_t> damaged = packed;
    // XOR with a mask that is not zero surely changes a byte, whatever Python's zlib put there.
    damaged[damaged.size() / 2] ^= 0x55;
    damaged[damaged.size() / 2 + 1] ^= 0xAA;
    // Such a stream can only be inflated with the dictionary it was made with, and CStream_Inflate
    // is given none.
    const std::vector<uint8_t> dictionary =
        FromPython("import zlib,sys; c=zlib.compressobj(zdict=b'abcabc'); sys.stdout.write((c.compress(b'abcabcabc')+c.flush()).hex())");
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    // The last byte of a zlib stream belongs to its Adler-32 checksum, so the second case has all
    // its compressed data and only an incomplete check.
    const std::vector<Case> cases = {
        {"cut in the middle", std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2)},
        {"cut before the check", std::vector<uint8_t>(packed.begin(), packed.end() - 1)},
        {"damaged", damaged},
        {"preset dictionary", dictionary},
        {"not zlib", {'h', 'e', 'l', 'l', 'o'}},
    };
    for (const Case& c : cases) {
        CStream* source = StreamOf(c.data);
        CStream out(0);
        // -3 is zlib's Z_DATA_ERROR. It stands for every failure here, also for the missing
        // dictionary, which zlib itself answers with Z_NEED_DICT.
        EXPECT_EQ(CStream_Inflate(source, &out), -3) << c.what;
        CStream_Delete(source);

        CStream framed(0);
        framed.WriteInteger(static_cast<int32_t>(c.data.size()));
        framed.Write(c.data.data(), static_cast<int64_t>(c.data.size()));
        framed.SetPosition(0);
        EXPECT_EQ(ZDecompressStream(&framed), nullptr) << c.what;
    }

    // A length that is not there is a cut stream too: nothing is read past the end.
    for (int32_t length : {static_cast<int32_t>(packed.size()) + 1, -5, 0, INT32_MAX}) {
        CStream framed(0);
        framed.WriteInteger(length);
        framed.Write(packed.data(), static_cast<int64_t>(packed.size()));
        framed.SetPosition(0);
        EXPECT_EQ(ZDecompressStream(&framed), nullptr) << length;
    }
    CStream empty(0);
    // Here not even the four bytes of the length can be read.
    EXPECT_EQ(ZDecompressStream(&empty), nullptr);
}

TEST(StreamPermutation, UndoesTheWritersScrambling) {
    std::vector<uint8_t> all(256);
    // Each byte value occurs once, so after sorting, a lost or doubled value shows as a difference
    // from this table.
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    for (uint32_t seed : {0u, 1u, 249u, 250u, 12345u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> scrambled = all;
        GameData::ScrambleBytes(seed, scrambled);
        EXPECT_EQ(scrambled[0], 0) << "byte 0 stays: " << seed;
        std::vector<uint8_t> sorted = scrambled;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, all) << "a permutation: " << seed;
        EXPECT_NE(scrambled, all) << seed;

        CStream* s = StreamOf(scrambled);
        s->PermuteBytes(seed, 0, 0);  // below 1: to the end
        EXPECT_EQ(Bytes(*s, 256), all) << seed;
        CStream_Delete(s);
    }
    std::vector<uint8_t> one = all, other = all;
    GameData::ScrambleBytes(1, one);
    GameData::ScrambleBytes(2, other);
    EXPECT_NE(one, other) << "the seed matters";

    // Only the range changes, and a range past the end stops there.
    std::vector<uint8_t> text = {'a', 'b', 'c', 'd', 'e', 'f'};
    std::vector<uint8_t> scrambled = text;
    GameData::ScrambleBytes(777, scrambled);
    CStream* s = StreamOf(scrambled);
    // The range starts at byte 2 and still gives back 'c' and 'd', so a part can be undone without
    // the bytes before it.
    s->PermuteBytes(777, 2, 2);
    EXPECT_EQ(Bytes(*s, 6), (std::vector<uint8_t>{scrambled[0], scrambled[1], 'c', 'd', scrambled[4], scrambled[5]}));
    // Bytes 4 and 5 are restored and the other 98 asked for are ignored. The next two calls start
    // at the end and before the start, and change nothing.
    s->PermuteBytes(777, 4, 100);
    s->PermuteBytes(777, 6, 1);
    s->PermuteBytes(777, -1, 1);
    EXPECT_EQ(Bytes(*s, 6), (std::vector<uint8_t>{scrambled[0], scrambled[1], 'c', 'd', 'e', 'f'}));
    CStream_Delete(s);
}

}  // namespace
