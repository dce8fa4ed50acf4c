// The maths built-ins and direct entries: seeded sequences, the single-precision
// forms bit for bit, the errors, the type tests and the array built-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Math.h"
#include "Platform/Convert.h"
#include "tests/BuiltinCall.h"
#include "tests/DSFixture.h"
#include "tests/ValueHelpers.h"

namespace {

// Checks the maths built-ins in two ways, by name through CallBuiltin as a script would reach them
// and through direct C++ entries such as Math_IRandom, mostly comparing results exactly or bit for
// bit. The fixture registers the functions before each test, and Call runs one by name and expects
// a real back. MathEpsilon, the random seed and the last error are shared between calls, so tests
// reseed or reset before a step that depends on them, and TearDown puts the epsilon and seed back.
// The two conversion tests at the top need no fixture. ArrayVar supplies a real array for the
// array built-ins to write into.
class MathTest : public DSFixture {
protected:
    // The epsilon is saved last, so TearDown restores the value in force once the functions are
    // registered.
    void SetUp() override {
        DSFixture::SetUp();
        Code_Function_Free();
        InitMathFunctions();
        m_epsilon = MathEpsilon;
    }
    // Undoes SetUp, with the base fixture going last. EpsilonDecidesRealEquality leaves
    // MathEpsilon at 0, under which not even a value equals itself, so without the restore a later
    // test that compares script reals would fail.
    void TearDown() override {
        MathEpsilon = m_epsilon;
        Code_Function_Free();
        Random_SetSeed(0);
        DSFixture::TearDown();
    }
    // A result of another kind is reported under the function's name, but the test goes on with
    // whatever v.real holds. EXPECT is needed here because gtest's ASSERT macros return without a
    // value and cannot be used in a function that returns a double.
    double Call(const char* name, std::initializer_list<ScriptValue> args) {
        BuiltinResult r;
        CallBuiltin(&r, name, args);
        EXPECT_EQ(r.v.kind, VALUE_REAL) << name;
        return r.v.real;
    }
    // SetUp overwrites the initial value before a test body runs.
    double m_epsilon = 1e-10;
};

// Comparing bit patterns tells -0.0 from 0.0, which == treats as equal, and lets a NaN match an
// identical NaN, which == never does.
uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

// A real and the 32-bit integer a conversion is to give for it.
struct RealToWhole {
    double real;
    int32_t whole;
};

// A real rounded to the nearest 32-bit integer, halves to the even one, and the
// lowest integer for any real whose rounding does not fit.
TEST(RealRounding, HalvesToEvenAndTheLowestIntegerOutsideTheRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Halves near the ends decide the limits. 2147483647.5 goes to the even 2147483648, which does
    // not fit, so the lowest integer comes back; -2147483647.5 goes to the even -2147483648, which
    // does fit. 0.49999999999999994 must give 0, although adding 0.5 to it in double already
    // yields 1.0, so a floor(x + 0.5) version would fail here.
    const RealToWhole cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {0.49999999999999994, 0},
        {2.5000000000000004, 3},
        {-7.7, -8},
        {1e-300, 0},
        {2147483646.5, 2147483646},
        {2147483647.0, INT32_MAX},
        {2147483647.4, INT32_MAX},
        {2147483647.5, INT32_MIN},
        {2147483648.0, INT32_MIN},
        {-2147483648.0, INT32_MIN},
        {-2147483648.4, INT32_MIN},
        {-2147483648.5, INT32_MIN},
        {-2147483648.6, INT32_MIN},
        {-2147483647.5, -2147483648},
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MIN},
        {-1e300, INT32_MIN},
        {inf, INT32_MIN},
        {-inf, INT32_MIN},
        {nan, INT32_MIN},
        {-nan, INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(Convert_RoundToInt32(c.real), c.whole) << c.real;
}

// A real truncated toward zero to 32 bits, and the lowest integer for any
// real whose truncation does not fit (NaN, the infinities, past either end).
TEST(RealTruncation, TowardZeroAndTheLowestIntegerOutsideTheRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The fraction goes before the range is judged, so 2147483647.999 still fits as INT32_MAX, and
    // -2147483648.999 becomes -2147483648, a proper result that happens to equal the out-of-range
    // answer.
    const RealToWhole cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.999, 0},
        {-0.999, 0},
        {2.5, 2},
        {-2.5, -2},
        {1e-300, 0},
        {2147483647.0, INT32_MAX},
        {2147483647.999, INT32_MAX},
        {2147483648.0, INT32_MIN},
        {-2147483648.0, INT32_MIN},
        {-2147483648.999, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MIN},
        {-1e300, INT32_MIN},
        {inf, INT32_MIN},
        {-inf, INT32_MIN},
        {nan, INT32_MIN},
        {-nan, INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(Convert_TruncToInt32(c.real), c.whole) << c.real;
    // The same through a value the compiler cannot see.
    for (const auto& c : cases) {
        // A volatile read happens at run time, so the conversion cannot be worked out in advance
        // from the constant. C++ leaves a plain cast of an out-of-range double to int undefined,
        // so the two ways could otherwise disagree.
        volatile double hidden = c.real;
        EXPECT_EQ(Convert_TruncToInt32(hidden), c.whole) << c.real;
    }
}

// The expected values are exact, so a change to the generator, to the scaling or to the number of
// words a call draws shows up here.
TEST_F(MathTest, SeededSequencesRepeat) {
    Call("random_set_seed", {Real(0)});
    EXPECT_EQ(Call("random", {Real(1)}), 0.15536452387459576);
    EXPECT_EQ(Call("random", {Real(1)}), 0.08473891369067132);
    EXPECT_EQ(Call("random", {Real(1)}), 0.7052676351740956);

    // Starts the sequence over; without it irandom would carry on after the three draws above.
    Call("random_set_seed", {Real(0)});
    for (double expected : {97, 92, 1, 94, 85}) EXPECT_EQ(Call("irandom", {Real(99)}), expected);

    // The direct entry draws the same way.
    Call("random_set_seed", {Real(0)});
    for (int64_t expected : {97, 92, 1, 94, 85}) EXPECT_EQ(Math_IRandom(99), expected);

    // The seed is kept as an unsigned 32-bit word, so -1 reads back as 2^32 - 1 = 4294967295.
    Call("random_set_seed", {Real(-1)});
    EXPECT_EQ(Call("random_get_seed", {}), 4294967295.0);
    const double seeded = Call("randomize", {});
    // randomize gives the seed in signed form and random_get_seed in unsigned form, so both are
    // brought to uint32_t before comparing. The first goes through int32_t because casting a
    // negative double straight to an unsigned type is undefined.
    EXPECT_EQ(static_cast<uint32_t>(static_cast<int32_t>(seeded)), static_cast<uint32_t>(Call("random_get_seed", {})));
}

TEST_F(MathTest, IntegerRandomRanges) {
    struct Case {
        const char* name;
        double a, b;
        // Both ends are inclusive.
        int lo, hi;
    };
    const Case cases[] = {{"irandom", 0, 0, 0, 0},     {"irandom", -3, 0, -3, 0}, {"irandom", 2.5, 0, 0, 2},
                          {"irandom_range", 5, 2, 2, 5}, {"irandom_range", -1, 1, -1, 1}};
    for (const Case& c : cases) {
        // A set is sorted and drops repeats, so its first and last members are the extremes drawn,
        // and a size of hi - lo + 1 proves there are no gaps. For irandom(-3) it must end up as
        // {-3, -2, -1, 0}, size 4. With at most four values in a range, 400 draws make missing one
        // practically impossible.
        std::set<int> seen;
        for (int i = 0; i < 400; ++i) {
            const double v = std::string(c.name) == "irandom" ? Call(c.name, {Real(c.a)}) : Call(c.name, {Real(c.a), Real(c.b)});
            // Checked before the cast to int below, which would hide a fraction.
            ASSERT_EQ(v, std::floor(v));
            seen.insert(static_cast<int>(v));
        }
        EXPECT_EQ(*seen.begin(), c.lo) << c.name << " " << c.a;
        EXPECT_EQ(*seen.rbegin(), c.hi) << c.name << " " << c.a;
        EXPECT_EQ(static_cast<int>(seen.size()), c.hi - c.lo + 1) << c.name << " " << c.a;
    }
    // Each draw takes two words, whatever the range.
    Random_SetSeed(7);
    // The result is dropped because what counts is how far the call moved the generator: the next
    // word must equal the third word drawn from the same seed.
    Math_RandomInt64(1000);
    const uint32_t third = Random_Next();
    Random_SetSeed(7);
    Random_Next();
    Random_Next();
    EXPECT_EQ(Random_Next(), third);
    EXPECT_EQ(Math_RandomInt64(0), 0);
    EXPECT_EQ(Call("irandom", {Real(std::nan(""))}), 0);
    // Ranges beyond 64 bits saturate without overflowing.
    for (auto [a, b] : {std::pair{9.2e18, 1e300}, std::pair{-1e300, 1e300}, std::pair{1e300, 1e300}}) {
        // 2^63 is about 9.22e18, so the first pair has a low end that fits and a high end that
        // does not, the second passes both limits, and the third has both ends past the same one.
        // The test asks for a number, not for a particular one.
        const double v = Call("irandom_range", {Real(a), Real(b)});
        EXPECT_FALSE(std::isnan(v)) << a << ", " << b;
    }
}

TEST_F(MathTest, RoundingAndElementaryFunctions) {
    struct Case {
        const char* name;
        double x, expected;
    };
    // The named abs works in single precision, so 0.1 comes back as the nearest float, while the
    // direct Math_Abs below keeps the double. sin(M_PI) must be exactly 0, although the C library
    // gives about 1.2e-16. 4503599627370497 is 2^52 + 1, which a trip through float would lose, so
    // floor has to stay in double. Rounding 3e9 or NaN gives the lowest 32-bit integer, as in the
    // conversion tests above.
    const Case cases[] = {
        {"round", 2.5, 2},         {"round", 3.5, 4},          {"round", -2.5, -2},
        {"round", 3e9, -2147483648.0}, {"round", std::nan(""), -2147483648.0},
        {"sign", 0.0, 0},          {"sign", -0.0, 0},          {"sign", -3, -1},
        {"sign", 2, 1},            {"sign", std::nan(""), -1}, {"frac", -2.75, -0.75},
        {"floor", -0.5, -1},       {"ceil", -0.5, 0},          {"floor", 4503599627370497.0, 4503599627370497.0},
        {"sin", M_PI, 0},          {"dcos", 90, 0},            {"abs", 0.1, 0.10000000149011612},
        {"abs", -2, 2},            {"sqr", -3, 9},             {"degtorad", 180, 3.1415927410125732},
        {"radtodeg", 3.1415927410125732, 180}, {"log2", 8, 3},  {"log10", 1000, 3},
        {"dsin", 30, 0.5},         {"darccos", 0.5, 60},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, {Real(c.x)}), c.expected) << c.name << "(" << c.x << ")";
    EXPECT_EQ(Math_Abs(0.1), 0.1);
    EXPECT_EQ(Call("power", {Real(2), Real(10)}), 1024);
    EXPECT_EQ(Call("logn", {Real(2), Real(1024)}), 10);
    EXPECT_TRUE(std::isnan(Call("ln", {Real(-1)})));  // not reported
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(Math_Cos(M_PI / 2), 0.0);
    // The result takes the sign of the dividend, as with fmod, so it is -1 and not 2.
    EXPECT_EQ(Math_Mod(-7, 3), -1);
    // Compared as bits, since -0.0 == 0.0 would hold even if the sign were kept.
    EXPECT_EQ(Bits(Math_CompareAbs(-0.0)), Bits(0.0));
}

