/*
 * Turns calls for points, lines, shapes and user primitives into vertices written straight into
 * the space Graphics::AllocVerts returns, and passes blend, alpha test, colour mask and sampler
 * settings on to the device. Everything shares g_DrawState: the current colour with its alpha
 * merged in, the alpha byte, the drawing offset, the circle tables and the primitive being built.
 * Engine colours have red in the low byte and are converted before they reach a vertex.
 * GR_Draw_Init fills the circle tables, so it comes before any ellipse or rounded rectangle. A
 * user primitive is begun, given its vertices and then ended, and only the end hands it to the
 * batch. The last functions read pixels back from the back buffer.
 */
#include "Files/Graphics/Graphics_Draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Platform/MemoryManager.h"

DrawState g_DrawState;
// The z written into each vertex built here. Vertices already built hold their own copy, so a
// change affects later shapes only.
float GR_Depth = 0.0f;

namespace {

DrawState& S = g_DrawState;

// For colours passed with a call. S.colour must not go through here, as it is already converted
// and carries its alpha.
uint32_t WithAlpha(uint32_t colour) { return Colour_ToARGB(colour, S.alpha); }

// 16 is the vertex size in bytes: three floats and a colour. The caller has to fill all count
// vertices it asked for.
VertexPosColour* Verts16(int kind, int count) {
    return reinterpret_cast<VertexPosColour*>(Graphics::AllocVerts(kind, nullptr, 16, count));
}
// The 24-byte vertex adds two texture coordinates; these shapes have no texture, so Set leaves
// both at zero.
VertexPosColourTex* Verts24(int kind, int count) {
    return reinterpret_cast<VertexPosColourTex*>(Graphics::AllocVerts(kind, nullptr, 24, count));
}

void Set(VertexPosColour& v, float x, float y, uint32_t colour) { v = {x, y, GR_Depth, colour}; }
void Set(VertexPosColourTex& v, float x, float y, uint32_t colour) { v = {x, y, GR_Depth, colour, 0.0f, 0.0f}; }

bool Whole(float v) { return std::floor(v) == v; }

void Order(float& a, float& b) {
    if (a > b) std::swap(a, b);
}

// Draws the ellipse inside a box whose corners may come in either order, since the radii use
// absolute values. With 24 segments an outline takes 25 vertices and a filled shape 72, one
// triangle per segment, shading from the centre colour to the edge colour. The outline ignores the
// centre colour.
void EllipseGeneral(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline) {
    int n = S.circlePrecision;
    float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    float rx = std::fabs(x1 - x2) / 2.0f, ry = std::fabs(y1 - y2) / 2.0f;
    auto px = [&](int i) { return S.cosTable[i] * rx + cx; };
    auto py = [&](int i) { return S.sinTable[i] * ry + cy; };
    if (outline) {
        VertexPosColourTex* v = Verts24(PRIM_LINESTRIP, n + 1);
        for (int i = 0; i <= n; ++i) Set(v[i], px(i), py(i), edge);
        return;
    }
    VertexPosColourTex* v = Verts24(PRIM_TRIANGLELIST, 3 * n);
    for (int i = 0; i < n; ++i) {
        Set(v[3 * i], cx, cy, centre);
        Set(v[3 * i + 1], px(i), py(i), edge);
        // On the last segment i + 1 equals n, an entry the tables hold, so no wrap is needed.
        Set(v[3 * i + 2], px(i + 1), py(i + 1), edge);
    }
}

// Adds a vertex to the user primitive; those past the limit are dropped without an error. For a
// texture page entry, u and v run from 0 to 1 across the entry and are mapped to the whole page:
// with the entry at x 64, 32 wide, on a 256-wide page, u 0.5 becomes (64 + 16) / 256 = 0.3125.
void AppendVertex(float x, float y, uint32_t colour, float u, float v, bool textured) {
    if (S.vertexCount >= USER_PRIMITIVE_MAX_VERTICES) return;
    if (textured && S.primitiveHasEntry) {
        u = (S.entryX + u * S.entryWidth) / S.textureWidth;
        v = (S.entryY + v * S.entryHeight) / S.textureHeight;
    }
    S.vertices[S.vertexCount++] = {x, y, GR_Depth, colour, textured ? u : 0.0f, textured ? v : 0.0f};
}

// Sets two neighbouring sampler kinds alike, with 0 for on and 1 for off. Interpolation uses kinds
// 0 and 1, repeat uses 2 and 3.
void RequestSampler(int stage, int firstKind, bool on) {
    g_RenderStates.SetSamplerState(stage, firstKind, on ? 0 : 1);
    g_RenderStates.SetSamplerState(stage, firstKind + 1, on ? 0 : 1);
}

}  // namespace

