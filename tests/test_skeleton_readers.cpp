// The skeleton runtime's readers: its JSON parser, the atlas text and the
// skeleton JSON loader, with their errors and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Files/spine-c/Atlas.h"
#include "Files/spine-c/Json.h"
#include "Files/spine-c/spine.h"
#include "tests/SkeletonFixtures.h"

namespace {

// ---- JSON ---------------------------------------------------------------------------

TEST(SkeletonJsonParser, NumbersInSinglePrecision) {
    // Each row gives the text and both views of the number. 16777217 is 2^24 + 1, which a float
    // cannot hold, so the float and the int both read 16777216. The int drops the fraction toward
    // zero, so -12.75 gives -12 and -0.5 gives 0. Leading zeros, as in 007, are accepted.
    struct Case {
        const char* text;
        float value;
        int intValue;
    } cases[] = {
        {"007", 7, 7},
        {"1e3", 1000, 1000},
        {"-0.5", -0.5f, 0},
        {"16777217", 16777216, 16777216},
        {"2.5E-1", 0.25f, 0},
        {"0", 0, 0},
        {"-12.75", -12.75f, -12},
    };
    for (const Case& c : cases) {
        Json* root = Json_Create(c.text);
        // A fatal check, because the lines below dereference root. The streamed text names the row
        // that failed.
        ASSERT_NE(root, nullptr) << c.text;
        EXPECT_EQ(root->type, Json_Number) << c.text;
        EXPECT_FLOAT_EQ(root->valueFloat, c.value) << c.text;
        EXPECT_EQ(root->valueInt, c.intValue) << c.text;
        Json_Dispose(root);
    }
}

TEST(SkeletonJsonParser, HugeNumbersSaturate) {
    // The int view is clamped to the range of int instead of being converted out of range, which C
    // leaves undefined. The exponents are long enough to overflow a counter of their own. A zero
    // mantissa has to stay 0 under a huge exponent, where 0 times infinity would give NaN. The
    // lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
    const struct {
        const char* text;
        int intValue;
    } cases[] = {{"1e999999999999", 2147483647}, {"-1e400", -2147483647 - 1}, {"1e-99999999999", 0},
                 {"0e999999999", 0}, {"99999999999999999999", 2147483647}};
    for (const auto& c : cases) {
        Json* root = Json_Create(c.text);
        ASSERT_NE(root, nullptr) << c.text;
        EXPECT_EQ(root->valueInt, c.intValue) << c.text;
        Json_Dispose(root);
    }
}

TEST(SkeletonJsonParser, KeysWithoutCase) {
    Json* root = Json_Create("{\"ScaleX\": 2, \"name\": \"x\", \"on\": true}");
    ASSERT_NE(root, nullptr);
    // For an object, size counts the members, here three.
    EXPECT_EQ(root->size, 3);
    // Lookups ignore case in both directions: the stored key is ScaleX, the queries are scaleX and
    // SCALEX.
    EXPECT_FLOAT_EQ(Json_GetFloat(root, "scaleX", 1), 2);
    EXPECT_FLOAT_EQ(Json_GetFloat(root, "SCALEX", 1), 2);
    // The default is returned just for a key that is absent; the two "present" checks below show
    // that a value of the wrong kind gives null or 0 instead.
    EXPECT_FLOAT_EQ(Json_GetFloat(root, "scaleY", 1), 1);
    EXPECT_STREQ(Json_GetString(root, "NAME", nullptr), "x");
    // A JSON true reads as the number 1, which lets flags be written as true or as 1.
    EXPECT_EQ(Json_GetInt(root, "on", 0), 1);
    EXPECT_EQ(Json_GetString(root, "on", "d"), nullptr);  // present, not a string
    EXPECT_EQ(Json_GetFloat(root, "name", 5), 0);          // present, not a number
    Json_Dispose(root);
}

// Parses one JSON text and returns its string value by copy. The copy has to be made before
// Json_Dispose, since valueString belongs to the tree. The two markers in angle brackets keep a
// failed parse and a wrong type apart from an empty string, which is a valid result in the table
// below.
std::string StringOf(const char* text) {
    Json* root = Json_Create(text);
    if (!root) return "<null>";
    std::string s = root->type == Json_String && root->valueString ? root->valueString : "<not a string>";
    Json_Dispose(root);
    return s;
}

TEST(SkeletonJsonParser, StringEscapes) {
    const struct {
        const char* text;
        std::string value;
    } cases[] = {
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"a\\udc00b\"", "ab"},             // a lone low surrogate is dropped
        {"\"a\\u0000b\"", "ab"},             // so is code point 0
        {"\"a\\ud83dxb\"", "axb"},           // a high surrogate without a low one
        {"\"a\\ud83d\\u0041b\"", "ab"},      // ... or with something else after it: both go
        {"\"\\u20ac\"", "\xE2\x82\xAC"},
        {"\"\\b\\f\\n\\r\\t\\q\\\"\\\\\"", "\b\f\n\r\tq\"\\"},
        {"\"abc", "abc"},                    // unterminated: up to the end
        {"\"ab\\", "ab"},                    // a final backslash stops at the end
        {"\"ab\\u12", "ab"},                 // a short \u at the end too
        {"\"ab\\uzz12cd\"", "abcd"},         // six characters consumed whatever they hold
        {"\"\\u\"b", ""},                   // ... but not past the closing quote
        {"\"x\\u1\\\"yz\"", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(StringOf(c.text), c.value) << c.text;
}

// After a failed parse, Json_GetError gives the text from the place where the parser stopped.
// Comparing that remainder as a string pins the exact position.
TEST(SkeletonJsonParser, ErrorsAndTheirPosition) {
    const struct {
        const char* text;
        // What is left of the text at the failing position, after blanks have been skipped: in
        // {"a" 1} a colon was expected, and the parser stops at "1}". An empty remainder means
        // that the text ended too early.
        const char* rest;
    } cases[] = {
        {"{\"a\" 1}", "1}"},
        {"[1, 2", ""},
        {"[1 2]", "2]"},
        {"{\"a\": 1 \"b\": 2}", "\"b\": 2}"},
        {"{a: 1}", "a: 1}"},
        {"  @", "@"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Json_Create(c.text), nullptr) << c.text;
        // Running out of text still leaves a position, pointing at an empty string. Null is kept
        // for "no error", so the two must not be mixed up.
        ASSERT_NE(Json_GetError(), nullptr) << c.text;
        EXPECT_STREQ(Json_GetError(), c.rest) << c.text;
    }
    // A good parse clears the position; text after the first value is not read.
    Json* root = Json_Create("[true, false, null] trailing {");
    // The unclosed brace after the array would be an error if the parser went on past the first
    // value.
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Json_GetError(), nullptr);
    EXPECT_EQ(root->size, 3);
    EXPECT_EQ(root->child->type, Json_True);
    EXPECT_EQ(root->child->next->type, Json_False);
    EXPECT_EQ(root->child->next->next->type, Json_NULL);
    // Siblings form a doubly linked list that starts at child, so the way back from the third
    // element must lead to the second.
    EXPECT_EQ(root->child->next->next->prev, root->child->next);
    Json_Dispose(root);
}

TEST(SkeletonJsonParser, DeepNestingIsRefused) {
    // The limit is inclusive: exactly JSON_MAX_DEPTH nested arrays still parse. The second string
    // goes far beyond it, to 100000 open brackets.
    std::string ok(JSON_MAX_DEPTH, '['), deep(100000, '[');
    ok += std::string(JSON_MAX_DEPTH, ']');
    Json* root = Json_Create(ok.c_str());
    EXPECT_NE(root, nullptr);
    Json_Dispose(root);
    EXPECT_EQ(Json_Create(deep.c_str()), nullptr);
    std::string objects;
    // Each round opens an object as the value of the previous one's "a", so here the depth grows
    // through members rather than through array elements.
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_EQ(Json_Create(objects.c_str()), nullptr);
}

TEST(SkeletonJsonParser, EveryAllocationFailureGivesNull) {
    // The text mixes nested containers, numbers, keys, plain and escaped strings, so that the
    // failures reach the allocations for each of them. The lambda's result tells whether the parse
    // came through.
    ForEveryFailingAllocation([] {
        Json* root = Json_Create("{\"a\": [1, \"two\", {\"b\": null}], \"c\": \"\\u00e9\"}");
        // Called for failed parses too, so Json_Dispose has to accept null. The pointer is only
        // compared with null afterwards, not followed.
        Json_Dispose(root);
        return root != nullptr;
    });
}

// ---- Atlas ---------------------------------------------------------------------------

Atlas* ReadAtlas(const std::string& text) { return Atlas_Create(text.data(), int(text.size()), "", nullptr); }

class SkeletonAtlas : public QuietTraceTest {};

// Checks how the fixture's atlas text becomes one page with regions, and how pixel positions turn
// into texture coordinates, which are pixels divided by the page size.
TEST_F(SkeletonAtlas, RegionsAndTextureCoordinates) {
    Atlas* atlas = ReadAtlas(TestAtlasText());
    ASSERT_NE(atlas, nullptr);
    AtlasPage* page = atlas->pages;
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(page->name, "page.png");
    EXPECT_EQ(page->width, 64);
    EXPECT_EQ(page->height, 64);
    EXPECT_EQ(page->format, ATLAS_RGBA8888);
    EXPECT_EQ(page->minFilter, ATLAS_LINEAR);
    EXPECT_EQ(page->magFilter, ATLAS_LINEAR);
    EXPECT_EQ(page->uWrap, 0);
    EXPECT_EQ(page->vWrap, 0);
    EXPECT_EQ(page->rendererObject, -1);  // no such image: no texture
    EXPECT_EQ(page->next, nullptr);

    AtlasRegion* body = Atlas_FindRegion(atlas, "body");
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->rotate);
    EXPECT_FLOAT_EQ(body->u, 0);
    EXPECT_FLOAT_EQ(body->v, 0);
    // On a 64 by 64 page, u2 = 0.5 is pixel 32 and v2 = 0.25 is pixel 16, so the rotated body
    // takes 32 by 16 pixels from the page's corner.
    EXPECT_FLOAT_EQ(body->u2, 0.5f);
    EXPECT_FLOAT_EQ(body->v2, 0.25f);
    AtlasRegion* head = Atlas_FindRegion(atlas, "head");
    ASSERT_NE(head, nullptr);
    EXPECT_FALSE(head->rotate);
    // 0.25 to 0.5 of 64 is pixel 16 to 32 across, and 0 to 0.5 is pixel 0 to 32 down. That is 16
    // by 32, the same as the original size checked below, as head is not rotated.
    EXPECT_FLOAT_EQ(head->u, 0.25f);
    EXPECT_FLOAT_EQ(head->v, 0);
    EXPECT_FLOAT_EQ(head->u2, 0.5f);
    EXPECT_FLOAT_EQ(head->v2, 0.5f);
    EXPECT_EQ(head->originalWidth, 16);
    EXPECT_EQ(head->originalHeight, 32);
    EXPECT_EQ(head->index, -1);
    EXPECT_EQ(head->page, page);
    EXPECT_EQ(head->splits, nullptr);
    // Region names are compared with case, unlike the keys of the JSON parser.
    EXPECT_EQ(Atlas_FindRegion(atlas, "Head"), nullptr);
    Atlas_Dispose(atlas);
}