// sin, cos and tan remember recent arguments: whatever was asked before, in
// whichever order and through the degree forms too, each call gives its own
// argument's value, the one a call after two unrelated arguments gives.
TEST_F(MathTest, TrigGivesEachArgumentsOwnValueWhateverCameBefore) {
    struct Family {
        const char* radians;
        const char* degrees;
    };
    const Family families[] = {{"sin", "dsin"}, {"cos", "dcos"}, {"tan", "dtan"}};
    // Chosen to be easily confused: 1 and 1.0000001 are neighbouring values, and -0.0 and 0.0
    // compare equal although their sines differ in sign.
    const double arguments[] = {1, 2, -0.0, 0.0, 0.5, 1.0000001, 3, 57.29577951308232};
    for (const Family& f : families) {
        // The two angles asked first do not occur in the arguments table, so a value remembered
        // from the sequence under test is pushed aside before the real call.
        auto fresh = [&](const char* name, double x) {
            Call(f.radians, {Real(1234.5)});
            Call(f.radians, {Real(-2345.25)});
            return Call(name, {Real(x)});
        };
        // Indices 2 and 5 (-0.0 and 1.0000001) go through the degree form and the others through
        // radians, so the two forms alternate within one run.
        std::vector<std::pair<const char*, double>> calls;
        // Repeats one and two calls apart, runs of one argument, both forms mixed.
        for (int a : {0, 1, 0, 2, 0, 1, 1, 3, 2, 3, 4, 0, 5, 4, 6, 7, 6, 7, 0})
            calls.push_back({a % 3 == 2 ? f.degrees : f.radians, arguments[a]});
        // All expected values are collected before the sequence is replayed; calling fresh in the
        // replay loop would change what came before each call and defeat the test.
        std::vector<double> expected;
        for (const auto& c : calls) expected.push_back(fresh(c.first, c.second));
        for (size_t k = 0; k < calls.size(); ++k)
            EXPECT_EQ(Bits(Call(calls[k].first, {Real(calls[k].second)})), Bits(expected[k]))
                << calls[k].first << "(" << calls[k].second << ") call " << k;
    }
}