// Red is the low byte: 255, 128, 0 gives 0x0080FF. Each part keeps just its low 8 bits, so 256
// becomes 0 and not 255.
uint32_t GR_Colour_Make(int red, int green, int blue) {
    return uint32_t(blue & 0xFF) << 16 | uint32_t(green & 0xFF) << 8 | uint32_t(red & 0xFF);
}

void GR_Draw_Init() { GR_Draw_SetCirclePrecision(24); }

// ---- Colour and alpha ---------------------------------------------------------------

void GR_Draw_SetColour(uint32_t colour) { S.colour = Colour_ToARGB(colour, S.alpha); }

// The byte is kept for colours set later and also put into the current colour, so SetColour and
// SetAlpha may be called in either order.
void GR_Draw_SetAlpha(float alpha) {
    S.alpha = Colour_AlphaToByte(alpha);
    S.colour = Colour_SetAlpha(S.colour, S.alpha);
}

// Swaps red and blue back to engine order and leaves the alpha in the top byte: 0x80112233 is
// returned as 0x80332211.
uint32_t GR_Draw_GetColour() {
    uint32_t c = S.colour;
    return (c & 0xFF000000u) | (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// The answer is a multiple of 1/255, so it can differ slightly from the value that was set: byte
// 128 gives about 0.502.
float GR_Draw_GetAlpha() { return float(S.alpha) / 255.0f; }

void GR_Draw_Clear(uint32_t colour) { Graphics::Clear(colour, 1.0f, 0, 7); }

// Whatever the colour has in its top byte is replaced by the alpha.
void GR_Draw_ClearAlpha(uint32_t colour, float alpha) {
    Graphics::Clear((colour & 0xFFFFFFu) | uint32_t(Colour_AlphaToByte(alpha)) << 24, 1.0f, 0, 7);
}

// ---- Points and lines ---------------------------------------------------------------

void GR_Draw_Point(float x, float y) {
    // Points, lines and the outline of GR_Draw_Rectangle add the drawing offset; triangles,
    // ellipses and rounded rectangles use their coordinates as given.
    VertexPosColour* v = Verts16(PRIM_POINTLIST, 1);
    Set(v[0], x + S.offsetX, y + S.offsetY, S.colour);
}

void GR_Draw_PointColour(float x, float y, uint32_t colour) {
    VertexPosColour* v = Verts16(PRIM_POINTLIST, 1);
    Set(v[0], x + S.offsetX, y + S.offsetY, WithAlpha(colour));
}

void GR_Draw_Line(float x1, float y1, float x2, float y2) {
    VertexPosColour* v = Verts16(PRIM_LINELIST, 2);
    Set(v[0], x1 + S.offsetX, y1 + S.offsetY, S.colour);
    Set(v[1], x2 + S.offsetX, y2 + S.offsetY, S.colour);
}

void GR_Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2) {
    VertexPosColour* v = Verts16(PRIM_LINELIST, 2);
    Set(v[0], x1 + S.offsetX, y1 + S.offsetY, WithAlpha(c1));
    Set(v[1], x2 + S.offsetX, y2 + S.offsetY, WithAlpha(c2));
}

namespace {
// Builds a quad by moving both ends half the width to each side, at right angles to the line. From
// (0, 0) to (10, 0) with width 4 and no offset, px is 0 and py is 2, giving corners (0, 2), (10,
// 2), (10, -2) and (0, -2).
void ThickLine(float x1, float y1, float x2, float y2, float width, uint32_t start, uint32_t end) {
    float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    // A line without length has no direction and would divide by zero below, so nothing is drawn.
    if (len == 0.0f) return;
    float X1 = x1 + S.offsetX, Y1 = y1 + S.offsetY, X2 = x2 + S.offsetX, Y2 = y2 + S.offsetY;
    float px = (Y2 - Y1) * (width / 2.0f) / len, py = (X2 - X1) * (width / 2.0f) / len;
    VertexPosColour* v = Verts16(PRIM_TRIANGLEFAN, 4);
    Set(v[0], X1 - px, Y1 + py, start);
    Set(v[1], X2 - px, Y2 + py, end);
    Set(v[2], X2 + px, Y2 - py, end);
    Set(v[3], X1 + px, Y1 - py, start);
}
}  // namespace

void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width) {
    ThickLine(x1, y1, x2, y2, width, S.colour, S.colour);
}

