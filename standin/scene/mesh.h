// Mesh: a polygon mesh with its triangulation, point normals, edge neighbours and spatial
// queries, updated in place when points move.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh_change_record.h"
#include "scene_export.h"
#include "uninitialized_vector.h"
#include "vec3.h"

namespace scene {

class TriangleBvh;

// Bad mesh data (an index out of range, a face of fewer than 3 points, a non-finite coordinate).
class DABWRIGHT_SCENE_API MeshError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Triangle {
  std::int32_t v[3] = {0, 0, 0};  // point indices
  std::int32_t polygon = 0;       // the polygon it triangulates
};

// A mesh's triangles, read where they are stored: three point indices each, back to back, and
// beside them the polygon each triangulates. Where every polygon is a triangle the corners are the
// polygons' own corner lists, triangle t being polygon t, and no table exists: 32 MB saved on two
// million triangles. Valid while the mesh lives; elements are values.
class TriangleList {
 public:
  class Iterator {
   public:
    using value_type = Triangle;
    using difference_type = std::ptrdiff_t;
    using reference = Triangle;
    using pointer = void;
    using iterator_category = std::input_iterator_tag;
    Iterator(const TriangleList* list, std::size_t at) : m_list(list), m_at(at) {}
    Triangle operator*() const { return (*m_list)[m_at]; }
    Iterator& operator++() {
      ++m_at;
      return *this;
    }
    bool operator==(const Iterator& other) const { return m_at == other.m_at; }
    bool operator!=(const Iterator& other) const { return m_at != other.m_at; }

   private:
    const TriangleList* m_list;
    std::size_t m_at;
  };

  TriangleList() = default;
  // polygons null: triangle t triangulates polygon t.
  TriangleList(const std::int32_t* corners, const std::int32_t* polygons, std::size_t count)
      : m_corners(corners), m_polygons(polygons), m_count(count) {}

  std::size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  // The three point indices of triangle t, t < size().
  const std::int32_t* Corners(std::size_t t) const { return m_corners + 3 * t; }
  std::int32_t Polygon(std::size_t t) const {
    return m_polygons ? m_polygons[t] : static_cast<std::int32_t>(t);
  }
  Triangle operator[](std::size_t t) const {
    const std::int32_t* c = Corners(t);
    return Triangle{{c[0], c[1], c[2]}, Polygon(t)};
  }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, m_count); }

 private:
  const std::int32_t* m_corners = nullptr;
  const std::int32_t* m_polygons = nullptr;
  std::size_t m_count = 0;
};

// A run of point indices stored in the mesh.
struct IndexRange {
  using value_type = std::int32_t;
  using const_iterator = const std::int32_t*;
  using iterator = const_iterator;
  const std::int32_t* data = nullptr;
  std::size_t size = 0;
  const std::int32_t* begin() const { return data; }
  const std::int32_t* end() const { return data + size; }
  std::int32_t operator[](std::size_t i) const { return data[i]; }
};

// Nearest hit of a segment cast.
struct RayHit {
  std::int32_t triangle = -1;
  double weights[3] = {0, 0, 0};  // barycentric, for the triangle's corners v[0], v[1], v[2]
  double distance = 0.0;          // from the origin, along the direction, in the mesh's space
};

// A point found by a radius query, and the lowest-numbered triangle it is a corner of.
struct PointDistance {
  std::int32_t point = -1;
  std::int32_t triangle = -1;
  double distance = 0.0;
};

// DistanceBetween where the plain formula would overflow or underflow.
DABWRIGHT_SCENE_API double ScaledDistanceBetween(const Vec3& a, const Vec3& b);

// Distance between two points, finite and accurate even where the plain formula overflows or
// underflows (coordinates near the ends of the double range). Inline: a radius query measures
// every point near it.
inline double DistanceBetween(const Vec3& a, const Vec3& b) {
  const Vec3 d = a - b;
  const double length = Length(d);
  if ((std::isfinite(length) && length >= 0x1p-500) || d == Vec3{}) return length;
  return ScaledDistanceBetween(a, b);
}

