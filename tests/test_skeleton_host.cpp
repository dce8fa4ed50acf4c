// What the skeleton runtime asks of the engine: atlas page textures from PNG
// files in the program folder or from a pending image in memory, and whole
// files read unmapped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/spine-c/Atlas.h"
#include "Files/spine-c/extension.h"
#include "tests/GraphicsFixture.h"

namespace {

std::vector<char> ReadBytes(const std::string& path) {
    std::vector<char> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char chunk[4096];
        while (size_t n = fread(chunk, 1, sizeof chunk, f)) bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(f);
    }
    return bytes;
}

class SkeletonHost : public GraphicsRecordFixture {
protected:
    static void SetUpTestSuite() {
        std::string tmpl = "/tmp/vimble-skeleton-host-XXXXXX";
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        dir_ = tmpl;
        // An 8 x 4 page image, and a file that only claims to be one.
        const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                    "Image.new('RGBA', (8, 4), (255, 0, 0, 255)).save(sys.argv[1])\" '" +
                                    dir_ + "/page.png'";
        ASSERT_EQ(std::system(command.c_str()), 0) << "Pillow (python3-pil) writes the fixture";
        ASSERT_EQ(std::system(("printf 'not a png' > '" + dir_ + "/broken.png'").c_str()), 0);
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        Start();
        LoadSave_SetProgramFolder(dir_.c_str());
    }
    void TearDown() override {
        SkeletonAnimation_SetPendingImage(nullptr, 0, 0, 0);
        GR_Texture_FreeAll();
        LoadSave_SetProgramFolder(nullptr);
        GraphicsRecordFixture::TearDown();
    }
    static Atlas* Read(const std::string& page, const char* dir = "") {
        const std::string text = page +
                                 "\nsize: 64,64\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
                                 "r\n rotate: false\n xy: 2, 1\n size: 2, 2\n orig: 2, 2\n offset: 0, 0\n index: -1\n";
        return Atlas_Create(text.data(), int(text.size()), dir, nullptr);
    }
    static inline std::string dir_;
};

TEST_F(SkeletonHost, PageFromAPngFile) {
    Atlas* atlas = Read("page.png");
    ASSERT_NE(atlas, nullptr);
    AtlasPage* page = atlas->pages;
    ASSERT_GE(page->rendererObject, 0);
    EXPECT_TRUE(GR_Texture_Exists(page->rendererObject));
    // The decoded size replaces the size line's, and the UVs follow it.
    EXPECT_EQ(page->width, 8);
    EXPECT_EQ(page->height, 4);
    EXPECT_FLOAT_EQ(atlas->regions->u, 0.25f);
    EXPECT_FLOAT_EQ(atlas->regions->v2, 0.75f);
    Atlas_Dispose(atlas);
}

TEST_F(SkeletonHost, PageWithoutItsImage) {
    for (const char* name : {"missing.png", "broken.png"}) {
        const int before = GR_Texture_Count();
        Atlas* atlas = Read(name);
        ASSERT_NE(atlas, nullptr) << name;
        // No texture: not slot 0, which is some other image's.
        EXPECT_EQ(atlas->pages->rendererObject, -1) << name;
        EXPECT_EQ(atlas->pages->width, 64) << name;
        EXPECT_EQ(GR_Texture_Count(), before) << name;
        Atlas_Dispose(atlas);
    }
}

TEST_F(SkeletonHost, PendingImageKeepsTheStoredSize) {
    const std::vector<char> png = ReadBytes(dir_ + "/page.png");
    ASSERT_FALSE(png.empty());
    SkeletonAnimation_SetPendingImage(png.data(), png.size(), 32, 16);
    Atlas* atlas = Read("whatever.png");
    ASSERT_NE(atlas, nullptr);
    ASSERT_GE(atlas->pages->rendererObject, 0);
    EXPECT_EQ(atlas->pages->width, 32);
    EXPECT_EQ(atlas->pages->height, 16);
    EXPECT_FLOAT_EQ(atlas->regions->u, 2.0f / 32);
    Atlas_Dispose(atlas);
}

TEST_F(SkeletonHost, ReadFileUnmapped) {
    int length = -1;
    char* data = SkeletonUtil_ReadFile((dir_ + "/broken.png").c_str(), &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 9);
    EXPECT_STREQ(data, "not a png");
    Extension_Free(data);
    // Not looked up in the program folder: the path is taken as it is.
    EXPECT_EQ(SkeletonUtil_ReadFile("broken.png", &length), nullptr);
    EXPECT_EQ(length, 0);
    // The atlas's own folder leads to its pages, which are then looked up as
    // every file the game reads is.
    ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "/sub' && cp '" + dir_ + "/page.png' '" + dir_ + "/sub/'").c_str()), 0);
    FILE* f = fopen((dir_ + "/sub/a.atlas").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("page.png\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n", f);
    fclose(f);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    Atlas* atlas = Atlas_ReadFile("sub/a.atlas", nullptr);
    EXPECT_EQ(chdir(cwd), 0);
    ASSERT_NE(atlas, nullptr);
    EXPECT_GE(atlas->pages->rendererObject, 0);
    EXPECT_EQ(atlas->pages->width, 8);
    Atlas_Dispose(atlas);
}

}  // namespace