TEST_F(SkeletonAtlas, PagesBlankLinesAndPageLines) {
    // A page without a size line; a region right after another page's regions
    // belongs to it; a blank line starts the next page.
    const std::string text =
        "one.png\nformat: RGB\nfilter: MipMap,Nearest\nrepeat: x\n"
        "a\n rotate: \n xy: 1, 2\n size: 3, 4\n orig: 3, 4\n offset: 0, 0\n index: 5\n"
        "b\n rotate: false\n xy: 0, 0\n size: 1, 1\n split: 1, 2, 3, 4\n orig: 1, 1\n offset: 0, 0\n index: -1\n"
        "\n"
        "two.png\nsize: 8, 16\nformat: Alpha\nfilter: Linear,Linear\nrepeat: y\n"
        "c\n rotate: true\n xy: 0, 0\n size: 1, 1\n split: 1, 2, 3, 4\n pad: 5, 6, 7, 8\n orig: 9, 10\n"
        " offset: 11, 12\n index: 0\n"
        "\n\n"
        "three.png\nformat: Nearest\nfilter: x,y\nrepeat: xy\n"
        "d\n rotate: t\n xy: 0, 0\n size: 1, 1\n orig: 1\n offset: 7\n index: 2";
    // The text puts a and b on the first page, c on the second and d on the third. Optional lines
    // (size of a page, split, pad) are present in some records and absent in others, so the reader
    // has to tell them apart by looking at the line.
    Atlas* atlas = ReadAtlas(text);
    ASSERT_NE(atlas, nullptr);
    AtlasPage* one = atlas->pages;
    ASSERT_NE(one, nullptr);
    AtlasPage* two = one->next;
    ASSERT_NE(two, nullptr);
    // Two blank lines stand before three.png. They act as a single break and do not produce an
    // empty page.
    AtlasPage* three = two->next;
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->next, nullptr);
    // Without a size line the page's width stays 0 when no texture supplies one.
    EXPECT_EQ(one->width, 0);
    EXPECT_EQ(one->format, ATLAS_RGBA8888);  // "RGB": the last entry it begins
    // MipMap is also only the beginning of a longer filter name, and the last entry that fits is
    // taken, as with the format.
    EXPECT_EQ(one->minFilter, ATLAS_MIPMAP_LINEAR_LINEAR);
    EXPECT_EQ(one->magFilter, ATLAS_NEAREST);
    // "repeat: x" repeats along u and clamps v; the second page has "repeat: y" and the reverse.
    EXPECT_EQ(one->uWrap, ATLAS_REPEAT);
    EXPECT_EQ(one->vWrap, ATLAS_CLAMPTOEDGE);
    EXPECT_EQ(two->width, 8);
    EXPECT_EQ(two->height, 16);
    EXPECT_EQ(two->format, ATLAS_ALPHA);
    EXPECT_EQ(two->uWrap, ATLAS_CLAMPTOEDGE);
    EXPECT_EQ(two->vWrap, ATLAS_REPEAT);
    // "Nearest" is a filter and not a format, and "x" is no filter name. A name that fits no entry
    // gives -1 and does not fail the read.
    EXPECT_EQ(three->format, -1);
    EXPECT_EQ(three->minFilter, -1);
    EXPECT_EQ(three->uWrap, ATLAS_REPEAT);
    EXPECT_EQ(three->vWrap, ATLAS_CLAMPTOEDGE);

    AtlasRegion* a = Atlas_FindRegion(atlas, "a");
    AtlasRegion* b = Atlas_FindRegion(atlas, "b");
    AtlasRegion* c = Atlas_FindRegion(atlas, "c");
    AtlasRegion* d = Atlas_FindRegion(atlas, "d");
    // All four are checked before any is followed, since a region that was not found is null.
    ASSERT_TRUE(a && b && c && d);
    EXPECT_TRUE(a->rotate);  // the empty value begins "true"
    EXPECT_EQ(a->index, 5);
    EXPECT_EQ(a->page, one);
    EXPECT_EQ(b->page, one);
    ASSERT_NE(b->splits, nullptr);
    EXPECT_EQ(b->splits[3], 4);
    // A split line may come without a pad line, and then pads stays null. Code that uses pads must
    // test it separately from splits.
    EXPECT_EQ(b->pads, nullptr);
    EXPECT_EQ(c->page, two);
    ASSERT_TRUE(c->splits && c->pads);
    // The first and the last of the four values are enough to show that the order of the line is
    // kept.
    EXPECT_EQ(c->pads[0], 5);
    EXPECT_EQ(c->pads[3], 8);
    EXPECT_EQ(c->originalWidth, 9);
    EXPECT_EQ(c->originalHeight, 10);
    EXPECT_EQ(c->offsetX, 11);
    EXPECT_EQ(c->offsetY, 12);
    EXPECT_EQ(d->page, three);
    EXPECT_TRUE(d->rotate);
    // Tuples of one part: the missing part is 0.
    EXPECT_EQ(d->originalWidth, 1);
    EXPECT_EQ(d->originalHeight, 0);
    EXPECT_EQ(d->offsetX, 7);
    EXPECT_EQ(d->offsetY, 0);
    EXPECT_EQ(d->index, 2);  // the last line without a line feed
    Atlas_Dispose(atlas);
}

