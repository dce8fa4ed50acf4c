#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Base/VCL.h"
#include "Platform/MemoryManager.h"

namespace {

// A heap copy of exactly the text's size, so that any write or read past the
// terminator is caught by the address sanitizer.
std::unique_ptr<char[]> Exact(const char* text) {
    size_t n = std::strlen(text) + 1;
    std::unique_ptr<char[]> p(new char[n]);
    std::memcpy(p.get(), text, n);
    return p;
}

char* Managed(const char* text) {
    size_t n = std::strlen(text) + 1;
    char* p = static_cast<char*>(MemMgr_AllocRaw(n));
    std::memcpy(p, text, n);
    return p;
}

TEST(VCLHashToNewline, RewritesInPlace) {
    struct Case {
        const char* in;
        const char* out;
        int count;
    };
    const Case cases[] = {
        {"a#b\\#c", "a\rb#c", 5},
        {"", "", 0},
        {"#", "\r", 1},
        {"##", "\r\r", 2},
        {"\\#", "#", 1},
        {"\\##", "#\r", 2},         // only the first '#' uses up the backslash
        {"\\\\#", "\\#", 2},
        {"\\x#", "\\x\r", 3},       // the backslash must be right before
        {"a\\", "a\\", 2},
        {"\\", "\\", 1},
        {"\xC3\xA9#\xE2\x82\xAC", "\xC3\xA9\r\xE2\x82\xAC", 3},
        {"\xE2\x82\xAC\\#", "\xE2\x82\xAC#", 2},
        {"no hashes", "no hashes", 9},
        {"ab\xE2\x82", "ab", 2},    // cut-short tail dropped, nothing written past the end
        {"#\xC3", "\r", 1},
    };
    for (const Case& c : cases) {
        auto text = Exact(c.in);
        EXPECT_EQ(VCL_HashToNewline(text.get()), c.count) << c.in;
        EXPECT_STREQ(text.get(), c.out) << c.in;
    }
    EXPECT_EQ(VCL_HashToNewline(nullptr), 0);
}

TEST(VCLTrim, RemovesBlanksAtBothEnds) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"  abc \t\n", "abc"},
        {"abc", "abc"},
        {"a b", "a b"},
        {"", ""},
        {" \t\r\n ", ""},
        {"\x01x\x1F", "x"},
        {"\x21!\x7F", "!!\x7F"},            // 33 and 127 are not blanks
        {"name\xC3\xA9", "name"},          // a trailing two-byte letter goes too
        {"\xE2\x82\xAC" "x\xE2\x82\xAC", "x"},
        {"\xFF\x80", ""},
        {"a\xC3\xA9z", "a\xC3\xA9z"},      // inside the text it stays
    };
    for (const Case& c : cases) {
        char* holder = nullptr;
        VCL_Trim(&holder, c.in);
        ASSERT_NE(holder, nullptr) << c.in;
        EXPECT_TRUE(MemoryManager::IsManaged(holder));
        EXPECT_STREQ(holder, c.out) << c.in;
        MemMgr_Free(holder);
    }
}

TEST(VCLTrim, FreesTheOldTextAndAcceptsItAsSource) {
    int64_t before = MemoryManager::TotalBlocks();
    char* holder = Managed("  old  ");
    VCL_Trim(&holder, holder);  // trims its own text
    EXPECT_STREQ(holder, "old");
    VCL_Trim(&holder, "  new");
    EXPECT_STREQ(holder, "new");
    EXPECT_EQ(MemoryManager::TotalBlocks(), before + 1);
    VCL_Trim(&holder, nullptr);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(MemoryManager::TotalBlocks(), before);
}

TEST(VCLSleep, WaitsAtLeastTheRequestedTime) {
    VCL_Sleep(0);
    VCL_Sleep(-5);
    for (int64_t us : {1, 1500, 20000}) {
        auto start = std::chrono::steady_clock::now();
        VCL_Sleep(us);
        auto waited = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(waited.count(), us);
    }
}

}  // namespace
