// Reading and writing OBJ files of about 10k, 100k and 1M points (the 1M file is about 100 MB):
// a quad grid with UVs, as a modelling tool would save it. Reported with the bytes per second of
// the file, beside two floors measured in the same run: building the mesh from already parsed
// arrays (part of every read) and, while the package is installed, tinyobjloader's own parse of the
// same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mesh_generators.h"
#include "obj_io.h"

#if defined(DABWRIGHT_HAVE_TINYOBJLOADER)
#include <tiny_obj_loader.h>
#endif

namespace {

namespace fs = std::filesystem;

// The benchmark's own temporary folder, removed with everything in it when the program ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "dabwright_obj_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!m_path.empty()) fs::remove_all(m_path, ignored);
  }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

ScratchFolder& Scratch() {
  static ScratchFolder folder;
  return folder;
}

// A side x side grid of points on a gentle wave, one UV per point, quads as v/vt corners.
std::string GridObj(int side) {
  std::string text = "# generated grid\nmtllib grid.mtl\no grid\n";
  char line[160];
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      const double x = 10.0 * i / (side - 1) - 5.0, z = 10.0 * j / (side - 1) - 5.0;
      const double y = 0.3 * std::sin(1.3 * x) * std::cos(0.7 * z);
      text.append(line, std::snprintf(line, sizeof line, "v %.5f %.5f %.5f\n", x, y, z));
    }
  }
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      text.append(line, std::snprintf(line, sizeof line, "vt %.4f %.4f\n", double(i) / (side - 1),
                                      double(j) / (side - 1)));
    }
  }
  text += "g grid\nusemtl stone\ns 1\n";
  for (int j = 0; j + 1 < side; ++j) {
    for (int i = 0; i + 1 < side; ++i) {
      const int a = j * side + i + 1, b = a + 1, c = a + side + 1, d = a + side;
      text.append(line,
                  std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d %d/%d\n", a, a, b, b, c, c, d, d));
    }
  }
  return text;
}

int SideFor(std::int64_t points) {
  return static_cast<int>(std::lround(std::sqrt(static_cast<double>(points))));
}

// The file for a size, written once into the scratch folder; empty when it cannot be.
const std::string& GridFile(std::int64_t points) {
  static std::map<std::int64_t, std::string> files;
  std::string& path = files[points];
  if (path.empty() && !Scratch().Path().empty()) {
    const fs::path file = Scratch().Path() / ("grid_" + std::to_string(points) + ".obj");
    std::ofstream(file, std::ios::binary) << GridObj(SideFor(points));
    path = file.string();
  }
  return path;
}

const scene::ObjFile& GridMesh(std::int64_t points) {
  static std::map<std::int64_t, scene::ObjFile> meshes;
  scene::ObjFile& file = meshes[points];
  if (!file.mesh) file = scene::ReadObjFile(GridFile(points));
  return file;
}

// The same grid as written by our own writer from a mesh of no file ("v" lines of shortest
// numbers, plain "f" lines): the lines the reader leaves out of the text it keeps.
const std::string& OwnFile(std::int64_t points) {
  static std::map<std::int64_t, std::string> files;
  std::string& path = files[points];
  if (path.empty() && !Scratch().Path().empty() && !GridFile(points).empty()) {
    const fs::path file = Scratch().Path() / ("own_" + std::to_string(points) + ".obj");
    std::ofstream(file, std::ios::binary) << scene::FormatObj(*GridMesh(points).mesh);
    path = file.string();
  }
  return path;
}

