// Paths: the computed point lists (straight and smooth), positions along the
// length, the edits, the path table and the PATH chunk loader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Path/Path_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "System/Dialog/Dialog.h"
#include "tests/ByteHelpers.h"
#include "tests/ContainerBytes.h"

namespace {

// Carries position without speed or distance, so expected lists can be written as plain braces for
// both control points and computed points.
struct Pt {
    float x, y;
};

// Takes a snapshot: later edits to the path do not reach the returned list, so read it again after
// each change.
std::vector<Pt> Computed(const CPathDef& p) {
    std::vector<Pt> out;
    for (int i = 0; i < p.GetComputedCount(); ++i) out.push_back({p.GetComputedPoints()[i].x, p.GetComputedPoints()[i].y});
    return out;
}

std::vector<Pt> Controls(const CPathDef& p) {
    std::vector<Pt> out;
    for (int i = 0; i < p.GetPointCount(); ++i) out.push_back({p.GetPoint(i).x, p.GetPoint(i).y});
    return out;
}

// A size mismatch ends this helper but not the calling test. It also keeps the loop from indexing
// past the shorter list. Coordinates may differ by the few rounding steps EXPECT_FLOAT_EQ allows.
void ExpectPoints(const std::vector<Pt>& got, const std::vector<Pt>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_FLOAT_EQ(got[i].x, want[i].x) << "point " << i;
        EXPECT_FLOAT_EQ(got[i].y, want[i].y) << "point " << i;
    }
}

// Appends behind whatever the path already holds and leaves its kind, closed flag and precision
// alone.
void Fill(CPathDef& p, const std::vector<Pt>& points, float speed = 100) {
    for (const Pt& q : points) p.AddPoint(q.x, q.y, speed);
}

// Two legs of 100 meeting at a right angle: length 200 when open, and midpoints at (50, 0) and
// (100, 50), which the smooth expectations build on.
const std::vector<Pt> kCorner = {{0, 0}, {100, 0}, {100, 100}};

// The path table, the loaded data and the last error are global, so each test resets them on both
// sides. Without that, slot numbers such as 0 for the first Path_Add would depend on the test run
// before.
class Paths : public ::testing::Test {
protected:
    void SetUp() override {
        Dialog_SetUnattended(true);
        Code_Error_Reset();
        Path_Init();
    }
    void TearDown() override {
        Path_Free();
        IFFWad_Free();
        Code_Error_Reset();
    }
};

// ---------------------------------------------------------------------------
// The record

TEST_F(Paths, NewPathIsEmptyClosedStraightPrecisionFour) {
    CPathDef p;
    EXPECT_EQ(p.GetPointCount(), 0);
    EXPECT_EQ(p.GetKind(), 0);
    EXPECT_TRUE(p.GetClosed());
    EXPECT_EQ(p.GetPrecision(), 4);
    EXPECT_EQ(p.GetLength(), 0.0f);
    EXPECT_EQ(p.GetComputedCount(), 0);
    // An empty path still answers with a usable point: the origin at speed 100. A bad index to
    // GetPoint gives speed 1 instead.
    PathPoint none = p.GetPosition(0.5f);
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(none.y, 0.0f);
    EXPECT_EQ(none.speed, 100.0f);
    // Starting from 1 proves that GetCentre writes both outputs even when there are no points.
    float cx = 1, cy = 1;
    p.GetCentre(&cx, &cy);
    EXPECT_EQ(cx, 0.0f);
    EXPECT_EQ(cy, 0.0f);
}

TEST_F(Paths, ClosedStraightPathReturnsToItsStart) {
    CPathDef p;
    Fill(p, kCorner);
    // Three control points give four computed ones, because closing repeats the start as the end
    // of the last segment.
    ExpectPoints(Computed(p), {{0, 0}, {100, 0}, {100, 100}, {0, 0}});
    EXPECT_FLOAT_EQ(p.GetLength(), 200.0f + 100.0f * std::sqrt(2.0f));
    EXPECT_NEAR(p.GetLength(), 341.4, 0.05);
    // Changing the flag recomputes the list and the length at once; no separate call is needed.
    p.SetClosed(false);
    ExpectPoints(Computed(p), {{0, 0}, {100, 0}, {100, 100}});
    EXPECT_EQ(p.GetLength(), 200.0f);
    // The distance is the running length from the start of the path up to that point, here the
    // first leg.
    EXPECT_EQ(p.GetComputedPoints()[1].distance, 100.0f);
}