void GR_Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2) {
    ThickLine(x1, y1, x2, y2, width, WithAlpha(c1), WithAlpha(c2));
}

// ---- Triangles and rectangles -------------------------------------------------------

namespace {
// A line strip does not close itself, so the outline repeats the first corner as a fourth vertex.
void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3,
              bool outline) {
    VertexPosColourTex* v = Verts24(outline ? PRIM_LINESTRIP : PRIM_TRIANGLELIST, outline ? 4 : 3);
    Set(v[0], x1, y1, c1);
    Set(v[1], x2, y2, c2);
    Set(v[2], x3, y3, c3);
    if (outline) Set(v[3], x1, y1, c1);
}

// Two triangles over (l, t) .. (r, b), the right and bottom edges included.
void FilledBox(float l, float t, float r, float b, uint32_t colour) {
    // A box from 0 to 9 is drawn up to 10 and so is ten units wide. The repeated corners are the
    // diagonal that both triangles share.
    VertexPosColourTex* v = Verts24(PRIM_TRIANGLELIST, 6);
    Set(v[0], l, t, colour);
    Set(v[1], r + 1.0f, t, colour);
    Set(v[2], r + 1.0f, b + 1.0f, colour);
    Set(v[3], r + 1.0f, b + 1.0f, colour);
    Set(v[4], l, b + 1.0f, colour);
    Set(v[5], l, t, colour);
}
}  // namespace

void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
    Triangle(x1, y1, x2, y2, x3, y3, S.colour, S.colour, S.colour, outline);
}

void GR_Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                            uint32_t c3, bool outline) {
    Triangle(x1, y1, x2, y2, x3, y3, WithAlpha(c1), WithAlpha(c2), WithAlpha(c3), outline);
}

// The corners are sorted first because FilledBox widens the right and bottom sides and relies on r
// and b being the larger values.
void GR_Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline) {
    Order(x1, x2);
    Order(y1, y2);
    if (!outline) {
        FilledBox(x1, y1, x2, y2, S.colour);
        return;
    }
    float X1 = x1 + S.offsetX, Y1 = y1 + S.offsetY, X2 = x2 + S.offsetX, Y2 = y2 + S.offsetY;
    const float corners[5][2] = {{X1, Y1}, {X2, Y1}, {X2, Y2}, {X1, Y2}, {X1, Y1}};
    VertexPosColourTex* strip = Verts24(PRIM_LINESTRIP, 5);
    for (int i = 0; i < 5; ++i) Set(strip[i], corners[i][0], corners[i][1], S.colour);
    // The corners are drawn again as points, which covers them even where line rasterising leaves
    // out an end pixel.
    VertexPosColourTex* points = Verts24(PRIM_POINTLIST, 4);
    for (int i = 0; i < 4; ++i) Set(points[i], corners[i][0], corners[i][1], S.colour);
}

void GR_Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                             uint32_t c4, bool outline) {
    float X2 = x2 + 1.0f, Y2 = y2 + 1.0f;
    Order(x1, X2);
    Order(y1, Y2);
    // A far edge on a whole coordinate is moved slightly past it: 10 becomes 10.01, while 10.5
    // stays.
    if (Whole(X2)) X2 += 0.01f;
    if (Whole(Y2)) Y2 += 0.01f;
    uint32_t a = WithAlpha(c1), b = WithAlpha(c2), c = WithAlpha(c3), d = WithAlpha(c4);
    // The same five vertices serve both kinds: the fifth closes the outline, and in the fan it
    // only adds a triangle without area. The colours run clockwise on screen from the top left
    // corner.
    VertexPosColourTex* v = Verts24(outline ? PRIM_LINESTRIP : PRIM_TRIANGLEFAN, 5);
    Set(v[0], x1, y1, a);
    Set(v[1], X2, y1, b);
    Set(v[2], X2, Y2, c);
    Set(v[3], x1, Y2, d);
    Set(v[4], x1, y1, a);
}

// ---- Circles, ellipses and rounded rectangles ---------------------------------------

