// Maps: iteration order, key equality, the operations' answers, nested
// structures, the result-map helpers and the lock around the map table.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Support/Support_Hash.h"
#include "Platform/MemoryManager.h"
#include "tests/DSFixture.h"
#include "tests/ValueHelpers.h"

namespace {

// A value that frees itself and stands for its value's address.
struct Held : HeldValue {
    using HeldValue::HeldValue;
    const ScriptValue* operator&() const { return &v; }
};

std::string KeyText(const ScriptValue& k) {
    if ((k.kind & KIND_MASK) == VALUE_STRING) return k.str ? k.str : "";
    char text[64];
    std::snprintf(text, sizeof text, "%g", k.real);
    return text;
}

std::vector<std::string> Keys(const CDS_Map* map) {
    std::vector<std::string> keys;
    for (DSMapEntry* e = map->FindFirst(); e; e = map->FindNext(&e->key)) keys.push_back(KeyText(e->key));
    return keys;
}

std::vector<std::string> KeysBackward(const CDS_Map* map) {
    std::vector<std::string> keys;
    for (DSMapEntry* e = map->FindLast(); e; e = map->FindPrevious(&e->key)) keys.push_back(KeyText(e->key));
    return keys;
}

bool AddStr(CDS_Map* map, const char* key, double value) {
    Held k(Str(key));
    Held v(Real(value));
    return map->Add(&k, &v);
}

class DSMaps : public DSFixture {};

TEST_F(DSMaps, DefaultMapsIterateByBucketThenInsertion) {
    CDS_Map abc;
    for (const char* k : {"a", "b", "c"}) AddStr(&abc, k, 0);
    EXPECT_EQ(Keys(&abc), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(KeysBackward(&abc), (std::vector<std::string>{"a", "c", "b"}));

    CDS_Map http;
    for (const char* k : {"id", "status", "url", "result", "http_status", "response_headers"}) AddStr(&http, k, 0);
    EXPECT_EQ(Keys(&http),
              (std::vector<std::string>{"http_status", "response_headers", "id", "url", "status", "result"}));

    CDS_Map reals;
    for (double k : {1.0, 2.0, 0.0}) {
        Held key(Real(k));
        reals.Add(&key, &key);
    }
    EXPECT_EQ(Keys(&reals), (std::vector<std::string>{"0", "2", "1"}));

    CDS_Map one(1);
    for (const char* k : {"a", "b", "c"}) AddStr(&one, k, 0);
    EXPECT_EQ(Keys(&one), (std::vector<std::string>{"a", "b", "c"}));
    for (int32_t fewer : {0, -5}) EXPECT_EQ(CDS_Map(fewer).BucketMask(), 4095) << fewer;
}

// The order must hold through the growth of a map and after removals, and for
// bucket counts that are not powers of two: checked against a plain model.
TEST_F(DSMaps, LargeMapsKeepTheOrderOfTheModel) {
    for (int32_t buckets : {4096, 100, 1, 1 << 20}) {
        CDS_Map map(buckets);
        const uint32_t mask = static_cast<uint32_t>(buckets - 1);
        struct Model {
            uint32_t bucket;
            int order;
            std::string key;
        };
        std::vector<Model> model;
        int order = 0;
        auto add = [&](const std::string& key) {
            if (AddStr(&map, key.c_str(), order)) model.push_back({CRC32_String(key.c_str()) & mask, order, key});
            ++order;
        };
        for (int i = 0; i < 3000; ++i) add("key" + std::to_string((i * 7919) % 2000));
        for (int i = 0; i < 2000; i += 3) {
            Held k(Str(("key" + std::to_string(i)).c_str()));
            EXPECT_TRUE(map.Delete(&k));
            model.erase(std::find_if(model.begin(), model.end(), [&](const Model& m) { return m.key == KeyText(k.v); }));
        }
        for (int i = 0; i < 2000; i += 6) add("key" + std::to_string(i));
        std::stable_sort(model.begin(), model.end(), [](const Model& a, const Model& b) {
            return a.bucket != b.bucket ? a.bucket < b.bucket : a.order < b.order;
        });
        std::vector<std::string> expected;
        for (const Model& m : model) expected.push_back(m.key);
        EXPECT_EQ(map.Size(), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(Keys(&map), expected) << buckets;
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(KeysBackward(&map), expected) << buckets;
        for (int i = 0; i < 2000; ++i) {
            Held k(Str(("key" + std::to_string(i)).c_str()));
            EXPECT_EQ(map.Exists(&k), i % 3 != 0 || i % 6 == 0) << i;
        }
    }
}

TEST_F(DSMaps, KeysWithTheSameCrcAreTwoEntries) {
    ASSERT_EQ(CRC32_String("plumless"), CRC32_String("buckeroo"));
    CDS_Map map;
    EXPECT_TRUE(AddStr(&map, "plumless", 1));
    EXPECT_TRUE(AddStr(&map, "buckeroo", 2));
    EXPECT_EQ(map.Size(), 2);
    Held plumless(Str("plumless"));
    Held buckeroo(Str("buckeroo"));
    Held three(Real(3));
    EXPECT_TRUE(map.Replace(&buckeroo, &three));
    EXPECT_EQ(map.Find(&plumless)->value.real, 1);
    EXPECT_TRUE(map.Delete(&plumless));
    ASSERT_NE(map.Find(&buckeroo), nullptr);
    EXPECT_EQ(map.Find(&buckeroo)->value.real, 3);
    EXPECT_EQ(map.Find(&plumless), nullptr);
}

TEST_F(DSMaps, KeyEquality) {
    struct Case {
        const char* label;
        ScriptValue stored, asked;
        bool same;
    };
    // A small map is searched along its list, a larger one through its index.
    for (int others : {0, 40}) {
        // Each case's values are its own: the case frees them.
        const Case cases[] = {
            {"1 and 1.0", Real(1), Real(1.0), true},
            {"0 and -0", Real(0.0), Real(-0.0), false},
            {"1 and \"1\"", Real(1), Str("1"), false},
            {"1 and 1.0000000001", Real(1), Real(1.0000000001), false},
            {"\"a\" and \"a\"", Str("a"), Str("a"), true},
            {"\"\" and a string without text", Str(""), Of(VALUE_STRING, 0), true},
            {"int64 5 and real 5", Int64(5), Real(5), false},
        };
        for (const Case& c : cases) {
            CDS_Map map;
            for (int i = 0; i < others; ++i) AddStr(&map, ("other" + std::to_string(i)).c_str(), i);
            Held stored(c.stored), asked(c.asked), one(Real(1));
            map.Add(&stored, &one);
            EXPECT_EQ(map.Find(&asked) != nullptr, c.same) << c.label << ", " << others << " others";
            EXPECT_EQ(map.Add(&asked, &one), !c.same) << c.label << ", " << others << " others";
        }
    }
    // FindNext matches exactly: the key 1 is not found through 1.0000000001.
    CDS_Map map;
    Held one(Real(1)), two(Real(2)), near(Real(1.0000000001));
    map.Add(&one, &one);
    map.Add(&two, &two);
    EXPECT_EQ(map.FindNext(&near), nullptr);
    EXPECT_EQ(map.FindPrevious(&near), nullptr);
}

TEST_F(DSMaps, AddReplaceSetAndTheEnds) {
    CDS_Map map;
    Held k(Str("k")), other(Str("other")), one(Real(1)), two(Real(2)), text(Str("t"));
    EXPECT_TRUE(map.Add(&k, &one));
    EXPECT_FALSE(map.Add(&k, &two));
    EXPECT_EQ(map.Find(&k)->value.real, 1);
    EXPECT_FALSE(map.Replace(&other, &two));  // added instead
    EXPECT_EQ(map.Find(&other)->value.real, 2);
    EXPECT_TRUE(map.Replace(&k, &text));
    EXPECT_STREQ(map.Find(&k)->value.str, "t");

    ScriptValue previous = Undefined();
    const char* stored = map.Find(&k)->key.str;
    map.Set(&k, &two, &previous);
    EXPECT_STREQ(previous.str, "t");
    // The text key found is kept, not copied again.
    EXPECT_EQ(map.Find(&k)->key.str, stored);
    EXPECT_STREQ(map.Find(&k)->key.str, "k");
    EXPECT_EQ(map.Find(&k)->value.real, 2);
    Held fresh(Str("fresh"));
    map.Set(&fresh, &one, &previous);
    EXPECT_EQ(previous.kind, VALUE_REAL);
    EXPECT_EQ(previous.real, 1);
    ScriptValue_Free(&previous);

    EXPECT_EQ(map.FindNext(&map.FindLast()->key), nullptr);
    EXPECT_EQ(map.FindPrevious(&map.FindFirst()->key), nullptr);
    Held missing(Str("missing"));
    EXPECT_EQ(map.FindNext(&missing), nullptr);
    EXPECT_FALSE(map.Delete(&missing));
    EXPECT_EQ(map.Size(), 3);

    CDS_Map empty;
    EXPECT_EQ(empty.FindFirst(), nullptr);
    EXPECT_EQ(empty.FindLast(), nullptr);
    EXPECT_TRUE(empty.Empty());
}

// A result map can take a large text's block as the string itself: no copy,
// and the block is freed once, with the map (or at once when its key is taken).
TEST_F(DSMaps, AnAdoptedStringIsTheBlockItselfAndIsFreedOnce) {
    auto* text = static_cast<char*>(MemMgr_AllocRaw(8));
    std::memcpy(text, "body\0xyz", 8);  // a block may be longer than its text
    auto* twin = static_cast<char*>(MemMgr_AllocRaw(4));
    std::memcpy(twin, "dup", 4);
    const int32_t id = DSMap_CreateWithEntries({{"result", 0.0, "", text}, {"n", 2.0, nullptr}, {"result", 0.0, "", twin}});
    // The second "result" lost to the first: its block is already gone. Asked
    // before anything else is allocated: the next block asked for of its size
    // is that one again.
    EXPECT_FALSE(MemoryManager::IsManaged(twin));
    CDS_Map* map = DSMap_Get(id);
    ASSERT_NE(map, nullptr);
    Held key(Str("result"));
    const ScriptValue& value = map->Find(&key)->value;
    EXPECT_EQ(ScriptValue_Kind(value), VALUE_STRING);
    EXPECT_EQ(value.str, text);
    EXPECT_STREQ(value.str, "body");
    EXPECT_EQ(map->Size(), 2);
    EXPECT_TRUE(MemoryManager::IsManaged(text));
    ScriptValue copy = Undefined();
    ScriptValue_Assign(&copy, &value);  // a copy holds the block too
    EXPECT_EQ(copy.str, text);
    EXPECT_TRUE(DSMap_DestroyIfExists(id));
    EXPECT_TRUE(MemoryManager::IsManaged(text));  // the map's hold went; the copy's stays
    EXPECT_STREQ(copy.str, "body");
    ScriptValue_Free(&copy);
    EXPECT_FALSE(MemoryManager::IsManaged(text));  // freed with its last holder (twice would be the sanitizer's fault)
}

TEST_F(DSMaps, CopiesKeepOrderFlagsAndAreIndependent) {
    CDS_Map source;
    for (const char* k : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}) AddStr(&source, k, 1);
    Held flagged(Real(0));
    flagged.v.kind |= KIND_FLAG_LIST;
    Held key(Str("nested"));
    source.Add(&key, &flagged);

    CDS_Map copy(1);
    AddStr(&copy, "old", 0);
    copy.Assign(&source);
    EXPECT_EQ(Keys(&copy), Keys(&source));
    EXPECT_EQ(copy.Find(&key)->value.kind, VALUE_REAL | KIND_FLAG_LIST);
    Held a(Str("a"));
    source.Delete(&a);
    EXPECT_TRUE(copy.Exists(&a));
    Held old(Str("old"));
    EXPECT_FALSE(copy.Exists(&old));
}

TEST_F(DSMaps, DestroyingAMapDestroysTheListsItOwnsButDeleteDoesNot) {
    const int32_t owned = DSList_Create();
    const int32_t kept = DSList_Create();
    const int32_t m = DSMap_Create();
    ScriptValue ownedId = Real(owned), keptId = Real(kept);
    DS_MarkNested(&ownedId, KIND_FLAG_LIST);
    DS_MarkNested(&keptId, KIND_FLAG_LIST);
    Held k1(Str("owned")), k2(Str("kept"));
    DSMap_Get(m)->Add(&k1, &ownedId);
    DSMap_Get(m)->Add(&k2, &keptId);
    EXPECT_TRUE(DSMap_Get(m)->Delete(&k2));
    DSMap_Destroy(m);
    EXPECT_EQ(DSMap_Get(m), nullptr);
    EXPECT_EQ(DSList_Get(owned), nullptr);
    EXPECT_NE(DSList_Get(kept), nullptr);
    EXPECT_EQ(LastError(), "");
}

TEST_F(DSMaps, AMapThatOwnsItselfIsDestroyedOnce) {
    const int32_t m = DSMap_Create();
    ScriptValue self = Real(m);
    DS_MarkNested(&self, KIND_FLAG_MAP);
    Held key(Str("self"));
    DSMap_Get(m)->Add(&key, &self);
    DSMap_Get(m)->Clear();
    EXPECT_NE(DSMap_Get(m), nullptr);
    EXPECT_TRUE(DSMap_Get(m)->Empty());
    DSMap_Get(m)->Add(&key, &self);
    DSMap_Destroy(m);
    EXPECT_EQ(DSMap_Get(m), nullptr);
}

double ValueOf(const CDS_Map* map, const char* key) {
    Held k(Str(key));
    const DSMapEntry* e = map->Find(&k);
    return e ? e->value.real : -1;
}

// A map remembers where it last found a string key. What it remembers must
// follow the text asked for, never the block that held it, and must go with
// the entry: after each step the answers are those of a map without memory.
// Small maps (a list) and large ones (an index) alike.
// Text keys of one hash told apart by what the index holds of them (length,
// first eight bytes) and by the rest of the text. Equal CRCs of equal-length
// texts stay equal behind any common prefix, so the tails below collide too.
TEST_F(DSMaps, TextKeysOfOneHashAreToldApart) {
    const std::string longText(200, 'z');
    struct Case {
        const char* label;
        std::string stored, asked;
        bool same;
    };
    const Case cases[] = {
        {"same CRC, same length, other head", "plumless", "buckeroo", false},
        {"same CRC, length and head, other tail", "12345678plumless", "12345678buckeroo", false},
        {"a key and the key with one more byte", "abcdefgh", "abcdefghi", false},
        {"eight bytes and seven", "abcdefgh", "abcdefg", false},
        {"equal texts of eight bytes", "abcdefgh", "abcdefgh", true},
        {"equal long texts", longText, longText, true},
        {"long texts differing in the last byte", longText, longText.substr(0, 199) + "y", false},
        {"the empty text", "", "", true},
    };
    ASSERT_EQ(CRC32_String("12345678plumless"), CRC32_String("12345678buckeroo"));
    for (int others : {0, 40})
        for (const Case& c : cases) {
            CDS_Map map;
            for (int i = 0; i < others; ++i) AddStr(&map, ("other" + std::to_string(i)).c_str(), i);
            EXPECT_TRUE(AddStr(&map, c.stored.c_str(), 1)) << c.label;
            Held asked(Str(c.asked.c_str())), two(Real(2));
            EXPECT_EQ(map.Find(&asked) != nullptr, c.same) << c.label << ", " << others << " others";
            EXPECT_EQ(map.Add(&asked, &two), !c.same) << c.label << ", " << others << " others";
            EXPECT_EQ(ValueOf(&map, c.stored.c_str()), 1) << c.label;
            EXPECT_EQ(ValueOf(&map, c.asked.c_str()), c.same ? 1 : 2) << c.label;
            EXPECT_TRUE(map.Delete(&asked)) << c.label;
            EXPECT_EQ(ValueOf(&map, c.stored.c_str()), c.same ? -1 : 1) << c.label;
        }
}

// A text is the same key wherever its bytes lie: in a block of its own (read
// a word at a time) or at any offset inside foreign storage (read a byte at a
// time), for lengths around the word boundaries. Stored one way and asked the
// other, both ways round; one byte more, less or other is another key.
TEST_F(DSMaps, ATextIsOneKeyWhereverItsBytesLie) {
    const char* const texts[] = {"", "a", "abcdefg", "abcdefgh", "abcdefghi", "abcdefghijklmno",
                                 "abcdefghijklmnop", "abcdefghijklmnopq", "0123456789abcdef0123456"};
    // A foreign text at an offset inside a buffer (not a block, so never taken as one).
    auto foreign = [](char* buffer, size_t offset, const std::string& text) {
        std::memcpy(buffer + offset, text.c_str(), text.size() + 1);
        ScriptValue v = Of(VALUE_STRING, 0);  // not freed: the text is not a block
        v.str = buffer + offset;
        return v;
    };
    alignas(8) char buffer[64];
    for (int others : {0, 40})
        for (const char* text : texts)
            for (size_t offset = 0; offset < 8; ++offset) {
                const std::string t = text;
                const std::string label = "\"" + t + "\" at offset " + std::to_string(offset) + ", " +
                                          std::to_string(others) + " others";
                for (bool storedForeign : {false, true}) {
                    CDS_Map map;
                    for (int i = 0; i < others; ++i) AddStr(&map, ("other" + std::to_string(i)).c_str(), i);
                    Held one(Real(1));
                    if (storedForeign) {
                        ScriptValue stored = foreign(buffer, offset, t);
                        ASSERT_TRUE(map.Add(&stored, &one)) << label;
                    } else {
                        ASSERT_TRUE(AddStr(&map, text, 1)) << label;
                    }
                    EXPECT_EQ(ValueOf(&map, text), 1) << label;
                    ScriptValue asked = foreign(buffer, offset, t);
                    EXPECT_TRUE(map.Exists(&asked)) << label;
                    for (const std::string& near : {t + "x", t.empty() ? std::string("x") : t.substr(1),
                                                    t.empty() ? std::string(" ") : t.substr(0, t.size() - 1) + "#"}) {
                        ScriptValue other = foreign(buffer, offset, near);
                        EXPECT_FALSE(map.Exists(&other)) << label << " asked as \"" << near << "\"";
                        EXPECT_EQ(ValueOf(&map, near.c_str()), -1) << label << " asked as \"" << near << "\"";
                    }
                }
            }
}

// Keys of up to seven bytes that differ only in their last one or two bytes,
// many in one map: each is its own entry, found whether asked by a block of
// its own or by its bytes at an odd place in foreign storage, and a key one
// byte longer or shorter is another; deleting half leaves the other half.
TEST_F(DSMaps, ShortKeysAlikeButForTheirLastBytesAreEachTheirOwn) {
    std::vector<std::string> keys;
    const std::string prefix = "abcdef";
    for (size_t length = 1; length <= 7; ++length)
        for (char last = '0'; last < '0' + 60; ++last) keys.push_back(prefix.substr(0, length - 1) + last);
    for (char a = 'A'; a < 'A' + 40; ++a)
        for (char b = 'A'; b < 'A' + 40; ++b) keys.push_back(std::string("key_") + a + b);
    CDS_Map map;
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(AddStr(&map, keys[i].c_str(), static_cast<double>(i))) << keys[i];
    ASSERT_EQ(map.Size(), static_cast<int32_t>(keys.size()));
    alignas(8) char buffer[32];
    auto foreign = [&](const std::string& text) {
        std::memcpy(buffer + 3, text.c_str(), text.size() + 1);
        ScriptValue v = Of(VALUE_STRING, 0);  // not freed: the text is not a block
        v.str = buffer + 3;
        return v;
    };
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(ValueOf(&map, keys[i].c_str()), static_cast<double>(i)) << keys[i];
        ScriptValue asked = foreign(keys[i]);
        const DSMapEntry* e = map.Find(&asked);
        ASSERT_NE(e, nullptr) << keys[i];
        EXPECT_EQ(e->value.real, static_cast<double>(i)) << keys[i];
        EXPECT_EQ(ValueOf(&map, (keys[i] + "~").c_str()), -1) << keys[i];
        EXPECT_EQ(ValueOf(&map, (keys[i].substr(0, keys[i].size() - 1) + "~").c_str()), -1) << keys[i];
    }
    for (size_t i = 0; i < keys.size(); i += 2) {
        Held k(Str(keys[i].c_str()));
        ASSERT_TRUE(map.Delete(&k)) << keys[i];
    }
    EXPECT_EQ(map.Size(), static_cast<int32_t>(keys.size() / 2));
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(ValueOf(&map, keys[i].c_str()), i % 2 ? static_cast<double>(i) : -1) << keys[i];
}

// A value holding a key's own block finds that key by the block. The block
// outlives neither the entry nor the map's memory of it: an entry deleted,
// replaced in a copy, or gone with the map's growth, and its block taken by
// another text, is never found through the block.
TEST_F(DSMaps, AKeyIsFoundByItsOwnBlockWhileItsEntryLasts) {
    CDS_Map map;
    std::deque<Held> held;
    // Added one by one, the index rebuilt several times on the way.
    for (int i = 0; i < 300; ++i) {
        held.emplace_back(Str(("block" + std::to_string(i)).c_str()));
        Held value(Real(i));
        ASSERT_TRUE(map.Add(&held.back(), &value));
    }
    for (int i = 0; i < 300; ++i) {
        DSMapEntry* e = map.Find(&held[i]);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->key.str, held[i].v.str) << i;
        EXPECT_EQ(e->value.real, i);
    }
    // Deleted through another block of the same text, then the block let go:
    // the next text of its size mostly takes the same place.
    for (int i = 0; i < 300; i += 3) {
        Held same(Str(("block" + std::to_string(i)).c_str()));
        ASSERT_TRUE(map.Delete(&same)) << i;
        ScriptValue_Free(&held[i].v);
        held[i].v = Str(("blocc" + std::to_string(i)).c_str());
        EXPECT_EQ(map.Find(&held[i]), nullptr) << i;
        Held value(Real(1000 + i));
        ASSERT_TRUE(map.Add(&held[i], &value)) << i;
    }
    for (int i = 0; i < 300; ++i) {
        DSMapEntry* e = map.Find(&held[i]);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_STREQ(e->key.str, held[i].v.str);
        EXPECT_EQ(e->value.real, i % 3 == 0 ? 1000 + i : i);
        EXPECT_EQ(ValueOf(&map, ("block" + std::to_string(i)).c_str()), i % 3 == 0 ? -1 : i);
    }
    // A copy holds the same blocks; emptied, it finds none of them.
    CDS_Map copy;
    copy.Assign(&map);
    EXPECT_EQ(copy.Find(&held[1])->value.real, 1);
    copy.ClearEntries();
    for (int i = 0; i < 300; ++i) EXPECT_EQ(copy.Find(&held[i]), nullptr) << i;
    Held two(Real(2));
    ASSERT_TRUE(copy.Add(&held[2], &two));
    EXPECT_EQ(copy.Find(&held[2])->value.real, 2);
    EXPECT_EQ(copy.Find(&held[1]), nullptr);
    EXPECT_EQ(map.Find(&held[2])->value.real, 2);
}

