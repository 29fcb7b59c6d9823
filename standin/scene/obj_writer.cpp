// The OBJ writer: the source file's bytes with only what the sculpt changed rewritten, or plain
// v and f lines for a mesh that came from no file.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "file_output.h"
#include "obj_io.h"
#include "obj_text.h"
#include "parallel.h"

namespace scene {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

// Collects small pieces into chunks of about kChunk bytes; long runs of the source go to the sink
// directly, without a copy.
class ChunkedText {
 public:
  explicit ChunkedText(const std::function<void(std::string_view)>& sink) : m_sink(sink) {
    m_buffer.reserve(kChunk + 256);
  }

  void Append(std::string_view text) {
    if (text.size() >= kChunk / 4) {
      Flush();
      m_sink(text);
      return;
    }
    m_buffer.append(text);
    if (m_buffer.size() >= kChunk) Flush();
  }
  void Append(char c) { m_buffer += c; }
  // Shortest text that reads back to the same value.
  template <typename T>
  void Number(T value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    m_buffer.append(text, result.ptr);
  }
  void Point(const Vec3& p) {
    Number(p.x);
    Append(' ');
    Number(p.y);
    Append(' ');
    Number(p.z);
  }
  // Call after each record so the buffer stays near one chunk.
  void EndRecord() {
    if (m_buffer.size() >= kChunk) Flush();
  }
  void Flush() {
    if (m_buffer.empty()) return;
    m_sink(m_buffer);
    m_buffer.clear();
  }

 private:
  const std::function<void(std::string_view)>& m_sink;
  std::string m_buffer;
};

void FormatPlain(const Mesh& mesh, ChunkedText& out) {
  out.Append("# " + std::to_string(mesh.PointCount()) + " points, " + std::to_string(mesh.PolygonCount()) +
             " polygons\n");
  for (const Vec3& p : mesh.Positions()) {
    out.Append("v ");
    out.Point(p);
    out.Append('\n');
    out.EndRecord();
  }
  for (std::size_t i = 0; i < mesh.PolygonCount(); ++i) {
    out.Append('f');
    for (const std::int32_t index : mesh.Polygon(i)) {
      out.Append(' ');
      out.Number(static_cast<long long>(index) + 1);
    }
    out.Append('\n');
    out.EndRecord();
  }
}

bool SameBits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof(Vec3)) == 0; }

// Points from which a write reads their file positions again on several threads.
constexpr std::int64_t kParallelRereadPoints = 65536;


// The end of the three values starting at offset (the reader has checked they are there).
std::size_t EndOfThreeValues(const std::string& text, std::size_t offset) {
  std::size_t i = offset;
  for (int k = 0; k < 3; ++k) {
    while (i < text.size() && IsObjBlank(text[i])) ++i;
    while (i < text.size() && !IsObjBlank(text[i]) && text[i] != '\n' && text[i] != '#') ++i;
  }
  return i;
}

// Whether value, written with as many decimals as token (a plain decimal number), gives the same
// number; a token in another form must equal value exactly.
bool SameAtTokenPrecision(std::string_view token, double value) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  double original = 0.0;
  const auto parsed = std::from_chars(token.data(), token.data() + token.size(), original);
  if (parsed.ec != std::errc() || parsed.ptr != token.data() + token.size()) return false;
  if (original == value) return true;
  if (token.find_first_of("eEnNiI") != std::string_view::npos) return false;
  const std::size_t point = token.find('.');
  const int decimals = point == std::string_view::npos ? 0 : static_cast<int>(token.size() - point - 1);
  char text[400];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (written.ec != std::errc()) return false;
  double rounded = 0.0;
  std::from_chars(text, written.ptr, rounded);
  return rounded == original;
}

