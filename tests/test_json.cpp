// json_decode and json_encode: wrapping, nulls, nested structures and their
// ownership, large integers and cycles; Python's json is the peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Support/Support_Json.h"
#include "tests/BuiltinCall.h"
#include "tests/DSBuiltinFixture.h"

namespace {

using Arg = BuiltinArg;

class JsonTest : public DSBuiltinFixture {
protected:
    std::string Call(const char* name, const std::vector<Arg>& args) { return Plain(name, args); }
    double Number(const char* name, const std::vector<Arg>& args) { return std::stod(Call(name, args)); }
    // The map as Python sees it after json.loads: a canonical json.dumps.
    static std::string Canonical(const std::string& json) {
        const std::string path = "/tmp/vimble_json_" + std::to_string(getpid()) + ".json";
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(json.c_str(), f);
        std::fclose(f);
        const std::string command =
            "python3 -c \"import json,sys; print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True))\" " + path;
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        char chunk[512];
        while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
        pclose(pipe);
        std::remove(path.c_str());
        return out;
    }
};

TEST_F(JsonTest, DecodeWrapsWhatIsNoObject) {
    struct Case {
        Arg input;
        const char* encoded;  // the decoded map, encoded again, as Python sees it
    };
    const Case cases[] = {
        {"hello", "{\"default\": \"hello\"}\n"},
        {3.0, "{\"default\": \"3.00\"}\n"},
        {"[1,2]", "{\"default\": [1.0, 2.0]}\n"},
        {"say \"hi\" }", "{\"default\": \"say \\\"hi\\\" }\"}\n"},           // quotes cannot break out
        {"x\", \"evil\": \"1", "{\"default\": \"x\\\", \\\"evil\\\": \\\"1\"}\n"},
        {" {\"a\":null,\"b\":true} ", "{\"b\": 1.0}\n"},
        {"{\"a\":[null]}", "{\"a\": [0.0]}\n"},
        {"{\"big\":4294967296123}", "{\"big\": 4294967296123.0}\n"},
        {"{broken}", "{\"default\": \"{broken}\"}\n"},
    };
    for (const Case& c : cases) {
        const double m = Number("json_decode", {c.input});
        ASSERT_GE(m, 0);
        EXPECT_EQ(Canonical(Call("json_encode", {m})), c.encoded) << ShowValue(&c.input.v);
    }
}

TEST_F(JsonTest, NestedStructuresAreOwned) {
    const double m = Number("json_decode", {"{\"l\":[1,{\"k\":\"v\"}],\"m\":{\"x\":2}}"});
    const std::string text = Call("json_encode", {m});
    EXPECT_EQ(Canonical(text), "{\"l\": [1.0, {\"k\": \"v\"}], \"m\": {\"x\": 2.0}}\n");
    int32_t maps = 0, lists = 0;
    DSMap_GetTable(&maps);
    DSList_GetTable(&lists);
    EXPECT_EQ(maps, 3);
    EXPECT_EQ(lists, 1);
    Call("ds_map_destroy", {m});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Number("ds_exists", {i, 1}), 0) << i;
    EXPECT_EQ(Number("ds_exists", {0, 2}), 0);
}

// json_encode writes the JSON library's default form (a space inside braces and
// brackets and after each colon and comma, doubles as the library prints them);
// json_decode reads that form and the compact one alike.
TEST_F(JsonTest, EncodeWritesTheSpacedFormAndDecodeReadsBothForms) {
    struct Case {
        const char* compact;  // decoded first
        const char* spaced;   // what json_encode writes for it
    };
    const Case cases[] = {
        {"{}", "{ }"},
        {"{\"2\":\"x\"}", "{ \"2\": \"x\" }"},
        {"{\"l\":[1,2.5,-3]}", "{ \"l\": [ 1.0, 2.5, -3.0 ] }"},
        {"{\"l\":[]}", "{ \"l\": [ ] }"},
        {"{\"m\":{}}", "{ \"m\": { } }"},
        {"{\"m\":{\"l\":[{},[],[0.1,true,null]]}}", "{ \"m\": { \"l\": [ { }, [ ], [ 0.10000000000000001, 1.0, 0.0 ] ] } }"},
        {"{\"e\":1e300}", "{ \"e\": 1.0000000000000001e+300 }"},
        {"{\"s\":\"a \\\"b\\\" c\"}", "{ \"s\": \"a \\\"b\\\" c\" }"},
    };
    for (const Case& c : cases) {
        const double compact = Number("json_decode", {c.compact});
        ASSERT_GE(compact, 0) << c.compact;
        EXPECT_EQ(Call("json_encode", {compact}), c.spaced) << c.compact;
        const double spaced = Number("json_decode", {c.spaced});
        ASSERT_GE(spaced, 0) << c.spaced;
        EXPECT_EQ(Call("json_encode", {spaced}), c.spaced);
        Call("ds_map_destroy", {compact});
        Call("ds_map_destroy", {spaced});
    }
    // A key made from a real, in a map made by the built-ins.
    const double m = Number("ds_map_create", {});
    Call("ds_map_add", {m, 2.7, "x"});
    EXPECT_EQ(Call("json_encode", {m}), "{ \"2\": \"x\" }");
}