// Many keys asked for by their own blocks, never twice in a row, and by other
// blocks of their texts, while entries come and go: deleted (through either
// block), their blocks let go and taken by new texts, added again, the map
// grown past several sizes of its index, copied and emptied. Every answer is
// the model's, whichever block asks.
TEST_F(DSMaps, KeysAskedByTheirOwnBlocksFollowTheEntries) {
    for (int keys : {12, 300, 2500}) {
        SCOPED_TRACE(keys);
        CDS_Map map;
        std::map<std::string, double> model;
        std::deque<Held> own;  // own[i] asks for the text of key i
        auto text = [](int i, int round) { return "key" + std::to_string(i) + (round ? "/" + std::to_string(round) : ""); };
        auto check = [&](const char* step) {
            // A stride through the keys: no key is the one asked for last.
            for (int n = 0, i = 0; n < keys; ++n, i = (i + 7) % keys) {
                const std::string t = own[i].v.str;
                const auto it = model.find(t);
                const DSMapEntry* e = map.Find(&own[i]);
                ASSERT_EQ(e != nullptr, it != model.end()) << step << ": " << t;
                EXPECT_EQ(map.Exists(&own[i]), it != model.end()) << step << ": " << t;
                if (!e) continue;
                EXPECT_STREQ(e->key.str, t.c_str()) << step;
                EXPECT_EQ(e->value.real, it->second) << step << ": " << t;
                Held other(Str(t.c_str()));
                EXPECT_EQ(map.Find(&other), e) << step << ": " << t << " by another block";
            }
            EXPECT_EQ(map.Size(), static_cast<int32_t>(model.size())) << step;
        };
        for (int i = 0; i < keys; ++i) {
            own.emplace_back(Str(text(i, 0).c_str()));
            Held value(Real(i));
            ASSERT_TRUE(map.Add(&own.back(), &value));
            model[text(i, 0)] = i;
        }
        check("added");
        for (int round = 1; round <= 3; ++round) {
            for (int i = round % 3; i < keys; i += 3) {
                // Deleted by its own block or by another; the block let go,
                // a new text likely takes its address.
                Held other(Str(own[i].v.str));
                ASSERT_TRUE(map.Delete(i % 2 ? &own[i] : &other)) << own[i].v.str;
                model.erase(own[i].v.str);
                ScriptValue_Free(&own[i].v);
                own[i].v = Str(text(i, round).c_str());
            }
            check("deleted, blocks taken by new texts");
            for (int i = round % 3; i < keys; i += 6) {
                Held value(Real(1000 * round + i));
                // Added by a block of its own for one half, by the asking block for the other.
                Held copy(Str(own[i].v.str));
                ASSERT_TRUE(i % 4 < 2 ? map.Add(&own[i], &value) : map.Add(&copy, &value));
                model[own[i].v.str] = 1000 * round + i;
                Held replaced(Real(-i));
                EXPECT_TRUE(map.Replace(&own[i], &replaced));
                model[own[i].v.str] = -i;
            }
            check("added again");
            // The map grows: its index is built anew.
            for (int i = 0; i < keys; ++i) {
                const std::string t = "grown" + std::to_string(round) + "_" + std::to_string(i);
                Held k(Str(t.c_str())), value(Real(0.5));
                ASSERT_TRUE(map.Add(&k, &value));
                model[t] = 0.5;
            }
            check("grown");
        }
        CDS_Map copy;
        copy.Assign(&map);
        for (int i = 0; i < keys; ++i) {
            const auto it = model.find(own[i].v.str);
            const DSMapEntry* e = copy.Find(&own[i]);
            ASSERT_EQ(e != nullptr, it != model.end()) << own[i].v.str;
            if (e) EXPECT_EQ(e->value.real, it->second);
        }
        map.ClearEntries();
        model.clear();
        check("emptied");
    }
}