struct SmoothCase {
    const char* what;
    std::vector<Pt> controls;
    bool closed;
    int precision;
    std::vector<Pt> computed;
};

// A smooth piece runs from the midpoint of one leg to the midpoint of the next, with the control
// point between them. Its middle is (start + 2 * control + end) / 4: for the corner, x = (50 + 200
// + 100) / 4 = 87.5 and y = (0 + 0 + 50) / 4 = 12.5. Each further precision level splits both
// halves the same way, so 71.875 is (50 + 2 * 75 + 87.5) / 4. An open path adds its two real end
// points around the pieces; a closed one has a piece for each control point, starting with the
// second.
TEST_F(Paths, SmoothComputation) {
    const SmoothCase cases[] = {
        {"open, precision 1", kCorner, false, 1, {{0, 0}, {87.5f, 12.5f}, {100, 100}}},
        {"open, precision 2",
         kCorner,
         false,
         2,
         {{0, 0}, {71.875f, 3.125f}, {87.5f, 12.5f}, {96.875f, 28.125f}, {100, 100}}},
        {"closed, precision 1", kCorner, true, 1, {{87.5f, 12.5f}, {87.5f, 75}, {25, 12.5f}, {87.5f, 12.5f}}},
        {"open, precision 0: the two end points", kCorner, false, 0, {{0, 0}, {100, 100}}},
        {"open, two points: the segment", {{0, 0}, {100, 0}}, false, 4, {{0, 0}, {100, 0}}},
        {"closed, precision 0: nothing, not even a closing point", kCorner, true, 0, {}},
        // Pieces whose control point is within 4 pixels of both ends are not split.
        {"short piece, precision 8", {{0, 0}, {4, 0}, {4, 4}}, false, 8, {{0, 0}, {3.5f, 0.5f}, {4, 4}}},
        {"no points", {}, false, 4, {}},
    };
    for (const SmoothCase& c : cases) {
        SCOPED_TRACE(c.what);
        CPathDef p;
        p.SetKind(1);
        p.SetClosed(c.closed);
        p.SetPrecision(c.precision);
        Fill(p, c.controls);
        ExpectPoints(Computed(p), c.computed);
    }
}

// The closing point is a copy of the first computed one; when adding it makes
// the point array grow, the copy must come from before the move.
TEST_F(Paths, ClosingASmoothPathWhileItsPointsGrowKeepsTheFirstPoint) {
    // At precision 1 the closing point becomes item 16, 17, 18, 32, 33, 34 or 65, which lies on
    // both sides of the sizes where a doubling array runs full.
    for (int n : {15, 16, 17, 31, 32, 33, 64}) {
        SCOPED_TRACE(n);
        CPathDef p;
        p.SetKind(1);
        p.SetClosed(true);
        p.SetPrecision(1);
        // The zigzag puts the first computed point at (10, 37.5), so a closing point read from
        // zeroed memory would not match it.
        for (int i = 0; i < n; ++i) p.AddPoint(static_cast<float>(i * 10), static_cast<float>((i % 2) * 50), 100);
        // One computed point per control point plus the closing one. It has to be an assertion
        // that stops, since points[n] is read below.
        ASSERT_EQ(p.GetComputedCount(), n + 1);
        const PathComputedPoint* points = p.GetComputedPoints();
        EXPECT_EQ(points[n].x, points[0].x);
        EXPECT_EQ(points[n].y, points[0].y);
    }
}

TEST_F(Paths, SmoothSpeedsAreInterpolatedLikeCoordinates) {
    CPathDef p;
    p.SetKind(1);
    p.SetClosed(false);
    p.SetPrecision(1);
    p.AddPoint(0, 0, 100);
    p.AddPoint(100, 0, 200);
    p.AddPoint(100, 100, 0);
    // (mid(100,200) + 2 * 200 + mid(200,0)) / 4
    EXPECT_FLOAT_EQ(p.GetComputedPoints()[1].speed, (150.0f + 400.0f + 100.0f) / 4);
}

