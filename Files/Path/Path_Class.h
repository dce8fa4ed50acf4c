// The path record: control points with speed factors, straight or smooth, open
// or closed, and the point list computed from them with its distances, from
// which positions along the path are read.
#pragma once

#include <cstdint>

class IFFReader;

// speed is a percentage: 100 is normal speed.
struct PathPoint {
    float x;
    float y;
    float speed;
};

// distance is the path length from the first computed point.
struct PathComputedPoint {
    float x;
    float y;
    float speed;
    float distance;
};

constexpr int PATH_KIND_STRAIGHT = 0;
constexpr int PATH_KIND_SMOOTH = 1;
constexpr int PATH_PRECISION_MAX = 8;

class CPathDef {
public:
    CPathDef();
    ~CPathDef();
    CPathDef(const CPathDef&) = delete;
    CPathDef& operator=(const CPathDef&) = delete;

    // Fills the path from the PATH chunk entry at container offset entry: kind,
    // closed, precision (as stored), point count, points. False (reported by the
    // reader) for an entry outside the data; the path is then empty.
    bool LoadFromData(const IFFReader& reader, uint64_t entry);
    // Kind, closed, precision and control points of source.
    void Assign(const CPathDef* source);
    // No points; kind, closed and precision stay.
    void Clear();
    // Clear, then frees the record.
    void Delete();

    // Edits. A bad index does nothing; each edit recomputes the point list.
    int AddPoint(float x, float y, float speed);
    // All control points at once (count below 0 as 0), one recompute.
    void SetPoints(const PathPoint* points, int count);
    void InsertPoint(int index, float x, float y, float speed);
    void ChangePoint(int index, float x, float y, float speed);
    void DeletePoint(int index);
    // other's points after this path's own (other may be this path).
    void Append(const CPathDef* other);
    void Reverse();
    void Shift(float dx, float dy);
    // A line strip in the draw colour through a point every 4 pixels of the
    // path; absolute: at its own coordinates offset by (x, y); otherwise its
    // start lands on (x, y).
    void Draw(float x, float y, bool absolute) const;
    // Centre of the control points' bounding box; (0, 0) without points.
    void GetCentre(float* cx, float* cy) const;
    // These four work about the centre.
    void Mirror();
    void Flip();
    // Counter-clockwise on screen, in degrees.
    void Rotate(float angle);
    void Rescale(float xscale, float yscale);

    // Above 1 or negative: straight.
    void SetKind(int kind);
    void SetClosed(bool closed);
    // Clamped to 0..8.
    void SetPrecision(int precision);

    float GetLength() const { return m_length; }
    int GetPointCount() const { return m_count; }
    int GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed != 0; }
    int GetPrecision() const { return m_precision; }
    // Control point index; {0, 0, 1} out of range.
    PathPoint GetPoint(int index) const;

    // Position and speed factor at fraction t of the length: the first computed
    // point at or below 0, the last at or above 1, (0, 0, 100) without points.
    PathPoint GetPosition(float t) const;
    float GetX(float t) const { return GetPosition(t).x; }
    float GetY(float t) const { return GetPosition(t).y; }
    float GetSpeed(float t) const { return GetPosition(t).speed; }

    int GetComputedCount() const { return m_computedCount; }
    const PathComputedPoint* GetComputedPoints() const { return m_computed; }

private:
    void Compute();
    void ComputeStraight();
    void ComputeSmooth();
    void Subdivide(int depth, const PathComputedPoint& s, const PathComputedPoint& q, const PathComputedPoint& e);
    void AddComputed(PathComputedPoint p);
    void ComputeLength();
    void Reserve(int capacity);
    void Translate(float dx, float dy);

    int32_t m_capacity;
    PathPoint* m_points;  // managed, m_capacity entries
    int32_t m_computedCapacity;
    PathComputedPoint* m_computed;  // managed, m_computedCapacity entries
    int32_t m_count;
    int32_t m_kind;
    uint8_t m_closed;
    int32_t m_precision;
    int32_t m_computedCount;
    float m_length;
};