// Keys whose hashes start their probe at the same few places near the end of
// the index (and so run over into its start), removed one by one in several
// orders: after each removal every other key is still found.
TEST_F(DSMaps, RemovalsFromACrowdedRunOfTheIndex) {
    // 17 to 32 entries keep an index of 64 places.
    std::vector<std::string> crowd, rest;
    for (int i = 0; crowd.size() < 10 || rest.size() < 14; ++i) {
        const std::string key = "w" + std::to_string(i);
        const uint32_t home = CRC32_String(key.c_str()) & 63;
        if (home >= 61 || home <= 1) {
            if (crowd.size() < 10) crowd.push_back(key);
        } else if (rest.size() < 14) {
            rest.push_back(key);
        }
    }
    std::vector<std::vector<int>> orders = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
                                            {4, 5, 3, 6, 2, 7, 1, 8, 0, 9}, {1, 3, 5, 7, 9, 0, 2, 4, 6, 8}};
    for (const std::vector<int>& order : orders) {
        CDS_Map map;
        for (size_t i = 0; i < crowd.size(); ++i) AddStr(&map, crowd[i].c_str(), static_cast<double>(i));
        for (size_t i = 0; i < rest.size(); ++i) AddStr(&map, rest[i].c_str(), 100.0 + static_cast<double>(i));
        std::vector<bool> gone(crowd.size(), false);
        for (int victim : order) {
            Held k(Str(crowd[victim].c_str()));
            ASSERT_TRUE(map.Delete(&k)) << crowd[victim];
            gone[victim] = true;
            for (size_t i = 0; i < crowd.size(); ++i)
                EXPECT_EQ(ValueOf(&map, crowd[i].c_str()), gone[i] ? -1 : static_cast<double>(i))
                    << crowd[i] << " after " << crowd[victim];
            for (size_t i = 0; i < rest.size(); ++i)
                EXPECT_EQ(ValueOf(&map, rest[i].c_str()), 100.0 + static_cast<double>(i)) << rest[i];
        }
        EXPECT_EQ(map.Size(), static_cast<int32_t>(rest.size()));
        // Added back, each is found again.
        for (size_t i = 0; i < crowd.size(); ++i) EXPECT_TRUE(AddStr(&map, crowd[i].c_str(), 50.0));
        for (const std::string& k : crowd) EXPECT_EQ(ValueOf(&map, k.c_str()), 50) << k;
    }
}