TEST_F(JsonTest, EncodeKeysArraysNullsAndCycles) {
    const double m = Number("ds_map_create", {});
    Call("ds_map_add", {m, 2.7, "two"});
    Call("ds_map_add_map", {m, "self", m});                 // a map holding itself
    Call("ds_map_add", {m, "int", Arg(Int64(5))});         // other kinds are null
    const double l = Number("ds_list_create", {});
    Call("ds_list_add", {l, l});
    Call("ds_list_mark_as_list", {l, 0});                  // a list holding itself
    Call("ds_map_add_list", {m, "list", l});
    EXPECT_EQ(Canonical(Call("json_encode", {m})),
              "{\"2\": \"two\", \"int\": null, \"list\": [null], \"self\": null}\n");
    EXPECT_EQ(Call("json_encode", {99}), "");
    EXPECT_EQ(Call("json_encode", {"0"}), "");
}

// A map holding a chain of lists, each the only element of the one before:
// `levels` levels with the map. The map's id.
double NestedLists(int levels);

// Each level is a call of the writer: a chain of a hundred thousand overflowed
// the stack. (A thousand here: the tables' own teardown destroys the chain a
// call a level.) What json_decode reads (32 levels, the map the first) is written;
// anything deeper is refused with the built-in's error and no text.
TEST_F(JsonTest, EncodeRefusesNestingDeeperThanDecodeReads) {
    struct Case {
        int levels;
        bool written;
    };
    for (const Case& c : {Case{2, true}, Case{Json_MaxDepth, true}, Case{Json_MaxDepth + 1, false},
                          Case{1000, false}}) {
        SCOPED_TRACE(c.levels);
        Code_Error_Reset();
        const double m = NestedLists(c.levels);
        const std::string text = Call("json_encode", {m});
        if (c.written) {
            EXPECT_EQ(LastError(), "");
            const size_t open = std::count(text.begin(), text.end(), '[') + std::count(text.begin(), text.end(), '{');
            EXPECT_EQ(open, size_t(c.levels)) << text;
            const double again = Number("json_decode", {text.c_str()});
            ASSERT_GE(again, 0);
            EXPECT_EQ(Call("json_encode", {again}), text) << "json_decode reads it whole";
        } else {
            EXPECT_EQ(text, "");
            EXPECT_TRUE(Raised("json_encode: the map holds structures nested more than 32 deep")) << LastError();
        }
    }
}

// What json_decode makes of a text, json_encode writes as a text that json_decode
// reads back into the same structure, however deep the text nests (past the
// parser's depth a text is the member "default" as a string): an array text
// nesting as deep as the parser allows once gave a map whose text nested one
// level deeper, which read back as a string.
TEST_F(JsonTest, WhatDecodesWritesATextThatDecodesToTheSame) {
    for (int depth = 1; depth <= 40; ++depth) {
        const std::string array = std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
        std::string object = "1";
        for (int k = 0; k < depth; ++k) object = "{\"k\":" + object + "}";
        for (const std::string& text : {array, "{\"a\":" + array + "}", object}) {
            const double first = Number("json_decode", {text.c_str()});
            ASSERT_GE(first, 0) << text;
            const std::string once = Call("json_encode", {first});
            const double second = Number("json_decode", {once.c_str()});
            ASSERT_GE(second, 0) << once;
            EXPECT_EQ(Call("json_encode", {second}), once) << "depth " << depth << ": " << text;
            Call("ds_map_destroy", {first});
            Call("ds_map_destroy", {second});
        }
    }
}

double NestedLists(int levels) {
    auto number = [](const char* name, const std::vector<Arg>& args) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        return r.v.real;
    };
    const double m = number("ds_map_create", {});
    double outer = number("ds_list_create", {});
    number("ds_map_add_list", {m, "l", outer});
    for (int level = 3; level <= levels; ++level) {
        const double inner = number("ds_list_create", {});
        number("ds_list_add", {outer, inner});
        number("ds_list_mark_as_list", {outer, 0});
        outer = inner;
    }
    return m;
}

}  // namespace

namespace {

// An array holding itself through another: where it meets itself it is null.
TEST_F(JsonTest, EncodeAnArrayHoldingItself) {
    ArrayCycle cycle;
    const double m = Number("ds_map_create", {});
    ScriptValue key{};
    ScriptValue_InitString(&key, "a");
    DSMap_Get(static_cast<int32_t>(m))->Add(&key, &cycle.a);
    EXPECT_EQ(Canonical(Call("json_encode", {m})), "{\"a\": [1.0, [2.0, null]]}\n");
    ScriptValue_Free(&key);
}

}  // namespace