void GR_Draw_SetCirclePrecision(int n) {
    // Limits the count to 4 to 64 and rounds it down to a multiple of 4: 30 gives 28, 100 gives
    // 64. Rounded rectangles need the multiple of 4 to split the circle into equal quarters.
    n = std::min(std::max(n, 4), 64) / 4 * 4;
    S.circlePrecision = n;
    // n + 1 entries are filled, the last one back at the starting angle, so loops can read one
    // past the final segment. At 64 segments that makes 65 entries.
    for (int i = 0; i <= n; ++i) {
        float angle = float(2.0 * i * 3.1415927 / n);
        S.cosTable[i] = float(std::cos(double(angle)));
        S.sinTable[i] = float(std::sin(double(angle)));
    }
}

int GR_Draw_GetCirclePrecision() { return S.circlePrecision; }

void GR_Draw_Circle(float x, float y, float r, bool outline) {
    EllipseGeneral(x - r, y - r, x + r, y + r, S.colour, S.colour, outline);
}

void GR_Draw_CircleColour(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline) {
    EllipseGeneral(x - r, y - r, x + r, y + r, WithAlpha(c1), WithAlpha(c2), outline);
}

void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline) {
    EllipseGeneral(x1, y1, x2, y2, S.colour, S.colour, outline);
}

void GR_Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline) {
    EllipseGeneral(x1, y1, x2, y2, WithAlpha(c1), WithAlpha(c2), outline);
}

namespace {
// Sorts the corners so that x2 and y2 are the far sides, then moves whole values slightly
// outwards: 100 becomes 100.01.
void RoundRectCorners(float& x1, float& y1, float& x2, float& y2) {
    Order(x1, x2);
    Order(y1, y2);
    if (Whole(x2)) x2 += 0.01f;
    if (Whole(y2)) y2 += 0.01f;
}
}  // namespace

void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight, bool outline) {
    RoundRectCorners(x1, y1, x2, y2);
    GR_Draw_RoundRectGeneral(x1, y1, x2, y2, cornerWidth, cornerHeight, S.colour, S.colour, outline);
}

void GR_Draw_RoundRectColour(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight,
                             uint32_t c1, uint32_t c2, bool outline) {
    RoundRectCorners(x1, y1, x2, y2);
    GR_Draw_RoundRectGeneral(x1, y1, x2, y2, cornerWidth, cornerHeight, WithAlpha(c1), WithAlpha(c2), outline);
}

// Puts a quarter of the circle table at each corner; the straight sides are simply the joins
// between one arc and the next. The corner width and height are full ellipse diameters, not radii,
// and are limited to the rectangle. If both reach that limit, the four arc centres meet and the
// shape is an ellipse.
void GR_Draw_RoundRectGeneral(float x1, float y1, float x2, float y2, float ew, float eh, uint32_t centre,
                              uint32_t edge, bool outline) {
    int n = S.circlePrecision, q = n / 4;
    float w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
    ew = std::min(ew, w);
    eh = std::min(eh, h);
    float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    // Distance from the middle to the arc centres: with a width of 100 and a corner width of 20,
    // dx is 40, and the radius of 10 reaches the side at 50.
    float dx = (w - ew) / 2.0f, dy = (h - eh) / 2.0f;
    // Each quarter includes both its end entries, which makes n + 4 arc points; the centre and the
    // closing point add two. With 24 segments that is 30 vertices.
    int count = n + 6;
    VertexPosColourTex* v = Verts24(outline ? PRIM_LINESTRIP : PRIM_TRIANGLEFAN, count);
    Set(v[0], cx, cy, centre);
    int k = 1;
    const struct {
        float x, y;
        int from, to;
    } arcs[4] = {{cx + dx, cy + dy, 0, q}, {cx - dx, cy + dy, q, n / 2}, {cx - dx, cy - dy, n / 2, 3 * q},
                 {cx + dx, cy - dy, 3 * q, n}};
    for (const auto& arc : arcs)
        for (int i = arc.from; i <= arc.to; ++i)
            Set(v[k++], S.cosTable[i] * ew / 2.0f + arc.x, S.sinTable[i] * eh / 2.0f + arc.y, edge);
    // k now stands on the last vertex, which repeats the first arc point to close the shape.
    v[k] = v[1];
    // An outline must not start from the centre, so that vertex is moved onto the first arc point
    // and its segment has no length.
    if (outline) v[0] = v[1];
}