// A text key is stored as the block it came in, with one more holder, not as
// a copy; the text outlives the value it came from and goes with the entry.
TEST_F(DSMaps, AStoredKeyHoldsTheGivenTextRatherThanACopy) {
    const int64_t blocks = MemoryManager::TotalBlocks();
    {
        CDS_Map map;
        Held key(Str("shared")), one(Real(1));
        ASSERT_TRUE(map.Add(&key, &one));
        ASSERT_NE(map.FindFirst(), nullptr);
        EXPECT_EQ(map.FindFirst()->key.str, key.v.str);
        EXPECT_TRUE(MemoryManager::IsShared(key.v.str));
        ScriptValue_Free(&key.v);
        EXPECT_EQ(ValueOf(&map, "shared"), 1);
        EXPECT_STREQ(map.FindFirst()->key.str, "shared");

        // Text the memory manager did not hand out is copied.
        char plain[] = "plain";
        ScriptValue foreign = Of(VALUE_STRING, 0);  // not freed: the text is not a block
        foreign.str = plain;
        ASSERT_TRUE(map.Add(&foreign, &one));
        DSMapEntry* e = map.Find(&foreign);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->key.str, plain);
        std::strcpy(plain, "other");
        EXPECT_EQ(ValueOf(&map, "plain"), 1);

        // The entry deleted, the block goes with it.
        Held shared(Str("shared"));
        EXPECT_TRUE(map.Delete(&shared));
    }
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
}

