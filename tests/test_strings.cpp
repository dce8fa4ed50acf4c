// The string built-ins: code-point positions from 1, the tested and untested
// forms, the errors, and texts that end in the middle of a character.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_String.h"
#include "Platform/MemoryManager.h"
#include "tests/AllocationWatch.h"
#include "tests/BuiltinCall.h"
#include "tests/DSFixture.h"
#include "tests/ValueHelpers.h"

namespace {

using Arg = BuiltinArg;

// Runs the built-ins by name through CallBuiltinArgs. Text and Number add a check of the result's
// kind, so a built-in that gives the wrong kind fails even where the caller ignores the value.
class StringTest : public DSFixture {
protected:
    void SetUp() override {
        DSFixture::SetUp();
        // The function table is emptied before InitMathFunctions fills it, so a test does not
        // depend on what ran earlier. TearDown goes the other way round: the table first, then the
        // base fixture.
        Code_Function_Free();
        InitMathFunctions();
    }
    void TearDown() override {
        Code_Function_Free();
        DSFixture::TearDown();
    }
    void Run(BuiltinResult* r, const char* name, const std::vector<Arg>& args) { CallBuiltinArgs(r, name, args); }
    // The text is copied into a std::string before r goes out of scope. A result of the wrong kind
    // is recorded as a failure and read as "", so the remaining cases still run; a string value
    // with a null pointer also gives "".
    std::string Text(const char* name, const std::vector<Arg>& args) {
        BuiltinResult r;
        Run(&r, name, args);
        EXPECT_EQ(r.v.kind, VALUE_STRING) << name;
        return r.v.kind == VALUE_STRING && r.v.str ? r.v.str : "";
    }
    double Number(const char* name, const std::vector<Arg>& args) {
        BuiltinResult r;
        Run(&r, name, args);
        EXPECT_EQ(r.v.kind, VALUE_REAL) << name;
        return r.v.real;
    }
};

// A hex escape takes in every hex digit after it, so "\xA9bc" in one literal would not be this
// byte followed by "bc". Texts that go on with such letters have to be joined at run time or from
// separate literals.
const char* const E_ACUTE = "\xC3\xA9";        // é
const char* const E_ACUTE_UPPER = "\xC3\x89";  // É

TEST_F(StringTest, TextResults) {
    struct Case {
        const char* name;
        std::vector<Arg> args;
        std::string expected;
    };
    // The temporary strings behind the c_str() calls end with this statement, so the table depends
    // on Arg keeping its own copy. In the text of 40 a's, é is character 41, b is 42, c is 43 and
    // the d's are 44 to 73, so 74 is past the end. Positions below 1 count as 1 for
    // string_char_at, string_copy and string_insert, while string_delete leaves the text alone. A
    // whole number within 64 bits prints without decimals, but 1e19 is too large for that and gets
    // two.
    const std::vector<Case> cases = {
        {"string_char_at", {"abc", 0}, "a"},
        {"string_char_at", {"abc", 3}, "c"},
        {"string_char_at", {"abc", 4}, ""},
        {"string_char_at", {std::string("x").append(E_ACUTE).append("y").c_str(), 3}, "y"},
        {"string_copy", {"abc", 0, 2}, "ab"},
        {"string_copy", {"abc", 4, 5}, ""},
        {"string_copy", {"abc", 2, 99}, "bc"},
        {"string_copy", {std::string(E_ACUTE).append("bc").c_str(), 2, 1}, "b"},
        {"string_copy", {"abc", 1.5, 1}, "b"},  // positions round, ties to even
        // Long texts: single-byte runs are stepped over in blocks, up to a
        // character of more bytes.
        {"string_char_at", {"abcdefghijklmnopqrstuvwxyz", 20}, "t"},
        {"string_char_at", {"abcdefghijklmnopqrstuvwxyz", 27}, ""},
        {"string_char_at", {std::string("abcdefghij").append(E_ACUTE).append("klmnopqrstu").c_str(), 11}, E_ACUTE},
        {"string_char_at", {std::string("abcdefghij").append(E_ACUTE).append("klmnopqrstu").c_str(), 12}, "k"},
        {"string_copy", {"abcdefghijklmnopqrstuvwxyz", 17, 4}, "qrst"},
        {"string_char_at", {(std::string(40, 'a') + E_ACUTE + "bc" + std::string(30, 'd')).c_str(), 41}, E_ACUTE},
        {"string_char_at", {(std::string(40, 'a') + E_ACUTE + "bc" + std::string(30, 'd')).c_str(), 42}, "b"},
        {"string_char_at", {(std::string(40, 'a') + E_ACUTE + "bc" + std::string(30, 'd')).c_str(), 73}, "d"},
        {"string_char_at", {(std::string(40, 'a') + E_ACUTE + "bc" + std::string(30, 'd')).c_str(), 74}, ""},
        {"string_copy", {(std::string(40, 'a') + E_ACUTE + "bc" + std::string(30, 'd')).c_str(), 40, 3},
         std::string("a").append(E_ACUTE).append("b")},
        {"string_copy", {std::string(70, 'x').c_str(), 65, 10}, "xxxxxx"},
        {"string_copy", {"abcdefghijklmnopqrstuvwxyz", 24, 9}, "xyz"},
        {"string_copy", {std::string("abcdefghijklmnop").append(E_ACUTE).append("xyz").c_str(), 16, 3},
         std::string("p").append(E_ACUTE).append("x")},
        {"string_copy", {5, 1, 1}, ""},         // not a string
        {"string_delete", {"abcdef", 3, 2}, "abef"},
        {"string_delete", {"abcdef", 3, 0}, "abcdef"},
        {"string_delete", {"abcdef", 0, 2}, "abcdef"},
        {"string_delete", {"abcdef", 5, 10}, "abcd"},
        {"string_insert", {"X", "abc", 1}, "Xabc"},
        {"string_insert", {"X", "abc", 0}, "Xabc"},
        {"string_insert", {"X", "abc", 10}, "abcX"},
        {"string_insert", {"", "abc", 2}, "abc"},
        {"string_insert", {"X", std::string(E_ACUTE).append("b").c_str(), 2}, std::string(E_ACUTE).append("Xb")},
        {"string_replace_all", {"aaaa", "aa", "a"}, "aa"},
        {"string_replace_all", {"abcabc", "b", ""}, "acac"},
        {"string_replace_all", {"abc", "", "x"}, "abc"},
        {"string_replace", {"abcabc", "bc", "X"}, "aXabc"},
        {"string_replace", {"abc", "z", "X"}, "abc"},
        // Matches are of whole characters: a byte inside one is no match.
        {"string_replace_all", {std::string(E_ACUTE).append("a").append(E_ACUTE).c_str(), E_ACUTE, "e"}, "eae"},
        {"string_replace_all", {E_ACUTE, "\xA9", "x"}, E_ACUTE},
        {"string_insert", {"X", std::string("ab").append(E_ACUTE).append("c").c_str(), 4}, std::string("ab").append(E_ACUTE).append("Xc")},
        {"string_repeat", {"ab", 3}, "ababab"},
        {"string_repeat", {"ab", 0}, ""},
        {"string_repeat", {"ab", -2}, ""},
        {"string_letters", {"a1-B2"}, "aB"},
        {"string_digits", {"a1-B2"}, "12"},
        {"string_lettersdigits", {"a1-B2"}, "a1B2"},
        {"string_letters", {12}, ""},
        {"string", {3}, "3"},
        {"string", {2.5}, "2.50"},
        {"string", {0}, "0"},
        {"string", {-0.0}, "0"},
        {"string", {-1234567}, "-1234567"},
        {"string", {1e15}, "1000000000000000"},
        {"string", {-9223372036854775808.0}, "-9223372036854775808"},
        {"string", {1e19}, "10000000000000000000.00"},
        {"string", {1.0 / 3}, "0.33"},
        {"string", {"text"}, "text"},
        {"string_format", {3.14159, 4, 2}, "  3.14"},
        {"string_format", {"keep", 4, 2}, "keep"},
        {"string_format", {-2, 1, 0}, "-2"},
        {"chr", {65}, "A"},
        {"chr", {233}, E_ACUTE},
        {"chr", {0}, ""},
        {"chr", {8364.9}, "\xE2\x82\xAC"},  // truncated
        {"ansi_char", {200}, "\xC8"},
        {"string_upper", {E_ACUTE}, E_ACUTE_UPPER},
        {"string_upper", {"abc1"}, "ABC1"},
        {"string_lower", {std::string("AB").append(E_ACUTE_UPPER).c_str()}, std::string("ab").append(E_ACUTE)},
        {"string_upper", {7}, ""},
        {"string_upper", {std::string("a").append(E_ACUTE).append("z!").c_str()},
         std::string("A").append(E_ACUTE_UPPER).append("Z!")},
        {"string_lower", {std::string("Q").append(E_ACUTE_UPPER).append(" #").c_str()},
         std::string("q").append(E_ACUTE).append(" #")},
    };
    // The case number is the distance from the start of the table, so c has to be a reference; for
    // a copy the subtraction would mean nothing.
    for (const Case& c : cases) EXPECT_EQ(Text(c.name, c.args), c.expected) << c.name << " case " << (&c - cases.data());
    // Checked once after all the cases: none of them raises an error, also not those with a
    // position just past the end.
    EXPECT_EQ(LastError(), "");
    // Case mapping never switches the program's own locale.
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

// Each text was decoded whole into a dozen bytes a byte (a 32 MB result took
// 480 MB on the way): the result is built once, in the block the value keeps.
TEST_F(StringTest, InsertAndReplaceBuildTheirResultOnce) {
    if (!AllocationWatch::Available()) GTEST_SKIP() << "the allocation hooks come with AddressSanitizer";
    std::string big(size_t(4) << 20, 'a');
    // Two bytes make way for the two bytes of é, so the size stays 4 MB and the text is no longer
    // plain ASCII throughout.
    big.replace(big.size() / 2, 2, E_ACUTE);
    // Made before the watch starts, so the input's own copy does not count towards the peak.
    const Arg text(big.c_str());
    struct Case {
        const char* name;
        std::vector<Arg> args;
        size_t length;
    };
    // The sizes are in bytes: é to "e" makes the text one shorter, and the first "a" to "bb" one
    // longer. The insert position, 3 << 20, lies behind the é in the middle, so finding it means
    // stepping over a character of two bytes.
    const std::vector<Case> cases = {
        {"string_insert", {"XYZ", text, 3 << 20}, big.size() + 3},
        {"string_replace_all", {text, "a", "b"}, big.size()},
        {"string_replace_all", {text, E_ACUTE, "e"}, big.size() - 1},
        {"string_replace", {text, "a", "bb"}, big.size() + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltinResult r;
        size_t peak = 0;
        {
            // Only the call itself is watched, and the peak has to be read before the watch goes
            // out of scope.
            AllocationWatch watch;
            Run(&r, c.name, c.args);
            peak = watch.peak();
        }
        ASSERT_EQ(r.v.kind, VALUE_STRING);
        EXPECT_EQ(std::strlen(r.v.str), c.length);
        // For a result of 4 MB the limit is 5 MB: one block and a little working space fit, a
        // second full copy would not.
        EXPECT_LT(peak, c.length + c.length / 4) << "bytes held at once for a result of " << c.length;
    }
}

TEST_F(StringTest, NumberResults) {
    struct Case {
        const char* name;
        std::vector<Arg> args;
        double expected;
    };
    // Past the end string_ord_at gives -1, while string_byte_at stays within the text: 10 in "abc"
    // gives the last byte, 99. Its bytes are signed, so 0xC3 comes out as 195 - 256 = -61.
    // string_count finds overlapping matches, two of "aa" in "aaa", whereas string_replace_all
    // goes on behind each match. real skips an é before the digits, but reads no hex and no "inf".
    const std::vector<Case> cases = {
        {"string_ord_at", {"abc", 4}, -1},
        {"string_ord_at", {"abcdefghijklmnopqrstuvwxyz", 26}, 122},
        {"string_pos", {"mno", "abcdefghijklmnopqrstuvwxyz"}, 13},
        {"string_pos", {"zz", "abcdefghijklmnopqrstuvwxyz"}, 0},
        {"string_pos", {"", "abc"}, 0},
        {"string_pos", {"x", std::string(E_ACUTE).append("ax").c_str()}, 3},
        {"string_pos", {E_ACUTE, std::string("ab").append(E_ACUTE).c_str()}, 3},
        {"string_ord_at", {E_ACUTE, 1}, 233},
        {"string_ord_at", {"abc", -5}, 97},
        {"string_ord_at", {5, 1}, -1},
        {"string_byte_at", {"abc", 10}, 99},
        {"string_byte_at", {E_ACUTE, 1}, -61},
        {"string_byte_at", {"abc", 0}, 97},
        {"string_byte_at", {"", 1}, 0},
        {"string_pos", {"b", "abc"}, 2},
        {"string_pos", {"", "abc"}, 0},
        {"string_pos", {"b", ""}, 0},
        {"string_pos", {"c", std::string(E_ACUTE).append("bc").c_str()}, 3},
        {"string_pos", {"abcd", "abc"}, 0},
        {"string_count", {"aa", "aaa"}, 2},
        {"string_count", {"", "aaa"}, 0},
        {"string_length", {std::string("a").append(E_ACUTE).c_str()}, 2},
        {"string_byte_length", {std::string("a").append(E_ACUTE).c_str()}, 3},
        {"string_length", {5}, 0},
        {"real", {"  12.5abc"}, 12.5},
        {"real", {"abc"}, 0},
        {"real", {"1e3"}, 1000},
        {"real", {"-0.25"}, -0.25},
        {"real", {"0x10"}, 0},
        {"real", {"inf"}, 0},
        {"real", {std::string(E_ACUTE).append("7").c_str()}, 7},
        {"real", {4.5}, 4.5},
        {"ord", {"A"}, 65},
        {"ord", {""}, 0},
        {"ord", {E_ACUTE}, 233},
    };
    // The doubles are compared exactly, which works because the expected values are whole numbers
    // or binary fractions such as 12.5 and -0.25.
    for (const Case& c : cases) EXPECT_EQ(Number(c.name, c.args), c.expected) << c.name << " case " << (&c - cases.data());
    EXPECT_EQ(Math_Ord(nullptr), 0);
    EXPECT_EQ(LastError(), "");
}

TEST_F(StringTest, ErrorsNameTheArguments) {
    // Position 4, right behind "abc", quietly gives "" in the table of text results. Position 5 is
    // one further and raises the error, though the result is still an empty string.
    EXPECT_EQ(Text("string_copy", {"abc", 5, 1}), "");
    EXPECT_TRUE(Raised("string_copy(abc, 5, 1): Index is out of bounds")) << LastError();
    // Each error is cleared before the next call, so that a message left from an earlier one
    // cannot satisfy the next check.
    Code_Error_Reset();
    // On an index past the end the text comes back unchanged.
    EXPECT_EQ(Text("string_set_byte_at", {"abc", 4, 65}), "abc");
    EXPECT_TRUE(Raised("string_set_byte_at : index beyond end of string"));
    Code_Error_Reset();
    // 321 is 256 + 65, so the byte stored is 65, "A".
    EXPECT_EQ(Text("string_set_byte_at", {"abc", 2, 321}), "aAc");  // the low 8 bits
    EXPECT_EQ(LastError(), "");
    Code_Error_Reset();
    // Two bytes 2e9 times would be 4e9 bytes, which is over the limit of 2^28 and also over what a
    // signed 32-bit length can hold.
    EXPECT_EQ(Text("string_repeat", {"ab", 2e9}), "");
    EXPECT_TRUE(Raised("string_repeat: the result would be longer than 268435456 bytes"));
}

TEST_F(StringTest, HugeFormatWidthsAreCut) {
    const std::string wide = Text("string_format", {1, 1e9, 2});
    EXPECT_EQ(wide.size(), static_cast<size_t>(StringFormat_MaxLength));
    // The padding goes in front, so the number must still be whole at the end after the width is
    // cut. With a huge precision it is the other way round: the number starts the text and the
    // zeros behind it are cut.
    EXPECT_EQ(wide.substr(wide.size() - 4), "1.00");
    const std::string precise = Text("string_format", {1, 0, 1e9});
    EXPECT_EQ(precise.size(), static_cast<size_t>(StringFormat_MaxLength));
    EXPECT_EQ(precise.substr(0, 4), "1.00");
    // No padding is asked for here: 1e300 has 301 digits before its point, so the limit holds for
    // the digits of the number too.
    const std::string huge = Text("string_format", {1e300, 0, 2});
    EXPECT_EQ(huge.size(), static_cast<size_t>(StringFormat_MaxLength));
}

// A text that ends inside a character: nothing reads past its zero byte (the
// address sanitiser watches the exact-size copies).
TEST_F(StringTest, TruncatedCharactersStayInsideTheText) {
    // A three-byte character with its last byte missing, one with only its lead byte, and a
    // two-byte one cut after its lead. Stepping by the length the lead byte announces would jump
    // over the closing zero in each of them.
    for (const char* cut : {"a\xE2\x82", "\xE2", "ab\xC3"}) {
        Number("string_length", {cut});
        Text("string_upper", {cut});
        Text("string_copy", {cut, 1, 5});
        Text("string_replace_all", {cut, "b", "c"});
        // The text searched for is the whole character of which two of the cut texts hold only the
        // beginning, so a comparison that trusts the lead byte would read on behind the zero.
        Number("string_pos", {"\xE2\x82\xAC", cut});
        Number("string_ord_at", {cut, 3});
        Text("string_delete", {cut, 2, 1});
        Number("real", {cut});
    }
    // The incomplete character counts as one: "a" and the cut rest make 2.
    EXPECT_EQ(Number("string_length", {"a\xE2\x82"}), 2);
}

// The characters of a well-formed UTF-8 text, each as its bytes.
std::vector<std::string> Characters(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length: 0xC3 gives 2 and 0xE2 gives 3. A stray continuation byte
        // would be taken for a lead of two, so the text has to be well formed.
        const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// What string_char_at and string_copy give at a 1-based position, worked out
// from the characters.
std::string CharAt(const std::vector<std::string>& c, int position) {
    // Positions below 1 mean the first character, so -1, 0 and 1 all give index 0.
    const int i = position < 1 ? 0 : position - 1;
    return i < static_cast<int>(c.size()) ? c[static_cast<size_t>(i)] : "";
}
std::string CopyOf(const std::vector<std::string>& c, int position, int count) {
    std::string out;
    // Only the start is moved up to the first character; the count is not reduced for it. Position
    // -1 with a count of 2 gives characters 1 and 2, and a count past the end takes what is left.
    const int from = position < 1 ? 0 : position - 1;
    for (int i = from; i < from + count && i < static_cast<int>(c.size()); ++i) out += c[static_cast<size_t>(i)];
    return out;
}

// One text read by position many times over in different orders, through one
// value (one block, as a loop over a variable reads it): every answer is the
// one its characters give.
TEST_F(StringTest, PositionsStayExactOverRepeatedWalks) {
    // The four texts put the wide characters in different places: scattered with runs between
    // them, none at all, one after a long run, and one at the very start. The empty text is added
    // in the loop.
    const std::string mixed = std::string(30, 'a') + E_ACUTE + "bc\xE2\x82\xAC" + std::string(20, 'd') + E_ACUTE +
                              E_ACUTE + "xyz" + std::string(25, 'q') + "\xE2\x82\xAC!";
    const std::string ascii = "the quick brown fox jumps over the lazy dog, then does it again and again";
    const std::string lateWide = std::string(60, 'z') + E_ACUTE + "end";
    const std::string wideFirst = std::string(E_ACUTE) + std::string(40, 'm') + "\xE2\x82\xAC" + std::string(10, 'n');
    for (const std::string& text : {mixed, ascii, lateWide, wideFirst, std::string()}) {
        const std::vector<std::string> c = Characters(text);
        const int n = static_cast<int>(c.size());
        std::vector<int> order;
        // The range goes two places below the first position and two past the last, so both ends
        // are crossed in each direction.
        for (int p = -1; p <= n + 2; ++p) order.push_back(p);  // forwards
        for (int p = n + 2; p >= -1; --p) order.push_back(p);  // backwards
        uint32_t seed = 12345;
        for (int k = 0; k < 300; ++k) {  // anywhere
            // Unsigned arithmetic wraps, so this is well defined, and the fixed seed gives the
            // same order in every run.
            seed = seed * 1103515245u + 12345u;
            // The remainder is 0 to n + 3, and less 1 it covers the same -1 to n + 2 as the two
            // walks above.
            order.push_back(static_cast<int>((seed >> 16) % static_cast<uint32_t>(n + 4)) - 1);
        }
        // Made once outside the loop, so that every call reads the same block. A new value for
        // each call would give the built-ins nothing remembered to go wrong with.
        const Arg value(text.c_str());
        for (int p : order) {
            ASSERT_EQ(Text("string_char_at", {value, p}), CharAt(c, p)) << text << " at " << p;
            const std::string one = CharAt(c, p);
            // The expected code comes from ord on the single character, and is -1 where there is
            // none.
            const double code = one.empty() ? -1.0 : Number("ord", {one.c_str()});
            ASSERT_EQ(Number("string_ord_at", {value, p}), code) << text << " at " << p;
            // p is at least -1, so the sum stays positive and the count runs from 0 to 4: p = -1
            // gives 7 % 5 = 2, and p = 2 gives 0.
            const int count = (p + 8) % 5;
            // The last position, n + 2, may raise the index error as 5 does for "abc". Only the
            // text is compared here, not the error.
            ASSERT_EQ(Text("string_copy", {value, p, count}), CopyOf(c, p, count)) << text << " at " << p;
        }
    }
}

// A remembered point belongs to its block: a text released and another made in
// its place (perhaps at the same address) is read afresh, texts not made by
// the engine's allocator are read as they are, and letting go frees the block.
TEST_F(StringTest, PositionsBelongToTheirText) {
    String_ForgetWalk();  // an earlier test's text
    // Counted after the earlier walk is forgotten; otherwise its block would be in this number and
    // gone from the one at the end.
    const int64_t blocksBefore = MemoryManager::TotalBlocks();
    const std::string first = std::string(40, 'a') + E_ACUTE + std::string(20, 'b');
    const std::string second = std::string(40, 'c') + "XY" + std::string(19, 'd');  // as many bytes
    const char* kept = nullptr;
    {
        const Arg value(first.c_str());
        // Kept only as an address to ask the memory manager about. It is not read through, as the
        // block may be freed by then.
        kept = value.v.str;
        EXPECT_EQ(Text("string_char_at", {value, 45}), "b");
        // Reads backwards from 45, to the é itself.
        EXPECT_EQ(Text("string_char_at", {value, 41}), E_ACUTE);
    }
    EXPECT_TRUE(MemoryManager::IsManaged(kept));  // held while remembered: its address is not reused
    {
        const Arg value(second.c_str());
        EXPECT_EQ(Text("string_char_at", {value, 45}), "d");
        // In the first text position 42 starts at byte 42, because é takes two bytes; in this one
        // it starts at byte 41. A point carried over from the first would give "d" instead of "Y".
        EXPECT_EQ(Text("string_char_at", {value, 42}), "Y");
    }
    EXPECT_FALSE(MemoryManager::IsManaged(kept));  // let go for the next text
    String_ForgetWalk();
    {
        const Arg value(first.c_str());
        EXPECT_EQ(Text("string_char_at", {value, 50}), "b");
    }
    String_ForgetWalk();
    {
        const Arg value(second.c_str());  // may take the block just freed
        // Position 41 was é in the text before, so this read and the copy across "cXY" would show
        // a point left over from it.
        EXPECT_EQ(Text("string_char_at", {value, 41}), "X");
        EXPECT_EQ(Text("string_copy", {value, 40, 3}), "cXY");
    }
    std::string foreign = std::string(30, 'e') + E_ACUTE + std::string(30, 'f');
    ScriptValue outside = Undefined();
    outside.kind = VALUE_STRING;
    // The value points straight into the std::string's buffer, which is not a block of the memory
    // manager, so foreign must live as long as outside is used.
    outside.str = &foreign[0];
    BuiltinResult r;
    CallBuiltin(&r, "string_char_at", {outside, Real(40)});
    EXPECT_STREQ(r.v.str, "f");
    // é takes bytes 30 and 31, so character 40 sits at byte 40, and this is the one the next call
    // reads.
    foreign[40] = 'g';  // changed in place: nothing remembered of it
    CallBuiltin(&r, "string_char_at", {outside, Real(40)});
    EXPECT_STREQ(r.v.str, "g");
    // The result's text is a block too and has to go before the final count. Setting r.v to a
    // number afterwards means it no longer points at the freed text when r goes out of scope.
    ScriptValue_Free(&r.v);
    ScriptValue_InitReal(&r.v, 0.0);
    String_ForgetWalk();
    // With the result and the remembered text released, the count is back where it began: no block
    // was lost on the way.
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocksBefore);
}

TEST_F(StringTest, MathStringIsAManagedCopy) {
    // A whole number's digits go into a block of their own size; the rest
    // are built in a buffer.
    const struct {
        double value;
        const char* text;
    } cases[] = {{2.5, "2.50"}, {-42, "-42"}, {0, "0"}, {-0.0, "0"}, {1e15, "1000000000000000"},
                 {-9223372036854775808.0, "-9223372036854775808"}, {1e19, "10000000000000000000.00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ScriptValue v = Real(c.value);
        // Called directly rather than by name, so the text belongs to the test, which frees it.
        char* text = Math_String(&v);
        EXPECT_STREQ(text, c.text);
        EXPECT_TRUE(MemoryManager::IsManaged(text));
        // Room for the zero byte is included: "-42" needs at least 4 bytes.
        EXPECT_GE(MemoryManager::BlockSize(text), std::strlen(c.text) + 1);
        MemMgr_Free(text);
    }
}

}  // namespace