TEST_F(SkeletonAtlas, CarriageReturnsAndOffsetWithoutColon) {
    // Every line ends in a carriage return and a line feed. The carriage return must be trimmed
    // from names and values, otherwise the page would be called "p.png\r" and the lookup of "r"
    // would fail.
    const std::string text =
        "p.png\r\nsize: 32,32\r\nformat: RGBA8888\r\nfilter: Linear,Linear\r\nrepeat: none\r\n"
        "r\r\n  rotate: false\r\n  xy: 8, 8\r\n  size: 8, 8\r\n  orig: 10, 12\r\n  no offset here\r\n  index: -1\r\n";
    Atlas* atlas = ReadAtlas(text);
    ASSERT_NE(atlas, nullptr);
    EXPECT_STREQ(atlas->pages->name, "p.png");
    AtlasRegion* r = Atlas_FindRegion(atlas, "r");
    ASSERT_NE(r, nullptr);
    // x is 8 and the width is 8 on a page 32 wide, so u2 = 16 / 32.
    EXPECT_FLOAT_EQ(r->u2, 0.5f);
    // The offset line without ':' keeps the size line's parts.
    EXPECT_EQ(r->offsetX, 10);
    EXPECT_EQ(r->offsetY, 12);
    Atlas_Dispose(atlas);
}

TEST_F(SkeletonAtlas, MalformedTextGivesNull) {
    const std::string page = "p.png\nsize: 32,32\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n";
    // A well-formed page header. The first five cases append one region with a single broken line:
    // no colon after rotate, one part in xy, three parts in size, no index line, no colon after
    // orig. The last three break the page itself: it ends after the size line, or filter or repeat
    // lacks its colon. Compare the tests above, where a one-part orig or offset and an offset line
    // without a colon are accepted.
    const std::string cases[] = {
        page + "r\n rotate false\n xy: 0, 0\n size: 1, 1\n orig: 1, 1\n offset: 0, 0\n index: -1\n",
        page + "r\n rotate: false\n xy: 0\n size: 1, 1\n orig: 1, 1\n offset: 0, 0\n index: -1\n",
        page + "r\n rotate: false\n xy: 0, 0\n size: 1, 1, 1\n orig: 1, 1\n offset: 0, 0\n index: -1\n",
        page + "r\n rotate: false\n xy: 0, 0\n size: 1, 1\n orig: 1, 1\n offset: 0, 0\n",
        page + "r\n rotate: false\n xy: 0, 0\n size: 1, 1\n orig 1, 1\n offset: 0, 0\n index: 0\n",
        "p.png\nsize: 32,32\n",
        "p.png\nformat: RGBA8888\nfilter Linear\nrepeat: none\n",
        "p.png\nformat: RGBA8888\nfilter: Linear\nrepeat none\n",
    };
    for (const std::string& text : cases) EXPECT_EQ(ReadAtlas(text), nullptr) << text;
}

TEST_F(SkeletonAtlas, TextCutAtEveryLength) {
    const std::string text = TestAtlasText();
    // Runs from the empty text up to and including the complete one. There is no expectation on
    // the result, because a cut may leave a readable atlas or not. What matters is that each call
    // returns and that its result, null included, can be disposed of.
    for (size_t n = 0; n <= text.size(); ++n) {
        // The bytes end where the length says, with no terminating zero after them.
        std::string cut = text.substr(0, n) + "Z";
        // The reader has to go by the length n alone. The Z after the end is neither a zero nor a
        // line feed, so reading on would take it into the last name or value.
        Atlas* atlas = Atlas_Create(cut.data(), int(n), "", nullptr);
        Atlas_Dispose(atlas);
    }
}

