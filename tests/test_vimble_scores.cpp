// Vimble's scores through the real start-up: "scores.ini" byte for byte, the
// rule by which a run enters a table, damaged files, the reset; the HUDs, the
// highscore rows and the callsign editor, the achievements and statistics
// screens read back as the texts they draw.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "game/GameNumbers.h"
#include "System/Window/Window.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/GLTestSupport.h"
#include "tests/DrawnShapes.h"
#include "tests/VimbleGame.h"
#include "tests/VimbleTexts.h"
#include "tools/FrameShot/FrameShot.h"

namespace {

using gamecode::Value;
namespace Object = GameIndex::Object;
namespace N = Vimble::Numbers;
using Vimble::global;
using Vimble::self;

// Reads a script value as a number, so it can be compared directly in the EXPECT macros.
double R(const Value& v) { return v.real(); }

using vimbletexts::RealList;
using vimbletexts::ReferenceDraw;
using vimbletexts::TextList;

// Gives an empty string when n is zero or less. The twenty equal rows of the default tables are
// built with it.
std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int k = 0; k < n; ++k) r += s;
    return r;
}

// An event handler with an empty body. Passed to Replace, it stops an object's own event from
// running.
void NoEvent(CObjectInstance*, CObjectInstance*) {}

// Starts a session on a chosen save file and reads a frame back as texts. Script globals and
// instance variables are written inside the scope of an As(...) guard. A guard for one instance
// makes `self` mean that instance, so the small blocks in the tests decide whose variables are
// touched.
class VimbleScores : public VimbleGame {
protected:
    // The first room only: the session has loaded the scores, nothing else runs.
    bool Boot(const std::string& scores = "", bool withFile = false) {
        // An absent file and an empty file are different cases. Boot() writes nothing, while
        // Boot("", true) writes an empty scores.ini. The file has to be there before Open, because
        // start-up loads it.
        if (withFile || !scores.empty()) WriteSave("scores.ini", scores);
        Replace("vns_Object_obj_title_test_Create_0", NoEvent);
        // The title object's Draw becomes the reference drawing, from which Texts learns what each
        // glyph looks like. Its Create does nothing, so a test can create it like any other
        // object.
        Replace("vns_Object_obj_title_test_Draw_0", ReferenceDraw);
        // A ship that only carries the heat the displays read.
        Replace("vns_Object_obj_p1_Create_0", NoEvent);
        // With no Step of its own, the ship leaves the temperature a test has set as it is.
        Replace("vns_Object_obj_player_Step_0", NoEvent);
        Replace("vns_Object_obj_player_Draw_0", NoEvent);
        // Called before Open, as the replacements are, so that it already holds in the first step.
        StayInFirstRoom();
        // Step returns the number of steps it ran, so Boot succeeds only if the game opened and
        // got through its first step.
        if (!Open()) return false;
        return Step() == 1;
    }
    // instance_create answers with an id held in a script value. The id is turned back into the
    // instance pointer that the As guard takes.
    static CObjectInstance* Create(double x, double y, int object) {
        auto as = As(AnyInstance());
        return Instance_GetById(int(R(Vimble::instance_create(x, y, object))));
    }
    // Takes a snapshot of the list in its order. Call it again after a script has changed the
    // list, because the vector does not grow or shrink with it.
    static std::vector<Value> Items(const Value& list) {
        auto as = As(AnyInstance());
        std::vector<Value> items;
        const int n = int(R(Vimble::ds_list_size(list)));
        for (int k = 0; k < n; ++k) items.push_back(Vimble::ds_list_find_value(list, k));
        return items;
    }
    static int Size(const Value& list) {
        auto as = As(AnyInstance());
        return int(R(Vimble::ds_list_size(list)));
    }
    // Empties the list from the front and refills it in place. The list itself stays the same one,
    // so the global that refers to it needs no change.
    static void Fill(const Value& list, const std::vector<double>& values) {
        auto as = As(AnyInstance());
        while (R(Vimble::ds_list_size(list)) > 0) Vimble::ds_list_delete(list, 0);
        for (double v : values) Vimble::ds_list_add(list, v);
    }
    // Ranks the current run. Set game_mode, the score or time of that mode and the callsign first.
    // The script then leaves the row in highscore_pos, or -1, and sets highscore_achieved.
    static void Check() { Run(Vimble::vns_Script_check_highscore_achieved, nullptr); }
    // Finds the line wherever it stands, whatever section it is under. The CR LF in the search
    // ties the match to the end of the line, so a longer value does not pass for a shorter one.
    static void Section(const std::string& file, const std::string& line) {
        EXPECT_NE(file.find(line + "\r\n"), std::string::npos) << line << "\nin\n" << file.substr(0, 400);
    }

    // Steps a frame; the texts it drew (font: 0-4 small, 5-9 big).
    std::vector<drawn::Text> Texts() {
        // Made once, at the first call, and drawn in each later frame. It must exist before the
        // Step below, or that frame would hold no reference glyphs to learn from.
        if (!reference_) reference_ = Create(0, 0, Object::obj_title_test);
        // Cleared just before the step, so that the quads read next belong to this one frame.
        drawn::ClearLog();
        Step();
        const std::vector<drawn::Quad> quads = drawn::Quads();
        const drawn::Glyphs glyphs = vimbletexts::LearnReference(quads);
        // Glyphs of one font on one line make a text when they follow each
        // other on the font's grid with at most one blank between them; fields
        // further apart, or off the grid, are texts of their own.
        std::vector<drawn::Text> texts;
        for (const drawn::Quad& q : quads) {
            // Each quad is read by itself, which gives at most the one glyph. The joining below
            // then decides what belongs together.
            const std::vector<drawn::Text> one = glyphs.Read({q});
            // Leaves out quads that are no glyph and whatever lies at y 1000 or lower, far below
            // the 360 lines of the screen.
            if (one.empty() || q.top >= 1000) continue;
            const drawn::Text& g = one[0];
            // The width of one cell in the font's grid, used both to find the end of a text and to
            // recognise a single blank.
            const float width = g.font < 5 ? 8 : 16;
            bool joined = false;
            for (drawn::Text& t : texts) {
                // Where the next glyph of this text would start. "SCORE" in a small font at x 32
                // ends at 32 + 5 * 8 = 72, so a glyph at 72 joins it directly and one at 80 joins
                // it after a blank.
                const float end = t.left + width * float(t.text.size());
                // The font must match as well as the line. In the arcade display the score digits
                // start at x 80, just one blank after "SCORE", and remain a text of their own
                // because they use a big font.
                if (t.font != g.font || t.top != g.top) continue;
                if (std::abs(g.left - end) < 0.01f) {
                    t.text += g.text;
                } else if (std::abs(g.left - end - width) < 0.01f) {
                    // Exactly one empty cell becomes one space. Two or more end the text, so
                    // blanks at the end of a name do not show up in the result.
                    t.text += " " + g.text;
                } else {
                    // This text does not fit, but another one on the same line may, so the search
                    // goes on.
                    continue;
                }
                joined = true;
                break;
            }
            // Starts a new text at this glyph. Texts grow only to the right, so the glyphs of a
            // text have to be drawn from left to right to be joined.
            if (!joined) texts.push_back(g);
        }
        return texts;
    }
    // The text drawn with its top-left corner at (x, y), or null.
    static const drawn::Text* At(const std::vector<drawn::Text>& texts, float x, float y) {
        // The pointer leads into the caller's vector and is good only until that vector is
        // assigned again. The comparison is exact, so callers pass the position to the pixel.
        for (const drawn::Text& t : texts)
            if (t.left == x && t.top == y) return &t;
        return nullptr;
    }
    static std::string TextAt(const std::vector<drawn::Text>& texts, float x, float y, int* font = nullptr) {
        const drawn::Text* t = At(texts, x, y);
        if (font) *font = t ? t->font : -1;
        return t ? t->text : "<none>";
    }
    static bool Has(const std::vector<drawn::Text>& texts, const std::string& text) {
        for (const drawn::Text& t : texts)
            if (t.text == text) return true;
        return false;
    }
    // Null until the first call of Texts, which creates it.
    CObjectInstance* reference_ = nullptr;
};