class DABWRIGHT_SCENE_API Mesh {
 public:
  // Builds a mesh; polygons are lists of point indices (3 or more each). Throws MeshError for an
  // index out of range, a polygon of fewer than 3 points, or a non-finite coordinate.
  Mesh(std::vector<Vec3> points, const std::vector<std::vector<std::int32_t>>& polygons);
  // The same from polygons stored back to back: polygon i is polygonIndices[polygonStarts[i] ..
  // polygonStarts[i + 1]), so polygonStarts holds PolygonCount() + 1 offsets starting at 0. Also
  // throws MeshError for offsets that do not describe polygonIndices.
  Mesh(std::vector<Vec3> points, std::vector<std::int32_t> polygonStarts,
       std::vector<std::int32_t> polygonIndices);
  ~Mesh();
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;

  std::size_t PointCount() const { return m_positions.size(); }
  std::size_t PolygonCount() const;
  std::size_t TriangleCount() const { return m_triangleCount; }

  const std::vector<Vec3>& Positions() const { return m_positions; }
  // Unit normals, the angle-weighted mean of the polygon normals around each point; (0,0,0)
  // for a point in no polygon.
  const std::vector<Vec3>& Normals() const { return m_normals; }
  TriangleList Triangles() const {
    return m_uniformPolygonSize == 3
               ? TriangleList(m_polygonIndices.data(), nullptr, m_triangleCount)
               : TriangleList(m_triangleCorners.data(), m_trianglePolygons.data(), m_triangleCount);
  }
  // The point indices of polygon i, as given; empty for an index out of range.
  IndexRange Polygon(std::size_t i) const;
  // Unit Newell normal of each polygon (zero for a degenerate one).
  const std::vector<Vec3>& PolygonNormals() const { return m_polygonNormals; }
  // The edge neighbours of a point (from polygon edges, not triangulation diagonals), in a fixed
  // order: ascending point index; empty for an index out of range.
  IndexRange Neighbors(std::int32_t point) const;
  // Appends the triangles having this point as a corner, ascending (a triangle with the point at
  // two corners twice); nothing for an index out of range. Found through the point's polygons,
  // whose triangles sit together, rather than kept in a table (27 MB a million points).
  void AppendTrianglesOfPoint(std::int32_t point, std::vector<std::int32_t>& out) const;

  // Nearest hit along the segment origin + t * direction, t in [0, 1] (watertight: a segment
  // through a shared edge or vertex hits; back faces count; equal distances go to the lowest
  // triangle index). Empty when nothing is hit or direction is zero or not finite.
  std::optional<RayHit> CastSegment(const Vec3& origin, const Vec3& direction) const;
  // Points within radius (distance <= radius) of centre that are a corner of at least one
  // triangle, nearest first, ties by index, at most maxCount. A negative or non-finite radius
  // finds nothing. Costs about the number of points found plus the depth of the tree.
  std::vector<PointDistance> PointsWithinRadius(const Vec3& centre, double radius,
                                                std::size_t maxCount = SIZE_MAX) const;
  // The same results for a caller that makes entries of its own from them, without a list of
  // them in between: size(context, count) once with their number, then take(context, first,
  // last, index) for runs of them that together are all of them once, index being where first
  // stands in their order; the runs may come on several threads at once, in any order. Neither
  // may make a radius query itself (the query's storage is its thread's).
  using TakeResultCount = void (*)(void* context, std::size_t count);
  using TakeResults = void (*)(void* context, const PointDistance* first, const PointDistance* last,
                               std::size_t index);
  void PointsWithinRadius(const Vec3& centre, double radius, std::size_t maxCount, void* context,
                          TakeResultCount size, TakeResults take) const;

  // Moves the listed points to the given positions (parallel arrays, all finite, indices in
  // range; throws MeshError otherwise and changes nothing). Normals and the query structure are
  // updated for what moved only; polygons keep the triangulation they were built with. What
  // changed is in Changes(). Out of memory it throws std::bad_alloc with the mesh (and Version) as
  // they were.
  void MovePoints(const std::vector<std::int32_t>& indices, const std::vector<Vec3>& positions);

  // Grows by one on every accepted MovePoints; lets caches tell they are stale.
  std::uint64_t Version() const { return m_changes.Version(); }
  // Every point whose position or normal changed since a version (see MeshChangeRecord).
  bool PointsChangedSince(std::uint64_t since, std::vector<std::int32_t>& out) const {
    return m_changes.PointsChangedSince(since, out);
  }
  // The record of what the moves changed, which every reader of changes reads; the mutable one
  // opens and closes its first values (an undo step's "before").
  const MeshChangeRecord& Changes() const { return m_changes; }
  MeshChangeRecord& Changes() { return m_changes; }