// The two setters treat bad input differently: precision moves to the nearer end of 0 to 8, while
// an unknown kind becomes 0, the straight one.
TEST_F(Paths, SettersClampOrReplaceOutOfRangeValues) {
    struct {
        int given, precision;
    } precisions[] = {{9, 8}, {-3, 0}, {0, 0}, {8, 8}, {5, 5}};
    for (auto c : precisions) {
        CPathDef p;
        p.SetPrecision(c.given);
        EXPECT_EQ(p.GetPrecision(), c.precision) << c.given;
    }
    struct {
        int given, kind;
    } kinds[] = {{2, 0}, {-1, 0}, {1, 1}, {0, 0}};
    for (auto c : kinds) {
        CPathDef p;
        // Kind 0 is the default, so the path is made smooth first; otherwise a setter that ignored
        // bad values would pass as well.
        p.SetKind(1);
        p.SetKind(c.given);
        EXPECT_EQ(p.GetKind(), c.kind) << c.given;
    }
}

// t is a fraction of the whole length, not a point index.
struct PositionCase {
    float t;
    float x, y, speed;
};

// The length is 200, so t = 0.75 means a distance of 150, half way along the second leg. Its speed
// is then the middle of 50 and 150, which is 100. Values of t outside 0 to 1 give the nearer end
// point.
TEST_F(Paths, PositionAlongTheLength) {
    CPathDef p;
    p.SetClosed(false);
    p.AddPoint(0, 0, 100);
    p.AddPoint(100, 0, 50);
    p.AddPoint(100, 100, 150);
    const PositionCase cases[] = {
        {0.25f, 50, 0, 75},    // half of the first segment: (50, 0, 75)
        {0.0f, 0, 0, 100},     // the first point
        {-2.0f, 0, 0, 100},    // below 0
        {1.0f, 100, 100, 150}, // the last point
        {7.0f, 100, 100, 150},
        {0.5f, 100, 0, 50},    // exactly on a control point
        {0.75f, 100, 50, 100},
    };
    for (const PositionCase& c : cases) {
        PathPoint at = p.GetPosition(c.t);
        EXPECT_FLOAT_EQ(at.x, c.x) << c.t;
        EXPECT_FLOAT_EQ(at.y, c.y) << c.t;
        EXPECT_FLOAT_EQ(at.speed, c.speed) << c.t;
        // The single-value getters must agree exactly with GetPosition, so no rounding is allowed
        // here.
        EXPECT_EQ(p.GetX(c.t), at.x);
        EXPECT_EQ(p.GetY(c.t), at.y);
        EXPECT_EQ(p.GetSpeed(c.t), at.speed);
    }
}

TEST_F(Paths, PositionOnTheTextsSegment) {
    CPathDef p;
    p.SetClosed(false);
    p.AddPoint(0, 0, 100);
    p.AddPoint(100, 0, 50);
    PathPoint at = p.GetPosition(0.5f);
    EXPECT_EQ(at.x, 50.0f);
    EXPECT_EQ(at.y, 0.0f);
    EXPECT_EQ(at.speed, 75.0f);
}

TEST_F(Paths, PositionOnDegeneratePaths) {
    // Every point equal: length 0, the first point everywhere.
    CPathDef same;
    same.SetClosed(false);
    same.AddPoint(5, 6, 70);
    same.AddPoint(5, 6, 80);
    EXPECT_EQ(same.GetLength(), 0.0f);
    // With no length to take a fraction of, the speed comes from the first point (70) and not from
    // the last (80).
    EXPECT_EQ(same.GetPosition(0.9f).speed, 70.0f);
    // A repeated point makes a segment of length 0, which the walk steps over.
    CPathDef repeated;
    repeated.SetClosed(false);
    repeated.AddPoint(0, 0, 100);
    repeated.AddPoint(10, 0, 20);
    repeated.AddPoint(10, 0, 30);
    repeated.AddPoint(20, 0, 40);
    // The length is 20, so d = 15 falls half way along the last segment. The empty segment at
    // distance 10 must not be used for interpolation, as that would divide by its length of 0.
    EXPECT_EQ(repeated.GetPosition(0.75f).x, 15.0f);
    EXPECT_EQ(repeated.GetPosition(0.5f).speed, 30.0f);  // d = 10 reaches past the empty segment
}

