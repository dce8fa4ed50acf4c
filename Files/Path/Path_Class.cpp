/*
 * Edits a path's control points and rebuilds from them a second list of computed points, which
 * drawing and position lookups read. A change to points or settings must end in Compute, which
 * refills the computed list, straight or smooth, and then measures it; until then the list and the
 * length describe the old shape. GetPosition turns a fraction of the length into a point by
 * searching the stored distances, and Draw samples the path through it. Both arrays belong to the
 * path and keep their capacity between edits, so the counts, not the capacities, say what is
 * valid.
 */
#include "Files/Path/Path_Class.h"

#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Runner/Runner_Reader.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

namespace {

// A piece is never split deeper than this, whatever precision the game data
// stored (the setter allows at most 8): a negative precision has no limit of its
// own, and the 4-pixel rule alone would split a piece of huge coordinates into
// billions of points. The limit only matters for pieces over 16000 pixels long.
constexpr int SUBDIVIDE_DEPTH_LIMIT = 12;

// Halfway point, speed included, summed in double and rounded once to float. The distance stays 0
// because ComputeLength fills it in later.
PathComputedPoint Mid(const PathComputedPoint& a, const PathComputedPoint& b) {
    return {static_cast<float>((static_cast<double>(a.x) + b.x) / 2),
            static_cast<float>((static_cast<double>(a.y) + b.y) / 2),
            static_cast<float>((static_cast<double>(a.speed) + b.speed) / 2), 0.0f};
}

PathComputedPoint FromControl(const PathPoint& p) { return {p.x, p.y, p.speed, 0.0f}; }

double Square(double v) { return v * v; }

}  // namespace

CPathDef::CPathDef()
    : m_capacity(0), m_points(nullptr), m_computedCapacity(0), m_computed(nullptr), m_count(0),
      m_kind(PATH_KIND_STRAIGHT), m_closed(1), m_precision(4), m_computedCount(0), m_length(0.0f) {}

CPathDef::~CPathDef() {
    MemMgr_Free(m_points);
    MemMgr_Free(m_computed);
}

// Clearing first means a failed range check leaves an empty path rather than the old one. The
// 20-byte head must pass its check before its fields are read.
bool CPathDef::LoadFromData(const IFFReader& reader, uint64_t entry) {
    Clear();
    uint8_t* head;
    if (!reader.Range(entry, 20, &head)) return false;
    int32_t kind = static_cast<int32_t>(IFFReader::Load32(head + 4));
    uint32_t closed = IFFReader::Load32(head + 8);
    int32_t precision = static_cast<int32_t>(IFFReader::Load32(head + 12));
    uint32_t n = IFFReader::Load32(head + 16);
    uint8_t* points;
    // The size is multiplied in 64 bits: in 32 bits a count of 357913942 times 12 would wrap to 8
    // and pass as a tiny array.
    if (!reader.Range(entry + 20, static_cast<uint64_t>(n) * 12, &points, entry + 16)) return false;
    m_kind = kind == PATH_KIND_SMOOTH ? PATH_KIND_SMOOTH : PATH_KIND_STRAIGHT;
    m_closed = closed != 0 ? 1 : 0;
    // Stored unclamped, unlike in SetPrecision, so it can be negative or above 8; ComputeSmooth
    // turns such values into a usable depth.
    m_precision = precision;
    Reserve(static_cast<int>(n));
    // The range check bounds n by the container size, so it fits an int.
    if (n > 0) std::memcpy(m_points, points, static_cast<size_t>(n) * 12);
    m_count = static_cast<int32_t>(n);
    Compute();
    return true;
}

void CPathDef::Assign(const CPathDef* source) {
    if (!source) return;
    // Assigning a path to itself skips the copy, since freeing m_points would destroy the source
    // too; it just recomputes.
    if (source != this) {
        m_kind = source->m_kind;
        m_closed = source->m_closed;
        m_precision = source->m_precision;
        // The old array is dropped rather than reused, so the capacity ends up exactly the
        // source's count. An empty source leaves the pointer null.
        MemMgr_Free(m_points);
        m_points = nullptr;
        m_capacity = 0;
        m_count = 0;
        Reserve(source->m_count);
        if (source->m_count > 0)
            std::memcpy(m_points, source->m_points, sizeof(PathPoint) * static_cast<size_t>(source->m_count));
        m_count = source->m_count;
    }
    Compute();
}

void CPathDef::Clear() {
    MemMgr_Free(m_points);
    MemMgr_Free(m_computed);
    m_points = nullptr;
    m_computed = nullptr;
    m_capacity = m_computedCapacity = 0;
    m_count = m_computedCount = 0;
    Compute();
}

// The path must have been made with new and must not be touched afterwards.
void CPathDef::Delete() {
    Clear();
    delete this;
}