TEST_F(MathTest, DomainErrors) {
    struct Case {
        const char* name;
        double x;
        const char* error;
    };
    // The degree forms report under the radian names. 1.0000002 is still above 1 as a float, so it
    // is refused.
    const Case cases[] = {
        {"arcsin", 1.0000002, "Error in function arcsin()."},
        {"darcsin", -1.0000002, "Error in function arcsin()."},
        {"arccos", 2, "Error in function arccos()."},
        {"darccos", -2, "Error in function arccos()."},
        {"sqrt", -1, "Cannot apply sqrt to negative number."},
    };
    for (const Case& c : cases) {
        // Two cases in a row share a message, so a leftover error could pass for the next one's.
        Code_Error_Reset();
        EXPECT_EQ(Call(c.name, {Real(c.x)}), 0) << c.name;
        EXPECT_TRUE(Raised(c.error)) << c.name << ": " << LastError();
    }
    Code_Error_Reset();
    // Floats just above 1 are about 1.2e-7 apart, so 1.00000001 narrows to exactly 1 and is in the
    // domain. The answer is pi/2 rounded to float.
    EXPECT_EQ(Call("arcsin", {Real(1.00000001)}), static_cast<double>(static_cast<float>(M_PI / 2)));
    EXPECT_EQ(LastError(), "");
}