TEST_F(Paths, GetPointOutOfRangeGivesTheFixedPoint) {
    CPathDef p;
    p.AddPoint(3, 4, 90);
    // 1 equals the point count, so it is the first index that is out of range.
    for (int index : {1, -1, 100}) {
        PathPoint q = p.GetPoint(index);
        EXPECT_EQ(q.x, 0.0f);
        EXPECT_EQ(q.y, 0.0f);
        EXPECT_EQ(q.speed, 1.0f);
    }
    EXPECT_EQ(p.GetPoint(0).speed, 90.0f);
}

TEST_F(Paths, PointEditsAndBadIndices) {
    CPathDef p;
    p.SetClosed(false);
    // AddPoint returns the index of the new point.
    EXPECT_EQ(p.AddPoint(0, 0, 100), 0);
    EXPECT_EQ(p.AddPoint(20, 0, 100), 1);
    p.InsertPoint(1, 10, 0, 100);
    p.InsertPoint(3, 30, 0, 100);  // at the count: appended
    p.InsertPoint(5, 99, 99, 100); // past the count: nothing
    p.InsertPoint(-1, 99, 99, 100);
    ExpectPoints(Controls(p), {{0, 0}, {10, 0}, {20, 0}, {30, 0}});
    EXPECT_EQ(p.GetLength(), 30.0f);
    p.ChangePoint(3, 20, 40, 100);
    p.ChangePoint(4, 99, 99, 100);
    // Moving the last point to (20, 40) makes the legs 10, 10 and 40.
    EXPECT_EQ(p.GetLength(), 60.0f);
    p.DeletePoint(0);
    // The first deletion left three points, so index 3 is now the count and nothing is removed.
    p.DeletePoint(3);
    p.DeletePoint(-1);
    ExpectPoints(Controls(p), {{10, 0}, {20, 0}, {20, 40}});
    EXPECT_EQ(p.GetLength(), 50.0f);
    // Growing well past the first capacities keeps every point.
    for (int i = 0; i < 200; ++i) p.InsertPoint(1, static_cast<float>(i), 1, 100);
    EXPECT_EQ(p.GetPointCount(), 203);
    EXPECT_EQ(p.GetPoint(1).x, 199.0f);
    EXPECT_EQ(p.GetPoint(202).y, 40.0f);
    p.Clear();
    EXPECT_EQ(p.GetPointCount(), 0);
    EXPECT_EQ(p.GetLength(), 0.0f);
    EXPECT_FALSE(p.GetClosed());  // the settings stay
}

TEST_F(Paths, SettingAllPointsReplacesThemAndRecomputes) {
    CPathDef p;
    p.SetClosed(false);
    Fill(p, {{5, 5}, {6, 6}, {7, 7}});
    const PathPoint many[] = {{0, 0, 100}, {30, 0, 50}, {30, 40, 150}};
    p.SetPoints(many, 3);
    ExpectPoints(Controls(p), {{0, 0}, {30, 0}, {30, 40}});
    EXPECT_EQ(p.GetPoint(1).speed, 50.0f);
    EXPECT_EQ(p.GetLength(), 70.0f);
    // Fewer points than before: the old tail is gone, not kept.
    p.SetPoints(many + 1, 2);
    ExpectPoints(Controls(p), {{30, 0}, {30, 40}});
    EXPECT_EQ(p.GetComputedCount(), 2);
    // A negative count acts as zero and empties the path.
    p.SetPoints(many, -1);
    EXPECT_EQ(p.GetPointCount(), 0);
    EXPECT_EQ(p.GetLength(), 0.0f);
}