// ---- Arrow, button, health bar ------------------------------------------------------

void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
    float dx = x2 - x1, dy = y2 - y1, len = std::sqrt(dx * dx + dy * dy);
    if (len == 0.0f) return;
    // The head can be no longer than the arrow itself.
    size = std::min(size, len);
    VertexPosColour* line = Verts16(PRIM_LINELIST, 2);
    Set(line[0], x1 + S.offsetX, y1 + S.offsetY, S.colour);
    Set(line[1], x2 + S.offsetX, y2 + S.offsetY, S.colour);
    // A step of the head's length along the line. The base of the head reaches a third of that to
    // each side: from (0, 0) to (30, 0) with size 12, the head is (18, 4), (30, 0), (18, -4).
    float mx = size * dx / len, my = size * dy / len;
    VertexPosColourTex* head = Verts24(PRIM_TRIANGLELIST, 3);
    Set(head[0], x2 - mx - my / 3.0f, y2 - my + mx / 3.0f, S.colour);
    Set(head[1], x2, y2, S.colour);
    Set(head[2], x2 - mx + my / 3.0f, y2 - my - mx / 3.0f, S.colour);
}

// Two triangles split the button along its diagonal, light at the top left and dark at the bottom
// right, swapped when it is pressed. The face is drawn over them afterwards, leaving a bevel two
// units wide.
void GR_Draw_Button(float x1, float y1, float x2, float y2, bool up) {
    uint32_t light = WithAlpha(0xFFFFFF), dark = WithAlpha(0x808080);
    if (!up) std::swap(light, dark);
    Triangle(x1, y1, x2, y1, x1, y2, light, light, light, false);
    Triangle(x1, y2, x2, y1, x2, y2, dark, dark, dark, false);
    float l = x1 + 2.0f, r = x2 - 2.0f, t = y1 + 2.0f, b = y2 - 2.0f;
    // On a button narrower than the two bevels the inner sides cross: from 0 to 3 they are 2 and
    // 1, and sorting turns them round.
    Order(l, r);
    Order(t, b);
    FilledBox(l, t, r, b, S.colour);
}

void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                       uint32_t midColour, uint32_t maxColour, int direction, bool showBack, bool showBorder) {
    if (showBack) {
        GR_Draw_RectangleColour(x1, y1, x2, y2, back, back, back, back, false);
        if (showBorder) GR_Draw_RectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, true);
    }
    amount = std::min(std::max(amount, 0.0f), 100.0f);
    // Nothing is left to fill at zero, but the background above has already been drawn. Written
    // this way the test also stops a NaN amount.
    if (!(amount > 0.0f)) return;
    float t = amount / 100.0f;
    // Moves one side so that the bar fills from the left by default, from the right for 1, from
    // the top for 2 and from the bottom for 3. From x 0 to 200 with amount 25 and direction 1, x1
    // becomes 150.
    switch (direction) {
        case 1: x1 = x2 - (x2 - x1) * t; break;
        case 2: y2 = y1 + (y2 - y1) * t; break;
        case 3: y1 = y2 - (y2 - y1) * t; break;
        default: x2 = x1 + (x2 - x1) * t; break;
    }
    // The lower half blends the minimum colour into the middle one, the upper half the middle into
    // the maximum. Amount 75 lies halfway between middle and maximum, and 50 is the middle colour
    // itself.
    uint32_t c = amount <= 50.0f ? Colour_Lerp(minColour, midColour, amount / 50.0f)
                                 : Colour_Lerp(midColour, maxColour, (amount - 50.0f) / 50.0f);
    GR_Draw_RectangleColour(x1, y1, x2, y2, c, c, c, c, false);
    if (showBorder) GR_Draw_RectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, true);
}

// ---- The user primitive -------------------------------------------------------------