TEST_F(SkeletonAtlas, ImageFolderAndReadFile) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters in place.
    char dir[] = "/tmp/vimble-atlas-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/test.atlas";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(TestAtlasText(), f);
    // Closing flushes the buffered text, so this must happen before the atlas is read back from
    // the file.
    fclose(f);
    Atlas* atlas = Atlas_ReadFile(path.c_str(), nullptr);
    ASSERT_NE(atlas, nullptr);
    EXPECT_NE(Atlas_FindRegion(atlas, "mesh"), nullptr);
    Atlas_Dispose(atlas);
    EXPECT_EQ(Atlas_ReadFile((std::string(dir) + "/missing.atlas").c_str(), nullptr), nullptr);
    // The file goes first: rmdir removes only an empty directory.
    remove(path.c_str());
    rmdir(dir);
}

TEST_F(SkeletonAtlas, EveryAllocationFailureGivesNull) {
    ForEveryFailingAllocation([] {
        // The added region "n" has both a split and a pad line, so that the allocations for those
        // arrays are among the ones made to fail. It is glued directly to the fixture's text,
        // which therefore has to end in a line feed and still be within a page.
        Atlas* atlas = ReadAtlas(
            std::string(TestAtlasText()) +
            "n\n rotate: false\n xy: 0, 0\n size: 1, 1\n split: 1, 2, 3, 4\n pad: 1, 2, 3, 4\n orig: 1, 1\n"
            " offset: 0, 0\n index: 0\n");
        Atlas_Dispose(atlas);
        return atlas != nullptr;
    });
}

// ---- Skeleton data ---------------------------------------------------------------------

class SkeletonReading : public QuietTraceTest {
protected:
    // The base class is set up first, then the atlas, then the reader that looks up its regions in
    // that atlas. A fatal failure here makes gtest skip the test body but still run TearDown, with
    // the later pointers still null.
    void SetUp() override {
        QuietTraceTest::SetUp();
        atlas = ReadAtlas(TestAtlasText());
        ASSERT_NE(atlas, nullptr);
        json = SkeletonJson_Create(atlas);
        ASSERT_NE(json, nullptr);
    }
    // Releases in the reverse order of use. Attachments in the data point at regions of the atlas,
    // so the atlas goes after the data and the reader. Any of the three may be null here, after a
    // failed read or a set-up that stopped early.
    void TearDown() override {
        SkeletonData_Dispose(data);
        SkeletonJson_Dispose(json);
        Atlas_Dispose(atlas);
        QuietTraceTest::TearDown();
    }
    // Reads a skeleton and keeps the result in the fixture, which owns it; tests do not dispose of
    // it themselves. The previous result is freed first, so pointers taken from an earlier Read
    // are dead after the next call. On failure data becomes null and Error() tells the reason.
    SkeletonData* Read(const std::string& text) {
        SkeletonData_Dispose(data);
        data = SkeletonJson_ReadSkeletonData(json, text.c_str());
        return data;
    }
    // Gives a copy of the reader's message. The substitute text is needed because a std::string
    // must not be built from a null pointer.
    std::string Error() const { return json->error ? json->error : "<none>"; }

    Atlas* atlas = nullptr;
    SkeletonJson* json = nullptr;
    // Starts as null because Read and TearDown dispose of it before anything else has been stored
    // there.
    SkeletonData* data = nullptr;
};

// A piece of JSON without its outer braces; tests put "{" before it and go on with a comma. The
// order of the slots fixes their indices, s0 = 0, s1 = 1 and s2 = 2, and the tests on skins and
// draw order rely on them.
const char* const ThreeSlots =
    "\"bones\": [{\"name\": \"root\"}],"
    "\"slots\": [{\"name\": \"s0\", \"bone\": \"root\"}, {\"name\": \"s1\", \"bone\": \"root\"},"
    "            {\"name\": \"s2\", \"bone\": \"root\"}]";

TEST_F(SkeletonReading, BonesSlotsAndDefaults) {
    // The root gives only its name and so shows the defaults. The arm sets its fields, with one
    // key in different case (ScaleX) and one flag written as the number 0 instead of false.
    ASSERT_NE(Read(R"({
        "bones": [
            {"name": "root"},
            {"name": "arm", "parent": "root", "length": 5, "x": 1, "y": 2, "rotation": 30, "ScaleX": 2,
             "scaleY": 3, "inheritScale": false, "inheritRotation": 0}
        ],
        "slots": [
            {"name": "a", "bone": "arm", "color": "FF000080", "attachment": "head", "additive": true},
            {"name": "b", "bone": "root", "color": "FF00008", "attachment": null}
        ],
        "events": {"hit": {"int": 3, "float": 1.5, "string": "ouch"}, "quiet": {}}
    })"),
              nullptr)
        << Error();
    ASSERT_EQ(data->boneCount, 2);
    BoneData* root = data->bones[0];
    BoneData* arm = data->bones[1];
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_FLOAT_EQ(root->scaleX, 1);
    EXPECT_EQ(root->inheritScale, 1);
    // The parent is stored as a pointer to the earlier entry of the same bones array, not as a
    // name.
    EXPECT_EQ(arm->parent, root);
    EXPECT_FLOAT_EQ(arm->length, 5);
    EXPECT_FLOAT_EQ(arm->rotation, 30);
    EXPECT_FLOAT_EQ(arm->scaleX, 2);
    EXPECT_FLOAT_EQ(arm->scaleY, 3);
    EXPECT_EQ(arm->inheritScale, 0);
    EXPECT_EQ(arm->inheritRotation, 0);
    ASSERT_EQ(data->slotCount, 2);
    SlotData* a = data->slots[0];
    EXPECT_EQ(a->boneData, arm);
    EXPECT_FLOAT_EQ(a->r, 1);
    EXPECT_FLOAT_EQ(a->g, 0);
    EXPECT_FLOAT_EQ(a->b, 0);
    // The last two digits are 0x80, and 128 / 255 = 0.50196.
    EXPECT_NEAR(a->a, 0.50196f, 1e-5);
    EXPECT_STREQ(a->attachmentName, "head");
    EXPECT_EQ(a->additiveBlending, 1);
    SlotData* b = data->slots[1];
    // This color has seven digits instead of eight. Then no channel is decoded, and each one, not
    // just the incomplete alpha, is -1.
    for (float channel : {b->r, b->g, b->b, b->a}) EXPECT_FLOAT_EQ(channel, -1);
    // A JSON null for the attachment means that the slot starts without one.
    EXPECT_EQ(b->attachmentName, nullptr);
    EXPECT_EQ(SkeletonData_FindSlotIndex(data, "b"), 1);
    // Names of bones are matched with case even though JSON keys are not; -1 stands for "not
    // found".
    EXPECT_EQ(SkeletonData_FindBoneIndex(data, "Arm"), -1);
    ASSERT_EQ(data->eventCount, 2);
    EventData* hit = SkeletonData_FindEvent(data, "hit");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->intValue, 3);
    EXPECT_FLOAT_EQ(hit->floatValue, 1.5f);
    EXPECT_STREQ(hit->stringValue, "ouch");
    // The event is an empty object, so its string stays null, not an empty string.
    EXPECT_EQ(SkeletonData_FindEvent(data, "quiet")->stringValue, nullptr);
    // The default skin is set only when a skin has that name, so it is null for a skeleton without
    // skins.
    EXPECT_EQ(data->defaultSkin, nullptr);
}