// Append takes the points of the other path but not its settings: b is closed by default, yet a
// stays open, as the length checked below shows. An empty or null source adds nothing.
TEST_F(Paths, AppendAndReverse) {
    CPathDef a, b, empty;
    a.SetClosed(false);
    Fill(a, {{0, 0}, {10, 0}});
    Fill(b, {{10, 10}});
    a.Append(&b);
    a.Append(&empty);
    a.Append(nullptr);
    ExpectPoints(Controls(a), {{0, 0}, {10, 0}, {10, 10}});
    // The count has to be fixed before copying starts, or the loop would chase its own additions.
    // Three points become six, joined by a diagonal of sqrt(200) from (10, 10) back to (0, 0).
    a.Append(&a);  // onto itself: the storage moves under the copy
    ExpectPoints(Controls(a), {{0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 0}, {10, 10}});
    EXPECT_FLOAT_EQ(a.GetLength(), 20 + std::sqrt(200.0f) + 20);
    a.Reverse();
    ExpectPoints(Controls(a), {{10, 10}, {10, 0}, {0, 0}, {10, 10}, {10, 0}, {0, 0}});
    CPathDef one;
    Fill(one, {{1, 2}});
    one.Reverse();
    ExpectPoints(Controls(one), {{1, 2}});
}