// Sixteen hex digits stand before the rows and each score takes 24 more, so the whole is 16 + 20 *
// 24 = 496 characters. The damaged-file tests use these widths to choose where they cut.
const std::string kDefaultScores = "2D01000014000000" + Repeat("000000000000000000408F40", 20);
// A name row takes 32 digits, sixteen ahead of the text and sixteen for its eight letters.
const std::string kDefaultNames = "2D01000014000000" + Repeat("0100000008000000" "51554F5256414E45", 20);

// ---------------------------------------------------------------------------
// The file and the tables

TEST_F(VimbleScores, AnEmptySaveAreaGivesTheDefaultTablesAndTheirSavedText) {
    // No scores.ini is written here, so what the tables hold comes from the game itself.
    ASSERT_TRUE(Boot());
    for (const Value& list : {Value(global.game_highscore_arcade_names), Value(global.game_highscore_survival_names)}) {
        const std::vector<Value> names = Items(list);
        // The size is a fatal check, so the loop below cannot pass simply because the list is
        // empty.
        ASSERT_EQ(names.size(), 20u);
        for (const Value& n : names) EXPECT_STREQ(n.text(), "QUORVANE");
    }
    for (const auto& c : {std::make_pair(Value(global.game_highscore_arcade_scores), 1000.0),
                          std::make_pair(Value(global.game_highscore_arcade_waves), 1.0),
                          std::make_pair(Value(global.game_highscore_survival_scores), 1000.0),
                          std::make_pair(Value(global.game_highscore_survival_times), 10.0)}) {
        const std::vector<Value> values = Items(c.first);
        ASSERT_EQ(values.size(), 20u);
        for (const Value& v : values) EXPECT_EQ(R(v), c.second);
    }
    // The separate best values agree with the top row of each table after start-up.
    EXPECT_EQ(R(global.game_highscore_arcade), 1000);
    EXPECT_EQ(R(global.game_highscore_survival_score), 1000);
    EXPECT_EQ(R(global.game_highscore_survival_time), 10);
    EXPECT_EQ(R(global.achievements_wave), 1);
    EXPECT_FALSE(SaveExists("scores.ini"));  // the first save makes it

    Run(Vimble::vns_Script_save_highscores, nullptr);
    const std::string file = ReadSave("scores.ini");
    // Checks the expected text itself: a slip in building the constant shows here and not as a
    // fault of the save.
    EXPECT_EQ(kDefaultScores.size(), 496u);
    Section(file, "[arcade]");
    Section(file, "scores=" + kDefaultScores);
    Section(file, "names=" + kDefaultNames);
    Section(file, "waves=2D01000014000000" + Repeat("00000000000000000000F03F", 20));
    Section(file, "times=2D01000014000000" + Repeat("000000000000000000002440", 20));
    // Plain numbers are written with six decimals, unlike the tables, which are saved as hex text.
    Section(file, "wave=1.000000");
    Section(file, "deaths=0.000000");
    Section(file, "mission_8=0.000000");
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleScores, ARunEntersBelowEveryRowItDoesNotBeat) {
    ASSERT_TRUE(Boot());
    auto as = As(AnyInstance());
    global.callsign = "ACE";
    global.game_wave = 4;
    struct Case {
        double mode, score, time;
        std::vector<double> table;  // the arcade scores or survival times; empty: the defaults
        double pos;
    };
    // The table becomes 900, 800, 700, 500, 500, 500, 400 and then 100 down to row 19. A score of
    // 500 does not beat the three equal rows 3 to 5 but beats the 400, so it enters at row 6.
    std::vector<double> ties(20, 100);
    ties[0] = 900, ties[1] = 800, ties[2] = 700, ties[3] = ties[4] = ties[5] = 500, ties[6] = 400;
    // In arcade, 1000 ties with the default rows and stays out, and so does a score only
    // 0.00000000001 higher, while 1001 takes row 0. Survival goes by time: 5000 points in 10
    // seconds stay out, no points in 11 seconds take row 0. Mode 2 enters no table, however good
    // its numbers are.
    const Case cases[] = {
        {0, 1000, 0, {}, -1},  {0, 1000.00000000001, 0, {}, -1}, {0, 1001, 0, {}, 0}, {0, 500, 0, ties, 6},
        {1, 5000, 10, {}, -1}, {1, 0, 11, {}, 0},                  {2, 99999, 999, {}, -1},
    };
    for (const Case& c : cases) {
        // Brings back the default tables, so that a row entered by one case does not change the
        // ranking of the next.
        Vimble::reset_data();
        if (!c.table.empty()) Fill(c.mode == 0 ? Value(global.game_highscore_arcade_scores)
                                               : Value(global.game_highscore_survival_times), c.table);
        global.game_mode = c.mode;
        // The score and the time are set for both modes alike, so only game_mode decides which of
        // them count.
        global.game_score_arcade = c.score;
        global.game_score_single_survival = c.score;
        global.game_score_single_survival_time = c.time;
        Check();
        EXPECT_EQ(R(global.highscore_pos), c.pos) << c.mode << " " << c.score << " " << c.time;
        EXPECT_EQ(R(global.highscore_achieved), c.pos >= 0 ? 1 : 0);
        const bool arcade = c.mode == 0;
        const Value names = arcade ? Value(global.game_highscore_arcade_names) : Value(global.game_highscore_survival_names);
        const Value scores = arcade ? Value(global.game_highscore_arcade_scores) : Value(global.game_highscore_survival_scores);
        const Value third = arcade ? Value(global.game_highscore_arcade_waves) : Value(global.game_highscore_survival_times);
        // The length holds whether or not the run entered, because a new row pushes the last one
        // out. All three columns are checked, since a row is the same index in each of them.
        ASSERT_EQ(Size(names), 20);
        ASSERT_EQ(Size(scores), 20);
        ASSERT_EQ(Size(third), 20);
        // A run that stayed out has no row to look at.
        if (c.pos < 0) continue;
        const int p = int(c.pos);
        EXPECT_STREQ(Items(names)[p].text(), "ACE");
        EXPECT_EQ(R(Items(scores)[p]), c.score);
        // The third column is the wave in arcade, set to 4 above, and the time in survival.
        EXPECT_EQ(R(Items(third)[p]), arcade ? 4 : c.time);
        // The row above must still have its old name, which shows that the run went in below it
        // and did not overwrite it.
        if (p > 0) {
            EXPECT_STREQ(Items(names)[p - 1].text(), "QUORVANE");
        }
        EXPECT_STREQ(Items(names)[19].text(), "QUORVANE");
        if (!c.table.empty()) {
            // The rows below moved down; the old last one is gone.
            const Value ranked = arcade ? scores : third;
            // For the table with ties p is 6. The 400 that stood in row 6 is now in row 7, and row
            // 19 holds what row 18 held before.
            EXPECT_EQ(R(Items(ranked)[p + 1]), c.table[p]);
            EXPECT_EQ(R(Items(ranked)[19]), c.table[18]);
        }
    }
    EXPECT_EQ(R(global.game_highscore_arcade), 0);  // a reset leaves the best at 0 until the next start
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleScores, LongListsLoadWholeAndAreCutAtTheNextCheckAMissingWaveIsOne) {
    std::vector<double> scores(25), waves(25, 2), times(25, 30);
    std::vector<std::string> names(25);
    // Scores run from 5000 down to 2600 in steps of 100, and the names N0 to N24 show which rows
    // survive a cut.
    for (int k = 0; k < 25; ++k) scores[k] = 5000 - 100 * k, names[k] = "N" + std::to_string(k);
    ASSERT_TRUE(Boot("[arcade]\r\nnames=" + TextList(names) + "\r\nscores=" + RealList(scores) + "\r\nwaves=" +
                     RealList(waves) + "\r\n[survival]\r\nnames=" + TextList(names) + "\r\nscores=" + RealList(scores) +
                     "\r\ntimes=" + RealList(times) + "\r\n[achievements]\r\ndeaths=7\r\nmission_3=2\r\n"));
    for (const Value& list : {Value(global.game_highscore_arcade_names), Value(global.game_highscore_arcade_scores),
                              Value(global.game_highscore_arcade_waves), Value(global.game_highscore_survival_times)})
        EXPECT_EQ(Size(list), 25);
    // The best score is that of the top row, N0.
    EXPECT_EQ(R(global.game_highscore_arcade), 5000);
    EXPECT_EQ(R(global.game_highscore_survival_time), 30);
    EXPECT_EQ(R(global.achievements_wave), 1);
    EXPECT_EQ(R(global.achievements_deaths), 7);
    EXPECT_EQ(R(global.achievements_mission[3]), 2);
    {
        auto as = As(AnyInstance());
        global.game_mode = 0;
        // Ten points beat none of the 25 rows. The check must therefore shorten the lists even
        // when nothing is entered.
        global.game_score_arcade = 10;
    }
    Check();
    EXPECT_EQ(R(global.highscore_pos), -1);
    for (const Value& list : {Value(global.game_highscore_arcade_names), Value(global.game_highscore_arcade_scores),
                              Value(global.game_highscore_arcade_waves), Value(global.game_highscore_survival_names),
                              Value(global.game_highscore_survival_scores), Value(global.game_highscore_survival_times)})
        EXPECT_EQ(Size(list), 20);
    // The cut takes rows from the end: N0 to N19 stay and N20 to N24 go.
    EXPECT_STREQ(Items(global.game_highscore_arcade_names)[19].text(), "N19");

    // The reset: zeros (the wave record too), default tables, saved at once.
    Run(Vimble::vns_Script_reset_data, nullptr);
    EXPECT_EQ(R(global.achievements_deaths), 0);
    EXPECT_EQ(R(global.achievements_mission[3]), 0);
    const std::string file = ReadSave("scores.ini");
    // With no saved wave a start gives 1, but a reset stores a real 0.
    Section(file, "wave=0.000000");
    Section(file, "deaths=0.000000");
    Section(file, "mission_3=0.000000");
    Section(file, "scores=" + kDefaultScores);
    Section(file, "names=" + kDefaultNames);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// Damaged files: start-up goes on with tables of one length whose names are
// texts, and what is saved next loads back the same.
class VimbleScoresDamaged : public VimbleScores {
protected:
    void StartUpGoesOnWithUsableTables(const std::string& file);
};

// Starts on the damaged file, checks both tables, enters a run, saves, and loads the saved file
// into fresh lists. The last part shows that the damage does not live on in what the game writes.
void VimbleScoresDamaged::StartUpGoesOnWithUsableTables(const std::string& file) {
    // The file is written even if its contents are empty, so it is the file's state that is tested
    // and not its absence.
    ASSERT_TRUE(Boot(file, true));
    // The three columns must be equally long because a row is read across them at one index. More
    // than twenty rows are allowed here, since long lists are cut only at the next check.
    auto tableOk = [&](const Value& names, const Value& scores, const Value& third) {
        const int n = Size(names);
        EXPECT_GE(n, 20);
        EXPECT_EQ(Size(scores), n);
        EXPECT_EQ(Size(third), n);
        for (const Value& name : Items(names)) EXPECT_TRUE(name.isString());
    };
    tableOk(global.game_highscore_arcade_names, global.game_highscore_arcade_scores, global.game_highscore_arcade_waves);
    tableOk(global.game_highscore_survival_names, global.game_highscore_survival_scores,
            global.game_highscore_survival_times);
    std::vector<std::string> before;
    for (const Value& name : Items(global.game_highscore_arcade_names)) before.push_back(name.text());
    // A run still enters and the callsign lands in its row.
    {
        auto as = As(AnyInstance());
        global.callsign = "NEW";
        global.game_mode = 0;
        // Far above the scores written in the damaged files, so the run belongs in row 0 whichever
        // rows were kept.
        global.game_score_arcade = 1e12;
    }
    Check();
    EXPECT_EQ(R(global.highscore_pos), 0);
    EXPECT_STREQ(Items(global.game_highscore_arcade_names)[0].text(), "NEW");
    Run(Vimble::vns_Script_save_highscores, nullptr);
    const std::string saved = ReadSave("scores.ini");
    {
        auto as = As(AnyInstance());
        // Names and scores get new, empty lists before loading. What is found in them afterwards
        // can only come from the saved file, not from the tables in memory.
        global.game_highscore_arcade_names = Vimble::ds_list_create();
        global.game_highscore_arcade_scores = Vimble::ds_list_create();
    }
    Run(Vimble::vns_Script_load_highscores, nullptr);
    EXPECT_EQ(Size(global.game_highscore_arcade_names), 20);
    EXPECT_STREQ(Items(global.game_highscore_arcade_names)[0].text(), "NEW");
    EXPECT_EQ(R(Items(global.game_highscore_arcade_scores)[0]), 1e12);
    // The best score is read back from the loaded table and matches its new top row.
    EXPECT_EQ(R(global.game_highscore_arcade), 1e12);
    EXPECT_EQ(Close(), 0);
}

// The generator and seed are fixed, so the same bytes come out at each run and a failure can be
// repeated. Each byte is the low eight bits of one random number, zero bytes and line ends
// included.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(random());
    return s;
}