TEST_F(MathTest, AggregatesAndVectors) {
    // With an even count the upper of the two middle values is taken, not their mean: 3 from 1, 2,
    // 3, 4.
    EXPECT_EQ(Call("median", {Real(1), Real(2), Real(3), Real(4)}), 3);
    EXPECT_EQ(Call("median", {Real(5)}), 5);
    EXPECT_EQ(Call("median", {Real(4), Real(1), Real(9), Real(1), Real(7)}), 4);
    EXPECT_EQ(Call("median", {}), 0);
    EXPECT_EQ(Call("mean", {Real(1), Real(2), Real(6)}), 3);
    EXPECT_EQ(Call("mean", {}), 0);
    // With the limits reversed the maximum wins: 5 is raised to 10, then cut to 1.
    EXPECT_EQ(Call("clamp", {Real(5), Real(10), Real(1)}), 1);
    EXPECT_EQ(Call("clamp", {Real(-5), Real(0), Real(10)}), 0);
    EXPECT_EQ(Call("lerp", {Real(2), Real(4)}), 0);
    EXPECT_EQ(Call("lerp", {Real(2), Real(4), Real(0.5)}), 3);
    EXPECT_EQ(Call("min", {Real(3), Real(-1), Real(2)}), -1);
    EXPECT_EQ(Call("max3", {Real(3), Real(9), Real(2)}), 9);
    EXPECT_EQ(Call("max", {}), 0);
    EXPECT_EQ(Call("point_distance", {Real(0), Real(0), Real(3), Real(4)}), 5);
    EXPECT_EQ(Call("point_distance_3d", {Real(1), Real(1), Real(1), Real(3), Real(3), Real(2)}), 3);
    EXPECT_EQ(Call("dot_product", {Real(1), Real(2), Real(3), Real(4)}), 11);
    EXPECT_EQ(Call("dot_product_normalised", {Real(2), Real(0), Real(0), Real(5)}), 0);
    EXPECT_EQ(Call("dot_product_3d_normalised", {Real(0), Real(3), Real(0), Real(0), Real(7), Real(0)}), 1);
    // A zero vector has length 0, so normalising it divides 0 by 0.
    EXPECT_TRUE(std::isnan(Call("dot_product_normalised", {Real(0), Real(0), Real(1), Real(1)})));

    ScriptValue text = Str("x");
    EXPECT_EQ(Call("min", {Real(1), text}), 0);
    EXPECT_TRUE(Raised("Error min(): illegal argument; strings not permitted"));
    ScriptValue flagged = Real(1);
    // The extra bit makes the kind word differ from VALUE_REAL, so max refuses this value with the
    // message meant for strings.
    flagged.kind |= KIND_FLAG_MAP;
    EXPECT_EQ(Call("max", {flagged}), 0);
    EXPECT_TRUE(Raised("Error max(): illegal argument; strings not permitted"));

    // choose hands back a copy of the drawn argument, of any kind.
    Random_SetSeed(3);
    // Finds out in advance which argument choose will take. Seeding again with 3 makes choose
    // repeat this draw, which relies on it picking by a Random_Int over its argument count.
    const int drawn = Random_Int(3);
    Random_SetSeed(3);
    BuiltinResult r;
    CallBuiltin(&r, "choose", {Real(10), text, Real(30)});
    if (drawn == 1) {
        EXPECT_STREQ(r.v.str, "x");
        // This compares the pointers, not the text: the result must have its own string, since
        // text is freed below.
        EXPECT_NE(r.v.str, text.str);
    } else {
        EXPECT_EQ(r.v.real, drawn == 0 ? 10 : 30);
    }
    ScriptValue_Free(&text);
}