// The centre is the middle of the bounding box, not the average of the points, whose x would be
// about 66.7. Mirror therefore maps x to 100 - x and flip maps y to 50 - y. Rescale gives (0 - 50)
// * 2 + 50 = -50 for the first x.
TEST_F(Paths, TransformsWorkAboutTheCentre) {
    const std::vector<Pt> start = {{0, 0}, {100, 0}, {100, 50}};  // centre (50, 25)
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*apply)(CPathDef&);
        std::vector<Pt> want;
    } cases[] = {
        {"shift", [](CPathDef& p) { p.Shift(5, -5); }, {{5, -5}, {105, -5}, {105, 45}}},
        {"mirror", [](CPathDef& p) { p.Mirror(); }, {{100, 0}, {0, 0}, {0, 50}}},
        {"flip", [](CPathDef& p) { p.Flip(); }, {{0, 50}, {100, 50}, {100, 0}}},
        {"rescale", [](CPathDef& p) { p.Rescale(2, 0.5f); }, {{-50, 12.5f}, {150, 12.5f}, {150, 37.5f}}},
        // 90 degrees counter-clockwise on screen: right becomes up.
        {"rotate", [](CPathDef& p) { p.Rotate(90); }, {{25, 75}, {25, -25}, {75, -25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPathDef p;
        p.SetClosed(false);
        Fill(p, start);
        c.apply(p);
        std::vector<Pt> got = Controls(p);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // Compared with a tolerance because a quarter turn computed through sine and cosine
            // need not land on exact coordinates.
            EXPECT_NEAR(got[i].x, c.want[i].x, 1e-4) << i;
            EXPECT_NEAR(got[i].y, c.want[i].y, 1e-4) << i;
        }
        // The computed points follow every edit.
        EXPECT_NEAR(p.GetComputedPoints()[0].x, c.want[0].x, 1e-4);
    }
}

TEST_F(Paths, AssignCopiesSettingsAndPoints) {
    CPathDef source, target;
    source.SetKind(1);
    source.SetClosed(false);
    source.SetPrecision(2);
    Fill(source, kCorner);
    // Starts with more points than the source, so a leftover tail would be caught.
    Fill(target, {{7, 7}, {8, 8}, {9, 9}, {1, 1}});
    target.Assign(&source);
    EXPECT_EQ(target.GetKind(), 1);
    EXPECT_FALSE(target.GetClosed());
    EXPECT_EQ(target.GetPrecision(), 2);
    ExpectPoints(Controls(target), kCorner);
    // Five points is what an open corner gives at precision 2, so the target was recomputed with
    // the copied settings.
    EXPECT_EQ(target.GetComputedCount(), 5);
    source.ChangePoint(0, 50, 50, 100);  // no shared storage
    EXPECT_EQ(target.GetPoint(0).x, 0.0f);
}

// ---------------------------------------------------------------------------
// The table

TEST_F(Paths, AddNamesTheNewSlotByItsIndex) {
    EXPECT_EQ(Path_Add(), 0);
    EXPECT_EQ(Path_Add(), 1);
    EXPECT_EQ(Path_Add(), 2);
    EXPECT_STREQ(Path_Name(2), "__newpath2");
    EXPECT_EQ(Path_Find("__newpath2"), 2);
    EXPECT_EQ(Path_Count(), 3);
    EXPECT_EQ(Path_Get(2)->GetPointCount(), 0);
}

TEST_F(Paths, LookupsOutOfRange) {
    Path_Add();
    // With one path in the table, 1 is the count and so the first index outside it.
    for (int index : {-1, 1, 1000}) {
        EXPECT_FALSE(Path_Exists(index));
        EXPECT_EQ(Path_Get(index), nullptr);
        EXPECT_STREQ(Path_Name(index), "<undefined>");
        EXPECT_FALSE(Path_Delete(index));
        EXPECT_EQ(Path_Duplicate(index), -1);
    }
    EXPECT_EQ(Path_Find("nothing"), -1);
    EXPECT_EQ(Path_Find(nullptr), -1);
}

TEST_F(Paths, DeleteEmptiesTheSlotAndKeepsLaterIndices) {
    Path_Add();
    Path_Add();
    Path_SetName(1, "pth_b");
    EXPECT_TRUE(Path_Delete(0));
    EXPECT_FALSE(Path_Exists(0));
    EXPECT_STREQ(Path_Name(0), "<undefined>");
    EXPECT_EQ(Path_Find("__newpath0"), -1);
    // The count covers slots, including emptied ones. That is what keeps pth_b at index 1 and
    // sends the next new path to index 2.
    EXPECT_EQ(Path_Count(), 2);
    EXPECT_EQ(Path_Find("pth_b"), 1);
    EXPECT_FALSE(Path_Delete(0));
    EXPECT_EQ(Path_Add(), 2);  // a new path never reuses an emptied slot
}

TEST_F(Paths, DuplicateMakesAnIndependentCopy) {
    int a = Path_Add();
    Fill(*Path_Get(a), kCorner);
    int b = Path_Duplicate(a);
    EXPECT_EQ(b, 1);
    // The copy is named after its own slot, not after its source.
    EXPECT_STREQ(Path_Name(b), "__newpath1");
    ExpectPoints(Controls(*Path_Get(b)), kCorner);
    Path_Get(a)->Clear();
    EXPECT_EQ(Path_Get(b)->GetPointCount(), 3);
}

TEST_F(Paths, AssignToItselfIsAnErrorAndChangesNothing) {
    int p = Path_Add();
    Fill(*Path_Get(p), kCorner);
    EXPECT_FALSE(Path_Assign(p, p));
    // Must stop the test when no error was recorded, because building a std::string from a null
    // pointer is undefined.
    ASSERT_NE(g_ErrorLast, nullptr);
    EXPECT_NE(std::string(g_ErrorLast).find("ERROR: Can not assign a path to itself!"), std::string::npos)
        << g_ErrorLast;
    // The error is reported but does not stop the program.
    EXPECT_FALSE(g_FatalStop);
    ExpectPoints(Controls(*Path_Get(p)), kCorner);
}

TEST_F(Paths, AssignBetweenSlots) {
    int a = Path_Add();
    int b = Path_Add();
    Fill(*Path_Get(a), kCorner);
    // The target comes first, the source second.
    EXPECT_TRUE(Path_Assign(b, a));
    ExpectPoints(Controls(*Path_Get(b)), kCorner);
    // An emptied target slot gets a new path.
    Path_Delete(b);
    EXPECT_TRUE(Path_Assign(b, a));
    ASSERT_TRUE(Path_Exists(b));
    EXPECT_EQ(Path_Get(b)->GetPointCount(), 3);
    // No source, or a target outside the table: nothing.
    Path_Delete(a);
    EXPECT_FALSE(Path_Assign(b, a));
    // The source is valid here, so the target index alone is the reason for refusal; unlike a
    // delete-emptied slot, an index outside the table does not make it grow.
    EXPECT_FALSE(Path_Assign(5, b));
    EXPECT_FALSE(Path_Assign(-1, b));
    // These refusals are silent, unlike assigning a path to itself.
    EXPECT_EQ(g_ErrorLast, nullptr);
}

TEST_F(Paths, SetNameMakesAFindablePath) {
    // Naming a slot past the end grows the table up to it; slots 0 to 2 exist as empty ones.
    Path_SetName(3, "pth_loop");
    EXPECT_EQ(Path_Count(), 4);
    EXPECT_TRUE(Path_Exists(3));
    EXPECT_FALSE(Path_Exists(2));
    EXPECT_EQ(Path_Find("pth_loop"), 3);
    Path_SetName(3, "pth_other");  // renaming keeps the path
    EXPECT_EQ(Path_Find("pth_loop"), -1);
    EXPECT_STREQ(Path_Name(3), "pth_other");
    // A null name empties the slot.
    Path_SetName(3, nullptr);
    EXPECT_FALSE(Path_Exists(3));
    Path_SetName(1, "pth_loop");
    // Drops the whole table, paths as well as names, so the count returns to 0.
    Path_ClearNames();
    EXPECT_EQ(Path_Count(), 0);
    EXPECT_EQ(Path_Find("pth_loop"), -1);
}

// ---------------------------------------------------------------------------
// The PATH chunk

struct PathEntry {
    const char* name;  // null: empty slot
    int32_t kind, closed, precision;
    std::vector<PathPoint> points;
};

// Where the first entry sits in the chunk data, for damaging it.
struct Layout {
    size_t entry = 0;
};

// Builds the chunk as a count, one offset word per slot, then for each named entry its name text,
// a head of five words (name, kind, closed, precision, point count) and three floats per point. If
// layout is given, it receives the position of the first head that is written.
ChunkData PathChunk(const std::vector<PathEntry>& entries, Layout* layout = nullptr) {
    ChunkData c;
    c.Word(static_cast<uint32_t>(entries.size()));
    std::vector<size_t> slots;
    // The offsets are not known yet, so zeros hold their places. An entry without a name keeps its
    // zero, which the loader reads as an empty slot.
    for (size_t i = 0; i < entries.size(); ++i) slots.push_back(c.Word(0));
    bool first = true;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PathEntry& e = entries[i];
        if (!e.name) continue;
        uint32_t name = c.Text(e.name);
        // Has to run before the next word is written, while the current position is still where
        // the head will begin.
        c.Patch(slots[i], c.Here());
        size_t at = c.Word(name);
        if (first && layout) layout->entry = at;
        first = false;
        c.Word(static_cast<uint32_t>(e.kind));
        c.Word(static_cast<uint32_t>(e.closed));
        c.Word(static_cast<uint32_t>(e.precision));
        c.Word(static_cast<uint32_t>(e.points.size()));
        for (const PathPoint& p : e.points) {
            for (float f : {p.x, p.y, p.speed}) {
                uint32_t bits;
                // Copies the bit pattern; a cast would convert the value to an integer instead.
                std::memcpy(&bits, &f, 4);
                c.Word(bits);
            }
        }
    }
    return c;
}