TEST_F(VimbleScoresDamaged, RandomBytes) { StartUpGoesOnWithUsableTables(RandomBytes(4096, 1)); }
// A single line whose value goes on for 10 << 20 = 10,485,760 digits after a start that is itself
// too short.
TEST_F(VimbleScoresDamaged, TenMegabytes) {
    StartUpGoesOnWithUsableTables("[arcade]\r\nnames=2D010000" + std::string(10 << 20, 'F') + "\r\n");
}
// Values that are whole in themselves, but with a lone carriage return where the game writes CR
// LF.
TEST_F(VimbleScoresDamaged, CarriageReturnsOnly) {
    StartUpGoesOnWithUsableTables("[arcade]\rnames=" + kDefaultNames + "\rscores=" + kDefaultScores +
                                  "\r[achievements]\rwave=3\r");
}
// The 101 digits of the names are 16 + 2 * 32 + 21, two whole names and part of a third. The 75 of
// the scores are 16 + 2 * 24 + 11, two whole scores and part of a third. Both counts are odd, so
// the last byte has only one of its two digits.
TEST_F(VimbleScoresDamaged, HexCutMidPair) {
    StartUpGoesOnWithUsableTables("[arcade]\r\nnames=" + kDefaultNames.substr(0, 101) + "\r\nscores=" +
                                  kDefaultScores.substr(0, 75) + "\r\n");
}
// The list claims a huge number of entries while only one name follows, taken by substr(16, 32)
// from the default table. The scores have a beginning and no entry at all. A loader that trusted
// the count would reserve or read far too much.
TEST_F(VimbleScoresDamaged, TwoToThe31Entries) {
    StartUpGoesOnWithUsableTables("[arcade]\r\nnames=2D01000000000080" + kDefaultNames.substr(16, 32) +
                                  "\r\nscores=2D010000FFFFFFFF\r\n");
}
// The arcade names are a well-formed list of the wrong kind, numbers in place of texts. Survival
// has two names and neither times nor scores.
TEST_F(VimbleScoresDamaged, RealsAmongNames) {
    StartUpGoesOnWithUsableTables("[arcade]\r\nnames=" + RealList({1, 2, 3}) + "\r\nscores=" + kDefaultScores +
                                  "\r\n[survival]\r\nnames=" + TextList({"A", "B"}) + "\r\n");
}
// Ranking values without a single name to go with them, and a wave list with one entry for twenty
// scores.
TEST_F(VimbleScoresDamaged, NamesMissing) {
    StartUpGoesOnWithUsableTables("[arcade]\r\nscores=" + kDefaultScores + "\r\nwaves=" + RealList({3}) + "\r\n");
}