TEST_F(MathTest, DirectionsAndLengths) {
    struct Case {
        double x2, y2, direction;
    };
    // Room y grows downwards, so a target 10 below is at 270 degrees and one 10 above at 90.
    // Coinciding points give 0.
    const Case cases[] = {{0, 10, 270}, {0, -10, 90}, {0, 0, 0}, {-10, 0, 180}, {10, -10, 45}, {10, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Call("point_direction", {Real(0), Real(0), Real(c.x2), Real(c.y2)}), c.direction) << c.x2 << "," << c.y2;

    const double x = Call("lengthdir_x", {Real(10), Real(90)});
    EXPECT_EQ(x, 0.0);
    // The EXPECT_EQ above accepts -0.0 as 0.0, so the sign needs a check of its own.
    EXPECT_TRUE(std::signbit(x));
    EXPECT_EQ(Call("lengthdir_y", {Real(10), Real(90)}), -10);
    EXPECT_EQ(Call("lengthdir_x", {Real(3), Real(0)}), 3);
    // Only a value just beyond an integer in magnitude is snapped.
    EXPECT_EQ(Math_LengthdirX(3.00005f, 0), 3.0f);
    EXPECT_EQ(Math_LengthdirX(2.99995f, 0), 2.99995f);

    // The result lies in [-180, 180), so a difference of exactly 180 comes out as -180, and 10 -
    // 350 = -340 comes out as 20.
    EXPECT_EQ(Call("angle_difference", {Real(190), Real(10)}), -180);
    EXPECT_EQ(Call("angle_difference", {Real(10), Real(350)}), 20);
    EXPECT_EQ(Call("angle_difference", {Real(0), Real(720)}), 0);
    EXPECT_EQ(LastError(), "");
    Call("angle_difference", {Real(1)});
    EXPECT_TRUE(Raised("angle_difference: illegal argument or argument count"));
    EXPECT_TRUE(g_FatalStop);
}

// A length along the angle asked for just before gives what it gives after
// any other angle, to the bit: for lengths and angles in turn, for signed
// zero angles (whose sines differ in sign) and for NaN.
TEST_F(MathTest, LengthsAlongTheSameAngleAgain) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Neighbours in the list are meant to trip a remembered angle: 30 repeats, 0 and -0.0f compare
    // equal, 90.00001f is the next float after 90, and NaN is unequal even to itself.
    const float angles[] = {30, 30, 0, -0.0f, 0, -0.0f, 90, 90.00001f, 90, 227.5f, nan, nan, 45, 1e-30f, -1e-30f};
    const float lengths[] = {1, 10, 3.00005f, -7.25f, 0};
    auto bits = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    for (float len : lengths)
        for (size_t k = 0; k < sizeof angles / sizeof angles[0]; ++k) {
            const float dir = angles[k];
            // x follows whichever angle the previous round ended on, while y comes straight after
            // a call along the same angle, so both situations are compared with the repeat below.
            const float x = Math_LengthdirX(len, dir), y = Math_LengthdirY(len, dir);
            // The same again after another angle in between.
            Math_LengthdirX(1, dir + 1);
            Math_LengthdirY(1, dir + 1);
            EXPECT_EQ(bits(Math_LengthdirX(len, dir)), bits(x)) << len << " along " << dir;
            EXPECT_EQ(bits(Math_LengthdirY(len, dir)), bits(y)) << len << " along " << dir;
        }
    // The y length is minus the length times the sine, so angle 0 gives -0.0 and angle -0.0 gives
    // +0.0. Going back to 0 straight after -0.0 catches a memory that matches angles with == and
    // returns the wrong sign.
    EXPECT_TRUE(std::signbit(Math_LengthdirY(1, 0)));
    EXPECT_FALSE(std::signbit(Math_LengthdirY(1, -0.0f)));
    EXPECT_TRUE(std::signbit(Math_LengthdirY(1, 0)));
}