// Grows the control array and never shrinks it. m_count is left alone, and callers that append
// rely on the existing points surviving the resize.
void CPathDef::Reserve(int capacity) {
    if (capacity <= m_capacity) return;
    MemoryManager::ResizeStored(&m_points, sizeof(PathPoint) * static_cast<size_t>(capacity), __FILE__, __LINE__);
    m_capacity = capacity;
}

// ---------------------------------------------------------------------------
// Edits

int CPathDef::AddPoint(float x, float y, float speed) {
    // Taken before the insert, which raises m_count; this is the index the new point gets.
    int index = m_count;
    InsertPoint(index, x, y, speed);
    return index;
}

void CPathDef::SetPoints(const PathPoint* points, int count) {
    if (count < 0 || !points) count = 0;
    Reserve(count);
    // The points may overlap this path's own array, hence memmove. A range inside that array fits
    // the capacity, so Reserve has not moved it.
    if (count > 0) std::memmove(m_points, points, sizeof(PathPoint) * static_cast<size_t>(count));
    m_count = count;
    Compute();
}

void CPathDef::InsertPoint(int index, float x, float y, float speed) {
    if (index < 0 || index > m_count) return;
    // Grows with room to spare so that adding points one by one does not resize each time: an
    // empty path gets 6 entries, and the seventh point raises that to 12.
    if (m_capacity < m_count + 1) Reserve(m_count + 6);
    // Opens a gap by moving the tail up one entry. With index equal to m_count the tail is empty
    // and the point is appended.
    std::memmove(m_points + index + 1, m_points + index, sizeof(PathPoint) * static_cast<size_t>(m_count - index));
    m_points[index] = {x, y, speed};
    ++m_count;
    Compute();
}

void CPathDef::ChangePoint(int index, float x, float y, float speed) {
    if (index < 0 || index >= m_count) return;
    m_points[index] = {x, y, speed};
    Compute();
}

void CPathDef::DeletePoint(int index) {
    if (index < 0 || index >= m_count) return;
    if (index < m_count - 1)
        std::memmove(m_points + index, m_points + index + 1,
                     sizeof(PathPoint) * static_cast<size_t>(m_count - index - 1));
    --m_count;
    Compute();
}

void CPathDef::Append(const CPathDef* other) {
    if (!other || other->m_count <= 0) return;
    // Read after the resize: when other is this path its array may have moved.
    int added = other->m_count;
    Reserve(m_count + added);
    // The target starts right after this path's last point, so the ranges do not overlap even when
    // a path is appended to itself: 3 points become 6.
    std::memcpy(m_points + m_count, other->m_points, sizeof(PathPoint) * static_cast<size_t>(added));
    m_count += added;
    Compute();
}

void CPathDef::Reverse() {
    if (m_count < 2) return;
    // Swaps whole points from both ends inward, so each speed travels with its position; with an
    // odd count the middle point stays.
    for (int i = 0, j = m_count - 1; i < j; ++i, --j) {
        PathPoint t = m_points[i];
        m_points[i] = m_points[j];
        m_points[j] = t;
    }
    Compute();
}

// Moves the control points without recomputing, so the callers can chain several steps and call
// Compute once at the end.
void CPathDef::Translate(float dx, float dy) {
    for (int i = 0; i < m_count; ++i) {
        m_points[i].x += dx;
        m_points[i].y += dy;
    }
}

void CPathDef::Draw(float x, float y, bool absolute) const {
    if (!absolute) {
        // The start is the first computed point, so subtracting it puts that point on (x, y).
        const PathPoint start = GetPosition(0.0f);
        x -= start.x;
        y -= start.y;
    }
    // One line per 4 pixels of length: 100 pixels give 25 lines, the last ending at t = 1. A
    // length of 1 rounds to no lines and draws nothing.
    const int n = Convert_RoundToInt32(double(GetLength()) / 4.0);
    if (n <= 0) return;
    PathPoint from = GetPosition(0.0f);
    for (int i = 1; i <= n; ++i) {
        const PathPoint to = GetPosition(float(i) / float(n));
        GR_Draw_Line(from.x + x, from.y + y, to.x + x, to.y + y);
        from = to;
    }
}

void CPathDef::Shift(float dx, float dy) {
    Translate(dx, dy);
    Compute();
}

void CPathDef::GetCentre(float* cx, float* cy) const {
    // The starting extremes are opposite, so without points they cancel to 0. The result is the
    // middle of the box, not the average: x values 0, 0 and 10 give 5.
    float minX = 1e8f, maxX = -1e8f, minY = 1e8f, maxY = -1e8f;
    for (int i = 0; i < m_count; ++i) {
        const PathPoint& p = m_points[i];
        if (p.x < minX) minX = p.x;
        if (p.x > maxX) maxX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.y > maxY) maxY = p.y;
    }
    *cx = (minX + maxX) / 2;
    *cy = (minY + maxY) / 2;
}

