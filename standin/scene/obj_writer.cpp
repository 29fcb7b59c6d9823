// The OBJ writer: the source file's bytes with only what the sculpt changed rewritten, or plain
// v and f lines for a mesh that came from no file.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_set>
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
  // Where small pieces go; call EndRecord after each record.
  std::string& Buffer() { return m_buffer; }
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

// Lines formatted together on one thread when a run is long enough to share out: about half a
// megabyte of text, which goes to the sink as it is, without a copy.
constexpr std::size_t kLinesPerBlock = 16384;

// Blocks formatted at once: enough for every core, few enough that the texts waiting to be
// written stay small (two groups of them, some 50 MB).
constexpr std::size_t kBlocksAtOnce = 48;

// The count lines from first, line(i, text) appending line i. A long run is cut into blocks
// formatted on every thread a group at a time, while one thread hands the group before to the
// sink in order: the same bytes as one thread writes, the writing beside the formatting. (So
// the sink is then called on one of the team's threads, one call at a time, in order.)
template <class Line>
void AppendLines(ChunkedText& out, std::size_t first, std::size_t count, Line&& line) {
  if (count < 2 * kLinesPerBlock || TeamSize() == 1) {
    for (std::size_t i = first; i < first + count; ++i) {
      line(i, out.Buffer());
      out.EndRecord();
    }
    return;
  }
  out.Flush();
  const std::size_t blocks = (count + kLinesPerBlock - 1) / kLinesPerBlock;
  // Two groups' texts, kept from group to group so that their storage is grown once.
  std::vector<std::string> texts[2] = {std::vector<std::string>(kBlocksAtOnce),
                                       std::vector<std::string>(kBlocksAtOnce)};
  std::size_t done = 0, waiting = 0;  // blocks formatted; of them, the last group's not yet written
  for (std::size_t group = 0; done < blocks || waiting > 0; ++group) {
    const std::size_t now = std::min(kBlocksAtOnce, blocks - done);
    std::vector<std::string>& formatted = texts[(group + 1) % 2];
    std::vector<std::string>& filling = texts[group % 2];
    const std::size_t writer = waiting > 0 ? 1 : 0;  // chunk 0 writes the group before
    ParallelForUneven(static_cast<std::int64_t>(now + writer), [&](std::int64_t chunk) {
      const auto k = static_cast<std::size_t>(chunk);
      if (k < writer) {
        for (std::size_t b = 0; b < waiting; ++b) out.Append(formatted[b]);
        return;
      }
      std::string& text = filling[k - writer];
      text.clear();
      const std::size_t from = first + (done + k - writer) * kLinesPerBlock;
      const std::size_t to = std::min(from + kLinesPerBlock, first + count);
      for (std::size_t i = from; i < to; ++i) line(i, text);
    });
    done += now;
    waiting = now;
  }
}

void AppendPointLines(ChunkedText& out, const Mesh& mesh, std::size_t first, std::size_t count, bool crlf) {
  const std::vector<Vec3>& positions = mesh.Positions();
  AppendLines(out, first, count,
              [&](std::size_t i, std::string& text) { AppendObjPointLine(text, positions[i], crlf); });
}

void AppendPolygonLines(ChunkedText& out, const Mesh& mesh, std::size_t first, std::size_t count, bool crlf) {
  AppendLines(out, first, count, [&](std::size_t i, std::string& text) {
    const IndexRange polygon = mesh.Polygon(i);
    AppendObjPolygonLine(text, polygon.data, polygon.size, crlf);
  });
}

void FormatPlain(const Mesh& mesh, ChunkedText& out) {
  out.Append("# " + std::to_string(mesh.PointCount()) + " points, " + std::to_string(mesh.PolygonCount()) +
             " polygons\n");
  AppendPointLines(out, mesh, 0, mesh.PointCount(), false);
  AppendPolygonLines(out, mesh, 0, mesh.PolygonCount(), false);
}

bool SameBits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof(Vec3)) == 0; }

// Points from which a write reads their file positions again on several threads.
constexpr std::int64_t kParallelRereadPoints = 65536;


// The end of the three values starting at offset (the reader has checked they are there).
std::size_t EndOfThreeValues(std::string_view text, std::size_t offset) {
  std::size_t i = offset;
  for (int k = 0; k < 3; ++k) {
    while (i < text.size() && IsObjBlank(text[i])) ++i;
    while (i < text.size() && !IsObjBlank(text[i]) && text[i] != '\n' && text[i] != '#') ++i;
  }
  return i;
}

// The decimals of a plain decimal token (the digits after its point); none for an integer, whose
// text states no precision, or a token in another form (an exponent, inf, nan).
std::optional<int> TokenDecimals(std::string_view token) {
  if (token.find_first_of("eEnNiI") != std::string_view::npos) return std::nullopt;
  const std::size_t point = token.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  return static_cast<int>(token.size() - point - 1);
}

