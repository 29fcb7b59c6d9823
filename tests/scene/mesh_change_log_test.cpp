// The mesh's change record: which points a consumer of an older version must read again
// (PointsChangedSince), and the first values an undo step keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "mesh.h"
#include "test_meshes.h"

namespace {

using scene::Vec3;

std::set<std::int32_t> AsSet(const std::vector<std::int32_t>& v) { return {v.begin(), v.end()}; }

// Lifts the listed points of the mesh by dz, returning every point whose position or normal that
// changes: the points of every polygon around a lifted point, and the lifted points.
std::set<std::int32_t> Lift(scene::Mesh& mesh, const std::vector<std::int32_t>& points, double dz) {
  std::vector<Vec3> positions;
  for (const std::int32_t p : points) positions.push_back(mesh.Positions()[p] + Vec3{0, 0, dz});
  mesh.MovePoints(points, positions);
  std::set<std::int32_t> changed = AsSet(points);
  for (std::size_t i = 0; i < mesh.PolygonCount(); ++i) {
    const scene::IndexRange polygon = mesh.Polygon(i);
    if (std::any_of(polygon.begin(), polygon.end(), [&](std::int32_t v) {
          return std::find(points.begin(), points.end(), v) != points.end();
        }))
      changed.insert(polygon.begin(), polygon.end());
  }
  return changed;
}

TEST(MeshChangeLog, TellsEveryPointWhosePositionOrNormalChangedSinceAVersion) {
  auto mesh = testmesh::FlatQuadGrid(6, 6);
  const std::uint64_t start = mesh->Version();
  std::set<std::int32_t> expected = Lift(*mesh, {24}, 0.5);
  // A point in the middle of the grid changes the normals of its eight surrounding points.
  EXPECT_EQ(expected.size(), 9u);
  const std::uint64_t afterFirst = mesh->Version();
  const std::set<std::int32_t> second = Lift(*mesh, {0, 48}, -0.25);
  expected.insert(second.begin(), second.end());

  std::vector<std::int32_t> out;
  ASSERT_TRUE(mesh->PointsChangedSince(start, out));
  EXPECT_EQ(AsSet(out), expected);
  out.clear();
  ASSERT_TRUE(mesh->PointsChangedSince(afterFirst, out));
  EXPECT_EQ(AsSet(out), second);
  out.clear();
  EXPECT_TRUE(mesh->PointsChangedSince(mesh->Version(), out));
  EXPECT_TRUE(out.empty());
  // A version the mesh has not reached is no past version.
  EXPECT_FALSE(mesh->PointsChangedSince(mesh->Version() + 1, out));
  EXPECT_TRUE(out.empty());
}

TEST(MeshChangeLog, RemembersOnlyTheLastFewMoves) {
  auto mesh = testmesh::FlatQuadGrid(6, 6);
  const std::uint64_t start = mesh->Version();
  for (int move = 0; move < 200; ++move) Lift(*mesh, {move % 49}, 0.01);
  std::vector<std::int32_t> out;
  EXPECT_FALSE(mesh->PointsChangedSince(start, out));
  EXPECT_TRUE(out.empty());
  // The latest moves are still there.
  EXPECT_TRUE(mesh->PointsChangedSince(mesh->Version() - 3, out));
  EXPECT_FALSE(out.empty());
}

TEST(MeshChangeLog, AMoveTooLargeToKeepLeavesOnlyLaterMovesKnown) {
  auto mesh = testmesh::FlatQuadGrid(300, 300);
  Lift(*mesh, {5}, 0.1);
  const std::uint64_t beforeBig = mesh->Version() - 1;
  std::vector<std::int32_t> everything(mesh->PointCount());
  for (std::size_t i = 0; i < everything.size(); ++i) everything[i] = static_cast<std::int32_t>(i);
  Lift(*mesh, everything, 0.5);
  const std::uint64_t afterBig = mesh->Version();
  const std::set<std::int32_t> small = Lift(*mesh, {600}, 0.1);
  std::vector<std::int32_t> out;
  EXPECT_FALSE(mesh->PointsChangedSince(beforeBig, out));
  EXPECT_FALSE(mesh->PointsChangedSince(afterBig - 1, out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(mesh->PointsChangedSince(afterBig, out));
  EXPECT_EQ(AsSet(out), small);
}

TEST(MeshChangeLog, RefusedMovesLeaveNoTrace) {
  auto mesh = testmesh::FlatQuadGrid(2, 2);
  const std::uint64_t start = mesh->Version();
  EXPECT_THROW(mesh->MovePoints({99}, {{0, 0, 0}}), scene::MeshError);
  EXPECT_EQ(mesh->Version(), start);
  std::vector<std::int32_t> out;
  EXPECT_TRUE(mesh->PointsChangedSince(start, out));
  EXPECT_TRUE(out.empty());
}

// The first values: each point once, with its position before the first move that touched it,
// whatever later moves did; a refused move adds nothing.
TEST(MeshChangeLog, FirstValuesHoldEachMovedPointsPositionBeforeItsFirstMove) {
  auto mesh = testmesh::FlatQuadGrid(6, 6);
  const std::vector<Vec3> start = mesh->Positions();
  mesh->Changes().OpenFirstValues(mesh->PointCount());
  Lift(*mesh, {24, 3}, 0.5);
  Lift(*mesh, {3, 10}, 0.25);
  EXPECT_THROW(mesh->MovePoints({5, 99}, {{0, 0, 0}, {0, 0, 0}}), scene::MeshError);
  Lift(*mesh, {24}, -0.5);  // back where it began: still listed, the reader compares
  const scene::MeshChangeRecord::FirstValues first = mesh->Changes().CloseFirstValues();
  EXPECT_FALSE(mesh->Changes().FirstValuesOpen());
  ASSERT_TRUE(first.complete);
  EXPECT_EQ(first.points, (std::vector<std::int32_t>{24, 3, 10}));
  ASSERT_EQ(first.before.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(first.before[k], start[first.points[k]]) << k;

  // Closed, nothing is kept; opened again, it starts afresh.
  Lift(*mesh, {7}, 0.1);
  mesh->Changes().OpenFirstValues(mesh->PointCount());
  const Vec3 at3 = mesh->Positions()[3];
  Lift(*mesh, {3}, 0.1);
  const scene::MeshChangeRecord::FirstValues again = mesh->Changes().CloseFirstValues();
  EXPECT_EQ(again.points, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(again.before, (std::vector<Vec3>{at3}));
}

TEST(MeshChangeLog, FirstValuesPastTheirLimitHoldNoneAndSaySo) {
  auto mesh = testmesh::FlatQuadGrid(6, 6);
  mesh->Changes().OpenFirstValues(mesh->PointCount(), 2);
  Lift(*mesh, {1, 2}, 0.5);
  Lift(*mesh, {2, 1}, 0.5);  // the same two: still within
  Lift(*mesh, {9}, 0.5);
  const scene::MeshChangeRecord::FirstValues first = mesh->Changes().CloseFirstValues();
  EXPECT_FALSE(first.complete);
  EXPECT_TRUE(first.points.empty());
  // The next opening is whole again.
  mesh->Changes().OpenFirstValues(mesh->PointCount(), 2);
  Lift(*mesh, {9}, 0.5);
  const scene::MeshChangeRecord::FirstValues next = mesh->Changes().CloseFirstValues();
  EXPECT_TRUE(next.complete);
  EXPECT_EQ(next.points, (std::vector<std::int32_t>{9}));
}

}  // namespace