TEST_F(SkeletonReading, AttachmentsFromSkins) {
    ASSERT_NE(Read(std::string("{") + ThreeSlots + R"(,
        "skins": {
            "default": {
                "s0": {"head": {}, "other": {"name": "n", "path": "body", "width": 10, "height": 20}},
                "s1": {"box": {"type": "boundingbox", "vertices": [0, 0, 1, 0, 1, 1]}},
                "s2": {"m": {"type": "mesh", "path": "mesh", "vertices": [0, 0, 1, 0, 1, 1],
                             "uvs": [0, 0, 1, 0, 0.5, 0.5], "triangles": [0, 1, 2], "hull": 3,
                             "edges": [0, 2, 2, 4]}}
            },
            "alt": {"s0": {"head": {"path": "body"}}}
        }})"),
              nullptr)
        << Error();
    ASSERT_EQ(data->skinCount, 2);
    Skin* skin = data->defaultSkin;
    ASSERT_NE(skin, nullptr);
    EXPECT_STREQ(skin->name, "default");
    // A lookup takes the slot's index and the key from the skin's JSON object.
    Attachment* head = Skin_GetAttachment(skin, 0, "head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->type, ATTACHMENT_REGION);
    // "head" is an empty object: the name falls back to the key, and the path falls back to the
    // name. The region is then found in the atlas by that path.
    EXPECT_STREQ(head->name, "head");
    // The C structs imitate inheritance by starting with their base, which is what makes this cast
    // valid. The type has to be known first, as it was checked two lines above.
    RegionAttachment* region = reinterpret_cast<RegionAttachment*>(head);
    EXPECT_STREQ(region->path, "head");
    // The renderer object is the atlas region itself and not a copy, so the atlas has to outlive
    // the attachment.
    EXPECT_EQ(region->rendererObject, Atlas_FindRegion(atlas, "head"));
    // The width used when the JSON gives none is 32.
    EXPECT_FLOAT_EQ(region->width, 32);
    Attachment* other = Skin_GetAttachment(skin, 0, "other");
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(other->name, "n");
    EXPECT_STREQ(reinterpret_cast<RegionAttachment*>(other)->path, "body");
    // "n" is the attachment's own name, and its key is "other". Only the key finds it.
    EXPECT_EQ(Skin_GetAttachment(skin, 0, "n"), nullptr);
    Attachment* box = Skin_GetAttachment(skin, 1, "box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->type, ATTACHMENT_BOUNDING_BOX);  // no region "box", and none needed
    // The count is of numbers and not of points: three corners with x and y make 6.
    EXPECT_EQ(reinterpret_cast<BoundingBoxAttachment*>(box)->verticesCount, 6);
    Attachment* m = Skin_GetAttachment(skin, 2, "m");
    ASSERT_NE(m, nullptr);
    MeshAttachment* mesh = reinterpret_cast<MeshAttachment*>(m);
    EXPECT_EQ(mesh->trianglesCount, 3);
    EXPECT_EQ(mesh->hullLength, 3);
    EXPECT_EQ(mesh->edgesCount, 4);
    // Region (0.25, 0)-(0.5, 0.5): the mesh UV (0.5, 0.5) lies at (0.375, 0.25).
    EXPECT_FLOAT_EQ(mesh->uvs[4], 0.375f);
    EXPECT_FLOAT_EQ(mesh->uvs[5], 0.25f);
    // Both skins have a "head" for slot 0, with different paths. Searching the alt skin must give
    // its own entry and not the default skin's.
    EXPECT_STREQ(reinterpret_cast<RegionAttachment*>(Skin_GetAttachment(SkeletonData_FindSkin(data, "alt"), 0, "head"))->path,
                 "body");
}

TEST_F(SkeletonReading, ErrorTexts) {
    // The smallest skeleton that reads well, and below it the same with one slot. The cases extend
    // these, so that the one mistake added is what causes the error.
    const std::string bones = "\"bones\": [{\"name\": \"root\"}]";
    const std::string slot = bones + ", \"slots\": [{\"name\": \"s\", \"bone\": \"root\"}]";
    // Invalid meshes, in order: triangle index 2 with only two vertices; four vertex numbers
    // against two uvs; a skinned vertex that names bone 3 where only bone 0 exists; a skinned
    // vertex that announces two bones while the numbers end after one. For text that is not JSON,
    // the message ends with the rest of the text at the parser's position.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"{" + slot + ", \"skins\": {\"default\": {\"s\": {\"a\": {\"path\": \"nowhere\"}}}}}",
         "Region not found: nowhere"},
        {"{\"bones\": [{\"name\": \"a\", \"parent\": \"X\"}]}", "Parent bone not found: X"},
        {"{" + slot + ", \"skins\": {\"default\": {\"s\": {\"a\": {\"type\": \"foo\"}}}}}",
         "Unknown attachment type: foo"},
        {"{\"bones\": [ }", "Invalid skeleton JSON: }"},
        {"{" + bones + ", \"slots\": [{\"name\": \"s\", \"bone\": \"leg\"}]}", "spSlot bone not found: leg"},
        // Refused because the data would be unusable.
        {"{\"slots\": []}", "Missing bones"},
        {"{\"bones\": [{\"x\": 1}]}", "Missing name of a bone"},
        {"{" + bones + ", \"slots\": [{\"bone\": \"root\"}]}", "Missing name of a slot"},
        {"{" + slot + ", \"skins\": {\"default\": {\"t\": {\"head\": {}}}}}", "Slot not found: t"},
        {"{" + slot + ", \"skins\": {\"default\": {\"s\": {\"b\": {\"type\": \"boundingbox\"}}}}}",
         "Missing vertices of attachment: b"},
        {"{" + slot + ", \"skins\": {\"default\": {\"s\": {\"b\": {\"type\": \"mesh\", \"path\": \"mesh\"}}}}}",
         "Missing vertices of attachment: b"},
        {"{" + slot +
             ", \"skins\": {\"default\": {\"s\": {\"m\": {\"type\": \"mesh\", \"path\": \"mesh\","
             " \"vertices\": [0, 0, 1, 1], \"uvs\": [0, 0, 1, 1], \"triangles\": [0, 1, 2]}}}}}",
         "Invalid mesh: m"},
        {"{" + slot +
             ", \"skins\": {\"default\": {\"s\": {\"m\": {\"type\": \"mesh\", \"path\": \"mesh\","
             " \"vertices\": [0, 0, 1, 1], \"uvs\": [0, 0], \"triangles\": []}}}}}",
         "Invalid mesh: m"},
        {"{" + slot +
             ", \"skins\": {\"default\": {\"s\": {\"k\": {\"type\": \"skinnedmesh\", \"path\": \"mesh\","
             " \"vertices\": [1, 3, 0, 0, 1], \"uvs\": [0, 0], \"triangles\": []}}}}}",
         "Invalid mesh: k"},
        {"{" + slot +
             ", \"skins\": {\"default\": {\"s\": {\"k\": {\"type\": \"skinnedmesh\", \"path\": \"mesh\","
             " \"vertices\": [2, 0, 0, 0, 1], \"uvs\": [0, 0], \"triangles\": []}}}}}",
         "Invalid mesh: k"},
    };
    for (const auto& c : cases) {
        // One reader serves all the cases, so a failed read must leave it usable and the next
        // failure must replace the message.
        EXPECT_EQ(Read(c.text), nullptr) << c.text;
        EXPECT_EQ(Error(), c.error) << c.text;
    }
    // The message and its value together are cut at 255 characters.
    const std::string longName(400, 'q');
    EXPECT_EQ(Read("{\"bones\": [{\"name\": \"a\", \"parent\": \"" + longName + "\"}]}"), nullptr);
    // The fixed part "Parent bone not found: " takes 23 characters, so 232 of the 400 letters
    // remain.
    EXPECT_EQ(Error(), ("Parent bone not found: " + longName).substr(0, 255));
    // After the 7 a comma or a closing brace is expected. The parser stops at the long run of
    // letters, which becomes the end of the message and is cut in the same way.
    EXPECT_EQ(Read("{\"bones\": 7 " + longName), nullptr);
    EXPECT_EQ(Error().size(), 255u);
    // A good read clears the old text.
    EXPECT_NE(Read("{" + bones + "}"), nullptr);
    // Callers may therefore look at error after a successful read: null means that nothing was
    // reported.
    EXPECT_EQ(json->error, nullptr);
}

