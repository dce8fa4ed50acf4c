// Text forms of the data structures: exact record texts, the map text, round
// trips of every kind, and texts that lie about what they hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "tests/BuiltinCall.h"
#include "tests/DSBuiltinFixture.h"

namespace {

using Arg = BuiltinArg;

// Writes data structures to their hex texts through the script built-ins, reads such texts back
// and compares. Most checks write a structure again after a read, since equal texts show that
// contents, order and counts agree, and an unchanged text shows that a read was refused whole. The
// binary texts open with a word naming the kind of structure, followed by counts and then records;
// maps use a separate, comma-separated form.
class DSTextTest : public DSBuiltinFixture {
protected:
    std::string Call(const char* name, const std::vector<Arg>& args) { return Plain(name, args); }
    // std::stod throws when the result does not begin with a number, so an unexpected answer fails
    // the test.
    double Number(const char* name, const std::vector<Arg>& args) { return std::stod(Call(name, args)); }
};

// Gives the low byte first, as the records store their words: 0x12D becomes "2D010000". Eight
// digits and the terminator fill the nine chars.
std::string Hex32(uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24);
    return text;
}

TEST_F(DSTextTest, ExactRecordTexts) {
    const double l = Number("ds_list_create", {});
    Call("ds_list_add", {l, 1, "ab"});
    // Word 0x12D, count 2, then the records: kind 0 with the eight bytes of 1.0, low byte first,
    // and kind 1 with length 2 and the bytes 61 62.
    EXPECT_EQ(Call("ds_list_write", {l}), "2D0100000200000000000000000000000000F03F01000000020000006162");

    const double q = Number("ds_queue_create", {});
    EXPECT_EQ(Call("ds_queue_write", {q}), "C9000000000000000000000000000000");
    Call("ds_queue_enqueue", {q, 7, 8, 9});
    Call("ds_queue_dequeue", {q});
    const std::string text = Call("ds_queue_write", {q});
    // After the kind word come tail 3, head 1 and capacity 16: three values went in and one came
    // out.
    EXPECT_EQ(text.substr(0, 32), "C9000000030000000100000010000000");
    // All 16 slots are written, used or not. A real takes 24 digits, 8 for its kind and 16 for its
    // value.
    ASSERT_EQ(text.size(), 32u + 3 * 24 + 13 * 24);
    EXPECT_EQ(text.substr(32, 24), "00000000" "0000000000001C40");  // the dequeued 7 stays in slot 0

    // Nested flags are written as the kind word alone and read back as no owner.
    const double owner = Number("ds_list_create", {});
    const double inner = Number("ds_list_create", {});
    Call("ds_list_add", {owner, inner});
    Call("ds_list_mark_as_list", {owner, 0});
    const std::string flagged = Call("ds_list_write", {owner});
    EXPECT_EQ(flagged, "2D01000001000000" + Hex32(KIND_FLAG_LIST));
    const double copy = Number("ds_list_create", {});
    Call("ds_list_read", {copy, flagged.c_str()});
    // Had the copy read the flag back as ownership, destroying it would take the inner list along.
    Call("ds_list_destroy", {copy});
    EXPECT_EQ(Number("ds_exists", {inner, 2}), 1);
}

TEST_F(DSTextTest, MapTexts) {
    const double m = Number("ds_map_create", {});
    Call("ds_map_add", {m, "a", 1});
    Call("ds_map_add", {m, "b", 2});
    Call("ds_map_add", {m, "c", 3});
    // Each entry is a kind digit, the key and the value. Reals are written high byte first without
    // their trailing zero bytes, so 2.0 (4000000000000000) shrinks to 40 and 3.0 to 4008. Entries
    // follow the map's own order, here b, c, a.
    EXPECT_EQ(Call("ds_map_write", {m}), "1:62:40,1:63:4008,1:61:3FF0");

    const double n = Number("ds_map_create", {});
    const double nested = Number("ds_list_create", {});  // 0
    for (int i = 0; i < 4; ++i) Number("ds_list_create", {});  // list 4 is the last
    Call("ds_map_add_list", {n, 0, 4});
    Call("ds_map_add", {n, "s", "x"});
    Call("ds_map_add", {n, -0.0, 0});
    // In the kind digit, 1 stands for a string key and 2 for a string value, so "s" with "x" gives
    // 3. A real 0 has no bytes left and becomes empty, while -0.0 keeps its sign byte 80 and stays
    // a separate key.
    const std::string text = Call("ds_map_write", {n});
    EXPECT_NE(text.find("0::4010"), std::string::npos) << text;
    EXPECT_NE(text.find("3:73:78"), std::string::npos) << text;
    EXPECT_NE(text.find("0:80:"), std::string::npos) << text;
    const double back = Number("ds_map_create", {});
    Call("ds_map_read", {back, text.c_str()});
    EXPECT_EQ(Call("ds_map_write", {back}), text);
    const Arg zero(0.0);
    // The lookup goes to the entry itself because the kind must be seen: the text carries the
    // list's number 4 but not the mark that the map owns it.
    DSMapEntry* e = DSMap_Get(static_cast<int32_t>(back))->Find(&zero.v);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value.kind, static_cast<uint32_t>(VALUE_REAL));
    Call("ds_map_destroy", {back});
    EXPECT_EQ(Number("ds_exists", {4, 2}), 1) << "the map read back owns nothing";
    (void)nested;
}