// A damaged table keeps the rows whose name and ranking value both read (the
// elements before a cut among them), in ranking order, filled to twenty with
// the default row; counts below zero read as 0.
TEST_F(VimbleScores, DamagedTablesKeepTheirWholeRowsInOrderAndCountsBelowZeroReadAsZero) {
    // The fifth score is cut in the middle of its value, the names end after four.
    const std::string cutScores = RealList({900, 4000, 300, 2000, 1500}).substr(0, 16 + 4 * 24 + 14);
    // Survival is ranked by time: two names, four times, the scores one short.
    ASSERT_TRUE(Boot("[arcade]\r\nnames=" + TextList({"ANN", "BOB", "CID", "DOT"}) + "\r\nscores=" + cutScores +
                     "\r\nwaves=" + RealList({2, 3, 4}) + "\r\n[survival]\r\nnames=" + TextList({"EVE", "FAY"}) +
                     "\r\ntimes=" + RealList({5, 60, 70, 80}) + "\r\nscores=" + RealList({111}) +
                     "\r\n[achievements]\r\ndeaths=-3\r\nwave=-1\r\ngems=4\r\nmission_2=-0.5\r\n"));
    // `ranked` is the column that orders the table, the score in arcade and the time in survival,
    // and `other` is the remaining one. The values are the lists themselves, read only in the loop
    // below.
    struct Expected {
        const char* table;
        Value names, ranked, other;
        std::vector<std::string> name;  // the rows from the top; the rest are default rows
        std::vector<double> value, otherValue;
        double rankedDefault, otherDefault;
        size_t defaultsFrom;  // the first default row
    };
    // Arcade reads ANN 900, BOB 4000, CID 300, DOT 2000, which sorts to BOB, DOT, the default rows
    // at 1000, then ANN and CID. DOT has no wave and gets 1. In survival the times 70 and 80 have
    // no name and are dropped. FAY with 60 leads, her missing score is filled with 1000, and EVE
    // with 5 falls below the defaults at 10.
    const Expected tables[] = {
        {"arcade", global.game_highscore_arcade_names, global.game_highscore_arcade_scores,
         global.game_highscore_arcade_waves, {"BOB", "DOT"}, {4000, 2000}, {3, 1}, 1000, 1, 2},
        {"survival", global.game_highscore_survival_names, global.game_highscore_survival_times,
         global.game_highscore_survival_scores, {"FAY", "QUORVANE"}, {60, 10}, {1000, 1000}, 10, 1000, 1},
    };
    for (const Expected& t : tables) {
        SCOPED_TRACE(t.table);
        const std::vector<Value> names = Items(t.names), ranked = Items(t.ranked), other = Items(t.other);
        ASSERT_EQ(names.size(), 20u);
        ASSERT_EQ(ranked.size(), 20u);
        ASSERT_EQ(other.size(), 20u);
        for (size_t k = 0; k < t.name.size(); ++k) {
            EXPECT_STREQ(names[k].text(), t.name[k].c_str()) << k;
            EXPECT_EQ(R(ranked[k]), t.value[k]) << k;
            EXPECT_EQ(R(other[k]), t.otherValue[k]) << k;
        }
        // Neighbours may be equal, as the default rows are among themselves.
        for (size_t k = 1; k < 20; ++k) EXPECT_GE(R(ranked[k - 1]), R(ranked[k])) << "in order at row " << k;
        // Counts the rows that have both the default name and the default ranking value. Kept rows
        // that sort below the defaults are passed over, so the count is only asked to be at least
        // one.
        int defaults = 0;
        for (size_t k = t.defaultsFrom; k < 20; ++k)
            defaults += std::string(names[k].text()) == "QUORVANE" && R(ranked[k]) == t.rankedDefault;
        EXPECT_GE(defaults, 1);
    }
    // The arcade rows below the defaults: ANN's 900 and CID's 300, the fifth score lost to the cut.
    const std::vector<Value> arcade = Items(global.game_highscore_arcade_names);
    // Two kept rows on top and sixteen default rows in 2 to 17 leave 18 and 19 for the two low
    // scores.
    EXPECT_STREQ(arcade[18].text(), "ANN");
    EXPECT_EQ(R(Items(global.game_highscore_arcade_scores)[18]), 900);
    EXPECT_EQ(R(Items(global.game_highscore_arcade_waves)[18]), 2);
    EXPECT_STREQ(arcade[19].text(), "CID");
    EXPECT_EQ(R(Items(global.game_highscore_arcade_waves)[19]), 4);
    const std::vector<Value> survival = Items(global.game_highscore_survival_names);
    // Her five seconds are less than the default ten, so the filled rows push her to the very end
    // with her own score still attached.
    EXPECT_STREQ(survival[19].text(), "EVE");
    EXPECT_EQ(R(Items(global.game_highscore_survival_scores)[19]), 111);
    // Taken after sorting: the first score in the file was 900, but the best is 4000.
    EXPECT_EQ(R(global.game_highscore_arcade), 4000);
    EXPECT_EQ(R(global.game_highscore_survival_time), 60);

    EXPECT_EQ(R(global.achievements_deaths), 0);
    // A stored wave of -1 becomes 0, whereas a wave that is missing altogether becomes 1.
    EXPECT_EQ(R(global.achievements_wave), 0);
    EXPECT_EQ(R(global.achievements_gems), 4);
    EXPECT_EQ(R(global.achievements_mission[2]), 0);
    // A run between two rows lands between them.
    {
        auto as = As(AnyInstance());
        global.callsign = "NEW";
        global.game_mode = 0;
        // Lies between BOB's 4000 and DOT's 2000, so the run takes row 1.
        global.game_score_arcade = 3000;
    }
    Check();
    EXPECT_EQ(R(global.highscore_pos), 1);
    Run(Vimble::vns_Script_save_highscores, nullptr);
    // The corrected 0 is what gets saved, so the -3 is gone from the file as well.
    Section(ReadSave("scores.ini"), "deaths=0.000000");
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleScores, AnUnwritableFileLeavesATraceLineAndTheRunGoesOn) {
    ASSERT_TRUE(Boot());
    WriteSave("config.ini", "");
    // A directory under the file's own name cannot be opened for writing. Unlike a permission bit,
    // this also stops a user with root rights.
    ASSERT_EQ(mkdir((std::string(LoadSave_GetSaveArea()) + "/scores.ini").c_str(), 0700), 0);
    CaptureConsole trace;
    tagIConsole* saved = g_TraceConsole;
    // The trace console is swapped only around the save. It must be put back before the test ends,
    // because `trace` is a local object and the global pointer would otherwise outlive it.
    g_TraceConsole = &trace;
    Run(Vimble::vns_Script_save_highscores, nullptr);
    g_TraceConsole = saved;
    EXPECT_NE(trace.text.find("scores.ini"), std::string::npos) << trace.text;
    // The failed save does not end the game: three more steps are asked for and three are run.
    EXPECT_EQ(Step(3), 3);
    EXPECT_EQ(Size(global.game_highscore_arcade_names), 20);
    EXPECT_EQ(Close(), 0);
}