TEST_F(SkeletonReading, DrawOrderKeys) {
    // An offset moves a slot from its set-up position by that many places, and the slots not
    // mentioned fill the free places in their old order.
    ASSERT_NE(Read(std::string("{") + ThreeSlots + R"(, "animations": {"a": {"draworder": [
        {"time": 0, "offsets": [{"slot": "s1", "offset": 1}]},
        {"time": 1},
        {"time": 2, "offsets": [{"slot": "s2", "offset": -2}]}
    ]}}})"),
              nullptr)
        << Error();
    ASSERT_EQ(data->animationCount, 1);
    Animation* a = data->animations[0];
    ASSERT_EQ(a->timelinesCount, 1);
    DrawOrderTimeline* t = reinterpret_cast<DrawOrderTimeline*>(a->timelines[0]);
    ASSERT_EQ(t->framesCount, 3);
    ASSERT_NE(t->drawOrders[0], nullptr);
    // drawOrders[key][position] holds a slot index. s1 moves from 1 to 2, and s0 and s2 take
    // places 0 and 1, which gives 0, 2, 1.
    EXPECT_EQ(t->drawOrders[0][0], 0);
    EXPECT_EQ(t->drawOrders[0][1], 2);
    EXPECT_EQ(t->drawOrders[0][2], 1);
    // A key without offsets is stored as null and stands for the set-up order. Code that walks the
    // keys has to test for it.
    EXPECT_EQ(t->drawOrders[1], nullptr);
    // s2 moves from 2 to 0, then s0 and s1 follow: 2, 0, 1.
    EXPECT_EQ(t->drawOrders[2][0], 2);
    EXPECT_EQ(t->drawOrders[2][1], 0);
    EXPECT_EQ(t->drawOrders[2][2], 1);
    // The duration is the time of the last key.
    EXPECT_FLOAT_EQ(a->duration, 2);
}

TEST_F(SkeletonReading, BadAnimationsAreLeftOut) {
    // Each of these animations fails; the data reads without it, the text says why.
    const struct {
        // With three slots, s2 plus 1 is place 3 and s0 minus 1 is place -1, both outside the
        // list; the third case lists s1 twice. The mesh has 6 vertex numbers, so two values from
        // offset 5 would reach 7, and an offset of -1 starts before the first one. The other cases
        // name a slot, bone, event, skin, attachment or timeline that is not known.
        const char* animation;
        const char* error;
    } cases[] = {
        {R"({"draworder": [{"offsets": [{"slot": "s2", "offset": 1}]}]})", "Invalid draw order offset for slot: s2"},
        {R"({"draworder": [{"offsets": [{"slot": "s0", "offset": -1}]}]})", "Invalid draw order offset for slot: s0"},
        {R"({"draworder": [{"offsets": [{"slot": "s1", "offset": 1}, {"slot": "s1", "offset": 0}]}]})",
         "Invalid draw order offset for slot: s1"},
        {R"({"draworder": [{"offsets": [{"slot": "zz"}]}]})", "Slot not found: zz"},
        {R"({"slots": {"zz": {"color": []}}})", "Slot not found: zz"},
        {R"({"slots": {"s0": {"tint": []}}})", "Invalid timeline type for a slot: tint"},
        {R"({"bones": {"zz": {"rotate": []}}})", "spBone not found: zz"},
        {R"({"bones": {"root": {"shear": []}}})", "Invalid timeline type for a bone: shear"},
        {R"({"events": [{"name": "nope"}]})", "Event not found: nope"},
        {R"({"ffd": {"nobody": {}}})", "Skin not found: nobody"},
        {R"({"ffd": {"default": {"s0": {"gone": []}}}})", "Attachment not found: gone"},
        {R"({"ffd": {"default": {"s0": {"m": [{"offset": 5, "vertices": [1, 2]}]}}}})",
         "Invalid ffd vertices of attachment: m"},
        {R"({"ffd": {"default": {"s0": {"m": [{"offset": -1, "vertices": [1]}]}}}})",
         "Invalid ffd vertices of attachment: m"},
    };
    for (const auto& c : cases) {
        // The failing animation stands between two good ones, so the test sees both that the
        // earlier one is kept and that reading goes on after the failure.
        const std::string text = std::string("{") + ThreeSlots +
                                 R"(, "skins": {"default": {"s0": {"m": {"type": "mesh", "path": "mesh",
                                    "vertices": [0, 0, 1, 0, 1, 1], "uvs": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 2]}}}},
                                    "animations": {"good": {"bones": {"root": {"rotate": [{"time": 3, "angle": 1}]}}},
                                    "bad": )" +
                                 c.animation + R"(, "after": {}}})";
        ASSERT_NE(Read(text), nullptr) << c.animation << ": " << Error();
        // The read succeeded and still left a message. So a message alone is no sign of failure;
        // the returned pointer decides that.
        EXPECT_EQ(Error(), c.error) << c.animation;
        // The count covers only the animations kept, and they lie next to each other without a gap
        // for the bad one.
        ASSERT_EQ(data->animationCount, 2) << c.animation;
        EXPECT_STREQ(data->animations[0]->name, "good");
        EXPECT_STREQ(data->animations[1]->name, "after");
        EXPECT_EQ(SkeletonData_FindAnimation(data, "bad"), nullptr);
    }
}