  // Axis-aligned bounds of all points (min, max); both zero for an empty mesh.
  void Bounds(Vec3& min, Vec3& max) const;

  // The query structure, for tests that check it stays local and tight.
  const TriangleBvh& Bvh() const { return *m_bvh; }

 private:
  // The checks and tables of a new mesh, phase by phase (mesh_build.cpp).
  void Build();
  void CheckPoints();
  void CheckPolygons();
  void FindUniformPolygonSize();
  void ComputePolygonNormalsAndAngles();
  void Triangulate();
  void ListPointCorners();
  void ListNeighbors();
  void ComputePointNormals();
  // The phases of MovePoints (mesh_move.cpp). Throws MeshError for a move it refuses.
  // True when the indices rise strictly (no point twice).
  bool CheckMove(const std::vector<std::int32_t>& indices, const std::vector<Vec3>& positions) const;
  void NextMoveEpoch();
  // Find the moved points' polygons and the points of those (m_scratchPoints), each once. Here
  // the polygons are listed (m_scratchPolygons); on the team each thread updates the polygons it
  // owns and lists the leaves holding their triangles (m_scratchLeaves, repeats possible).
  void CollectMoveOnTeam(const std::vector<std::int32_t>& moved);
  void CollectMoveHere(const std::vector<std::int32_t>& indices);
  struct MoveShare;
  // CollectMoveOnTeam's steps on one thread's range of moved points: the polygons it owns, then
  // their unmoved corners and the leaves of their triangles.
  void FindOwnedPolygons(const std::int32_t* begin, const std::int32_t* end, std::uint16_t movedMark,
                         std::vector<std::int32_t>& polygons) const;
  void ListAroundOwnedPolygons(MoveShare& mine, std::uint16_t movedMark, bool refit) const;
  // The found points' normals and the hierarchy's refit.
  void FinishMoveOnTeam();
  void FinishMoveHere();
  // Writes the positions and, when markMoved, marks the moved points with m_epoch - 1; true when
  // markMoved and indices repeats a point.
  bool WritePositions(const std::vector<std::int32_t>& indices, const std::vector<Vec3>& positions,
                      bool markMoved) noexcept;
  // The same for indices that rise strictly, on the team, keeping where the points were in
  // m_scratchBefore and marking them.
  void WriteRisingPositionsOnTeam(const std::vector<std::int32_t>& indices,
                                  const std::vector<Vec3>& positions);
  // Puts the points back where m_scratchBefore says they were and brings the polygons, normals
  // and hierarchy back with them, taking no memory.
  void UndoCutShortMove(const std::vector<std::int32_t>& indices) noexcept;
  void TriangulatePolygon(std::int32_t polygon, std::vector<std::int32_t>& scratch);
  Vec3 ComputePolygonNormal(std::int32_t polygon) const;
  Vec3 ComputeFarRangePolygonNormal(std::int32_t polygon) const;
  void ComputeCornerAngles(std::int32_t polygon);
  // Recomputes the polygon's normal and the angles at its corners.
  void UpdatePolygon(std::int32_t polygon);
  // UpdatePolygon(a) and UpdatePolygon(b) (b may be -1: none), with the same results; two
  // triangles take each step side by side where the machine can.
  void UpdatePolygonPair(std::int32_t a, std::int32_t b);
  // UpdatePolygon for each of count (at most four) polygons, four at once where they are
  // triangles and the machine can, else two at a time.
  void UpdatePolygonRun(const std::int32_t* polygons, int count);
  // UpdatePolygon for four triangles side by side, with the same results; false, having done
  // nothing, where any of them is out of the comfortable range (or the code is not built).
  bool UpdateTriangleQuad(const std::int32_t* polygons);
  // UpdatePolygon for each listed polygon, on every core for a long list.
  void UpdatePolygons(const std::vector<std::int32_t>& polygons);
  Vec3 ComputePointNormal(std::int32_t point) const;
  // The lowest-numbered triangle with the point as a corner; the point must be a corner of one.
  std::int32_t FirstTriangleOf(std::int32_t point) const;