// Whether value, written with the given decimals, reads as token does; with none, whether token
// reads as value exactly.
bool SameAtPrecision(std::string_view token, std::optional<int> decimals, double value) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  double original = 0.0;
  const auto parsed = std::from_chars(token.data(), token.data() + token.size(), original);
  if (parsed.ec != std::errc() || parsed.ptr != token.data() + token.size()) return false;
  if (original == value) return true;
  if (!decimals || token.find_first_of("eEnNiI") != std::string_view::npos) return false;
  char text[400];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, *decimals);
  if (written.ec != std::errc()) return false;
  double rounded = 0.0;
  std::from_chars(text, written.ptr, rounded);
  return rounded == original;
}

// Whether the three values at offset already say value at the record's own precision: the most
// decimals any of them is written with ("vn 0.7071 0 0.7071" says 0 to four decimals too). A record
// of integers alone ("vn 0 0 1") states no precision and must read as value exactly: taken as
// precise to units, any normal would still read as it.
bool SameAtFilePrecision(std::string_view text, std::size_t offset, const Vec3& value) {
  std::string_view tokens[3];
  std::optional<int> decimals;
  std::size_t i = offset;
  for (std::string_view& token : tokens) {
    while (i < text.size() && IsObjBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsObjBlank(text[i]) && text[i] != '\n' && text[i] != '#') ++i;
    token = text.substr(start, i - start);
    const std::optional<int> own = TokenDecimals(token);
    if (own && (!decimals || *own > *decimals)) decimals = own;
  }
  for (int k = 0; k < 3; ++k) {
    if (!SameAtPrecision(tokens[k], decimals, value[k])) return false;
  }
  return true;
}