TEST_F(SkeletonReading, TimelinesCurvesAndScale) {
    // Has to be set before reading, because the reader multiplies positions by it while it builds
    // the data.
    json->scale = 2;
    ASSERT_NE(Read(std::string("{") + ThreeSlots + R"(,
        "skins": {"default": {"s0": {"m": {"type": "mesh", "path": "mesh", "vertices": [0, 0, 1, 0, 1, 1],
                                             "uvs": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 2]},
                                     "k": {"type": "skinnedmesh", "path": "mesh",
                                           "vertices": [1, 0, 1, 2, 1, 2, 0, 3, 4, 0.25, 0, 5, 6, 0.75],
                                           "uvs": [0, 0, 1, 1], "triangles": [0, 1, 0]}}}},
        "events": {"e": {"int": 4, "string": "base"}},
        "animations": {
            "walk": {
                "bones": {"root": {
                    "translate": [{"time": 0, "x": 1, "y": 2, "curve": "stepped"}, {"time": 0.5, "x": 3, "y": 4}],
                    "scale": [{"time": 0, "x": 1.5, "y": 2, "curve": [0.25, 0, 0.75, 1]}, {"time": 1.5, "x": 1, "y": 1}],
                    "rotate": [{"time": 0.25, "angle": 90}]
                }},
                "slots": {"s1": {"color": [{"time": 0, "color": "00FF00FF"}], "attachment": [{"time": 2, "name": null}]}},
                "ffd": {"default": {"s0": {"m": [{"time": 0}, {"time": 1, "offset": 2, "vertices": [5, 6]}],
                                           "k": [{"time": 0, "vertices": [1, 1, 1, 1]}]}}},
                "events": [{"time": 0.5, "name": "e"}, {"time": 0.75, "name": "e", "int": 9, "string": "own"}]
            }
        }})"),
              nullptr)
        << Error();
    Animation* walk = SkeletonData_FindAnimation(data, "walk");
    ASSERT_NE(walk, nullptr);
    // Three for the bone, two for the slot, one ffd timeline each for the meshes m and k, and one
    // for the events make 8.
    EXPECT_EQ(walk->timelinesCount, 8);
    // The latest key of any timeline counts, here the attachment key at time 2.
    EXPECT_FLOAT_EQ(walk->duration, 2);
    // One place per timeline type, indexed by the type's value. It holds pointers borrowed from
    // the animation.
    const Timeline* byType[8] = {};
    for (int i = 0; i < walk->timelinesCount; ++i) {
        const Timeline* t = walk->timelines[i];
        if (t->type == TIMELINE_FFD && byType[TIMELINE_FFD]) continue;  // the first ffd: the mesh's
        byType[t->type] = t;
    }
    // The animation has no draw order, so that place stays null; each other type must have
    // occurred.
    for (int type = 0; type < 8; ++type)
        if (type != TIMELINE_DRAWORDER) {
            ASSERT_NE(byType[type], nullptr) << type;
        }
    const TranslateTimeline* translate = reinterpret_cast<const TranslateTimeline*>(byType[TIMELINE_TRANSLATE]);
    // Every key takes three floats: time, x, y. Entry 1 is the first x, 1 * 2, and entry 5 is the
    // second y, 4 * 2.
    EXPECT_FLOAT_EQ(translate->frames[1], 2);  // scaled by the reader
    EXPECT_FLOAT_EQ(translate->frames[5], 8);
    EXPECT_FLOAT_EQ(translate->super.curves[0], -1);  // stepped
    const ScaleTimeline* scale = reinterpret_cast<const ScaleTimeline*>(byType[TIMELINE_SCALE]);
    // Scale factors have no length unit, so the reader's scale must not touch them.
    EXPECT_FLOAT_EQ(scale->frames[1], 1.5f);  // not scaled
    EXPECT_NE(scale->super.curves[0], 0);     // a Bezier
    const FfdTimeline* ffd = reinterpret_cast<const FfdTimeline*>(byType[TIMELINE_FFD]);
    // Three vertices with x and y each. The count covers the whole mesh even though the second key
    // lists only two values.
    ASSERT_EQ(ffd->frameVerticesCount, 6);
    // Without "vertices": the mesh's own (scaled) vertices; with them: zeros up
    // to the offset, the values times scale, zeros after, plus the mesh's.
    const float first[6] = {0, 0, 2, 0, 2, 2}, second[6] = {0, 0, 12, 12, 2, 2};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(ffd->frameVertices[0][i], first[i]) << i;
        EXPECT_FLOAT_EQ(ffd->frameVertices[1][i], second[i]) << i;
    }
    const EventTimeline* events = reinterpret_cast<const EventTimeline*>(byType[TIMELINE_EVENT]);
    // The first key gives only the event's name and takes int and string from the event's
    // definition; the second overrides both.
    EXPECT_EQ(events->events[0]->intValue, 4);
    EXPECT_STREQ(events->events[0]->stringValue, "base");
    EXPECT_EQ(events->events[1]->intValue, 9);
    EXPECT_STREQ(events->events[1]->stringValue, "own");
    // The skinned mesh: bone list per vertex, weights scaled (x, y) but not the weight.
    SkinnedMeshAttachment* k =
        reinterpret_cast<SkinnedMeshAttachment*>(Skin_GetAttachment(data->defaultSkin, 0, "k"));
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->bonesCount, 5);
    // The input is, for each vertex, a bone count and then bone, x, y, weight for each bone. The
    // counts and bone numbers go into this list: 1, 0 for the first vertex and 2, 0, 0 for the
    // second. The other numbers go to weights, three for each of the three groups, which makes 9.
    const int bones[5] = {1, 0, 2, 0, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(k->bones[i], bones[i]) << i;
    ASSERT_EQ(k->weightsCount, 9);
    EXPECT_FLOAT_EQ(k->weights[0], 2);
    EXPECT_FLOAT_EQ(k->weights[1], 4);
    EXPECT_FLOAT_EQ(k->weights[2], 1);
    // Entry 5 is the weight of the second group, after its x and y at 3 and 4.
    EXPECT_FLOAT_EQ(k->weights[5], 0.25f);
    const FfdTimeline* skinnedFfd = nullptr;
    // byType kept the first ffd timeline only, so the one for the skinned mesh is searched by the
    // attachment it points to.
    for (int i = 0; i < walk->timelinesCount; ++i)
        if (walk->timelines[i]->type == TIMELINE_FFD &&
            reinterpret_cast<const FfdTimeline*>(walk->timelines[i])->attachment == &k->super)
            skinnedFfd = reinterpret_cast<const FfdTimeline*>(walk->timelines[i]);
    ASSERT_NE(skinnedFfd, nullptr);
    EXPECT_EQ(skinnedFfd->frameVerticesCount, 6);  // two per weight group
    // The four values of 1 are scaled to 2 and fill entries 0 to 3; entries 4 and 5 stay 0. Unlike
    // the plain mesh above, the mesh's own positions are not added, so these are pure differences.
    EXPECT_FLOAT_EQ(skinnedFfd->frameVertices[0][3], 2);
    EXPECT_FLOAT_EQ(skinnedFfd->frameVertices[0][5], 0);
}

