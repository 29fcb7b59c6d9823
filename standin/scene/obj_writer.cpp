// The OBJ writer: the source file's bytes with only what the sculpt changed rewritten, or plain
// v and f lines for a mesh that came from no file.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file_output.h"
#include "mesh_scale.h"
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
    ForEachTask(static_cast<std::int64_t>(now + writer), [&](std::int64_t chunk) {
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

// What a write changes of the file's vn records and of the faces naming them.
struct NormalChanges {
  // Records written again in place, with their new values, in file order.
  std::vector<std::pair<std::size_t, Vec3>> rewritten;
  // New records, written after the file's last one, in order.
  std::vector<Vec3> added;
  // The polygons whose corners name another record now, with their first corner, in file order;
  // per corner (the mesh's order, empty when none), the 0-based record it names now, -1 for the same.
  std::vector<std::pair<std::size_t, std::size_t>> polygons;
  std::vector<std::int32_t> cornerNormals;
};

// The vn records named by a corner of a polygon that has a moved point are written again: each
// the normalised sum over the corners naming it of the polygon's normal weighted by the corner's
// angle. A record keeps its text where that sum vanishes or already reads as the record does at
// its own precision. A record that polygons without a moved point name at points where no moved
// polygon names it (an exporter's one record for faces of one direction far apart) stays as it
// is for them; its corners at the points a moved polygon names it at are given a new record, one
// per point (or per value), from their own sum. (At a point where a moved polygon names it, the record is
// that point's normal, smooth across the polygons there, which the move did change.)
NormalChanges RecomputedNormals(const Mesh& mesh, const ObjSource& source, const std::vector<char>& moved) {
  NormalChanges changes;
  if (source.cornerNormals.empty()) return changes;
  const std::vector<Vec3>& positions = mesh.Positions();
  const std::vector<Vec3>& polygonNormals = mesh.PolygonNormals();
  const std::size_t records = source.normalOffsets.size();
  std::vector<char> touched(mesh.PolygonCount(), 0);
  std::vector<char> stale(records, 0);
  // The records the moved polygons name, at the points they name them at: one group each.
  std::unordered_map<std::uint64_t, std::int32_t> groups;
  std::vector<std::int32_t> groupRecord;
  const auto key = [](std::int32_t normal, std::int32_t point) {
    return std::uint64_t{static_cast<std::uint32_t>(normal)} << 32 | static_cast<std::uint32_t>(point);
  };
  for (std::size_t p = 0, first = 0; p < mesh.PolygonCount(); first += mesh.Polygon(p++).size) {
    const IndexRange polygon = mesh.Polygon(p);
    bool hasMoved = false;
    for (const std::int32_t index : polygon) hasMoved = hasMoved || moved[index];
    if (!hasMoved) continue;
    touched[p] = 1;
    for (std::size_t c = 0; c < polygon.size; ++c) {
      const std::int32_t normal = source.cornerNormals[first + c];
      if (normal < 0) continue;
      stale[normal] = 1;
      if (groups.emplace(key(normal, polygon[c]), static_cast<std::int32_t>(groupRecord.size())).second) {
        groupRecord.push_back(normal);
      }
    }
  }
  if (groupRecord.empty()) return changes;
  // Each stale record's sum and each group's; a record named outside its groups is kept.
  std::vector<Vec3> sums(records), groupSums(groupRecord.size());
  std::vector<char> kept(records, 0);
  // Per corner naming a stale record: its group, -1 for none.
  const auto groupOf = [&](std::int32_t normal, std::int32_t point) {
    const auto found = groups.find(key(normal, point));
    return found == groups.end() ? -1 : found->second;
  };
  for (std::size_t p = 0, first = 0; p < mesh.PolygonCount(); first += mesh.Polygon(p++).size) {
    const IndexRange polygon = mesh.Polygon(p);
    for (std::size_t c = 0; c < polygon.size; ++c) {
      const std::int32_t normal = source.cornerNormals[first + c];
      if (normal < 0 || !stale[normal]) continue;
      const std::int32_t group = groupOf(normal, polygon[c]);
      if (group < 0) {
        kept[normal] = 1;
        continue;
      }
      const Vec3& at = positions[polygon[c]];
      const Vec3 e1 = positions[polygon[c == 0 ? polygon.size - 1 : c - 1]] - at;
      const Vec3 e2 = positions[polygon[c + 1 == polygon.size ? 0 : c + 1]] - at;
      const double angle = std::atan2(Length(Cross(e1, e2)), Dot(e1, e2));
      sums[normal] += polygonNormals[p] * angle;
      groupSums[static_cast<std::size_t>(group)] += polygonNormals[p] * angle;
    }
  }
  const auto readsAs = [&](std::size_t record, const Vec3& unit) {
    return unit == Vec3{} || SameAtFilePrecision(source.Text(), source.normalOffsets[record], unit);
  };
  for (std::size_t n = 0; n < records; ++n) {
    if (!stale[n] || kept[n]) continue;
    const Vec3 unit = Normalized(sums[n]);
    if (!readsAs(n, unit)) changes.rewritten.emplace_back(n, unit);
  }
  // A kept record's groups whose normal it no longer says get records of their own (one for
  // each value: the groups of one flat face share theirs).
  std::vector<std::int32_t> groupNew(groupRecord.size(), -1);
  std::map<std::array<double, 3>, std::int32_t> addedOf;
  for (std::size_t g = 0; g < groupRecord.size(); ++g) {
    const auto n = static_cast<std::size_t>(groupRecord[g]);
    if (!kept[n]) continue;
    const Vec3 unit = Normalized(groupSums[g]);
    if (readsAs(n, unit)) continue;
    const auto added = addedOf.emplace(std::array<double, 3>{unit.x, unit.y, unit.z},
                                       static_cast<std::int32_t>(records + changes.added.size()));
    if (added.second) changes.added.push_back(unit);
    groupNew[g] = added.first->second;
  }
  if (changes.added.empty()) return changes;
  changes.cornerNormals.assign(source.cornerNormals.size(), -1);
  for (std::size_t p = 0, first = 0; p < mesh.PolygonCount(); first += mesh.Polygon(p++).size) {
    const IndexRange polygon = mesh.Polygon(p);
    bool renamed = false;
    for (std::size_t c = 0; c < polygon.size; ++c) {
      const std::int32_t normal = source.cornerNormals[first + c];
      if (normal < 0 || !kept[normal]) continue;
      const std::int32_t group = groupOf(normal, polygon[c]);
      if (group < 0 || groupNew[group] < 0) continue;
      changes.cornerNormals[first + c] = groupNew[group];
      renamed = true;
    }
    if (renamed) changes.polygons.emplace_back(p, first);
  }
  return changes;
}

// Where new vn records go: at the start of the line after the one holding the last record, with
// that line's end; lineEnd also leads them where that line ends the file without one.
std::size_t AfterLastNormal(std::string_view text, std::size_t offset, std::string& lineEnd, bool& leading) {
  leading = false;
  const std::size_t feed = text.find('\n', offset);
  if (feed != std::string_view::npos) {
    lineEnd = feed > 0 && text[feed - 1] == '\r' ? "\r\n" : "\n";
    return feed + 1;
  }
  // A file whose lines end in carriage returns alone (it has no line feed at all).
  const std::size_t cr = text.find('\r', offset);
  if (text.find('\n') == std::string_view::npos && cr != std::string_view::npos &&
      text.find_first_not_of(" \t\r\v\f", cr) != std::string_view::npos) {
    lineEnd = "\r";
    return cr + 1;
  }
  lineEnd = "\n";
  leading = true;
  return text.size();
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
    ForEachIndex(
        static_cast<std::int64_t>(positions.size()),
        [&](std::int64_t i) {
          const std::optional<Vec3> read = ReadSourcePosition(source, static_cast<std::size_t>(i));
          moved[i] = read && !SameBits(positions[i], ToSceneUnits(*read, source.scale));
        },
        kTuning.objReread.grain);
  }
  const bool anyMoved = std::find(moved.begin(), moved.end(), 1) != moved.end();
  const NormalChanges changes = anyMoved ? RecomputedNormals(mesh, source, moved) : NormalChanges();
  const std::vector<std::pair<std::size_t, Vec3>>& normals = changes.rewritten;

  // The records to rewrite, the omitted runs, the faces whose corners name new normals and the
  // place of the new normals appear in file order; walk them together, copying the text between.
  // (A record's or face's offset is inside its line, a run's and the new normals' at a line start:
  // of those only the last two can meet, and the normals go first.)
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
  // The corners of a face, each naming its new normal where it has one, the rest as written.
  const auto renameCorners = [&](std::size_t polygon, std::size_t firstCorner) {
    std::size_t i = static_cast<std::size_t>(source.polygonOffsets[polygon]);
    copyTo(i);
    std::string& line = out.Buffer();
    for (std::size_t c = 0; c < mesh.Polygon(polygon).size; ++c) {
      while (i < text.size() && IsObjBlank(text[i])) line += text[i++];
      const std::size_t start = i;
      while (i < text.size() && !IsObjBlank(text[i]) && text[i] != '\n' && text[i] != '#') ++i;
      const std::string_view corner = text.substr(start, i - start);
      const std::int32_t normal = changes.cornerNormals[firstCorner + c];
      if (normal < 0) {
        line.append(corner);
      } else {
        line.append(corner.substr(0, corner.rfind('/') + 1));
        AppendObjNumber(line, static_cast<long long>(normal) + 1);
      }
    }
    copied = i;
    out.EndRecord();
  };
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  std::string addedLineEnd;
  bool addedLead = false;
  std::uint64_t addedAt =
      changes.added.empty()
          ? kNone
          : AfterLastNormal(text,
                            static_cast<std::size_t>(source.normalOffsets[source.normalOffsets.size() - 1]),
                            addedLineEnd, addedLead);
  const auto addNormals = [&] {
    copyTo(static_cast<std::size_t>(addedAt));
    if (addedLead) out.Append(addedLineEnd);
    for (const Vec3& value : changes.added) {
      std::string& line = out.Buffer();
      line += "vn ";
      AppendObjPoint(line, value);
      line += addedLineEnd;
      out.EndRecord();
    }
    addedAt = kNone;
  };
  const std::vector<ObjOmittedLines>& pointRuns = source.omittedPoints;
  const std::vector<ObjOmittedLines>& polygonRuns = source.omittedPolygons;
  std::size_t point = 0, normal = 0, pointRun = 0, polygonRun = 0, renamed = 0;
  for (;;) {
    while (anyMoved && point < positions.size() && !moved[point]) ++point;
    const std::uint64_t pointAt = anyMoved && point < positions.size() ? source.pointOffsets[point] : kNone;
    const std::uint64_t normalAt =
        normal < normals.size() ? source.normalOffsets[normals[normal].first] : kNone;
    const std::uint64_t polygonAt =
        renamed < changes.polygons.size() ? source.polygonOffsets[changes.polygons[renamed].first] : kNone;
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
    const std::uint64_t next = std::min({pointAt, normalAt, polygonAt, runAt, addedAt});
    if (next == kNone) break;
    if (addedAt == next) {
      addNormals();
    } else if (runAt == next) {
      copyTo(static_cast<std::size_t>(runAt));
      if (pointRunFirst) {
        AppendPointLines(out, mesh, run->first, run->count, run->crlf);
        ++pointRun;
      } else {
        AppendPolygonLines(out, mesh, run->first, run->count, run->crlf);
        ++polygonRun;
      }
    } else if (pointAt == next) {
      // In the file's units, as a reader at the same scale gets the position back.
      replace(static_cast<std::size_t>(pointAt), ToFileUnits(positions[point++], source.scale));
    } else if (normalAt == next) {
      replace(static_cast<std::size_t>(normalAt), normals[normal++].second);
    } else {
      renameCorners(changes.polygons[renamed].first, changes.polygons[renamed].second);
      ++renamed;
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