TEST_F(DSMaps, ARememberedKeyFollowsTheTextAndLeavesWithTheEntry) {
    for (int entries : {4, 40}) {
        SCOPED_TRACE(entries);
        CDS_Map map;
        char key[16];
        for (int i = 0; i < entries; ++i) {
            std::snprintf(key, sizeof key, "k%d", i);
            AddStr(&map, key, i);
        }
        // One block asked for again after its text changed in place.
        Held asked(Str("k1"));
        ASSERT_NE(map.Find(&asked), nullptr);
        EXPECT_EQ(map.Find(&asked)->value.real, 1);
        asked.v.str[1] = '2';
        EXPECT_EQ(map.Find(&asked)->value.real, 2);
        asked.v.str[1] = 'x';
        EXPECT_EQ(map.Find(&asked), nullptr);
        EXPECT_FALSE(map.Exists(&asked));
        asked.v.str[1] = '3';
        Held three(Real(33));
        EXPECT_TRUE(map.Replace(&asked, &three));
        EXPECT_EQ(ValueOf(&map, "k3"), 33);
        asked.v.str[1] = '2';
        EXPECT_EQ(ValueOf(&map, "k2"), 2);
        EXPECT_EQ(map.Find(&asked)->value.real, 2);
        // A prefix of the remembered key is another key.
        EXPECT_EQ(ValueOf(&map, "k"), -1);
        EXPECT_EQ(ValueOf(&map, "k2 "), -1);

        // The remembered entry deleted, then added again.
        EXPECT_EQ(ValueOf(&map, "k0"), 0);
        Held k0(Str("k0")), seven(Real(7));
        EXPECT_TRUE(map.Delete(&k0));
        EXPECT_EQ(map.Find(&k0), nullptr);
        EXPECT_FALSE(map.Delete(&k0));
        EXPECT_TRUE(map.Add(&k0, &seven));
        EXPECT_FALSE(map.Add(&k0, &seven));
        EXPECT_EQ(ValueOf(&map, "k0"), 7);
        map.Set(&k0, &three);
        EXPECT_EQ(ValueOf(&map, "k0"), 33);
        EXPECT_EQ(map.Size(), entries);

        // A real key equal in value to nothing the text names.
        Held one(Real(1));
        EXPECT_EQ(map.Find(&one), nullptr);

        // A walk remembers each key it hands out; each is found at its own entry.
        int walked = 0;
        for (DSMapEntry* e = map.FindFirst(); e; e = map.FindNext(&e->key), ++walked) {
            EXPECT_EQ(map.Find(&e->key), e);
            EXPECT_EQ(ValueOf(&map, e->key.str), e->value.real);
        }
        EXPECT_EQ(walked, entries);

        // Every way the entries go: the next lookup finds what is there now.
        CDS_Map other;
        AddStr(&other, "k0", 100);
        EXPECT_EQ(ValueOf(&map, "k0"), 33);
        map.Assign(&other);
        EXPECT_EQ(ValueOf(&map, "k0"), 100);
        EXPECT_EQ(ValueOf(&map, "k2"), -1);
        ScriptValue text = Undefined();
        other.WriteText(&text);
        AddStr(&map, "k2", 2);
        EXPECT_EQ(ValueOf(&map, "k2"), 2);
        EXPECT_TRUE(map.ReadText(text.str));
        ScriptValue_Free(&text);
        EXPECT_EQ(ValueOf(&map, "k2"), -1);
        EXPECT_EQ(ValueOf(&map, "k0"), 100);
        map.Clear();
        EXPECT_EQ(ValueOf(&map, "k0"), -1);
        EXPECT_EQ(map.Size(), 0);
        AddStr(&map, "k0", 5);
        EXPECT_EQ(ValueOf(&map, "k0"), 5);
        map.ClearEntries();
        EXPECT_EQ(ValueOf(&map, "k0"), -1);
    }
}