std::int64_t FileBytes(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

void BM_ReadObj(benchmark::State& state) {
  const std::string& path = GridFile(state.range(0));
  if (path.empty()) return state.SkipWithError("cannot create the scratch folder");
  std::size_t points = 0;
  for (auto _ : state) {
    const scene::ObjFile file = scene::ReadObjFile(path);
    points = file.mesh->PointCount();
    benchmark::DoNotOptimize(file.mesh.get());
  }
  state.SetBytesProcessed(state.iterations() * FileBytes(path));
  state.counters["points"] = static_cast<double>(points);
  state.counters["file_MB"] = static_cast<double>(FileBytes(path)) / 1e6;
}
BENCHMARK(BM_ReadObj)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The file at path read and parsed into the arrays the mesh and the writer need, without building
// the mesh; with the bytes of its text the source keeps.
void ParseFile(benchmark::State& state, const std::string& path) {
  if (path.empty()) return state.SkipWithError("cannot create the scratch folder");
  std::size_t kept = 0;
  for (auto _ : state) {
    const scene::ObjRecords records = scene::ReadObjRecords(path);
    kept = records.source->text.size();
    benchmark::DoNotOptimize(records.points.data());
  }
  state.SetBytesProcessed(state.iterations() * FileBytes(path));
  state.counters["kept_bytes"] = static_cast<double>(kept);
}

// The reader's own part of BM_ReadObj; what tinyobjloader's parse compares with.
void BM_ParseObj(benchmark::State& state) { ParseFile(state, GridFile(state.range(0))); }
BENCHMARK(BM_ParseObj)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// BM_ParseObj on a file of our own writer's, whose lines are all left out of the kept text.
void BM_ParseOwnObj(benchmark::State& state) { ParseFile(state, OwnFile(state.range(0))); }
BENCHMARK(BM_ParseOwnObj)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The floor inside every read: building the mesh (triangulation, normals, neighbours, query tree)
// from arrays already parsed. Reported against the same file's bytes.
void BM_BuildMeshFromParsedArrays(benchmark::State& state) {
  const scene::Mesh& mesh = *GridMesh(state.range(0)).mesh;
  std::vector<std::int32_t> starts{0}, indices;
  for (std::size_t p = 0; p < mesh.PolygonCount(); ++p) {
    indices.insert(indices.end(), mesh.Polygon(p).begin(), mesh.Polygon(p).end());
    starts.push_back(static_cast<std::int32_t>(indices.size()));
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<scene::Vec3> pointsCopy = mesh.Positions();
    std::vector<std::int32_t> startsCopy = starts, indicesCopy = indices;
    state.ResumeTiming();
    scene::Mesh built(std::move(pointsCopy), std::move(startsCopy), std::move(indicesCopy));
    benchmark::DoNotOptimize(&built);
  }
  state.SetBytesProcessed(state.iterations() * FileBytes(GridFile(state.range(0))));
}
BENCHMARK(BM_BuildMeshFromParsedArrays)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

#if defined(DABWRIGHT_HAVE_TINYOBJLOADER)
// tinyobjloader reading the same file into its own arrays (no mesh built).
void BM_TinyObjLoaderParse(benchmark::State& state) {
  const std::string& path = GridFile(state.range(0));
  if (path.empty()) return state.SkipWithError("cannot create the scratch folder");
  tinyobj::ObjReaderConfig config;
  config.triangulate = false;
  config.vertex_color = false;
  for (auto _ : state) {
    tinyobj::ObjReader reader;
    if (!reader.ParseFromFile(path, config)) return state.SkipWithError(reader.Error().c_str());
    benchmark::DoNotOptimize(reader.GetAttrib().vertices.data());
  }
  state.SetBytesProcessed(state.iterations() * FileBytes(path));
}
BENCHMARK(BM_TinyObjLoaderParse)->Arg(1000000)->Unit(benchmark::kMillisecond);
#endif

// Moves the given share of the points (every k-th) so the writer has lines to rewrite.
void MoveShare(scene::Mesh& mesh, int percent) {
  if (percent <= 0) return;
  std::vector<std::int32_t> indices;
  std::vector<scene::Vec3> positions;
  const std::size_t step = static_cast<std::size_t>(100 / percent);
  for (std::size_t i = 0; i < mesh.PointCount(); i += step) {
    indices.push_back(static_cast<std::int32_t>(i));
    positions.push_back(mesh.Positions()[i] + scene::Vec3{0, 0.001 * std::sin(double(i)), 0});
  }
  mesh.MovePoints(indices, positions);
}

// The text of the file at path, read and with a share of its points moved, produced in memory:
// what the writer itself costs.
void FormatSculptedFile(benchmark::State& state, const std::string& path) {
  if (path.empty()) return state.SkipWithError("cannot create the scratch folder");
  const scene::ObjFile file = scene::ReadObjFile(path);
  MoveShare(*file.mesh, static_cast<int>(state.range(1)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    scene::FormatObj(*file.mesh, file.source.get(), [&](std::string_view piece) { bytes += piece.size(); });
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_FormatObj(benchmark::State& state) { FormatSculptedFile(state, GridFile(state.range(0))); }
BENCHMARK(BM_FormatObj)
    ->ArgsProduct({{10000, 100000, 1000000}, {10, 100}})
    ->ArgNames({"points", "moved%"})
    ->Unit(benchmark::kMillisecond);

// BM_FormatObj on a file of our own writer's: every line written again from the mesh.
void BM_FormatOwnObj(benchmark::State& state) { FormatSculptedFile(state, OwnFile(state.range(0))); }
BENCHMARK(BM_FormatOwnObj)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 10}})
    ->ArgNames({"points", "moved%"})
    ->Unit(benchmark::kMillisecond);

// The whole write as the runner does it: temporary file, flushed to disk, renamed over the last.
void BM_WriteObj(benchmark::State& state) {
  const std::string& path = GridFile(state.range(0));
  if (path.empty()) return state.SkipWithError("cannot create the scratch folder");
  const scene::ObjFile file = scene::ReadObjFile(path);
  MoveShare(*file.mesh, static_cast<int>(state.range(1)));
  const std::string out = (Scratch().Path() / "written.obj").string();
  for (auto _ : state) scene::WriteObj(*file.mesh, out, file.source.get());
  state.SetBytesProcessed(state.iterations() * FileBytes(out));
  std::error_code ignored;
  fs::remove(out, ignored);
}
BENCHMARK(BM_WriteObj)
    ->ArgsProduct({{10000, 100000, 1000000}, {10, 100}})
    ->ArgNames({"points", "moved%"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// An icosphere of about the given number of points written by our writer and read back, as the
// runner holds a mesh it was given in that form: every line is written from the mesh.
const scene::ObjFile& OwnSphere(std::int64_t points) {
  static std::map<std::int64_t, scene::ObjFile> files;
  scene::ObjFile& file = files[points];
  if (!file.mesh) {
    const int frequency = static_cast<int>(std::lround(std::sqrt((points - 2) / 10.0)));
    file = scene::ParseObj(scene::FormatObj(*scene::MakeIcosphereByFrequency(1.0, frequency)), "sphere.obj");
  }
  return file;
}

// The sphere's text produced in memory (with a share of its points moved): the writer's own part.
void BM_FormatOwnSphere(benchmark::State& state) {
  const scene::ObjFile& file = OwnSphere(state.range(0));
  std::vector<scene::Vec3> before;
  if (state.range(1) > 0) {
    before = file.mesh->Positions();
    MoveShare(*file.mesh, static_cast<int>(state.range(1)));
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    scene::FormatObj(*file.mesh, file.source.get(), [&](std::string_view piece) { bytes += piece.size(); });
    benchmark::DoNotOptimize(bytes);
  }
  if (!before.empty()) {
    std::vector<std::int32_t> all(before.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int32_t>(i);
    file.mesh->MovePoints(all, before);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["points"] = static_cast<double>(file.mesh->PointCount());
}
BENCHMARK(BM_FormatOwnSphere)
    ->ArgsProduct({{1000000, 10000000}, {0, 10}})
    ->ArgNames({"points", "moved%"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The whole write of the sphere as the runner does it (temporary file flushed, renamed).
void BM_WriteOwnSphere(benchmark::State& state) {
  const scene::ObjFile& file = OwnSphere(state.range(0));
  if (Scratch().Path().empty()) return state.SkipWithError("cannot create the scratch folder");
  const std::string out = (Scratch().Path() / "sphere_written.obj").string();
  for (auto _ : state) scene::WriteObj(*file.mesh, out, file.source.get());
  state.SetBytesProcessed(state.iterations() * FileBytes(out));
  std::error_code ignored;
  fs::remove(out, ignored);
}
BENCHMARK(BM_WriteOwnSphere)->Arg(1000000)->Arg(10000000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