void GR_Draw_PrimitiveBegin(int kind, int64_t texture) {
    S.vertexCount = 0;
    S.primitiveKind = kind;
    S.primitiveHasEntry = false;
    S.primitiveTexture = -1;
    if (texture == -1) return;
    if (texture >= 0 && texture <= TEXTURE_ID_LIMIT && GR_Texture_Exists(int(texture))) {
        S.primitiveTexture = int(texture);
        return;
    }
    // Only handles the texture table handed out are followed as entries.
    TexturePageEntry* entry = texture > TEXTURE_ID_LIMIT ? GR_Texture_EntryFromHandle(texture) : nullptr;
    Texture* device = entry ? GR_Texture_GetDeviceTexture(entry->texture) : nullptr;
    if (!device) {
        // primitiveTexture is still -1 at this point, so vertices added after the error form an
        // untextured primitive.
        Code_Error_Raise("Illegal texture supplied.");
        return;
    }
    S.primitiveTexture = entry->texture;
    S.primitiveHasEntry = true;
    // The entry's rectangle and page size are copied now because AppendVertex maps each vertex as
    // it arrives.
    S.entryX = entry->sourceX;
    S.entryY = entry->sourceY;
    S.entryWidth = entry->sourceWidth;
    S.entryHeight = entry->sourceHeight;
    S.textureWidth = float(device->Width());
    S.textureHeight = float(device->Height());
}

void GR_Draw_Vertex(float x, float y) { AppendVertex(x, y, S.colour, 0, 0, false); }

// The alpha comes from this call and not from GR_Draw_SetAlpha, which affects only vertices using
// the current colour.
void GR_Draw_VertexColour(float x, float y, uint32_t colour, float alpha) {
    AppendVertex(x, y, Colour_ToARGB(colour, Colour_AlphaToByte(alpha)), 0, 0, false);
}

void GR_Draw_VertexTexture(float x, float y, float u, float v) { AppendVertex(x, y, S.colour, u, v, true); }

void GR_Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha) {
    AppendVertex(x, y, Colour_ToARGB(colour, Colour_AlphaToByte(alpha)), u, v, true);
}

// An unknown kind or an empty primitive draws nothing. The texture is looked up here, so it is the
// one the id has at the end of the primitive that counts. The vertices stay stored until the next
// begin.
void GR_Draw_PrimitiveEnd() {
    if (S.primitiveKind < PRIM_POINTLIST || S.primitiveKind > PRIM_TRIANGLEFAN || S.vertexCount == 0) return;
    TextureEntry* entry = S.primitiveTexture >= 0 ? GR_Texture_Get(S.primitiveTexture) : nullptr;
    uint8_t* out = Graphics::AllocVerts(S.primitiveKind, entry ? entry->texture : nullptr, 24, S.vertexCount);
    memcpy(out, S.vertices, sizeof(VertexPosColourTex) * size_t(S.vertexCount));
}

// ---- Blend, alpha test, colour mask and sampling ------------------------------------

void GR_Draw_SetBlendModeExt(int source, int destination) {
    S.blendSource = uint32_t(source);
    S.blendDestination = uint32_t(destination);
    g_RenderStates.SetRenderState(6, S.blendSource);
    g_RenderStates.SetRenderState(7, S.blendDestination);
}

void GR_Draw_SetBlendMode(int mode) {
    switch (mode) {
        case 1: GR_Draw_SetBlendModeExt(5, 2); break;
        case 2: GR_Draw_SetBlendModeExt(5, 4); break;
        case 3: GR_Draw_SetBlendModeExt(1, 4); break;
        // Mode 0 and unknown modes both end up here.
        default: GR_Draw_SetBlendModeExt(5, 6); break;
    }
}

void GR_Draw_SetColourWriteEnable(bool red, bool green, bool blue, bool alpha) {
    S.colourWriteMask = uint32_t(red) | uint32_t(green) << 1 | uint32_t(blue) << 2 | uint32_t(alpha) << 3;
    g_RenderStates.SetRenderState(24, S.colourWriteMask);
}

// Without a device the request is ignored altogether, so GR_Draw_GetAlphaTest goes on giving the
// old answer.
void GR_Draw_SetAlphaTest(bool on) {
    if (!Graphics::g_pDevice) return;
    S.alphaTest = on;
    g_RenderStates.SetRenderState(5, on ? 1 : 0);
}

bool GR_Draw_GetAlphaTest() { return S.alphaTest; }

void GR_Draw_SetAlphaTestRef(uint32_t value) {
    S.alphaTestRef = value;
    g_RenderStates.SetRenderState(10, value);
}

uint32_t GR_Draw_GetAlphaTestRef() { return S.alphaTestRef; }

void GR_Draw_SetAlphaTestFunc(uint32_t function) {
    S.alphaTestFunc = function;
    g_RenderStates.SetRenderState(11, function);
}

void GR_Texture_SetInterpolation(bool on) {
    for (int stage = 0; stage < 8; ++stage) {
        S.interpolation[stage] = on;
        RequestSampler(stage, 0, on);
    }
}