// The vn records to rewrite and their new values: those named by a corner of a polygon that has a
// moved point, each the normalised sum over the corners naming it of the polygon's normal weighted
// by the corner's angle. A record whose sum vanishes, or that already says the new normal at its
// own precision, keeps its text. So does one that a polygon without a moved point names at a point
// where no such polygon names it: a record an exporter shares between faces of the same direction
// far apart (deduplicated normals), which the untouched faces must keep. (Where it names it at
// the same point, the record is that point's smooth normal, which the move did change.)
std::vector<std::pair<std::size_t, Vec3>> RecomputedNormals(const Mesh& mesh, const ObjSource& source,
                                                            const std::vector<char>& moved) {
  std::vector<std::pair<std::size_t, Vec3>> result;
  if (source.cornerNormals.empty()) return result;
  const std::vector<Vec3>& positions = mesh.Positions();
  const std::vector<Vec3>& polygonNormals = mesh.PolygonNormals();
  std::vector<char> touched(mesh.PolygonCount(), 0);
  std::vector<char> stale(source.normalOffsets.size(), 0);
  // The records the touched polygons name, with the points they name them at.
  std::unordered_set<std::uint64_t> touchedAt;
  const auto key = [](std::int32_t normal, std::int32_t point) {
    return std::uint64_t{static_cast<std::uint32_t>(normal)} << 32 | static_cast<std::uint32_t>(point);
  };
  bool any = false;
  for (std::size_t p = 0, first = 0; p < mesh.PolygonCount(); first += mesh.Polygon(p++).size) {
    const IndexRange polygon = mesh.Polygon(p);
    bool hasMoved = false;
    for (const std::int32_t index : polygon) hasMoved = hasMoved || moved[index];
    if (!hasMoved) continue;
    touched[p] = 1;
    for (std::size_t c = 0; c < polygon.size; ++c) {
      const std::int32_t normal = source.cornerNormals[first + c];
      if (normal < 0) continue;
      stale[normal] = any = true;
      touchedAt.insert(key(normal, polygon[c]));
    }
  }
  if (!any) return result;
  std::vector<Vec3> sums(source.normalOffsets.size());
  std::vector<char> kept(source.normalOffsets.size(), 0);
  for (std::size_t p = 0, first = 0; p < mesh.PolygonCount(); first += mesh.Polygon(p++).size) {
    const IndexRange polygon = mesh.Polygon(p);
    for (std::size_t c = 0; c < polygon.size; ++c) {
      const std::int32_t normal = source.cornerNormals[first + c];
      if (normal < 0 || !stale[normal] || kept[normal]) continue;
      if (!touched[p] && touchedAt.count(key(normal, polygon[c])) == 0) {
        kept[normal] = 1;
        continue;
      }
      const Vec3& at = positions[polygon[c]];
      const Vec3 e1 = positions[polygon[c == 0 ? polygon.size - 1 : c - 1]] - at;
      const Vec3 e2 = positions[polygon[c + 1 == polygon.size ? 0 : c + 1]] - at;
      const double angle = std::atan2(Length(Cross(e1, e2)), Dot(e1, e2));
      sums[normal] += polygonNormals[p] * angle;
    }
  }
  for (std::size_t n = 0; n < sums.size(); ++n) {
    if (!stale[n] || kept[n]) continue;
    const Vec3 unit = Normalized(sums[n]);
    if (unit != Vec3{} && !SameAtFilePrecision(source.Text(), source.normalOffsets[n], unit)) {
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
  // read again on several threads. (A point whose line was omitted is written from the mesh
  // whether it moved or not.)
  const std::vector<Vec3>& positions = mesh.Positions();
  std::vector<char> moved(positions.size(), 0);
  if (!source.pointOffsets.empty()) {
    ParallelFor(
        static_cast<std::int64_t>(positions.size()),
        [&](std::int64_t i) {
          const std::optional<Vec3> read = ReadSourcePosition(source, static_cast<std::size_t>(i));
          moved[i] = read && !SameBits(positions[i], *read);
        },
        kParallelRereadPoints);
  }
  const bool anyMoved = std::find(moved.begin(), moved.end(), 1) != moved.end();
  const std::vector<std::pair<std::size_t, Vec3>> normals =
      anyMoved ? RecomputedNormals(mesh, source, moved) : std::vector<std::pair<std::size_t, Vec3>>();

  // The records to rewrite and the omitted runs appear in file order; walk them together, copying
  // the text between. (A record's offset is inside its line, a run's at a line start: none equal.)
  const std::string_view text = source.Text();
  std::size_t copied = 0;
  const auto copyTo = [&](std::size_t offset) {
    out.Append(text.substr(copied, offset - copied));
    copied = offset;
  };
  const auto replace = [&](std::size_t offset, const Vec3& value) {
    copyTo(offset);
    AppendObjPoint(out.Buffer(), value);
    copied = EndOfThreeValues(text, offset);
    out.EndRecord();
  };
  const std::vector<ObjOmittedLines>& pointRuns = source.omittedPoints;
  const std::vector<ObjOmittedLines>& polygonRuns = source.omittedPolygons;
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  std::size_t point = 0, normal = 0, pointRun = 0, polygonRun = 0;
  for (;;) {
    while (anyMoved && point < positions.size() && !moved[point]) ++point;
    const std::uint64_t pointAt = anyMoved && point < positions.size() ? source.pointOffsets[point] : kNone;
    const std::uint64_t normalAt =
        normal < normals.size() ? source.normalOffsets[normals[normal].first] : kNone;
    // Of two runs at one place, the one earlier in the file.
    const bool pointRunFirst =
        pointRun < pointRuns.size() &&
        (polygonRun == polygonRuns.size() || pointRuns[pointRun].at < polygonRuns[polygonRun].at ||
         (pointRuns[pointRun].at == polygonRuns[polygonRun].at &&
          pointRuns[pointRun].fileOffset < polygonRuns[polygonRun].fileOffset));
    const ObjOmittedLines* run = pointRunFirst                     ? &pointRuns[pointRun]
                                 : polygonRun < polygonRuns.size() ? &polygonRuns[polygonRun]
                                                                   : nullptr;
    const std::uint64_t runAt = run ? run->at : kNone;
    if (pointAt == kNone && normalAt == kNone && runAt == kNone) break;
    if (runAt < pointAt && runAt < normalAt) {
      copyTo(static_cast<std::size_t>(runAt));
      if (pointRunFirst) {
        AppendPointLines(out, mesh, run->first, run->count, run->crlf);
        ++pointRun;
      } else {
        AppendPolygonLines(out, mesh, run->first, run->count, run->crlf);
        ++polygonRun;
      }
    } else if (pointAt < normalAt) {
      replace(static_cast<std::size_t>(pointAt), positions[point++]);
    } else {
      replace(static_cast<std::size_t>(normalAt), normals[normal++].second);
    }
  }
  out.Append(text.substr(copied));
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

std::optional<Vec3> ReadSourcePosition(const ObjSource& source, std::size_t point) {
  if (source.pointOffsets.empty()) return std::nullopt;
  const std::vector<ObjOmittedLines>& runs = source.omittedPoints;
  const auto run = std::partition_point(runs.begin(), runs.end(), [&](const ObjOmittedLines& r) {
    return r.first + std::uint64_t{r.count} <= point;
  });
  if (run != runs.end() && run->first <= point) return std::nullopt;
  const char* p = source.text.data() + source.pointOffsets[point];
  const char* const end = source.text.data() + source.text.size();
  double xyz[3] = {0.0, 0.0, 0.0};
  for (double& value : xyz) {
    while (p < end && IsObjBlank(*p)) ++p;
    // The reader took these three numbers from this text; it cannot fail to read them again.
    ReadObjNumber(p, end, value);
  }
  return Vec3{xyz[0], xyz[1], xyz[2]};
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
