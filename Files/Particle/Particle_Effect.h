// Ready-made effects fired with one call: two particle systems of their own,
// one behind the instances (depth 100000) and one in front (-100000), and 35
// particle types rewritten before every effect, scaled so that effects last and
// move alike at any room speed.
#pragma once

enum EffectKind : int {
    EF_EXPLOSION = 0,
    EF_RING = 1,
    EF_ELLIPSE = 2,
    EF_FIREWORK = 3,
    EF_SMOKE = 4,
    EF_SMOKEUP = 5,
    EF_STAR = 6,
    EF_SPARK = 7,
    EF_FLARE = 8,
    EF_CLOUD = 9,
    EF_RAIN = 10,
    EF_SNOW = 11,
};

constexpr int EFFECT_TYPE_COUNT = 35;

// size: 0 small, 2 large, anything else medium. A kind outside 0..11 makes
// nothing, but the systems and types exist afterwards.
void Effect_Create(bool below, int kind, float x, float y, int size, int colour);
// Removes every particle of both effect systems (every room start).
void Effect_Clear();
// The effect systems (-1 before the first effect) and the types (-1 before it).
int Effect_BelowSystem();
int Effect_AboveSystem();
int Effect_Type(int index);
// Forgets the systems and types (the particle tables were emptied).
void Effect_Reset();