// The difference of two angles, folded into [-180, 180), is the same to the bit
// as ((a - b) mod 360 + 540) mod 360 - 180 with every step rounded to float,
// whether it is folded by subtraction or by fmod: at the folding edges, next
// to them, for tiny, negative-zero, huge and non-finite angles.
TEST_F(MathTest, AngleDifferenceMatchesTheFloatFoldBitForBit) {
    // Adding 540 keeps the second fmod's input positive, because the first leaves m strictly
    // between -360 and 360 with the sign of d. For 190 and 10: d = 180, m = 180, 720 mod 360 = 0,
    // result -180. For 10 and 350: d = -340, m = -340, 200 mod 360 = 200, result 20.
    const auto reference = [](double a, double b) {
        const float d = static_cast<float>(static_cast<double>(static_cast<float>(a)) -
                                           static_cast<double>(static_cast<float>(b)));
        const float m = static_cast<float>(std::fmod(static_cast<double>(d), 360.0));
        const float f = static_cast<float>(std::fmod(static_cast<double>(static_cast<float>(m + 540.0)), 360.0));
        return static_cast<double>(f) - 180.0;
    };
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> angles = {0.0, -0.0, 1e-30, -1e-30, 1e-7, -1e-7, 0.5, 90, 179.99999, 180, 180.00001,
                                  -180, 270, 359.99997, 360, 360.00003, -360, -359.99997, 539.5, 540, 719.99994,
                                  720, -720, 1080, 1e7, -1e7, 3e38, -3e38, 1e300, inf, -inf,
                                  std::numeric_limits<double>::quiet_NaN()};
    // The neighbours of each edge in float, on both sides.
    for (float edge : {-5760.0f, -5400.0f, -1440.0f, -720.0f, -360.0f, -180.0f, 0.0f, 180.0f, 360.0f, 720.0f, 1080.0f,
                       2160.0f, 5400.0f, 5760.0f}) {
        // Takes three float steps away from each edge on either side. At 180 the result jumps from
        // just under 180 to -180, so an error in the last bit there becomes a whole turn.
        float below = edge, above = edge;
        for (int k = 0; k < 3; ++k) {
            below = std::nextafter(below, -1e9f);
            above = std::nextafter(above, 1e9f);
            angles.push_back(below);
            angles.push_back(above);
        }
    }
    // A sweep in uneven steps over several turns either way.
    for (double a = -1000.0; a <= 1000.0; a += 0.7371) angles.push_back(a);
    for (double a = -6500.0; a <= 6500.0; a += 7.3713) angles.push_back(a);

    // Values such as 0.1 and 359.9 have no exact float, so the narrowing of b and the rounding of
    // the difference both come into play.
    for (double b : {0.0, -0.0, 0.1, 10.0, 180.0, 359.9, -359.9, 360.0, 1e-9, 500.25}) {
        for (double a : angles) {
            const double want = reference(a, b), got = Call("angle_difference", {Real(a), Real(b)});
            // An infinite angle makes the fold NaN. NaNs can differ in their bits, so here it is
            // enough that both sides are NaN.
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << a << " - " << b;
            } else {
                EXPECT_EQ(Bits(got), Bits(want)) << a << " - " << b << ": " << got << " vs " << want;
                // Holds the result to its range independently of the reference formula.
                EXPECT_TRUE(got >= -180.0 && got < 180.0) << a << " - " << b;
            }
        }
    }
    EXPECT_EQ(LastError(), "");
}