// Whether the three values at offset already say value at the file's own precision.
bool SameAtFilePrecision(const std::string& text, std::size_t offset, const Vec3& value) {
  std::size_t i = offset;
  for (int k = 0; k < 3; ++k) {
    while (i < text.size() && IsObjBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsObjBlank(text[i]) && text[i] != '\n' && text[i] != '#') ++i;
    if (!SameAtTokenPrecision(std::string_view(text).substr(start, i - start), value[k])) return false;
  }
  return true;
}

// The vn records to rewrite and their new values: those named by a corner of a polygon that has a
// moved point, each the normalised sum over the corners naming it of the polygon's normal weighted
// by the corner's angle. A record whose sum vanishes, or that already says the new normal at its
// own precision, keeps its text.
std::vector<std::pair<std::size_t, Vec3>> RecomputedNormals(const Mesh& mesh, const ObjSource& source,
                                                            const std::vector<char>& moved) {
  std::vector<std::pair<std::size_t, Vec3>> result;
  if (source.cornerNormals.empty()) return result;
  const std::vector<Vec3>& positions = mesh.Positions();
  const std::vector<Vec3>& polygonNormals = mesh.PolygonNormals();
  std::vector<char> stale(source.normalOffsets.size(), 0);
  bool any = false;
  for (std::size_t p = 0, first = 0; p < mesh.PolygonCount(); first += mesh.Polygon(p++).size) {
    const IndexRange polygon = mesh.Polygon(p);
    bool touched = false;
    for (const std::int32_t index : polygon) touched = touched || moved[index];
    if (!touched) continue;
    for (std::size_t c = 0; c < polygon.size; ++c) {
      const std::int32_t normal = source.cornerNormals[first + c];
      if (normal >= 0) stale[normal] = any = true;
    }
  }
  if (!any) return result;
  std::vector<Vec3> sums(source.normalOffsets.size());
  for (std::size_t p = 0, first = 0; p < mesh.PolygonCount(); first += mesh.Polygon(p++).size) {
    const IndexRange polygon = mesh.Polygon(p);
    for (std::size_t c = 0; c < polygon.size; ++c) {
      const std::int32_t normal = source.cornerNormals[first + c];
      if (normal < 0 || !stale[normal]) continue;
      const Vec3& at = positions[polygon[c]];
      const Vec3 e1 = positions[polygon[c == 0 ? polygon.size - 1 : c - 1]] - at;
      const Vec3 e2 = positions[polygon[c + 1 == polygon.size ? 0 : c + 1]] - at;
      const double angle = std::atan2(Length(Cross(e1, e2)), Dot(e1, e2));
      sums[normal] += polygonNormals[p] * angle;
    }
  }
  for (std::size_t n = 0; n < sums.size(); ++n) {
    if (!stale[n]) continue;
    const Vec3 unit = Normalized(sums[n]);
    if (unit != Vec3{} && !SameAtFilePrecision(source.text, source.normalOffsets[n], unit)) {
      result.emplace_back(n, unit);
    }
  }
  return result;
}