// Each key asked right after another, by blocks of their own: the answer
// never depends on what the map found last, for keys that end within their
// first eight bytes or go past them, share a beginning with the last one
// found, or are missing; in a small map and in an indexed one.
TEST_F(DSMaps, KeysAskedAfterOthersAreFoundByTheirWholeText) {
    const char* const present[] = {"", "a", "ab", "abc", "abcdefg", "abcdefgh", "abcdefghi", "abcdefgh-long key", "b"};
    const char* const missing[] = {"abd", "abcdef", "abcdefgi", "abcdefghij", "abcdefgh-long kez", "ba", "A"};
    for (int filler : {0, 30}) {
        SCOPED_TRACE(filler);
        CDS_Map map;
        char key[16];
        for (int i = 0; i < filler; ++i) {
            std::snprintf(key, sizeof key, "f%d", i);
            AddStr(&map, key, 1000 + i);
        }
        for (int i = 0; i < static_cast<int>(sizeof present / sizeof *present); ++i) AddStr(&map, present[i], i);
        for (const char* before : present) {
            for (int i = 0; i < static_cast<int>(sizeof present / sizeof *present); ++i) {
                ASSERT_NE(ValueOf(&map, before), -1) << before;
                EXPECT_EQ(ValueOf(&map, present[i]), i) << "after " << before << ": " << present[i];
            }
            for (const char* absent : missing) {
                ASSERT_NE(ValueOf(&map, before), -1) << before;
                EXPECT_EQ(ValueOf(&map, absent), -1) << "after " << before << ": " << absent;
                Held asked(Str(absent));
                EXPECT_FALSE(map.Exists(&asked)) << "after " << before << ": " << absent;
            }
        }
    }
}