void CPathDef::Mirror() {
    float cx, cy;
    GetCentre(&cx, &cy);
    // With the centre at the origin, negating x reflects the path: for x values 0, 2 and 10 the
    // centre is 5, and 2 becomes -3, then 3, then 8.
    Translate(-cx, -cy);
    for (int i = 0; i < m_count; ++i) m_points[i].x = -m_points[i].x;
    Translate(cx, cy);
    Compute();
}

void CPathDef::Flip() {
    float cx, cy;
    GetCentre(&cx, &cy);
    Translate(-cx, -cy);
    for (int i = 0; i < m_count; ++i) m_points[i].y = -m_points[i].y;
    Translate(cx, cy);
    Compute();
}

void CPathDef::Rotate(float angle) {
    float cx, cy;
    GetCentre(&cx, &cy);
    // Degrees to radians, with pi at float precision and the result rounded to float before the
    // sine and cosine are taken.
    const float a = static_cast<float>(static_cast<double>(angle) * 3.1415927410125732 / 180.0);
    const double c = std::cos(static_cast<double>(a)), s = std::sin(static_cast<double>(a));
    Translate(-cx, -cy);
    for (int i = 0; i < m_count; ++i) {
        // Both coordinates are copied first because the new y needs the old x. At 90 degrees a
        // point 10 right of the centre goes to 10 above it, as y grows downward.
        const double x = m_points[i].x, y = m_points[i].y;
        m_points[i].x = static_cast<float>(x * c + y * s);
        m_points[i].y = static_cast<float>(y * c - x * s);
    }
    // Moves back to the centre found before the turn. The turned box can have another centre, so
    // two turns of 45 degrees need not equal one of 90.
    Translate(cx, cy);
    Compute();
}

void CPathDef::Rescale(float xscale, float yscale) {
    float cx, cy;
    GetCentre(&cx, &cy);
    Translate(-cx, -cy);
    for (int i = 0; i < m_count; ++i) {
        // A negative factor also reflects the path on that axis, and 0 flattens it onto the centre
        // line.
        m_points[i].x *= xscale;
        m_points[i].y *= yscale;
    }
    Translate(cx, cy);
    Compute();
}

void CPathDef::SetKind(int kind) {
    m_kind = kind > 1 || kind < 0 ? PATH_KIND_STRAIGHT : kind;
    Compute();
}

void CPathDef::SetClosed(bool closed) {
    m_closed = closed ? 1 : 0;
    Compute();
}

void CPathDef::SetPrecision(int precision) {
    m_precision = precision < 0 ? 0 : precision > PATH_PRECISION_MAX ? PATH_PRECISION_MAX : precision;
    Compute();
}

PathPoint CPathDef::GetPoint(int index) const {
    if (index < 0 || index >= m_count) return {0.0f, 0.0f, 1.0f};
    return m_points[index];
}

// ---------------------------------------------------------------------------
// Computed points

void CPathDef::AddComputed(PathComputedPoint p) {
    // By value: p may be one of the points the growth below moves.
    int count = m_computedCount + 1;
    if (count > m_computedCapacity) {
        // Doubles from 16, so a long smooth path needs few resizes.
        int capacity = m_computedCapacity ? m_computedCapacity * 2 : 16;
        MemoryManager::ResizeStored(&m_computed, sizeof(PathComputedPoint) * static_cast<size_t>(capacity),
                                    __FILE__, __LINE__);
        m_computedCapacity = capacity;
    }
    m_computed[m_computedCount] = p;
    m_computedCount = count;
}

void CPathDef::Compute() {
    // Resets the count but keeps the array for reuse. The length comes last because it is summed
    // over the finished list.
    m_computedCount = 0;
    if (m_kind == PATH_KIND_SMOOTH) ComputeSmooth();
    else ComputeStraight();
    ComputeLength();
}

void CPathDef::ComputeStraight() {
    for (int i = 0; i < m_count; ++i) AddComputed(FromControl(m_points[i]));
    // Repeating the first point gives the closing side a length of its own: a square with sides of
    // 10 has 5 computed points and a length of 40.
    if (m_closed && m_count > 0) AddComputed(FromControl(m_points[0]));
}