TEST_F(Paths, LoadsEveryEntryOfTheChunk) {
    // Slot 7 makes the table eight long, so a count of 4 after loading also shows that the old
    // slots are gone.
    Path_SetName(7, "stale");  // the loader starts from an empty table
    Bytes data = PathChunk({
                               {"pth_round", 1, 1, 1, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}},
                               {nullptr, 0, 0, 0, {}},
                               {"pth_line", 7, 0, 12, {{10, 20, 50}, {40, 60, 150}}},
                               {"pth_empty", 0, 5, -2, {}},
                           })
                     .Container("PATH");
    ASSERT_TRUE(Dispatch(data));
    EXPECT_EQ(Path_Count(), 4);
    EXPECT_EQ(Path_Find("stale"), -1);
    EXPECT_FALSE(Path_Exists(1));
    EXPECT_EQ(Path_Find("pth_line"), 2);

    const CPathDef* round = Path_Get(0);
    ASSERT_NE(round, nullptr);
    EXPECT_STREQ(Path_Name(0), "pth_round");
    EXPECT_EQ(round->GetKind(), 1);
    EXPECT_TRUE(round->GetClosed());
    ExpectPoints(Computed(*round), {{87.5f, 12.5f}, {87.5f, 75}, {25, 12.5f}, {87.5f, 12.5f}});

    const CPathDef* line = Path_Get(2);
    EXPECT_EQ(line->GetKind(), 0);       // anything but 1 is straight
    EXPECT_FALSE(line->GetClosed());
    // The loader bypasses the clamp in SetPrecision, which would have made this 8.
    EXPECT_EQ(line->GetPrecision(), 12);  // stored as is
    EXPECT_EQ(line->GetLength(), 50.0f);
    EXPECT_EQ(line->GetPoint(1).speed, 150.0f);

    const CPathDef* empty = Path_Get(3);
    EXPECT_TRUE(empty->GetClosed());  // any non-zero value
    EXPECT_EQ(empty->GetPrecision(), -2);
    EXPECT_EQ(empty->GetPointCount(), 0);
}