TEST_F(MathTest, EpsilonDecidesRealEquality) {
    const ScriptValue one = Real(1), nearOne = Real(1 + 1e-11);
    EXPECT_TRUE(ScriptValue_Equals(&one, &nearOne));
    BuiltinResult r;
    CallBuiltin(&r, "math_set_epsilon", {Real(0)});
    EXPECT_EQ(MathEpsilon, 0);
    // The difference is 0, and 0 < 0 is false, so under a zero epsilon a value is unequal even to
    // itself.
    EXPECT_FALSE(ScriptValue_Equals(&one, &one));  // strictly less than the epsilon
    // The text reads as a number in the accepted range, so an unchanged epsilon shows that strings
    // are not converted.
    ScriptValue text = Str("0.5");
    CallBuiltin(&r, "math_set_epsilon", {text});  // not a real: nothing
    CallBuiltin(&r, "math_set_epsilon", {Real(0.1), Real(0.2)});
    EXPECT_EQ(MathEpsilon, 0);
    EXPECT_EQ(LastError(), "");
    // 0 was accepted above, but 1 is refused with an error and the old value stays.
    CallBuiltin(&r, "math_set_epsilon", {Real(1)});
    EXPECT_EQ(MathEpsilon, 0);
    EXPECT_TRUE(Raised("math_set_epsilon :: value should be between 0 and 1"));
    ScriptValue_Free(&text);
}

TEST_F(MathTest, TypeTestsReadTheWholeKindWord) {
    ScriptValue flagged = Real(3);
    flagged.kind |= KIND_FLAG_MAP;
    ScriptValue text = Str("s");
    const char* tests[] = {"is_real", "is_string", "is_array", "is_int64", "is_int32",
                           "is_undefined", "is_ptr", "is_vec3", "is_vec4", "is_matrix"};
    struct Case {
        ScriptValue v;
        const char* yes;
    };
    // An empty name means no test may say yes: a real with the flag set is not even is_real.
    const Case cases[] = {{Real(1), "is_real"},       {flagged, ""},          {text, "is_string"},
                          {Int64(1), "is_int64"},     {Int32(1), "is_int32"}, {Undefined(), "is_undefined"},
                          {Of(VALUE_PTR, 8), "is_ptr"}, {Of(VALUE_VEC, 0), "is_vec3"}, {Of(VALUE_MATRIX, 0), "is_matrix"}};
    for (const Case& c : cases)
        for (const char* t : tests) {
            // A VALUE_VEC value answers yes to both is_vec3 and is_vec4, the one case with two
            // positive tests.
            const bool expected = std::string(t) == c.yes || (std::string(c.yes) == "is_vec3" && std::string(t) == "is_vec4");
            EXPECT_EQ(Call(t, {c.v}), expected ? 1 : 0) << t << " of " << c.yes;
        }
    ScriptValue_Free(&text);
}