// Lookups by id are remembered per thread; every change to the table is seen
// at once, on the thread that made it and on any other.
TEST_F(DSMaps, ARememberedIdSeesEveryChangeOfItsSlot) {
    const int32_t a = DSMap_Create();
    CDS_Map* first = DSMap_Get(a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(DSMap_Get(a), first);
    DSMap_Destroy(a);
    EXPECT_EQ(DSMap_Get(a), nullptr);
    auto* second = new CDS_Map();
    EXPECT_EQ(DSMap_Store(second), a);
    EXPECT_EQ(DSMap_Get(a), second);
    // Ids that share a place in what a thread remembers.
    std::vector<int32_t> ids{a};
    for (int i = 0; i < 20; ++i) ids.push_back(DSMap_Create());
    for (int round = 0; round < 2; ++round)
        for (int32_t id : ids) EXPECT_EQ(DSMap_Get(id), DSMap_GetTable(nullptr)[id]) << id;
    EXPECT_EQ(DSMap_Get(ids[8]), DSMap_GetTable(nullptr)[ids[8]]);
    CDS_Map* taken = DSMap_Take(ids[16]);
    EXPECT_NE(taken, nullptr);
    delete taken;
    EXPECT_EQ(DSMap_Get(ids[16]), nullptr);
    EXPECT_NE(DSMap_Get(ids[8]), nullptr);

    // Another thread remembers the map, the main thread replaces it.
    CDS_Map* seen[3] = {};
    std::mutex step;
    std::condition_variable turn;
    int stage = 0;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(step);
        seen[0] = DSMap_Get(a);
        seen[1] = DSMap_Get(a);
        stage = 1;
        turn.notify_all();
        turn.wait(lock, [&] { return stage == 2; });
        seen[2] = DSMap_Get(a);
    });
    {
        std::unique_lock<std::mutex> lock(step);
        turn.wait(lock, [&] { return stage == 1; });
        DSMap_Destroy(a);
        EXPECT_EQ(DSMap_Create(), a);
        stage = 2;
        turn.notify_all();
    }
    worker.join();
    EXPECT_EQ(seen[0], second);
    EXPECT_EQ(seen[1], second);
    EXPECT_EQ(seen[2], DSMap_Get(a));
    EXPECT_NE(seen[2], nullptr);

    DSMap_ResetTable();
    for (int32_t id : ids) EXPECT_EQ(DSMap_Get(id), nullptr) << id;
}