TEST_F(DSTextTest, EveryKindRoundTrips) {
    struct Kind {
        const char* create;
        const char* fill;
        const char* write;
        const char* read;
    };
    const Kind kinds[] = {
        {"ds_stack_create", "ds_stack_push", "ds_stack_write", "ds_stack_read"},
        {"ds_queue_create", "ds_queue_enqueue", "ds_queue_write", "ds_queue_read"},
        {"ds_list_create", "ds_list_add", "ds_list_write", "ds_list_read"},
    };
    // Comparing the written texts lets one loop serve all three kinds, whatever order each hands
    // its values out in.
    for (const Kind& k : kinds) {
        const double a = Number(k.create, {});
        Call(k.fill, {a, 1.5, "two", -3});
        const std::string text = Call(k.write, {a});
        const double b = Number(k.create, {});
        Call(k.read, {b, text.c_str()});
        EXPECT_EQ(Call(k.write, {b}), text) << k.create;
    }
    // Priority queues stand apart because their add call takes a priority with each value; finding
    // "high" shows that the priorities survived too.
    const double p = Number("ds_priority_create", {});
    Call("ds_priority_add", {p, "low", 1});
    Call("ds_priority_add", {p, "high", 5});
    const double p2 = Number("ds_priority_create", {});
    Call("ds_priority_read", {p2, Call("ds_priority_write", {p}).c_str()});
    EXPECT_EQ(Call("ds_priority_find_max", {p2}), "high");

    const double g = Number("ds_grid_create", {2, 3});
    Call("ds_grid_set", {g, 1, 2, "z"});
    Call("ds_grid_set", {g, 0, 1, 4});
    const std::string grid = Call("ds_grid_write", {g});
    EXPECT_EQ(grid.substr(0, 24), "590200000200000003000000");
    // Starts at 1 by 1 so that the read has to resize it to the 2 by 3 in the text.
    const double g2 = Number("ds_grid_create", {1, 1});
    Call("ds_grid_read", {g2, grid.c_str()});
    EXPECT_EQ(Number("ds_grid_height", {g2}), 3);
    EXPECT_EQ(Call("ds_grid_get", {g2, 1, 2}), "z");
    EXPECT_EQ(Call("ds_grid_get", {g2, 0, 1}), "4");
}

TEST_F(DSTextTest, RefusedTextsChangeNothing) {
    const double s = Number("ds_stack_create", {});
    Call("ds_stack_push", {s, 42});
    const std::string before = Call("ds_stack_write", {s});
    const std::vector<std::string> texts = {
        "2D0100000100000000000000000000000000F03F",       // a list text
        "65000000",                                       // no count
        "65000000FFFFFF7F",                               // a count far beyond the bytes
        "6500000001000000",                               // a record missing
        "650000000100000001000000FFFFFF7F6162",           // a string longer than the bytes
        "6500000001000000000000000000",                   // a real cut short
        "650000000100000002000000FFFFFF7F",               // an array of too many rows
        "",
    };
    for (const std::string& t : texts) {
        Call("ds_stack_read", {s, t.c_str()});
        EXPECT_EQ(Call("ds_stack_write", {s}), before) << t;
    }
    const double q = Number("ds_queue_create", {});
    const std::string empty = Call("ds_queue_write", {q});
    // The words after the kind are tail, head and capacity: the first text has tail 1 before head
    // 2, the second tail 2 with capacity 1.
    for (const char* t : {"C9000000010000000200000002000000", "C900000002000000000000000100000000000000"}) {
        Call("ds_queue_read", {q, t});  // head after tail; tail beyond capacity
        EXPECT_EQ(Call("ds_queue_write", {q}), empty) << t;
    }
    const double g = Number("ds_grid_create", {1, 1});
    const std::string grid = Call("ds_grid_write", {g});
    // 65535 by 65535 is 4294836225 cells, more than a signed 32-bit count can hold. The next width
    // is -1 when read as signed, and the last text promises four cells but ends after its header.
    for (const char* t : {"59020000FFFF0000FFFF0000", "59020000FFFFFFFF01000000", "590200000200000002000000"}) {
        Call("ds_grid_read", {g, t});
        EXPECT_EQ(Call("ds_grid_write", {g}), grid) << t;
    }
}