// A skeleton with every kind of record, for the allocation-failure run and the fuzz seed.
const char* const RichSkeleton = R"({
    "bones": [{"name": "root"}, {"name": "b", "parent": "root", "x": 3}],
    "slots": [{"name": "s0", "bone": "root", "attachment": "head", "color": "FFFFFFFF"},
              {"name": "s1", "bone": "b", "attachment": "box"}],
    "skins": {"default": {
        "s0": {"head": {}, "m": {"type": "mesh", "path": "mesh", "vertices": [0, 0, 1, 0, 1, 1],
                                 "uvs": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 2], "edges": [0, 2]},
               "k": {"type": "skinnedmesh", "path": "mesh", "vertices": [2, 0, 1, 1, 0.5, 1, 1, 1, 0.5],
                     "uvs": [0, 0], "triangles": [0], "edges": [0]}},
        "s1": {"box": {"type": "boundingbox", "vertices": [0, 0, 1, 0, 1, 1]}}}},
    "events": {"e": {"string": "s"}},
    "animations": {"a": {
        "bones": {"b": {"rotate": [{"time": 0, "angle": 1}, {"time": 1, "angle": 2}],
                        "translate": [{"time": 0, "curve": [0.1, 0.2, 0.3, 0.4]}, {"time": 1}],
                        "scale": [{"time": 1}]}},
        "slots": {"s0": {"color": [{"time": 0, "color": "FF0000FF"}], "attachment": [{"time": 0, "name": "m"}]}},
        "ffd": {"default": {"s0": {"m": [{"time": 0, "vertices": [1, 2]}]}}},
        "draworder": [{"time": 0, "offsets": [{"slot": "s0", "offset": 1}]}],
        "events": [{"time": 0, "name": "e"}]}}
})";

TEST_F(SkeletonReading, EveryAllocationFailureGivesNull) {
    // Makes sure first that the skeleton reads when no allocation fails. Otherwise null results in
    // the run below would say nothing.
    ASSERT_NE(Read(RichSkeleton), nullptr) << Error();
    SkeletonData_Dispose(data);
    // TearDown disposes of data again, so the freed pointer must not stay there.
    data = nullptr;
    // Calls the reader directly with a local result, so nothing is left in the fixture between
    // rounds. The same reader is used again after each failure. Null is expected even if the
    // failure lies within an animation, in contrast to a bad animation, which is merely left out.
    ForEveryFailingAllocation([this] {
        SkeletonData* d = SkeletonJson_ReadSkeletonData(json, RichSkeleton);
        SkeletonData_Dispose(d);
        return d != nullptr;
    });
    // The second run covers creating the reader itself, including a failure after part of it has
    // been allocated.
    ForEveryFailingAllocation([this] {
        SkeletonJson* reader = SkeletonJson_Create(atlas);
        SkeletonJson_Dispose(reader);
        return reader != nullptr;
    });
}

TEST_F(SkeletonReading, TextCutAtEveryLength) {
    const std::string text = RichSkeleton;
    // Stops one short of the full length, since the complete text is read in the test above. No
    // result is demanded, only that each cut text is handled and its result can be released.
    for (size_t n = 0; n < text.size(); ++n) {
        // The temporary string lives until the end of this statement, so the text is valid for the
        // whole call but gone by the time the data is disposed of.
        SkeletonData* d = SkeletonJson_ReadSkeletonData(json, text.substr(0, n).c_str());
        SkeletonData_Dispose(d);
    }
}

TEST_F(SkeletonReading, WrongKindsForKeys) {
    // Keys holding values of other kinds read as defined data or fail with a text.
    const char* const texts[] = {
        R"({"bones": [{"name": 5}]})",
        R"({"bones": [{"name": "r", "x": "far", "parent": 3}]})",
        R"({"bones": [{"name": "r"}], "slots": {"s": 1}})",
        R"({"bones": [{"name": "r"}], "slots": [{"name": "s", "bone": "r", "color": 7, "attachment": 3}]})",
        R"({"bones": [{"name": "r"}], "skins": [1, 2], "events": [3], "animations": [4]})",
        R"({"bones": [{"name": "r"}], "skins": {"default": 3}, "animations": {"a": 1}})",
        R"({"bones": [{"name": "r"}], "animations": {"a": {"bones": {"r": {"rotate": 5}}, "draworder": 1, "events": "x"}}})",
        R"({"bones": [{"name": "r"}], "animations": {"a": {"bones": {"r": {"rotate": [1, "x", null]}}}}})",
        R"({"bones": [{"name": "r"}], "slots": [{"name": "s", "bone": "r"}],
            "skins": {"default": {"s": {"b": {"type": "boundingbox", "vertices": {"x": 1}}}}}})",
        R"({"bones": [{"name": "r"}], "slots": [{"name": "s", "bone": "r"}],
            "skins": {"default": {"s": {"b": {"type": 3}}}}})",
    };
    for (const char* text : texts) {
        SkeletonData* d = SkeletonJson_ReadSkeletonData(json, text);
        // Both outcomes are allowed, data or null. The rule checked is that null never comes
        // without a message.
        if (!d) {
            EXPECT_NE(json->error, nullptr) << text;
        }
        SkeletonData_Dispose(d);
    }
}

TEST_F(SkeletonReading, MissingFile) {
    // The folder does not exist, so the failure comes from opening the file, before any parsing.
    // The message then ends with the path in place of a parser position.
    EXPECT_EQ(SkeletonJson_ReadSkeletonDataFile(json, "/nonexistent/skeleton.json"), nullptr);
    EXPECT_EQ(Error(), "Unable to read skeleton file: /nonexistent/skeleton.json");
}

}  // namespace