TEST_F(DSMaps, TableIdsAndInvalidIds) {
    const int32_t a = DSMap_Create(), b = DSMap_Create();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    DSMap_Destroy(a);
    EXPECT_EQ(LastError(), "");
    DSMap_Destroy(a);  // a free slot below count: silent
    EXPECT_EQ(LastError(), "");
    DSMap_Destroy(5);
    EXPECT_TRUE(Raised("Data structure with index does not exist."));
    EXPECT_EQ(DSMap_Create(), 0);
    int32_t count = 0;
    EXPECT_NE(DSMap_GetTable(&count), nullptr);
    EXPECT_EQ(count, 2);
}

TEST_F(DSMaps, ResultMapHelpers) {
    const int32_t m = DSMap_CreateWithEntries(2, "a", 1.0, static_cast<const char*>(nullptr), "a", 0.0, "x");
    CDS_Map* map = DSMap_Get(m);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Size(), 1);
    Held a(Str("a"));
    EXPECT_EQ(map->Find(&a)->value.kind, VALUE_REAL);
    EXPECT_EQ(map->Find(&a)->value.real, 1);

    EXPECT_TRUE(DSMap_AddString(m, "s", "text"));
    EXPECT_TRUE(DSMap_AddReal(m, "r", 2.5));
    EXPECT_FALSE(DSMap_AddReal(m, "a", 9));
    EXPECT_EQ(map->Find(&a)->value.real, 1);
    Held s(Str("s"));
    EXPECT_STREQ(map->Find(&s)->value.str, "text");

    for (int32_t bad : {-1, 7, m + 1}) {
        EXPECT_FALSE(DSMap_AddReal(bad, "x", 1)) << bad;
        EXPECT_FALSE(DSMap_AddString(bad, "x", "y")) << bad;
    }
    const int32_t list = DSMap_CreateWithEntries({{"id", 3, nullptr}, {"url", 0, "u"}});
    EXPECT_EQ(Keys(DSMap_Get(list)), (std::vector<std::string>{"id", "url"}));
    DSMap_Destroy(m);
    EXPECT_FALSE(DSMap_AddReal(m, "x", 1));
}

// HTTP threads make header maps while the main thread makes and destroys maps:
// every map gets its own id and none is lost.
TEST_F(DSMaps, ThreadsTakeDistinctIds) {
    constexpr int PerThread = 400;
    std::vector<int32_t> fromThread(PerThread), fromMain(PerThread);
    std::thread worker([&] {
        for (int i = 0; i < PerThread; ++i) fromThread[static_cast<size_t>(i)] = DSMap_CreateWithEntries({{"t", 1, nullptr}});
    });
    for (int i = 0; i < PerThread; ++i) {
        fromMain[static_cast<size_t>(i)] = DSMap_Create();
        if (i % 4 == 3) {
            DSMap_Destroy(fromMain[static_cast<size_t>(i)]);
            fromMain[static_cast<size_t>(i)] = -1;
        }
    }
    worker.join();
    std::vector<int32_t> all;
    for (int32_t id : fromThread) {
        ASSERT_NE(DSMap_Get(id), nullptr);
        EXPECT_EQ(DSMap_Get(id)->Size(), 1);
        all.push_back(id);
    }
    for (int32_t id : fromMain)
        if (id >= 0) all.push_back(id);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