TEST_F(DSTextTest, ArrayRowsKeepTheirPlacesEmptyOrNot) {
    // A list of one array of three rows: [1], [], [].
    const std::string text = "2D01000001000000" "0200000003000000" "0100000000000000000000000000F03F" "00000000" "00000000";
    const double l = Number("ds_list_create", {});
    Call("ds_list_read", {l, text.c_str()});
    // The text holds kind 2, three rows, then a cell count before each row's cells: 1, 0, 0. The
    // empty rows must be written as well, or the row count would no longer match.
    EXPECT_EQ(Call("ds_list_write", {l}), text);
    // Empty rows first, and an array of no rows.
    for (const std::string& t : {std::string("2D01000001000000" "020000000200000000000000" "0100000001000000" "0200000061" "62"),
                                 std::string("2D01000001000000" "0200000000000000")}) {
        Call("ds_list_read", {l, t.c_str()});
        EXPECT_EQ(Call("ds_list_write", {l}), t);
    }
}

TEST_F(DSTextTest, ArraysNestedDeeperThanReadersFollowAreRefused) {
    // Each level adds an array of one row with one cell, and the innermost cell is the real 1.0.
    // Every count is true, so depth is the only ground for refusal.
    auto nested = [](int depth) {
        std::string t = "2D01000001000000";
        for (int i = 0; i < depth; ++i) t += "020000000100000001000000";
        return t + "00000000000000000000F03F";
    };
    const double l = Number("ds_list_create", {});
    Call("ds_list_read", {l, nested(100).c_str()});
    EXPECT_EQ(Call("ds_list_write", {l}), nested(100));
    Call("ds_list_read", {l, nested(100000).c_str()});
    // The list still holds the 100 levels from the read before.
    EXPECT_EQ(Call("ds_list_write", {l}), nested(100)) << "refused whole";
}

TEST_F(DSTextTest, SeededGarbageNeverCrashesOrOverreads) {
    // The fixed seed makes mt19937 give the same sequence on each run, so a failing round can be
    // repeated.
    std::mt19937 random(21);
    const double l = Number("ds_list_create", {});
    Call("ds_list_add", {l, 1, "ab"});
    const std::string good = Call("ds_list_write", {l});
    const char digits[] = "0123456789ABCDEF";
    for (int round = 0; round < 2000; ++round) {
        std::string t = good;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c) t[random() % t.size()] = digits[random() % 16];
        // The new length runs from 0 to the full size, and an odd one cuts a byte's pair of digits
        // in half.
        t.resize(random() % (t.size() + 1));
        Call("ds_list_read", {l, t.c_str()});
        // Maps have another text form, so list text is malformed input for this reader from the
        // start.
        Call("ds_map_read", {Number("ds_map_create", {}), t.c_str()});
    }
    SUCCEED();
}

TEST_F(DSTextTest, LegacyRecords) {
    // kind 1 "hi", then kind 0 with 2.0 and an ignored text.
    const std::string text = std::string("2D01000002000000") + "01000000" + "0000000000000000" + "02000000" + "6869" +
                             "00000000" + "0000000000000040" + "01000000" + "7A";
    const double l = Number("ds_list_create", {});
    // The third argument selects the older records, where each one carries a kind, a real, a
    // length and a text whatever its kind. The unused "z" must still be stepped over.
    Call("ds_list_read", {l, text.c_str(), 1});
    EXPECT_EQ(Call("ds_list_find_value", {l, 0}), "hi");
    EXPECT_EQ(Call("ds_list_find_value", {l, 1}), "2");
}

TEST_F(DSTextTest, HexDecodesTheValidPairs) {
    CStream s(0);
    // The pair ZZ yields no byte, and lower-case digits count, which leaves 0A and FF.
    s.FromHex("ZZ0Aff");
    ASSERT_EQ(s.GetSize(), 2);
    EXPECT_EQ(s.GetMemory()[0], 0x0A);
    EXPECT_EQ(s.GetMemory()[1], 0xFF);
    s.SetPosition(2);
    char* text = s.ToHex();
    EXPECT_STREQ(text, "0AFF");
    // The text returned by ToHex belongs to the caller and goes back through MemMgr_Free.
    MemMgr_Free(text);
}

using DSTextDeathTest = DSTextTest;

TEST_F(DSTextDeathTest, ReadsCheckTheirArgumentKinds) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // In the threadsafe style the child process runs the test again from its start, so it creates
    // this list for itself.
    const double l = Number("ds_list_create", {});
    EXPECT_EXIT(Call("ds_list_read", {l, 5}), ::testing::ExitedWithCode(1),
                "ds_list_read argument 2 incorrect type expecting a String");
}

}  // namespace

namespace {

// An array that holds itself through another is written once; where it meets
// itself again it is written without rows.
TEST_F(DSTextTest, AnArrayHoldingItselfIsWrittenOnce) {
    ArrayCycle cycle;
    const double l = Number("ds_list_create", {});
    DSList_Get(static_cast<int32_t>(l))->Add(&cycle.a);
    // The outer array has one row of two cells, 1.0 and a second array; that one holds 2.0 and the
    // first array again. This last meeting is written as kind 2 with 0 rows, which ends the
    // recursion.
    EXPECT_EQ(Call("ds_list_write", {l}),
              "2D01000001000000"
              "02000000" "01000000" "02000000" "00000000" "000000000000F03F"
              "02000000" "01000000" "02000000" "00000000" "0000000000000040"
              "02000000" "00000000");
}

}  // namespace