// Precision counts down with each split and stops at 0, which a negative value never meets,
// leaving the distance rule to end the splitting. Beside the start of the piece the distances are
// 50, 25, 12.5, 6.25 and 3.125, so a fifth level is reached before the 4-pixel rule holds.
// Precision 8 allows for that, the default of 4 does not.
TEST_F(Paths, NegativePrecisionFromTheDataSplitsByDistanceAlone) {
    Bytes data = PathChunk({{"a", 1, 0, -1, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}}}).Container("PATH");
    ASSERT_TRUE(Dispatch(data));
    CPathDef deep;
    deep.SetKind(1);
    deep.SetClosed(false);
    deep.SetPrecision(8);  // deeper than the 4-pixel rule goes for these pieces
    Fill(deep, kCorner);
    CPathDef shallow;
    shallow.SetKind(1);
    shallow.SetClosed(false);
    Fill(shallow, kCorner);
    EXPECT_EQ(Path_Get(0)->GetComputedCount(), deep.GetComputedCount());
    EXPECT_GT(deep.GetComputedCount(), shallow.GetComputedCount());
}

// The damage is done to the finished container, after the builder has filled in its offsets and
// sizes.
struct DamageCase {
    const char* what;
    void (*damage)(Bytes& data, const Layout& layout);
};

// The chunk data begins at byte 16: the table count is there and the first slot offset at 20.
// Heads are found through layout.entry, with the name word first and the point count 16 bytes in.
// 0x10000000 points of 12 bytes would need about 3.2 billion bytes, so the check must also hold
// where a signed 32-bit product would overflow.
const DamageCase Damages[] = {
    {"table count past the chunk", [](Bytes& d, const Layout&) { PutWord(d, 16, 999); }},
    {"entry outside the data", [](Bytes& d, const Layout&) { PutWord(d, 20, 0xFFFFFFF0u); }},
    {"entry head past the end", [](Bytes& d, const Layout&) { PutWord(d, 20, static_cast<uint32_t>(d.size() - 8)); }},
    {"point count past the data", [](Bytes& d, const Layout& l) { PutWord(d, 16 + l.entry + 16, 0x10000000u); }},
    {"name text outside the data", [](Bytes& d, const Layout& l) { PutWord(d, 16 + l.entry, 0xFFFF0000u); }},
};

TEST_F(Paths, DamagedChunkIsRefusedAndNothingKept) {
    for (const DamageCase& c : Damages) {
        SCOPED_TRACE(c.what);
        Layout layout;
        // Two entries, so that damage to the first one is seen to refuse the intact second one
        // too.
        Bytes data = PathChunk({{"pth_a", 0, 1, 4, {{0, 0, 100}, {5, 0, 100}}}, {"pth_b", 0, 1, 4, {{1, 1, 100}}}},
                               &layout)
                         .Container("PATH");
        c.damage(data, layout);
        ExpectDispatchRefused(data, "PATH");
        // Zero slots, not merely empty ones: the table must not stay grown after a refused load.
        EXPECT_EQ(Path_Count(), 0);
        EXPECT_EQ(Path_Find("pth_a"), -1);
    }
}

}  // namespace