void FormatFromSource(const Mesh& mesh, const ObjSource& source, ChunkedText& out) {
  std::size_t corners = 0;
  for (std::size_t p = 0; p < mesh.PolygonCount(); ++p) corners += mesh.Polygon(p).size;
  if (mesh.PointCount() != source.pointCount || mesh.PolygonCount() != source.polygonCount ||
      corners != source.cornerCount) {
    throw ObjError(source.name + ": the mesh no longer has the points and polygons it was read with (" +
                   std::to_string(mesh.PointCount()) + " points, " + std::to_string(mesh.PolygonCount()) +
                   " polygons now; " + std::to_string(source.pointCount) + " and " +
                   std::to_string(source.polygonCount) + " in the file)");
  }
  // A point moved when its bits differ from those its text reads as; a large file's points are
  // read again on several threads.
  const std::vector<Vec3>& positions = mesh.Positions();
  std::vector<char> moved(positions.size(), 0);
  ParallelFor(
      static_cast<std::int64_t>(positions.size()),
      [&](std::int64_t i) {
        moved[i] = !SameBits(positions[i], ReadSourcePosition(source, static_cast<std::size_t>(i)));
      },
      kParallelRereadPoints);
  const bool anyMoved = std::find(moved.begin(), moved.end(), 1) != moved.end();
  const std::vector<std::pair<std::size_t, Vec3>> normals =
      anyMoved ? RecomputedNormals(mesh, source, moved) : std::vector<std::pair<std::size_t, Vec3>>();

  // Both kinds of record appear in file order; walk them together, copying the text between.
  const std::string& text = source.text;
  std::size_t copied = 0;
  const auto replace = [&](std::size_t offset, const Vec3& value) {
    out.Append(std::string_view(text).substr(copied, offset - copied));
    out.Point(value);
    copied = EndOfThreeValues(text, offset);
    out.EndRecord();
  };
  std::size_t point = 0, normal = 0;
  while (anyMoved) {
    while (point < positions.size() && !moved[point]) ++point;
    const std::size_t pointAt = point < positions.size() ? source.pointOffsets[point] : std::string::npos;
    const std::size_t normalAt =
        normal < normals.size() ? source.normalOffsets[normals[normal].first] : std::string::npos;
    if (pointAt == std::string::npos && normalAt == std::string::npos) break;
    if (pointAt < normalAt) {
      replace(pointAt, positions[point++]);
    } else {
      replace(normalAt, normals[normal++].second);
    }
  }
  out.Append(std::string_view(text).substr(copied));
}

// Whether a material library name is resolved from the folder of the file that names it.
bool IsRelativeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  return !(name.size() >= 2 && name[1] == ':');  // a drive letter
}

std::filesystem::path FolderOf(const std::string& path) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, error);
  return error ? std::filesystem::absolute(folder, error).lexically_normal() : canonical;
}

std::vector<std::string> MaterialWarnings(const ObjSource& source, const std::string& path) {
  std::vector<std::string> relative;
  for (const std::string& name : source.materialLibraries) {
    if (IsRelativeName(name)) relative.push_back(name);
  }
  if (relative.empty()) return {};
  const std::filesystem::path from = FolderOf(source.name);
  const std::filesystem::path to = FolderOf(path);
  if (from == to) return {};
  std::string names;
  for (const std::string& name : relative) names += (names.empty() ? "'" : ", '") + name + "'";
  return {path + ": the material librar" + (relative.size() == 1 ? "y " : "ies ") + names +
          " named relative to '" + from.string() + "' will not be found from '" + to.string() + "'"};
}

}  // namespace

Vec3 ReadSourcePosition(const ObjSource& source, std::size_t point) {
  const char* p = source.text.data() + source.pointOffsets[point];
  const char* const end = source.text.data() + source.text.size();
  double xyz[3] = {0.0, 0.0, 0.0};
  for (double& value : xyz) {
    while (p < end && IsObjBlank(*p)) ++p;
    // The reader took these three numbers from this text; it cannot fail to read them again.
    ReadObjNumber(p, end, value);
  }
  return {xyz[0], xyz[1], xyz[2]};
}

void FormatObj(const Mesh& mesh, const ObjSource* source, const std::function<void(std::string_view)>& sink) {
  ChunkedText out(sink);
  if (source) {
    FormatFromSource(mesh, *source, out);
  } else {
    FormatPlain(mesh, out);
  }
  out.Flush();
}

std::string FormatObj(const Mesh& mesh, const ObjSource* source) {
  std::string text;
  FormatObj(mesh, source, [&](std::string_view piece) { text.append(piece); });
  return text;
}

std::vector<std::string> WriteObj(const Mesh& mesh, const std::string& path, const ObjSource* source) {
  try {
    AtomicFileWriter file(path);
    FormatObj(mesh, source, [&](std::string_view piece) { file.Write(piece); });
    file.Commit();
  } catch (const FileOutputError& e) {
    throw ObjError(e.what());
  }
  return source ? MaterialWarnings(*source, path) : std::vector<std::string>();
}

}  // namespace scene
