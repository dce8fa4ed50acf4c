// Secure map files: the header, the Base64 JSON body as Python reads it, and
// files that must not load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/Support/Support_DSTable.h"
#include "tests/FileBuiltinFixture.h"

namespace {

// Saves maps through the script built-ins and checks the file's 80-character header, its body as
// Python decodes it, and what loading makes of it. The header depends on the machine id, so SetUp
// fixes that id and tests change it where they need a mismatch. TearDown lifts the override again.
class SecureMapTest : public FileBuiltinTest {
protected:
    void SetUp() override {
        FileBuiltinTest::SetUp();
        DS_ResetTables();
        InitDSFunctions();
        Zarn_SetMachineIdOverride("0123456789abcdef0123456789abcdef");
    }
    void TearDown() override {
        Zarn_SetMachineIdOverride(nullptr);
        DS_ResetTables();
        FileBuiltinTest::TearDown();
    }
    double Number(const char* name, const std::vector<Arg>& args) { return std::stod(Call(name, args)); }
    // The script stands between single quotes in the shell command, so neither it nor the path may
    // hold one. Only standard output is collected: a failed assert in the script leaves it empty,
    // and the comparison fails.
    static std::string Python(const std::string& script, const std::string& path) {
        const std::string command = "python3 -c '" + script + "' '" + path + "'";
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        char chunk[512];
        while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
        pclose(pipe);
        return out;
    }
};

TEST_F(SecureMapTest, SavedFilesReadBackOnlyOnThisMachine) {
    const double m = Number("ds_map_create", {});
    Call("ds_map_add", {m, "name", "Ann \"A\""});
    Call("ds_map_add", {m, "score", 12.5});
    EXPECT_EQ(Number("ds_map_secure_save", {m, "save.dat"}), 0);

    std::string file;
    ASSERT_TRUE(ReadFile(saveArea_ + "save.dat", &file));
    ASSERT_GT(file.size(), 80u);
    EXPECT_EQ(file.substr(0, 80).find_first_not_of("0123456789abcdef"), std::string::npos);
    // The decoded body ends in a zero byte, which is cut off before parsing. Sorted keys keep the
    // result independent of the map's own order.
    EXPECT_EQ(Python("import base64,json,sys; d=open(sys.argv[1],\"rb\").read()[80:]; b=base64.b64decode(d); "
                     "assert b.endswith(b\"\\0\"); print(json.dumps(json.loads(b[:-1]), sort_keys=True))",
                     saveArea_ + "save.dat"),
              "{\"name\": \"Ann \\\"A\\\"\", \"score\": 12.5}\n");

    const double back = Number("ds_map_secure_load", {"save.dat"});
    ASSERT_GE(back, 0);
    EXPECT_EQ(Call("ds_map_find_value", {back, "name"}), "\"Ann \"A\"\"");
    EXPECT_EQ(Call("ds_map_find_value", {back, "score"}), "12.5");

    // The file is untouched; only the id differs from the one it was saved under.
    Zarn_SetMachineIdOverride("another machine entirely");
    EXPECT_EQ(Number("ds_map_secure_load", {"save.dat"}), -1);
}

TEST_F(SecureMapTest, HeaderRulesAndRefusals) {
    const std::string header = DSMap_SecureKey();
    EXPECT_EQ(header.size(), 80u);
    // A character above 127 at index 2 still gives a position inside the text.
    Zarn_SetMachineIdOverride("ab\xE9z");
    EXPECT_EQ(DSMap_SecureKey().size(), 80u);
    EXPECT_NE(DSMap_SecureKey(), header);
    // With the first id back, the saved header matches again, so bad.dat and onlyheader.dat are
    // refused for their bodies.
    Zarn_SetMachineIdOverride("0123456789abcdef0123456789abcdef");

    MakeFolders();
    WriteFile(saveArea_ + "short.dat", header.substr(0, 40));
    WriteFile(saveArea_ + "bad.dat", header + "!!!!");
    WriteFile(saveArea_ + "onlyheader.dat", header);
    for (const char* name : {"short.dat", "bad.dat", "onlyheader.dat", "missing.dat"})
        EXPECT_EQ(Number("ds_map_secure_load", {name}), -1) << name;
    // No map exists yet in this test, so index 7 names none.
    EXPECT_EQ(Number("ds_map_secure_save", {7, "x.dat"}), -1);
    EXPECT_FALSE(Exists(saveArea_ + "x.dat"));
    // A failed write answers -1.
    ASSERT_EQ(mkdir((saveArea_ + "dir.dat").c_str(), 0700), 0);
    // The map is valid here; a directory holding the file's name makes the write fail.
    EXPECT_EQ(Number("ds_map_secure_save", {Number("ds_map_create", {}), "dir.dat"}), -1);
}

}  // namespace