// ---------------------------------------------------------------------------
// The displays

TEST_F(VimbleScores, TheArcadeDisplayPadsItsNumbersAndBlinksItsMultiplierAndCannon) {
    ASSERT_TRUE(Boot());
    CObjectInstance* hud = Create(0, 0, Object::obj_hud_arcade);
    // The display counts its timer up by one before it draws, so the value stored is one less.
    // at(0) stores -1.
    auto at = [&](double timer) {  // the next Draw sees this timer
        auto as = As(hud);
        self.timer = timer - 1;
    };
    auto set = [&](double score, double lives, double distance, double multiplier) {
        auto as = As(hud);
        global.game_score_arcade = score;
        global.lives_arcade = lives;
        global.distance = distance;
        global.score_multiplier = multiplier;
    };
    set(123, 1, 100, 1);
    at(0);
    std::vector<drawn::Text> t = Texts();
    int font = -1;
    // The score is padded with zeros to eight digits.
    EXPECT_EQ(TextAt(t, 80, 16, &font), "00000123");
    EXPECT_EQ(font, 6);
    EXPECT_EQ(TextAt(t, 480, 16), "01");
    // A distance of 100 is shown as 99, the highest number that fits its two digits.
    EXPECT_EQ(TextAt(t, 576, 328, &font), "99");
    EXPECT_EQ(font, 9);
    EXPECT_EQ(TextAt(t, 32, 16, &font), "SCORE");
    EXPECT_EQ(font, 1);
    // At a multiplier of 1 there is no label under "SCORE".
    EXPECT_EQ(TextAt(t, 32, 24), "<none>");
    EXPECT_EQ(TextAt(t, 248, 16, &font), "HIGH");
    EXPECT_EQ(font, 2);
    EXPECT_EQ(TextAt(t, 288, 16), "00001000");
    EXPECT_EQ(TextAt(t, 32, 320), "WAVE");
    EXPECT_EQ(TextAt(t, 32, 328), "01");
    EXPECT_EQ(TextAt(t, 544, 16, &font), "9");  // no ship: the cannon steady
    EXPECT_EQ(font, 6);
    set(123456789, 1, 0.5, 1);
    t = Texts();
    // Eight digits are a least width and not a limit, so a ninth digit is shown in full.
    EXPECT_EQ(TextAt(t, 80, 16), "123456789");
    // Half a unit is cut down to 00, not rounded up.
    EXPECT_EQ(TextAt(t, 576, 328), "00");
    // x2: white and player 1's colour in turn every 8 steps; x4: white 2, nothing 2.
    const struct {
        double multiplier, timer;
        int big, small;  // the fonts of "2X" and "SCORE", -1 none
    } blinks[] = {{2, 0, 5, 0}, {2, 7, 5, 0}, {2, 8, 6, 1}, {2, 15, 6, 1}, {2, 16, 5, 0}, {3, 4, 6, 1},
                  {3, 3, 5, 0}, {4, 0, 5, 0},  {4, 1, 5, 0},  {4, 2, -1, -1}, {4, 3, -1, -1}, {4, 4, 5, 0}};
    // At x3 the two colours change every 4 steps: timer 3 still gives the white fonts 5 and 0,
    // timer 4 gives 6 and 1. The label and the word "SCORE" change together in each case.
    for (const auto& b : blinks) {
        set(0, 3, 50, b.multiplier);
        // Set anew for each case, because the step inside Texts moves the timer on.
        at(b.timer);
        t = Texts();
        int big = -1, small = -1;
        const std::string label = TextAt(t, 32, 24, &big), score = TextAt(t, 32, 16, &small);
        EXPECT_EQ(big, b.big) << b.multiplier << " at " << b.timer;
        EXPECT_EQ(small, b.small) << b.multiplier << " at " << b.timer;
        // A font of -1 already means that nothing was drawn there, so there is no text left to
        // compare.
        if (b.big >= 0) {
            EXPECT_EQ(label, std::to_string(int(b.multiplier)) + "X");
            EXPECT_EQ(score, "SCORE");
        }
    }
    // A recharging cannon: white on steps 0, 1, 4, 5, gone on 2, 3.
    set(0, 3, 50, 1);
    CObjectInstance* ship = Create(320, 296, Object::obj_p1);
    {
        auto as = As(ship);
        // Any heat counts as recharging here. The ship's own events are switched off, so the value
        // stays until the test changes it.
        self.temperature = 0.5;
    }
    for (int timer = 0; timer < 6; ++timer) {
        at(timer);
        t = Texts();
        const bool shown = timer == 0 || timer == 1 || timer == 4 || timer == 5;
        EXPECT_EQ(TextAt(t, 544, 16, &font), shown ? "9" : "<none>") << timer;
        if (shown) {
            EXPECT_EQ(font, 5) << timer;
        }
    }
    {
        auto as = As(ship);
        self.temperature = 0;
    }
    // On timer 2 a recharging cannon would be hidden. With the heat gone it is drawn, and in
    // player 1's font again.
    at(2);
    t = Texts();
    EXPECT_EQ(TextAt(t, 544, 16, &font), "9");
    EXPECT_EQ(font, 6);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleScores, TheSurvivalDisplayShowsMinutesAndSecondsThatWrapAtAHundredMinutes) {
    ASSERT_TRUE(Boot());
    Create(0, 0, Object::obj_hud_survival);
    // Fractions are cut off, so 59.9 is 00:59. Minutes run past the hour, so 3600 is 60:00, and
    // only two digits of them are kept: 6000 seconds are 100 minutes and show as 00:00.
    const struct {
        double seconds;
        const char* shown;
    } cases[] = {{59.9, "00:59"}, {61, "01:01"}, {6000, "00:00"}, {3600, "60:00"}, {0, "00:00"}};
    for (const auto& c : cases) {
        {
            auto as = As(AnyInstance());
            // The same number goes into the record and into the running time, which this display
            // takes from `distance`. One case thus checks both fields.
            global.game_highscore_survival_time = c.seconds;
            global.distance = c.seconds;
        }
        const std::vector<drawn::Text> t = Texts();
        int font = -1;
        EXPECT_EQ(TextAt(t, 272, 16, &font), c.shown) << c.seconds;
        EXPECT_EQ(font, 7);
        EXPECT_EQ(TextAt(t, 528, 328), c.shown) << c.seconds;
        EXPECT_EQ(TextAt(t, 376, 16), "00001000");
        EXPECT_EQ(TextAt(t, 232, 16), "HIGH");
        EXPECT_EQ(TextAt(t, 576, 320), "TIME");
        EXPECT_EQ(TextAt(t, 480, 16), "<none>");  // no ships shown
        EXPECT_EQ(TextAt(t, 588, 16), "3");
    }
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleScores, TheBattleDisplayFillsTheCornersOfThePlayersTakingPart) {
    ASSERT_TRUE(Boot());
    Create(0, 0, Object::obj_hud_multiplayer);
    {
        auto as = As(AnyInstance());
        // A player whose entry is -1 takes no part. Here players 0 and 2 play, and they own the
        // two left corners.
        const double p[4] = {0, -1, 1, -1};
        for (int k = 0; k < 4; ++k) global.p[k] = p[k];
        global.lives[0] = 2;
        global.lives[2] = 0;
        global.game_score[0] = 1234;
        global.game_score[2] = 77;
        // The edgegrinder time is shown in this mission. The loop at the end goes through missions
        // in which it is not.
        global.game_mission = 3;
        // The time is drawn in two pieces, whole seconds in a big font and hundredths in a small
        // one: 12.5 becomes "12" and ":50", 5.25 becomes "05" and ":25".
        global.game_score_edgegrinder[0] = 12.5;
        global.game_score_edgegrinder[2] = 5.25;
    }
    std::vector<drawn::Text> t = Texts();
    int font = -1;
    EXPECT_EQ(TextAt(t, 32, 16, &font), "00001234");
    EXPECT_EQ(font, 6);
    EXPECT_EQ(TextAt(t, 32, 328, &font), "00000077");
    EXPECT_EQ(font, 8);
    EXPECT_EQ(TextAt(t, 480, 16), "<none>");
    EXPECT_EQ(TextAt(t, 480, 328), "<none>");
    EXPECT_EQ(TextAt(t, 43, 32), "2");
    EXPECT_EQ(TextAt(t, 43, 312), "0");
    EXPECT_EQ(TextAt(t, 74, 32), "9");
    EXPECT_EQ(TextAt(t, 105, 32, &font), "12");
    EXPECT_EQ(font, 6);
    EXPECT_EQ(TextAt(t, 136, 32, &font), ":50");
    EXPECT_EQ(font, 1);
    EXPECT_EQ(TextAt(t, 105, 312), "05");
    EXPECT_EQ(TextAt(t, 136, 312, &font), ":25");
    EXPECT_EQ(font, 3);
    // No ships left: the whole block at half strength, the other one whole.
    EXPECT_NEAR(double(At(t, 32, 328)->colour >> 24), 127.5, 1) << std::hex << At(t, 32, 328)->colour;
    // The top eight bits of the colour are its opacity. Player 0 still has two ships and is drawn
    // at the full 0xFF, while half strength falls between 127 and 128, hence the tolerance above.
    EXPECT_EQ(At(t, 32, 16)->colour >> 24, 0xFFu);
    for (double mission : {6, 7, 8, -1}) {
        {
            auto as = As(AnyInstance());
            global.game_mission = mission;
        }
        t = Texts();
        EXPECT_EQ(TextAt(t, 105, 32), "<none>") << mission;
        EXPECT_EQ(TextAt(t, 136, 32), "<none>") << mission;
    }
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// ---------------------------------------------------------------------------
// The highscore rows and the callsign editor

TEST_F(VimbleScores, TheRowsOpenFromTheTopShowTheirFieldsAndAreGoneAfterLeaving) {
    ASSERT_TRUE(Boot());
    {
        auto as = As(AnyInstance());
        // Each change is in a different row, so every field can be told from its default. The '#'
        // must come out as a plain character and not break the name.
        Vimble::ds_list_replace(global.game_highscore_arcade_names, 2, "A#B");
        Vimble::ds_list_replace(global.game_highscore_arcade_waves, 1, 7);
        Vimble::ds_list_replace(global.game_highscore_arcade_scores, 0, 123456789);
        global.highscore_mode = 0;
        global.menu_selected_highscore = 0;
    }
    CObjectInstance* text = Create(0, 0, Object::obj_highscores_text);
    std::vector<CObjectInstance*> rows;
    // The rows are placed 8 pixels apart, but what a row shows follows from its `pos` and `type`,
    // which have to be set before its next step.
    for (int k = 0; k < 20; ++k) {
        rows.push_back(Create(200, 122 + 8 * k, Object::obj_highscore));
        auto as = As(rows.back());
        self.pos = k;
        self.type = 0;
    }
    // Stops one step short of full opacity, so that the checks see both sides of the moment at
    // which the cursor is made.
    for (int k = 0; k < 29; ++k) Step();
    {
        auto as = As(text);
        EXPECT_LT(R(self.alpha), 1);
    }
    EXPECT_EQ(First(Object::obj_cursor), nullptr);
    std::vector<drawn::Text> t = Texts();  // the 30th step
    {
        auto as = As(text);
        // The opacity is built up in fractions, and their sum need not be exactly 1.
        EXPECT_NEAR(R(self.alpha), 1, 1e-10);
    }
    ASSERT_NE(First(Object::obj_cursor), nullptr);
    EXPECT_EQ(First(Object::obj_cursor)->x, 184);  // made at (186, 301), moved by the Draw
    EXPECT_EQ(First(Object::obj_cursor)->y, 297);
    for (int k = 0; k < 20; ++k) {
        // Ranks count from 1, and those below ten get a leading zero.
        const std::string number = (k < 9 ? "0" : "") + std::to_string(k + 1);
        int font = -1;
        EXPECT_EQ(TextAt(t, 200, 122 + 8 * k, &font), number) << k;
        EXPECT_EQ(font, 1);
    }
    EXPECT_EQ(TextAt(t, 240, 122), "QUORVANE");
    EXPECT_EQ(TextAt(t, 320, 122), "123456789");
    EXPECT_EQ(TextAt(t, 320, 130), "00001000");
    EXPECT_EQ(TextAt(t, 408, 130), "07");
    EXPECT_EQ(TextAt(t, 408, 138), "01");
    EXPECT_EQ(TextAt(t, 240, 138), "A#B");  // on its own line
    EXPECT_EQ(TextAt(t, 296, 84), "ARCADE");
    EXPECT_EQ(TextAt(t, 400, 106), "WAVE");
    EXPECT_EQ(TextAt(t, 200, 298), "BACK");
    EXPECT_EQ(TextAt(t, 368, 298), "NEXT PAGE");
    // The survival page in player 3's font, times as minutes and seconds.
    {
        auto as = As(AnyInstance());
        Vimble::ds_list_replace(global.game_highscore_survival_times, 0, 187);
        // 187 seconds are 3 * 60 + 7, shown as 03:07. 6061 seconds are 101 minutes and 1 second,
        // and the minutes wrap at a hundred to give 01:01.
        Vimble::ds_list_replace(global.game_highscore_survival_times, 1, 6061);
        // The page is changed by hand, so the rows have to be told as well. Each one picks its
        // table by its own `type`.
        global.highscore_mode = 1;
        global.menu_selected_highscore = 1;
        for (CObjectInstance* row : rows) {
            auto in = As(row);
            self.type = 1;
        }
    }
    t = Texts();
    int font = -1;
    EXPECT_EQ(TextAt(t, 400, 122, &font), "03:07");
    EXPECT_EQ(font, 3);
    EXPECT_EQ(TextAt(t, 400, 130), "01:01");
    EXPECT_EQ(TextAt(t, 288, 84), "SURVIVAL");
    // The cursor stands 16 pixels left of the chosen button: 352 beside "NEXT PAGE" at 368, as it
    // was 184 beside "BACK" at 200.
    EXPECT_EQ(First(Object::obj_cursor)->x, 352);
    // Leaving: every row gone within 31 steps, even one that had not opened.
    CObjectInstance* late = Create(200, 400, Object::obj_highscore);
    {
        auto as = As(late);
        self.pos = 19;
    }
    for (CObjectInstance* row : rows) {
        auto as = As(row);
        // Mode 1 makes a row close, and its timer counts from 0 again for that.
        self.mode = 1;
        self.timer = 0;
    }
    {
        auto as = As(late);
        self.mode = 1;
        self.timer = 0;
    }
    Step(30);
    // After 30 steps some rows are still there, so the check after the next step really sees the
    // last of them go.
    EXPECT_GT(Count(Object::obj_highscore), 0);
    Step(1);
    EXPECT_EQ(Count(Object::obj_highscore), 0);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// Puts a run into row 0 of the arcade table and opens that one row, which lets the player edit the
// callsign. The tests then press keys and read the stored name, not the drawn one.
class Editor : public VimbleScores {
protected:
    // The run is ranked before the row is created, so highscore_achieved is already 1 when the row
    // takes its first step. 5000 beats the default 1000 and gives row 0. Returns null when the
    // game did not start, which callers have to check.
    CObjectInstance* Start(const char* callsign) {
        if (!Boot()) return nullptr;
        auto as = As(AnyInstance());
        global.callsign = callsign;
        global.game_mode = 0;
        global.game_score_arcade = 5000;
        global.game_wave = 2;
        Check();
        EXPECT_EQ(R(global.highscore_pos), 0);
        CObjectInstance* row = Create(200, 122, Object::obj_highscore);
        auto in = As(row);
        self.pos = 0;
        self.type = 0;
        return row;
    }
    // One step with these of player 1's flags set.
    void Press(std::initializer_list<const char*> flags) {
        {
            auto as = As(AnyInstance());
            for (const char* f : flags) SetGlobal(f, 1, 0);
        }
        // The flags last for exactly this step. Left set, they would count as another press in the
        // next one.
        Step();
        auto as = As(AnyInstance());
        for (const char* f : flags) SetGlobal(f, 0, 0);
    }
    // The name as the table stores it, with the blanks that pad it to eight characters.
    static std::string Row() { return Items(global.game_highscore_arcade_names)[0].text(); }
    // 0 asks for the place of the current character in the character set, any other number for the
    // cell the cursor is on, counted from 0.
    static double Var(CObjectInstance* row, int which) {
        auto as = As(row);
        return which == 0 ? R(self.chr_index) : R(self.char_);
    }
};

TEST_F(Editor, AnEmptyCallsignIsEightBlanksFromTheFirstStep) {
    CObjectInstance* row = Start("");
    ASSERT_NE(row, nullptr);
    Step();
    EXPECT_EQ(Row(), "        ");
    EXPECT_EQ(Var(row, 0), -1);  // shown as the blank
    Step();
    EXPECT_EQ(Var(row, 0), 0);  // the stored blank is in the set
    EXPECT_EQ(Close(), 0);
}

TEST_F(Editor, ACallsignIsPaddedChangedAndTakenAtTheEighthConfirm) {
    CObjectInstance* row = Start("AB");
    ASSERT_NE(row, nullptr);
    Step();
    EXPECT_EQ(Row(), "AB      ");
    // The blank is at 0 in the set and A at 1, so one press up gives B.
    EXPECT_EQ(Var(row, 0), 1);
    Press({"p_up"});
    EXPECT_EQ(Row(), "BB      ");
    // Each confirm moves on one cell. Seven of them lead from cell 0 to cell 7 and leave the entry
    // open; the eighth ends it.
    for (int k = 0; k < 7; ++k) Press({"p_o"});
    EXPECT_EQ(R(global.highscore_achieved), 1);
    Press({"p_o"});
    EXPECT_EQ(R(global.highscore_achieved), 0);
    // The finished name becomes the callsign with its padding, so the next run starts from eight
    // characters.
    EXPECT_STREQ(Value(global.callsign).text(), "BB      ");
    EXPECT_EQ(Row(), "BB      ");
    Step(3);
    EXPECT_EQ(Row(), "BB      ");  // no row edits any more
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

TEST_F(Editor, AnEmptyCallsignWrapsThroughTheSetAndOnlyAnOddNumberOfFlagsMoves) {
    CObjectInstance* row = Start("");
    ASSERT_NE(row, nullptr);
    // Up in the first step: from no character to the blank, then A.
    Press({"p_up"});
    EXPECT_EQ(Row(), "        ");
    EXPECT_EQ(Var(row, 0), 0);
    Press({"p_up"});
    EXPECT_EQ(Row(), "A       ");
    {
        auto as = As(row);
        // The last place in the set, holding "?". One step up goes round to the blank at 0, and
        // one step down from there comes back to "?".
        self.chr_index = 60;
    }
    Press({"p_up"});
    EXPECT_EQ(Row(), "        ");
    Press({"p_down"});
    EXPECT_EQ(Row(), "?       ");
    Press({"p_left", "p_axisl_left"});  // two set: no move
    EXPECT_EQ(Var(row, 1), 0);
    // The two flags for left cancel each other, which leaves the single one for right.
    Press({"p_left", "p_right", "p_axisl_left"});  // three: right
    EXPECT_EQ(Var(row, 1), 1);
    EXPECT_EQ(Var(row, 0), 0);  // the stored blank
    Press({"p_left"});
    EXPECT_EQ(Var(row, 1), 0);
    // In the first cell a press to the left does nothing. Unlike the characters, the cells do not
    // wrap round.
    Press({"p_left"});
    EXPECT_EQ(Var(row, 1), 0);
    // The second ";" of the set is stored as ";" and offered later as the first.
    {
        auto as = As(row);
        self.chr_index = 54;
    }
    Step();
    EXPECT_EQ(Row(), ";       ");
    // Leaving the cell and coming back makes the editor look its character up again. The search
    // finds the first ";" at 50 and not the 54 set above.
    Press({"p_right"});
    Press({"p_left"});
    EXPECT_EQ(Var(row, 0), 50);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// ---------------------------------------------------------------------------
// Achievements and statistics

TEST_F(VimbleScores, AchievementsAreDimUntilEarnedAndTheCursorComesWithFullOpacity) {
    ASSERT_TRUE(Boot());
    {
        auto as = As(AnyInstance());
        // The values lie right at the limits: 100 deaths are just enough, 99 gems and 59.9 seconds
        // just too few, and the ninth mission is still open.
        global.achievements_deaths = 100;
        global.achievements_gems = 99;
        global.achievements_survival_time = 59.9;
        global.achievements_wave = 3;
        for (int m = 0; m < 8; ++m) global.achievements_mission[m] = 5;
    }
    CObjectInstance* screen = Create(0, 0, Object::obj_achievements_text);
    Step(29);
    EXPECT_EQ(First(Object::obj_cursor), nullptr);
    std::vector<drawn::Text> t = Texts();
    ASSERT_NE(First(Object::obj_cursor), nullptr);
    EXPECT_EQ(First(Object::obj_cursor)->x, 344);
    EXPECT_EQ(First(Object::obj_cursor)->y, 297);
    // Holds `t` by reference, so after a new frame is assigned it reads that frame. A line that
    // was not drawn gives -1, which no real opacity can equal.
    auto alpha = [&](float y) {
        const drawn::Text* line = At(t, 200, y);
        return line ? double(line->colour >> 24) : -1.0;
    };
    EXPECT_EQ(TextAt(t, 200, 84), "DIED 100 TIMES");
    EXPECT_EQ(alpha(84), 255);
    // An achievement not yet earned is drawn at two fifths of full opacity: 0.4 * 255 = 102.
    EXPECT_NEAR(alpha(92), 102, 1);  // 99 gems
    EXPECT_EQ(alpha(156), 255);      // wave 3
    EXPECT_NEAR(alpha(164), 102, 1);
    EXPECT_EQ(TextAt(t, 200, 188), "SURVIVED FOR 01 MINUTE");
    EXPECT_NEAR(alpha(188), 102, 1);  // 59.9 s
    EXPECT_EQ(TextAt(t, 200, 220), "COMPLETED ALL MISSIONS");
    EXPECT_NEAR(alpha(220), 102, 1);  // 8 of 9
    {
        auto as = As(AnyInstance());
        // The ninth mission completes the set, and 60 seconds make the full minute, so both lines
        // have to light up in the next frame.
        global.achievements_mission[8] = 1;
        global.achievements_survival_time = 60;
    }
    t = Texts();
    EXPECT_EQ(alpha(220), 255);
    EXPECT_EQ(alpha(188), 255);
    (void)screen;
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleScores, StatisticsTakeTheirPluralsAndAWaitingResetShowsTheWarning) {
    ASSERT_TRUE(Boot());
    {
        auto as = As(AnyInstance());
        // Ones and larger numbers are mixed so that both word forms appear. "VIMBLE" is the same
        // in both.
        global.achievements_deaths = 1;
        global.achievements_vimble = 2;
        global.achievements_boss = 1;
        global.achievements_survival_time = 75.5;
        global.achievements_mission[8] = 1;
        global.achievements_mission[7] = 4;
    }
    CObjectInstance* screen = Create(0, 0, Object::obj_statistics_text);
    std::vector<drawn::Text> t = Texts();
    EXPECT_EQ(TextAt(t, 200, 76), "DIED 1 TIME");
    EXPECT_EQ(TextAt(t, 200, 84), "COLLECTED 0 GEMS");
    EXPECT_EQ(TextAt(t, 200, 92), "DESTROYED 2 VIMBLE");
    EXPECT_EQ(TextAt(t, 200, 132), "DESTROYED 1 BOSS");
    EXPECT_EQ(TextAt(t, 200, 148), "HIGHEST WAVE REACHED 1");
    // This screen gives the time in seconds with two decimals, not as minutes and seconds.
    EXPECT_EQ(TextAt(t, 200, 164), "LONGEST SURVIVAL TIME 75.50");
    EXPECT_EQ(TextAt(t, 200, 284), "MISSION GAUNTLET 1 WIN");
    EXPECT_EQ(TextAt(t, 200, 292), "MISSION STARCRASH 4 WINS");
    {
        auto as = As(AnyInstance());
        // Zero takes the plural, so only exactly 1 has the singular.
        global.achievements_deaths = 0;
    }
    t = Texts();
    EXPECT_EQ(TextAt(t, 200, 76), "DIED 0 TIMES");
    {
        auto as = As(screen);
        // Button 2 is RESET, and a count of 1 means that it was pressed once and waits for
        // confirmation. The warning then takes the place of the statistics.
        self.button_selected = 2;
        self.reset_count = 1;
    }
    t = Texts();
    int font = -1;
    EXPECT_EQ(TextAt(t, 200, 156, &font), "ARE YOU SURE YOU WANT TO RESET");
    EXPECT_EQ(font, 2);
    EXPECT_EQ(TextAt(t, 200, 76), "<none>");
    // Off RESET: the warning is given up.
    {
        auto as = As(screen);
        self.button_selected = 1;
    }
    // The frame is needed for its step, in which the screen sees the other button and sets the
    // count back.
    t = Texts();
    {
        auto as = As(screen);
        EXPECT_EQ(R(self.reset_count), 0);
    }
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// A callsign may hold '#', ';' and blanks at its edges, which an unquoted
// settings value would lose: the settings file keeps it whole.
TEST_F(VimbleScores, TheSettingsFileKeepsACallsignWhole) {
    ASSERT_TRUE(Boot());
    // Among the cases are a name made of blanks alone and one with a backslash in front of the
    // '#', written as two backslashes in the source.
    for (const char* callsign : {"ACE#    ", " ;A#B;  ", "#       ", "        ", "A\\#B"}) {
        {
            auto as = As(AnyInstance());
            global.callsign = callsign;
        }
        Run(Vimble::vns_Script_save_config, nullptr);
        {
            auto as = As(AnyInstance());
            // Overwritten between saving and loading, so the name compared at the end must have
            // come from the file.
            global.callsign = "other";
        }
        Run(Vimble::vns_Script_load_config, nullptr);
        EXPECT_STREQ(Value(global.callsign).text(), callsign) << ReadSave("config.ini");
    }
    EXPECT_EQ(Close(), 0);
}

// The callsign row on the GL device (llvmpipe through SDL's offscreen
// driver): the row in the white font, the cell at the cursor covered by a
// black block in the shown half of the blink, a blank shown as a short line.
class EditorOnGL : public OnGLDevice<Editor> {
protected:
    // Lets the game save its screen into the save area and reads the picture back. An unexpected
    // size gives an empty vector, so callers must check for that before they count pixels.
    static std::vector<uint32_t> Screen(const char* name) {
        {
            auto as = As(AnyInstance());
            BuiltinResult saved;
            CallBuiltinArgs(&saved, "screen_save", {BuiltinArg(name)});
        }
        int width = 0, height = 0;
        const std::string file = std::string(LoadSave_GetSaveArea()) + "/" + name;
        std::vector<uint32_t> screen = ReadArgbPng(file, &width, &height);
        // With VIMBLE_KEEP_SHOTS set to a directory, a copy of each picture is left there to look
        // at.
        if (const char* keep = std::getenv("VIMBLE_KEEP_SHOTS"))
            std::system(("cp '" + file + "' '" + keep + "/" + name + "'").c_str());
        return width == 640 && height == 360 ? screen : std::vector<uint32_t>();
    }
    // Counts the pixels that are not black, ignoring opacity. The right and lower edges are not
    // included, and the rectangle has to lie within the 640 by 360 picture because the index is
    // not checked.
    static int Lit(const std::vector<uint32_t>& screen, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += (screen[size_t(y) * 640 + x] & 0xFFFFFF) != 0;
        return n;
    }
};

TEST_F(EditorOnGL, TheCharacterAtTheCursorBlinksUnderABlock) {
    CObjectInstance* row = Start("AB");
    ASSERT_NE(row, nullptr);
    // The blink repeats every 16 steps. From 0 to 7 the block covers the character, from 8 to 15
    // the letter shows.
    auto phase = [&] {
        auto as = As(row);
        return int(R(self.timer)) % 16;
    };
    // Until the row is open and the blink in its block half.
    Step(12);
    while (phase() >= 8) Step();
    const std::vector<uint32_t> shown = Screen("callsign_block.png");
    ASSERT_FALSE(shown.empty());
    // The cell of "A" (x 240..247, y 122..129) is black; "B" beside it and "01" are lit.
    EXPECT_EQ(Lit(shown, 240, 122, 248, 130), 0);
    // The neighbouring cell must be lit, or a row that was not drawn at all would pass for a
    // covered letter.
    EXPECT_GT(Lit(shown, 248, 122, 256, 128), 4);
    EXPECT_GT(Lit(shown, 200, 122, 216, 128), 4);
    while (phase() < 8) Step();
    const std::vector<uint32_t> letter = Screen("callsign_letter.png");
    ASSERT_FALSE(letter.empty());
    EXPECT_GT(Lit(letter, 240, 122, 248, 130), 4);
    // A blank at the cursor blinks as a short line across the middle of its cell.
    Press({"p_right"});
    // Two presses lead past "A" and "B" to the first blank, cell 2, whose left edge is at 240 + 2
    // * 8 = 256.
    Press({"p_right"});
    while (phase() >= 8) Step();
    const std::vector<uint32_t> line = Screen("callsign_blank.png");
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(Lit(line, 256, 122, 264, 126), 0);
    EXPECT_GT(Lit(line, 256, 126, 263, 127), 4);
}

}  // namespace