void CPathDef::ComputeSmooth() {
    const int n = m_count;
    if (n == 0) return;
    // A negative precision means the deepest split allowed. A depth of d yields at most 2^d - 1
    // points per piece, so 15 for 4 and 4095 for 12.
    int depth = m_precision < 0 || m_precision > SUBDIVIDE_DEPTH_LIMIT ? SUBDIVIDE_DEPTH_LIMIT : m_precision;
    if (!m_closed) AddComputed(FromControl(m_points[0]));
    // Each piece bends around one control point. A closed path of 4 points has 4 pieces, the last
    // using points 3, 0 and 1; an open one has 2, around points 1 and 2.
    const int last = m_closed ? n : n - 2;
    for (int i = 1; i <= last; ++i) {
        PathComputedPoint a = FromControl(m_points[(i - 1) % n]);
        PathComputedPoint b = FromControl(m_points[i % n]);
        PathComputedPoint c = FromControl(m_points[(i + 1) % n]);
        // Pieces run between the midpoints of neighbouring sides, so they join smoothly. The curve
        // passes near the inner control points rather than through them, and the joints themselves
        // are not added.
        Subdivide(depth, Mid(a, b), b, Mid(b, c));
    }
    if (m_closed) {
        // Precision 0 gives a closed curve nothing to close: it stays empty.
        if (m_computedCount > 0) AddComputed(m_computed[0]);
    } else {
        // An open path ends exactly on its last control point. At precision 0, or with two points,
        // it is just a straight line between its ends.
        AddComputed(FromControl(m_points[n - 1]));
    }
}

// A quadratic curve from s to e with control point q: its middle, with the
// halves before and after it while q lies more than 4 pixels from their ends.
void CPathDef::Subdivide(int depth, const PathComputedPoint& s, const PathComputedPoint& q,
                         const PathComputedPoint& e) {
    if (depth == 0) return;
    PathComputedPoint m = {
        static_cast<float>((static_cast<double>(s.x) + 2.0 * q.x + e.x) / 4),
        static_cast<float>((static_cast<double>(s.y) + 2.0 * q.y + e.y) / 4),
        static_cast<float>((static_cast<double>(s.speed) + 2.0 * q.speed + e.speed) / 4),
        0.0f,
    };
    // From (0,0) to (8,8) around (8,0) the middle is (6,2). The control point is 8 from both ends,
    // so both halves are split, adding (3.5,0.5) and (7.5,4.5), where a distance of exactly 4
    // stops it.
    if (Square(static_cast<double>(q.x) - s.x) + Square(static_cast<double>(q.y) - s.y) > 16)
        Subdivide(depth - 1, s, Mid(s, q), m);
    // Added between the two halves, which keeps the list in path order, as the distances require.
    AddComputed(m);
    if (Square(static_cast<double>(q.x) - e.x) + Square(static_cast<double>(q.y) - e.y) > 16)
        Subdivide(depth - 1, m, Mid(q, e), e);
}

void CPathDef::ComputeLength() {
    if (m_computedCount == 0) {
        m_length = 0.0f;
        return;
    }
    // Distances are running sums of the straight gaps between neighbours, so they never decrease,
    // and GetPosition's search depends on that.
    m_computed[0].distance = 0.0f;
    for (int i = 1; i < m_computedCount; ++i) {
        const float dx = m_computed[i].x - m_computed[i - 1].x;
        const float dy = m_computed[i].y - m_computed[i - 1].y;
        const float sum = dx * dx + dy * dy;
        m_computed[i].distance = m_computed[i - 1].distance + static_cast<float>(std::sqrt(static_cast<double>(sum)));
    }
    m_length = m_computed[m_computedCount - 1].distance;
}

PathPoint CPathDef::GetPosition(float t) const {
    const int n = m_computedCount;
    if (n == 0) return {0.0f, 0.0f, 100.0f};
    const PathComputedPoint* p = m_computed;
    // A length of 0 means that the points coincide, so any fraction gives the first one.
    if (n == 1 || m_length == 0.0f || t <= 0.0f) return {p[0].x, p[0].y, p[0].speed};
    if (t >= 1.0f) return {p[n - 1].x, p[n - 1].y, p[n - 1].speed};
    const float d = m_length * t;
    // Finds the segment holding d, stopping at n - 2 so that i + 1 stays valid. With distances 0,
    // 10, 10, 30 and t = 0.5, d is 15 and i reaches 2, a quarter of the way along the last
    // segment.
    int i = 0;
    while (i < n - 2 && d >= p[i + 1].distance) ++i;
    // Avoids dividing by zero when the path ends in coinciding points and rounding brings d up to
    // the full length.
    if (p[i + 1].distance == p[i].distance) return {p[i].x, p[i].y, p[i].speed};
    const double num = d - p[i].distance;
    const double den = p[i + 1].distance - p[i].distance;
    auto lerp = [&](float a, float b) {
        return static_cast<float>(static_cast<double>(a) + (static_cast<double>(b) - a) * num / den);
    };
    return {lerp(p[i].x, p[i + 1].x), lerp(p[i].y, p[i + 1].y), lerp(p[i].speed, p[i + 1].speed)};
}