// Stages outside 0 to 7 are ignored, which keeps the index inside the eight stored settings.
void GR_Texture_SetInterpolationExt(int stage, bool on) {
    if (stage < 0 || stage > 7) return;
    S.interpolation[stage] = on;
    RequestSampler(stage, 0, on);
}

// Answers for stage 0 alone; other stages may differ after GR_Texture_SetInterpolationExt.
bool GR_Texture_GetInterpolation() { return S.interpolation[0] != 0; }

void GR_Texture_SetRepeat(bool on) {
    for (int stage = 0; stage < 8; ++stage) {
        S.repeat[stage] = on;
        RequestSampler(stage, 2, on);
    }
}

void GR_Texture_SetRepeatExt(int stage, bool on) {
    if (stage < 0 || stage > 7) return;
    S.repeat[stage] = on;
    RequestSampler(stage, 2, on);
}

bool GR_Texture_GetRepeat() { return S.repeat[0] != 0; }

TextureRepeatScope::TextureRepeatScope() : repeat_(GR_Texture_GetRepeat()) {
    // Vertices batched before are drawn with the caller's setting. Nothing is
    // flushed when none wait: a flush would send the setting given back by the
    // shape before, only for this one to take it away again.
    if (GraphicsBatchOpen()) GraphicsFlush();
    GR_Texture_SetRepeat(true);
}

// The flush has to come first, so that shapes batched inside the scope are drawn while repeat is
// still on. The value saved from stage 0 is then given to all eight stages.
TextureRepeatScope::~TextureRepeatScope() {
    GraphicsFlush();
    GR_Texture_SetRepeat(repeat_);
}

void GR_Texture_SetBlending(bool on) {
    S.textureBlending = on;
    // Vertices already batched are sent before the change, so they keep the blending they were
    // drawn with.
    GraphicsFlush();
    Graphics::SetTextureBlending(on);
}

// ---- Reading pixels -----------------------------------------------------------------

TBitmap* GR_Screen_GrabRegion(int x, int y, int width, int height) {
    x = std::max(x, 0);
    y = std::max(y, 0);
    int areaWidth = g_CurrentDrawRect.right - g_CurrentDrawRect.left;
    int areaHeight = g_CurrentDrawRect.bottom - g_CurrentDrawRect.top;
    // Limits the region to the drawing area: in an area 640 wide, x 600 with width 100 leaves 40.
    // The 64-bit subtraction cannot overflow, however large x is.
    width = int(std::min<int64_t>(width, int64_t(areaWidth) - x));
    height = int(std::min<int64_t>(height, int64_t(areaHeight) - y));
    if (width < 1 || height < 1) return nullptr;
    int w = width, h = height;
    // The read gets w and h by pointer and may change them, so the bitmap and the row copies use
    // these and not width and height.
    uint32_t* pixels = Graphics::ReadBackBuffer(areaWidth, areaHeight, x, y, &w, &h);
    if (!pixels) return nullptr;
    TBitmap* bitmap = TBitmap_New();
    bitmap->SetPixelFormat(BITMAP_32BIT);
    bitmap->SetWidth(w);
    bitmap->SetHeight(h);
    // Rows are copied one at a time because each Lock gives the address of its own row; a row
    // without an address is skipped.
    for (int row = 0; row < h; ++row) {
        uint8_t* out = nullptr;
        bitmap->Lock(row, &out, nullptr);
        if (out) memcpy(out, pixels + size_t(row) * w, size_t(w) * 4);
        bitmap->Unlock(nullptr);
    }
    MemMgr_Free(pixels);
    return bitmap;
}

uint32_t GR_Screen_GetPixel(int x, int y) {
    if (x < 0 || y < 0) return 0;
    int w = 1, h = 1;
    // The area passed is the smallest one that contains the pixel.
    uint32_t* pixel = Graphics::ReadBackBuffer(x + 1, y + 1, x, y, &w, &h);
    if (!pixel) return 0;
    uint32_t c = pixel[0];
    MemMgr_Free(pixel);
    // Alpha and green stay in place while red and blue swap into engine order: 0xFF102030 becomes
    // 0xFF302010. The 0 returned for a negative position or a failed read equals black with no
    // alpha.
    return (c & 0xFF00FF00u) | (c & 0xFF) << 16 | ((c >> 16) & 0xFF);
}