// An array variable of the caller: the built-ins write into it.
struct ArrayVar {
    // Tests pass v itself to the built-ins. The argument refers to the same array, which is why
    // writes made by a call can be read back through Length and At.
    ScriptValue v;
    // v starts as the real 0 and becomes an array when its first element is set. An element's flat
    // index is row * ArrayColumns + column, so the second value of row 1 goes to ArrayColumns + 1.
    // An empty row writes nothing but still advances r, leaving a row of length 0 if a later row
    // has values.
    explicit ArrayVar(std::initializer_list<std::initializer_list<double>> rows) {
        v.reserved = 0;
        ScriptValue_InitReal(&v, 0);
        int32_t r = 0;
        for (auto row : rows) {
            int32_t c = 0;
            for (double d : row) {
                const ScriptValue x = Real(d);
                ScriptValue_SetElement(&v, &x, r * ArrayColumns + c++);
            }
            ++r;
        }
    }
    ~ArrayVar() { ScriptValue_Free(&v); }
    // -1 marks a missing row, as distinct from an existing empty one, which gives 0.
    int32_t Length(int32_t row) const { return row < v.arr->rows ? v.arr->rowsTable[row].length : -1; }
    // Nothing is checked here, so the row and column must exist.
    double At(int32_t row, int32_t c) const { return v.arr->rowsTable[row].values[c].real; }
};

TEST_F(MathTest, ArrayLengths) {
    ArrayVar a({{1, 2}, {3, 4, 5}});
    EXPECT_EQ(Call("array_length_1d", {a.v}), 2);
    EXPECT_EQ(Call("array_length_2d", {a.v, Real(1)}), 3);
    // The row index 1.9 is cut to 1; rounding would give 2, a row that does not exist, and so 0.
    EXPECT_EQ(Call("array_length_2d", {a.v, Real(1.9)}), 3);
    // The nearest indices outside rows 0 and 1 on either side.
    for (double n : {-1.0, 2.0}) EXPECT_EQ(Call("array_length_2d", {a.v, Real(n)}), 0) << n;
    EXPECT_EQ(Call("array_height_2d", {a.v}), 2);
    EXPECT_EQ(Call("array_length_1d", {Real(4)}), 0);
    EXPECT_EQ(Call("array_height_2d", {Real(4)}), 0);

    ArrayVar emptyRow0({{}, {7, 8}});
    EXPECT_EQ(Call("array_length_1d", {emptyRow0.v}), 0);
}

TEST_F(MathTest, ArrayReadsAndWritesReachTheCallersArray) {
    ArrayVar a({{1, 2}});
    BuiltinResult r;
    CallBuiltin(&r, "array_set", {a.v, Real(5), Real(9)});
    // Writing at index 5 of a two-element row grows it to 6, and the gap at 2 to 4 is filled with
    // 0.
    EXPECT_EQ(a.Length(0), 6);
    for (int c = 2; c < 5; ++c) EXPECT_EQ(a.At(0, c), 0) << c;
    EXPECT_EQ(a.At(0, 5), 9);

    EXPECT_EQ(Call("array_get", {a.v, Real(1)}), 2);
    EXPECT_EQ(Call("array_get", {a.v, Real(50)}), 0);
    EXPECT_EQ(Call("array_get_2D", {a.v, Real(3), Real(0)}), 0);

    ArrayVar b({{0, 0, 0, 7}});
    // The post forms return the element's old value and the pre forms the new one, like i++ and
    // ++i.
    EXPECT_EQ(Call("array_set_post", {b.v, Real(3), Real(8)}), 7);
    EXPECT_EQ(b.At(0, 3), 8);
    EXPECT_EQ(Call("array_set_pre", {b.v, Real(3), Real(10)}), 10);
    EXPECT_EQ(b.At(0, 3), 10);
    // Row 1 does not exist yet, so the old value counts as 0 and the write creates the row.
    EXPECT_EQ(Call("array_set_2D_post", {b.v, Real(1), Real(1), Real(4)}), 0);
    EXPECT_EQ(b.At(1, 1), 4);
    EXPECT_EQ(Call("array_set_2D_pre", {b.v, Real(1), Real(1), Real(5)}), 5);
    EXPECT_EQ(Call("array_get_2D", {b.v, Real(1), Real(1)}), 5);

    // Wrong counts and non-arrays leave everything alone; the result stays unwritten.
    BuiltinResult untouched;
    CallBuiltin(&untouched, "array_set", {Real(1), Real(0), Real(3)});
    CallBuiltin(&untouched, "array_get", {b.v});
    EXPECT_EQ(untouched.v.real, 0);
    // The length check that follows confirms that row 0 still has its four elements.
    CallBuiltin(&untouched, "array_set", {b.v, Real(-1), Real(3)});  // a negative index writes nothing
    EXPECT_EQ(b.Length(0), 4);
}

}  // namespace