  std::vector<Vec3> m_positions;
  std::vector<Vec3> m_normals;
  // Where each polygon's corners begin in m_polygonIndices, and the end: PolygonCount() + 1
  // entries, or none when every polygon has m_uniformPolygonSize corners (see PolygonStart).
  std::vector<std::int32_t> m_polygonStarts;
  std::size_t m_polygonCount = 0;
  std::int32_t PolygonStart(std::size_t polygon) const {
    return m_uniformPolygonSize != 0 ? m_uniformPolygonSize * static_cast<std::int32_t>(polygon)
                                     : m_polygonStarts[polygon];
  }
  std::vector<std::int32_t> m_polygonIndices;
  // Per triangle its three corners, and its polygon; both left empty when every polygon is a
  // triangle (see TriangleList).
  UninitializedVector<std::int32_t> m_triangleCorners;
  UninitializedVector<std::int32_t> m_trianglePolygons;
  std::size_t m_triangleCount = 0;
  // CSR with m_neighbors; left empty where m_pointCornerStarts holds the same (see NeighborStarts).
  std::vector<std::int32_t> m_neighborStarts;
  const std::vector<std::int32_t>& NeighborStarts() const {
    return m_neighborStarts.empty() ? m_pointCornerStarts : m_neighborStarts;
  }
  UninitializedVector<std::int32_t> m_neighbors;
  std::unique_ptr<TriangleBvh> m_bvh;
  MeshChangeRecord m_changes;
  std::vector<Vec3> m_polygonNormals;
  // The polygon of each entry of m_polygonIndices; left empty when every polygon is a triangle
  // or every one a quad, where the entry's index tells it (saving four bytes a corner).
  UninitializedVector<std::int32_t> m_cornerPolygon;
  int m_uniformPolygonSize = 0;  // 3 or 4 when all polygons have that many corners, else 0
  std::int32_t CornerPolygon(std::int32_t corner) const {
    if (m_uniformPolygonSize == 3) return corner / 3;
    if (m_uniformPolygonSize == 4) return corner >> 2;
    return m_cornerPolygon[static_cast<std::size_t>(corner)];
  }
  // The interior angle at each entry of m_polygonIndices; where every polygon is a triangle, the
  // first two of each triangle only (16 MB less for two million triangles): the third is pi less
  // the other two, which is how it is computed anyway.
  UninitializedVector<double> m_cornerAngles;
  std::size_t AngleSlot(std::int32_t polygon, std::int32_t firstCorner) const {
    return m_uniformPolygonSize == 3 ? 2 * static_cast<std::size_t>(polygon)
                                     : static_cast<std::size_t>(firstCorner);
  }
  static double ThirdAngle(const double* angles) { return std::max(0.0, kPi - angles[0] - angles[1]); }
  // The angle at corner k (0, 1 or 2) of a triangle of an all-triangle mesh.
  double AngleAtTriangleCorner(std::int32_t triangle, std::int32_t k) const {
    const double* angles = m_cornerAngles.data() + 2 * static_cast<std::size_t>(triangle);
    // Both are read before one is picked, so neither waits on the other. (A pick by bit mask,
    // which cannot be mispredicted, measured slower.)
    const double kept = angles[k & 1];
    const double third = ThirdAngle(angles);
    return k == 2 ? third : kept;
  }
  std::vector<std::int32_t> m_pointCornerStarts;  // CSR: the corners (m_polygonIndices entries) of each point
  UninitializedVector<std::int32_t> m_pointCorners;
  // MovePoints scratch: per-point and per-polygon marks so each is visited once per move (a
  // large move marks its moved points with m_epoch - 1, the others it meets with m_epoch). Sixteen
  // bits each: clearing them once every 32,767 moves costs less than the memory of wider ones.
  std::vector<std::uint16_t> m_pointMark;
  std::vector<std::uint16_t> m_polygonMark;
  std::uint16_t m_epoch = 0;
  // MovePoints scratch lists, kept so a dab allocates nothing.
  std::vector<std::int32_t> m_scratchPolygons;
  std::vector<std::int32_t> m_scratchTriangles;
  std::vector<std::int32_t> m_scratchPoints;
  // The moved points' positions before the move under way.
  std::vector<Vec3> m_scratchBefore;
  // What each thread of a large move found, a cache line apart: the polygons it owns (those
  // whose first moved corner is one of its points), their corners that did not move, and the
  // leaves holding their triangles.
  struct alignas(64) MoveShare {
    std::vector<std::int32_t> polygons, unmovedCorners, leaves;
  };
  std::vector<std::int32_t> m_scratchLeaves;
  std::vector<std::int32_t> m_scratchMoved;
  std::vector<double> m_scratchMagnitudes;
  std::vector<MoveShare> m_moveShares;
};

}  // namespace scene
