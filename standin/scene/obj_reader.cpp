// The OBJ reader: one pass over the bytes (or, for a large file, passes over pieces of them on
// every core), building both the mesh and what the lossless writer needs to put the file back
// together.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "file_output_platform.h"
#include "huge_pages.h"
#include "mesh_scale.h"
#include "obj_io.h"
#include "obj_text.h"
#include "parallel.h"

namespace scene {
namespace {

constexpr long long kMaxCount = std::numeric_limits<std::int32_t>::max();

std::string ErrnoText(int error) { return std::strerror(error); }

std::size_t LineOf(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

ObjError NulByteError(const std::string& name, std::string_view text, std::size_t offset) {
  return ObjError(name + ":" + std::to_string(LineOf(text, offset)) +
                  ": NUL byte: this is not OBJ text (binary data, or UTF-16 or UTF-32 text without a "
                  "byte-order mark); save it as UTF-8 or ASCII");
}

// A token for a message: at most 40 bytes, anything but printable ASCII as \xNN.
std::string Printable(std::string_view token) {
  std::string out;
  const bool cut = token.size() > 40;
  for (const char c : token.substr(0, 40)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return cut ? out + "..." : out;
}

// Refuses text that cannot be OBJ at all, before any line is read.
void CheckIsText(std::string_view text, const std::string& name) {
  const auto startsWith = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
  using namespace std::string_view_literals;
  if (startsWith("\x00\x00\xFE\xFF"sv) || startsWith("\xFF\xFE\x00\x00"sv)) {
    throw ObjError(name + ":1: the file is UTF-32 text; save it as UTF-8 or ASCII");
  }
  if (startsWith("\xFE\xFF"sv) || startsWith("\xFF\xFE"sv)) {
    throw ObjError(name + ":1: the file is UTF-16 text; save it as UTF-8 or ASCII");
  }
  // (memchr must not be given the null data of empty bytes, even for none.)
  if (const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size())) {
    throw NulByteError(name, text, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
  }
}

// Bytes read at a time, each piece searched for a NUL as it arrives: a binary file (a disk image,
// gigabytes of zeros) is refused at its first piece holding one, not after it was read whole.
constexpr std::size_t kReadPieceBytes = std::size_t{32} << 20;

// A file of known size from two pieces on is read in pieces on the team's threads, a round of
// one piece a thread at a time: one thread copying a large file out of the system's cache runs
// at a fraction of the memory's speed, and the copy faults the fresh pages in on every thread.
// A round holding a NUL ends the reading, as a piece does below.
constexpr std::size_t kParallelReadPieceBytes = std::size_t{8} << 20;

struct PieceRead {
  std::size_t used = 0;  // bytes read from the start, with none missing
  int error = 0;
  bool nul = false;
};

PieceRead ReadInPieces(std::FILE* file, UninitializedVector<char>& text, std::size_t size) {
  PieceRead read;
  const std::size_t round = kParallelReadPieceBytes * static_cast<std::size_t>(TeamSize());
  while (read.used < size && read.error == 0 && !read.nul) {
    const std::size_t from = read.used, to = std::min(size, from + round);
    const auto pieces =
        static_cast<std::int64_t>((to - from + kParallelReadPieceBytes - 1) / kParallelReadPieceBytes);
    std::vector<std::size_t> got(static_cast<std::size_t>(pieces), 0);
    std::vector<int> errors(static_cast<std::size_t>(pieces), 0);
    std::vector<char> nul(static_cast<std::size_t>(pieces), 0);
    ForEachTask(pieces, [&](std::int64_t k) {
      const std::size_t begin = from + static_cast<std::size_t>(k) * kParallelReadPieceBytes;
      const std::size_t want = std::min(kParallelReadPieceBytes, to - begin);
      std::size_t& done = got[static_cast<std::size_t>(k)];
      while (done < want) {
        const std::int64_t n =
            file_platform::ReadAt(file, begin + done, text.data() + begin + done, want - done, errors[k]);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      nul[k] = done > 0 && std::memchr(text.data() + begin, '\0', done) != nullptr;
    });
    // Only what the pieces hold up to the first that came short counts (the file shrank).
    for (std::int64_t k = 0; k < pieces; ++k) {
      read.used += got[k];
      read.nul = read.nul || nul[k];
      if (errors[k] != 0) read.error = errors[k];
      if (errors[k] != 0 ||
          got[k] < std::min(kParallelReadPieceBytes, to - (from + k * kParallelReadPieceBytes))) {
        return read;
      }
    }
  }
  return read;
}

// Binary mode: the bytes, line ends included, are what the writer puts back.
UninitializedVector<char> ReadWholeFile(const std::string& path) {
  std::error_code statusError;
  const std::filesystem::file_status status =
      std::filesystem::status(std::filesystem::u8path(path), statusError);
  if (std::filesystem::is_directory(status)) throw ObjError(path + ": cannot read: " + ErrnoText(EISDIR));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw ObjError(path + ": cannot open: " + ErrnoText(errno));
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::is_regular_file(status)
                                  ? std::filesystem::file_size(std::filesystem::u8path(path), sizeError)
                                  : 0;
  // Read straight into bytes of the file's size; a pipe or a file that grows meanwhile keeps
  // being read until its end. (Not on huge pages: where the system has none free, the first
  // touch waits for it to make some, at times for longer than the whole read.)
  UninitializedVector<char> text;
  std::size_t used = 0;
  const std::size_t initial =
      !sizeError && size > 0 ? static_cast<std::size_t>(size) + 1 : std::size_t{1} << 16;
  text.resize(initial);
  // A large file's pieces come in on every thread, and what follows them (should the file have
  // grown) by reads at an offset too, which the pieces leave where they were.
  const bool inPieces = !sizeError && size >= 2 * kParallelReadPieceBytes;
  if (inPieces) {
    const PieceRead read = ReadInPieces(file, text, static_cast<std::size_t>(size));
    if (read.error != 0) {
      std::fclose(file);
      throw ObjError(path + ": cannot read: " + ErrnoText(read.error));
    }
    if (read.nul) {
      std::fclose(file);
      CheckIsText(std::string_view(text.data(), read.used), path);
    }
    used = read.used;
  }
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const std::size_t want = std::min(kReadPieceBytes, text.size() - used);
    // The page faults of fresh memory cost more than the read itself: made present on every core.
    PrefaultOnEveryCore(text.data() + used, want);
    int readError = 0;
    const std::int64_t atOffset =
        inPieces ? file_platform::ReadAt(file, used, text.data() + used, want, readError) : 0;
    if (atOffset < 0) {
      std::fclose(file);
      throw ObjError(path + ": cannot read: " + ErrnoText(readError));
    }
    const std::size_t n =
        inPieces ? static_cast<std::size_t>(atOffset) : std::fread(text.data() + used, 1, want, file);
    if (n > 0 && std::memchr(text.data() + used, '\0', n)) {
      std::fclose(file);
      // Throws what it says of the bytes so far (a UTF-16 byte-order mark before the NUL, say).
      CheckIsText(std::string_view(text.data(), used + n), path);
    }
    used += n;
    if (n > 0) continue;
    if (std::ferror(file)) {
      const int error = errno;
      std::fclose(file);
      throw ObjError(path + ": cannot read: " + ErrnoText(error));
    }
    break;
  }
  std::fclose(file);
  text.resize(used);
  return text;
}

// Old Mac files end lines in carriage returns alone; without a single line feed in the file, a
// carriage return followed by more text ends a line.
bool EndsLinesInCarriageReturns(std::string_view text) {
  if (text.find('\n') != std::string_view::npos) return false;
  const std::size_t cr = text.find('\r');
  return cr != std::string_view::npos && text.find_first_not_of(" \t\r\v\f", cr) != std::string_view::npos;
}

// "1 vertex", "2 vertices".
std::string Count(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Runs shorter than this keep their text: a run's entry costs what about four short lines do.
constexpr std::uint32_t kShortestOmittedRun = 4;

// A run of consecutive lines, each of which the writer would give back byte for byte from the
// mesh (offsets into the whole file's text).
struct LineRun {
  std::uint64_t start = 0, end = 0;
  std::uint32_t first = 0, count = 0;
  bool crlf = false;
};

// The runs of such v and f lines a parse met, in file order.
struct LineRuns {
  std::vector<LineRun> points, polygons;

  // Adds run to runs, joining it to the last one where it carries it on.
  static void Add(std::vector<LineRun>& runs, const LineRun& run) {
    if (!runs.empty()) {
      LineRun& last = runs.back();
      if (last.end == run.start && last.first + last.count == run.first && last.crlf == run.crlf) {
        last.end = run.end;
        last.count += run.count;
        return;
      }
      // A run that ended too short to be left out goes now, unless it is the first, which may
      // carry on the last run of the piece before.
      if (runs.size() > 1 && last.count < kShortestOmittedRun) {
        last = run;
        return;
      }
    }
    runs.push_back(run);
  }
  void Append(const LineRuns& later) {
    for (const LineRun& run : later.points) Add(points, run);
    for (const LineRun& run : later.polygons) Add(polygons, run);
  }
};

// Where a parse puts its records. One pass over the whole file appends them as they come.
struct AppendingOut {
  static constexpr bool kCountsOnly = false;
  AppendingOut(ObjSource& into, LineRuns& runs) : source(into), lines(runs) {}
  ObjSource& source;
  LineRuns& lines;
  std::vector<Vec3> points;
  std::vector<std::int32_t> starts{0};
  std::vector<std::int32_t> indices;

  std::size_t PointCount() const { return points.size(); }
  std::size_t NormalCount() const { return source.normalOffsets.size(); }
  std::size_t CornerCount() const { return indices.size(); }
  std::size_t PolygonCount() const { return starts.size() - 1; }
  void AddPoint(const Vec3& p, std::size_t offset) {
    source.pointOffsets.push_back(offset);
    points.push_back(p);
  }
  void AddNormal(std::size_t offset) { source.normalOffsets.push_back(offset); }
  // offset: where the polygon's corners start (kept only if some corner names a normal).
  void StartPolygon(std::size_t offset) { source.polygonOffsets.push_back(offset); }
  // normal: the vn record the corner names, -1 for none.
  void AddCorner(std::int32_t vertex, std::int32_t normal) {
    if (normal >= 0) {
      source.cornerNormals.resize(indices.size(), -1);
      source.cornerNormals.push_back(normal);
    }
    indices.push_back(vertex);
  }
  void EndPolygon() { starts.push_back(static_cast<std::int32_t>(indices.size())); }
  // The line of the last point or polygon added, which the writer gives back as it is.
  void AddPointLine(std::size_t start, std::size_t end, bool crlf) {
    LineRuns::Add(lines.points, {start, end, static_cast<std::uint32_t>(points.size() - 1), 1, crlf});
  }
  void AddPolygonLine(std::size_t start, std::size_t end, bool crlf) {
    LineRuns::Add(lines.polygons, {start, end, static_cast<std::uint32_t>(starts.size() - 2), 1, crlf});
  }
  void AddMaterialLibrary(std::string_view names) { source.materialLibraries.emplace_back(names); }
  void Finish() {
    if (!source.cornerNormals.empty()) source.cornerNormals.resize(indices.size(), -1);
    if (source.cornerNormals.empty()) source.polygonOffsets = OffsetList();
    source.pointCount = points.size();
    source.polygonCount = starts.size() - 1;
    source.cornerCount = indices.size();
  }
  void TakeArrays(ObjRecords& records) {
    records.points = std::move(points);
    records.polygonStarts = std::move(starts);
    records.polygonIndices = std::move(indices);
  }
};

// A piece's first pass: how many records of each kind it holds, keeping none. It reads no
// numbers: a record it counts that is not one is an error the second pass meets, and then the
// whole file is parsed again in one pass.
struct CountingOut {
  static constexpr bool kCountsOnly = true;
  std::size_t points = 0, normals = 0, corners = 0, polygons = 0;
  bool cornerNormals = false;  // some corner names a normal

  std::size_t PointCount() const { return points; }
  std::size_t NormalCount() const { return normals; }
  std::size_t CornerCount() const { return corners; }
  std::size_t PolygonCount() const { return polygons; }
  void AddPoint(const Vec3&, std::size_t) { ++points; }
  void AddNormal(std::size_t) { ++normals; }
  void StartPolygon(std::size_t) {}
  void AddCorner(std::int32_t, std::int32_t normal) {
    ++corners;
    cornerNormals = cornerNormals || normal >= 0;
  }
  void EndPolygon() { ++polygons; }
  void AddPointLine(std::size_t, std::size_t, bool) {}
  void AddPolygonLine(std::size_t, std::size_t, bool) {}
  void AddMaterialLibrary(std::string_view) {}
  void Finish() {}
};

// A piece's second pass: each record written into the whole file's arrays, where the records of
// the pieces before it end (the first pass counted them).
struct PlacingOut {
  static constexpr bool kCountsOnly = false;
  ObjRecords& records;
  CountingOut at;    // the whole file's records before this one
  CountingOut stop;  // where this piece's records end
  bool cornerNormals;
  std::vector<std::string> materialLibraries;
  LineRuns lines;

  void Check(std::size_t next, std::size_t end) const {
    // The same text gives the same counts; should it not, the whole file is read again.
    if (next >= end) throw std::logic_error("a piece holds more records than it counted");
  }
  std::size_t PointCount() const { return at.points; }
  std::size_t NormalCount() const { return at.normals; }
  std::size_t CornerCount() const { return at.corners; }
  std::size_t PolygonCount() const { return at.polygons; }
  void AddPoint(const Vec3& p, std::size_t offset) {
    Check(at.points, stop.points);
    records.points[at.points] = p;
    records.source->pointOffsets.SetBelow4GiB(at.points++, static_cast<std::uint32_t>(offset));
  }
  void AddNormal(std::size_t offset) {
    Check(at.normals, stop.normals);
    records.source->normalOffsets.SetBelow4GiB(at.normals++, static_cast<std::uint32_t>(offset));
  }
  void StartPolygon(std::size_t offset) {
    if (cornerNormals) {
      Check(at.polygons, stop.polygons);
      records.source->polygonOffsets.SetBelow4GiB(at.polygons, static_cast<std::uint32_t>(offset));
    }
  }
  void AddCorner(std::int32_t vertex, std::int32_t normal) {
    Check(at.corners, stop.corners);
    if (cornerNormals) records.source->cornerNormals[at.corners] = normal;
    records.polygonIndices[at.corners++] = vertex;
  }
  void EndPolygon() {
    Check(at.polygons, stop.polygons);
    records.polygonStarts[++at.polygons] = static_cast<std::int32_t>(at.corners);
  }
  void AddPointLine(std::size_t start, std::size_t end, bool crlf) {
    LineRuns::Add(lines.points, {start, end, static_cast<std::uint32_t>(at.points - 1), 1, crlf});
  }
  void AddPolygonLine(std::size_t start, std::size_t end, bool crlf) {
    LineRuns::Add(lines.polygons, {start, end, static_cast<std::uint32_t>(at.polygons - 1), 1, crlf});
  }
  void AddMaterialLibrary(std::string_view names) { materialLibraries.emplace_back(names); }
  void Finish() {}
};

// The line parser. Every statement handler starts just after its keyword and leaves m_p at the
// start of the next line; Out takes the records as they are read.
template <class Out>
class ObjParser {
 public:
  ObjParser(std::string_view text, const std::string& name, Out& out)
      : m_begin(text.data()), m_end(text.data() + text.size()), m_p(m_begin), m_name(name), m_out(out) {}
  // The lines of text in [from, to) alone, both at line starts: records as the whole file's
  // parse gives them, offsets into the whole text, indices as written. Line numbers and the
  // whole file's checks are left to the caller, which parses the whole file again for any error.
  ObjParser(std::string_view text, std::size_t from, std::size_t to, const std::string& name, Out& out)
      : m_begin(text.data()),
        m_end(text.data() + to),
        m_p(text.data() + from),
        m_name(name),
        m_out(out),
        m_piece(true) {}

  void Parse() {
    if (m_p == m_begin && m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) m_p += 3;
    while (m_p < m_end) {
      ++m_line;
      m_lineStart = m_p;
      SkipBlanks();
      if (m_p == m_end) break;
      if (Keyword("v")) {
        ReadVertex();
      } else if (Keyword("f")) {
        ReadFace();
      } else if (Keyword("vn")) {
        ReadNormal();
      } else if (Keyword("mtllib")) {
        ReadMaterialLibrary();
      } else {
        SkipLine();
      }
    }
    if (!m_piece) Finish();
  }

  // The largest positive vertex and normal indices the faces gave (1-based).
  long long LargestVertex() const { return m_largestVertex; }
  long long LargestNormal() const { return m_largestNormal; }

 private:
  [[noreturn]] void Fail(const std::string& message) const {
    throw ObjError(m_name + ":" + std::to_string(m_line) + ": " + message);
  }

  bool AtLineEnd() const { return m_p == m_end || *m_p == '\n' || *m_p == '#'; }
  bool AtDelimiter() const { return AtLineEnd() || IsObjBlank(*m_p); }
  void SkipBlanks() {
    while (m_p < m_end && IsObjBlank(*m_p)) ++m_p;
  }
  void SkipLine() {
    const void* newline = std::memchr(m_p, '\n', static_cast<std::size_t>(m_end - m_p));
    m_p = newline ? static_cast<const char*>(newline) + 1 : m_end;
  }
  // After the last value: a comment or blanks up to the line's end.
  void EndLine() {
    if (m_p < m_end && *m_p == '\n') {
      ++m_p;
    } else {
      SkipLine();
    }
  }
  // The token starting at from, up to the next blank, line end or comment.
  std::string_view TokenAt(const char* from) const {
    const char* q = from;
    while (q < m_end && !IsObjBlank(*q) && *q != '\n' && *q != '#') ++q;
    return std::string_view(from, static_cast<std::size_t>(q - from));
  }

  // Consumes the keyword when the line's first token is exactly it.
  bool Keyword(std::string_view word) {
    if (static_cast<std::size_t>(m_end - m_p) < word.size() ||
        std::memcmp(m_p, word.data(), word.size()) != 0) {
      return false;
    }
    const char* after = m_p + word.size();
    if (after != m_end && !IsObjBlank(*after) && *after != '\n' && *after != '#') return false;
    m_p = after;
    return true;
  }

  // Reads a whole-token number at m_p; false (m_p unchanged) when the token is not one.
  bool ReadNumber(double& value) { return ReadObjNumber(m_p, m_end, value); }

  // Reads an integer at m_p (no sign but '-'; huge values saturate); false when there is none.
  bool ReadIndex(long long& value) {
    const char* q = m_p;
    const bool negative = q < m_end && *q == '-';
    if (negative) ++q;
    const char* digits = q;
    long long magnitude = 0;
    for (; q < m_end && static_cast<unsigned>(*q - '0') < 10; ++q) {
      magnitude = magnitude > (std::numeric_limits<long long>::max() - 9) / 10
                      ? std::numeric_limits<long long>::max()
                      : magnitude * 10 + (*q - '0');
    }
    if (q == digits) return false;
    value = negative ? -magnitude : magnitude;
    m_p = q;
    return true;
  }

  void ReadVertex() {
    if constexpr (Out::kCountsOnly) {
      m_out.AddPoint(Vec3{}, 0);
      SkipLine();
      return;
    }
    double xyz[3];
    std::size_t offset = 0;
    for (int k = 0; k < 3; ++k) {
      SkipBlanks();
      if (AtLineEnd()) Fail("vertex has " + std::to_string(k) + " coordinates; 3 are needed");
      if (k == 0) offset = static_cast<std::size_t>(m_p - m_begin);
      const char* start = m_p;
      if (!ReadNumber(xyz[k])) Fail("vertex coordinate '" + Printable(TokenAt(start)) + "' is not a number");
      if (!std::isfinite(xyz[k])) Fail("vertex coordinate '" + Printable(TokenAt(start)) + "' is not finite");
    }
    // A w or a colour may follow; kept as text, but it must be numbers.
    for (;;) {
      SkipBlanks();
      if (AtLineEnd()) break;
      const char* start = m_p;
      double ignored;
      if (!ReadNumber(ignored)) {
        Fail("vertex value '" + Printable(TokenAt(start)) + "' after the coordinates is not a number");
      }
    }
    if (static_cast<long long>(m_out.PointCount()) >= kMaxCount) Fail("too many vertices");
    const Vec3 point{xyz[0], xyz[1], xyz[2]};
    m_out.AddPoint(point, offset);
    EndLine();
    // The line just read, from m_lineStart to m_p, may be one the writer gives back.
    bool crlf = false;
    if (IsObjPointLine(m_lineStart, m_p, point, crlf)) {
      m_out.AddPointLine(Offset(m_lineStart), Offset(m_p), crlf);
    }
  }

  std::size_t Offset(const char* p) const { return static_cast<std::size_t>(p - m_begin); }

  void ReadNormal() {
    if constexpr (Out::kCountsOnly) {
      m_out.AddNormal(0);
      SkipLine();
      return;
    }
    std::size_t offset = 0;
    for (int k = 0; k < 3; ++k) {
      SkipBlanks();
      if (AtLineEnd()) Fail("normal has " + std::to_string(k) + " values; 3 are needed");
      if (k == 0) offset = static_cast<std::size_t>(m_p - m_begin);
      const char* start = m_p;
      double ignored;
      if (!ReadNumber(ignored)) Fail("normal value '" + Printable(TokenAt(start)) + "' is not a number");
    }
    m_out.AddNormal(offset);
    if (static_cast<long long>(m_out.NormalCount()) > kMaxCount) Fail("too many normals");
    SkipLine();
  }

  // Resolves a 1-based or negative OBJ index against the count defined so far; positive ones may
  // point forward and are checked once the whole file is read. noun names the index in messages,
  // one and many what it counts.
  std::int32_t Resolve(long long index, long long defined, const char* noun, const char* one,
                       const char* many, long long& largest, std::size_t& largestLine) {
    const auto what = [&] { return std::string(noun) + " index " + std::to_string(index) + " out of range"; };
    if (index == 0) Fail(what() + " (indices start at 1)");
    if (index < 0) {
      // A piece's second pass knows the records of the pieces before it (the first reads no
      // indices).
      const long long resolved = defined + index;
      if (resolved < 0) Fail(what() + " (" + Count(defined, one, many) + " defined before this line)");
      return static_cast<std::int32_t>(resolved);
    }
    if (index > kMaxCount) Fail(what());
    if (index > largest) {
      largest = index;
      largestLine = m_line;
    }
    return static_cast<std::int32_t>(index - 1);
  }

  // A face's corners counted as its tokens, one naming a normal where it holds two slashes: what
  // ReadFace finds on a line it reads without error.
  void CountFace() {
    for (;;) {
      SkipBlanks();
      if (AtLineEnd()) break;
      int slashes = 0;
      for (; !AtDelimiter(); ++m_p) slashes += *m_p == '/';
      m_out.AddCorner(0, slashes >= 2 ? 0 : -1);
    }
    m_out.EndPolygon();
    SkipLine();
  }

  void ReadFace() {
    if constexpr (Out::kCountsOnly) {
      CountFace();
      return;
    }
    m_out.StartPolygon(Offset(m_p));
    std::size_t corners = 0;
    for (;;) {
      SkipBlanks();
      if (AtLineEnd()) break;
      const char* start = m_p;
      const auto corner = [&] { return Printable(TokenAt(start)); };
      long long vertex = 0, texture = 0, normal = 0;
      bool hasNormal = false;
      if (!ReadIndex(vertex) || (!AtDelimiter() && *m_p != '/')) {
        if (TokenAt(start) == "\\") Fail("a line continuation ('\\' at the end of a line) is not supported");
        Fail("face corner '" + corner() + "' is not a vertex index");
      }
      if (m_p < m_end && *m_p == '/') {
        ++m_p;
        if (m_p < m_end && *m_p != '/' && !AtDelimiter() && !ReadIndex(texture)) m_p = start;
        if (m_p != start && m_p < m_end && *m_p == '/') {
          ++m_p;
          hasNormal = ReadIndex(normal);
          if (!hasNormal) m_p = start;
        }
        if (m_p == start || !AtDelimiter()) {
          Fail("face corner '" + corner() + "' is not of the form v, v/vt, v/vt/vn or v//vn");
        }
      }
      const std::int32_t v = Resolve(vertex, static_cast<long long>(m_out.PointCount()), "face", "vertex",
                                     "vertices", m_largestVertex, m_largestVertexLine);
      std::int32_t n = -1;
      if (hasNormal) {
        n = Resolve(normal, static_cast<long long>(m_out.NormalCount()), "normal", "normal", "normals",
                    m_largestNormal, m_largestNormalLine);
      }
      if (static_cast<long long>(m_out.CornerCount()) >= kMaxCount) Fail("too many face corners");
      m_out.AddCorner(v, n);
      m_face.push_back(v);
      ++corners;
    }
    if (corners < 3) Fail("face has " + std::to_string(corners) + " points; a polygon needs at least 3");
    m_out.EndPolygon();
    EndLine();
    bool crlf = false;
    if (IsObjPolygonLine(m_lineStart, m_p, m_face.data(), m_face.size(), crlf)) {
      m_out.AddPolygonLine(Offset(m_lineStart), Offset(m_p), crlf);
    }
    m_face.clear();
  }

  void ReadMaterialLibrary() {
    const char* start = m_p;
    SkipLine();
    std::string_view names(start, static_cast<std::size_t>(m_p - start));
    while (!names.empty() && (IsObjBlank(names.front()) || names.front() == '\n')) names.remove_prefix(1);
    while (!names.empty() && (IsObjBlank(names.back()) || names.back() == '\n')) names.remove_suffix(1);
    if (!names.empty()) m_out.AddMaterialLibrary(names);
  }

  void Finish() {
    const long long points = static_cast<long long>(m_out.PointCount());
    if (m_largestVertex > points) {
      m_line = m_largestVertexLine;
      Fail("face index " + std::to_string(m_largestVertex) + " out of range (file has " +
           Count(points, "vertex", "vertices") + ")");
    }
    const long long normals = static_cast<long long>(m_out.NormalCount());
    if (m_largestNormal > normals) {
      m_line = m_largestNormalLine;
      Fail("normal index " + std::to_string(m_largestNormal) + " out of range (file has " +
           Count(normals, "normal", "normals") + ")");
    }
    if (m_out.PolygonCount() == 0 &&
        std::all_of(m_begin, m_end, [](char c) { return IsObjBlank(c) || c == '\n'; })) {
      throw ObjError(m_name + ": the file is empty");
    }
    if (m_out.PolygonCount() == 0) {
      throw ObjError(m_name + ": no polygons to load (the file has " + Count(points, "vertex", "vertices") +
                     " and no faces)");
    }
    m_out.Finish();
  }

  const char* const m_begin;
  const char* const m_end;
  const char* m_p;
  const char* m_lineStart = nullptr;
  const std::string& m_name;
  Out& m_out;
  std::vector<std::int32_t> m_face;  // the vertices of the face being read
  std::size_t m_line = 0;
  long long m_largestVertex = 0, m_largestNormal = 0;
  std::size_t m_largestVertexLine = 0, m_largestNormalLine = 0;
  const bool m_piece = false;
};

// Parses text in pieces cut at line starts, all at once, twice: a first pass counts each piece's
// records, a second writes them straight into the whole file's arrays (so a large file takes no
// more memory than one pass over it). False, with records untouched, where a piece met an error
// (whose line only the whole file's parse can name) or the file fails a whole-file check: the
// caller then parses it in one pass.
bool ParseInPieces(std::string_view text, const std::string& name, std::size_t pieceCount,
                   ObjRecords& records, LineRuns& lines) {
  // Offsets are placed as 32 bits; an empty file has nothing to cut (and no data to search).
  if (text.empty() || text.size() >= (std::uint64_t{1} << 32)) return false;
  std::vector<std::size_t> cuts{0};
  for (std::size_t k = 1; k < pieceCount; ++k) {
    const std::size_t at = std::max(cuts.back(), text.size() / pieceCount * k);
    const void* newline = std::memchr(text.data() + at, '\n', text.size() - at);
    if (!newline) break;
    const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1;
    if (cut > cuts.back() && cut < text.size()) cuts.push_back(cut);
  }
  cuts.push_back(text.size());
  const std::size_t count = cuts.size() - 1;
  // Every piece in turn; false when any one failed. A piece's exception stays in its piece.
  auto eachPiece = [&](auto&& parse) {
    std::vector<std::uint8_t> ok(count, 0);
    ForEachTask(static_cast<std::int64_t>(count), [&](std::int64_t k) {
      try {
        parse(static_cast<std::size_t>(k));
        ok[static_cast<std::size_t>(k)] = 1;
      } catch (...) {
        // Left to the whole file's parse, which names the error (or runs out of memory itself).
      }
    });
    return std::all_of(ok.begin(), ok.end(), [](std::uint8_t good) { return good != 0; });
  };

  std::vector<CountingOut> counts(count);
  const bool counted = eachPiece([&](std::size_t k) {
    ObjParser<CountingOut> parser(text, cuts[k], cuts[k + 1], name, counts[k]);
    parser.Parse();
  });
  if (!counted) return false;
  // Where each piece's records start in the whole file's arrays.
  std::vector<CountingOut> starts(count + 1);
  for (std::size_t k = 0; k < count; ++k) {
    starts[k + 1].points = starts[k].points + counts[k].points;
    starts[k + 1].normals = starts[k].normals + counts[k].normals;
    starts[k + 1].corners = starts[k].corners + counts[k].corners;
    starts[k + 1].polygons = starts[k].polygons + counts[k].polygons;
  }
  const CountingOut& total = starts[count];
  const bool cornerNormals =
      std::any_of(counts.begin(), counts.end(), [](const CountingOut& c) { return c.cornerNormals; });
  const auto limit = static_cast<std::size_t>(kMaxCount);
  if (total.polygons == 0 || total.points > limit || total.corners > limit || total.normals > limit)
    return false;

  ObjSource& source = *records.source;
  // Filled on every core below, but zeroed first on this one: their pages made present first.
  AssignPrefaulted(records.points, total.points);
  AssignPrefaulted(records.polygonStarts, total.polygons + 1);
  AssignPrefaulted(records.polygonIndices, total.corners);
  source.pointOffsets.AssignBelow4GiB(total.points);
  source.normalOffsets.AssignBelow4GiB(total.normals);
  if (cornerNormals) {
    source.cornerNormals.assign(total.corners, -1);
    source.polygonOffsets.AssignBelow4GiB(total.polygons);
  }
  std::vector<PlacingOut> places;
  places.reserve(count);
  for (std::size_t k = 0; k < count; ++k)
    places.push_back(PlacingOut{records, starts[k], starts[k + 1], cornerNormals, {}, {}});
  std::vector<long long> largestVertex(count, 0), largestNormal(count, 0);
  const bool placed = eachPiece([&](std::size_t k) {
    ObjParser<PlacingOut> parser(text, cuts[k], cuts[k + 1], name, places[k]);
    parser.Parse();
    largestVertex[k] = parser.LargestVertex();
    largestNormal[k] = parser.LargestNormal();
  });
  // Every piece found the records it counted, and no face names a record past the file's last.
  const auto complete = [&] {
    for (std::size_t k = 0; k < count; ++k) {
      const CountingOut& at = places[k].at;
      const CountingOut& stop = starts[k + 1];
      if (at.points != stop.points || at.normals != stop.normals || at.corners != stop.corners ||
          at.polygons != stop.polygons) {
        return false;
      }
    }
    return *std::max_element(largestVertex.begin(), largestVertex.end()) <=
               static_cast<long long>(total.points) &&
           *std::max_element(largestNormal.begin(), largestNormal.end()) <=
               static_cast<long long>(total.normals);
  };
  if (!placed || !complete()) {
    records.points = {};
    records.polygonStarts = {};
    records.polygonIndices = {};
    source.pointOffsets = OffsetList();
    source.normalOffsets = OffsetList();
    source.polygonOffsets = OffsetList();
    source.cornerNormals = {};
    return false;
  }
  for (PlacingOut& place : places) {
    source.materialLibraries.insert(source.materialLibraries.end(), place.materialLibraries.begin(),
                                    place.materialLibraries.end());
    lines.Append(place.lines);
  }
  source.pointCount = total.points;
  source.polygonCount = total.polygons;
  source.cornerCount = total.corners;
  return true;
}

// The records of text (the bytes to parse, with the same offsets as the source's text), in
// pieces where there is more than one, and the runs of lines the writer would give back as they are.
void ParseText(std::string_view text, const std::string& name, std::size_t pieces, ObjRecords& records,
               LineRuns& lines) {
  if (pieces > 1 && ParseInPieces(text, name, pieces, records, lines)) return;
  lines = LineRuns();
  AppendingOut out(*records.source, lines);
  ObjParser<AppendingOut> parser(text, name, out);
  parser.Parse();
  out.TakeArrays(records);
}

// Takes the runs of lines the writer gives back from the mesh out of the source's text, where
// they are most of it (nearly all of a file written with shortest numbers and plain faces, such
// as our own), moving every offset to match.
void OmitLines(ObjSource& source, LineRuns& lines) {
  // Which vn records to rewrite depends on which points moved, told by reading their text again.
  if (!source.cornerNormals.empty()) lines.points.clear();
  const auto dropShort = [](std::vector<LineRun>& runs) {
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [](const LineRun& run) { return run.count < kShortestOmittedRun; }),
               runs.end());
  };
  dropShort(lines.points);
  dropShort(lines.polygons);
  if (lines.points.empty() && lines.polygons.empty()) return;

  // Both kinds in file order, each with the bytes left out before it.
  struct Cut {
    const LineRun* run;
    bool point;
    std::uint64_t removedBefore;
  };
  std::vector<Cut> cuts;
  cuts.reserve(lines.points.size() + lines.polygons.size());
  std::uint64_t removed = 0;
  for (std::size_t a = 0, b = 0; a < lines.points.size() || b < lines.polygons.size();) {
    const bool point = b == lines.polygons.size() ||
                       (a < lines.points.size() && lines.points[a].start < lines.polygons[b].start);
    const LineRun& run = point ? lines.points[a++] : lines.polygons[b++];
    cuts.push_back({&run, point, removed});
    removed += run.end - run.start;
  }
  // The kept text is copied: worth it only where that frees more than it copies.
  if (removed < source.text.size() - removed) return;

  const std::string_view text = source.Text();
  UninitializedVector<char> kept;
  kept.reserve(text.size() - removed);
  std::uint64_t copied = 0;
  for (const Cut& cut : cuts) {
    kept.insert(kept.end(), text.begin() + copied, text.begin() + cut.run->start);
    copied = cut.run->end;
    const ObjOmittedLines omitted{kept.size(), cut.run->start, cut.run->first, cut.run->count, cut.run->crlf};
    (cut.point ? source.omittedPoints : source.omittedPolygons).push_back(omitted);
  }
  kept.insert(kept.end(), text.begin() + copied, text.end());

  // An offset of kept text moves back by the bytes left out before it.
  const auto keptOffset = [&](const OffsetList& offsets, std::size_t i, std::size_t& cut) {
    const std::uint64_t offset = offsets[i];
    while (cut < cuts.size() && cuts[cut].run->end <= offset) ++cut;
    return offset - (cut < cuts.size() ? cuts[cut].removedBefore : removed);
  };
  std::size_t omittedPointCount = 0;
  for (const ObjOmittedLines& run : source.omittedPoints) omittedPointCount += run.count;
  OffsetList pointOffsets;
  if (omittedPointCount < source.pointCount) {
    std::size_t cut = 0, run = 0;
    const std::vector<ObjOmittedLines>& runs = source.omittedPoints;
    for (std::size_t i = 0; i < source.pointCount; ++i) {
      while (run < runs.size() && runs[run].first + std::uint64_t{runs[run].count} <= i) ++run;
      if (run < runs.size() && runs[run].first <= i) {
        pointOffsets.push_back(runs[run].at);
      } else {
        pointOffsets.push_back(keptOffset(source.pointOffsets, i, cut));
      }
    }
  }
  OffsetList normalOffsets;
  std::size_t normalCut = 0;
  for (std::size_t i = 0; i < source.normalOffsets.size(); ++i)
    normalOffsets.push_back(keptOffset(source.normalOffsets, i, normalCut));
  // (A polygon of an omitted line names no normal: its offset, inside what was left out, is never read.)
  OffsetList polygonOffsets;
  std::size_t polygonCut = 0;
  for (std::size_t i = 0; i < source.polygonOffsets.size(); ++i)
    polygonOffsets.push_back(keptOffset(source.polygonOffsets, i, polygonCut));
  source.pointOffsets = std::move(pointOffsets);
  source.normalOffsets = std::move(normalOffsets);
  source.polygonOffsets = std::move(polygonOffsets);
  source.text = std::move(kept);
}

std::size_t PiecesFor(std::string_view text) {
  // Several pieces a thread, handed out as threads come free: lines differ in cost (a vertex line
  // the writer would give back costs its numbers' formatting), and files keep their kinds of
  // line together. (On one thread, pieces would only parse the file twice.) The team's threads,
  // whether or not the build has OpenMP.
  if (text.size() >= kTuning.objPieceParseBytes && TeamSize() > 1) {
    return std::min(static_cast<std::size_t>(TeamSize()) * 4, text.size() / kTuning.objSmallestPieceBytes);
  }
  return 1;
}

// Multiplies the points by the scale; throws ObjError naming the line of one that leaves the range.
void ScalePoints(ObjRecords& records, const std::string& name, double scale) {
  records.source->scale = scale;
  std::vector<Vec3>& points = records.points;
  ForEachIndex(
      static_cast<std::int64_t>(points.size()),
      [&](std::int64_t i) { points[i] = ToSceneUnits(points[i], scale); }, 65536);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (IsFinite(points[i])) continue;
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", scale);
    throw ObjError(name + ":" +
                   std::to_string(LineOf(records.source->Text(), records.source->pointOffsets[i])) +
                   ": the point times the scale " + text + " is beyond the range of a double");
  }
}

ObjRecords ParseObjRecordsIn(UninitializedVector<char> bytes, const std::string& name, std::size_t pieces,
                             const ObjReadOptions& options = {}) {
  if (!IsMeshScale(options.scale)) throw ObjError(name + ": the scale must be a finite number above 0");
  const std::string_view text(bytes.data(), bytes.size());
  CheckIsText(text, name);
  ObjRecords records;
  records.source = std::make_shared<ObjSource>();
  records.source->name = name;
  LineRuns lines;
  if (EndsLinesInCarriageReturns(text)) {
    // Parsed as line feeds, kept as written: one byte for one, so every offset stays true (and
    // no line is left out, the writer's lines ending otherwise).
    std::string parsed(text);
    std::replace(parsed.begin(), parsed.end(), '\r', '\n');
    ParseText(parsed, name, pieces, records, lines);
    records.source->text = std::move(bytes);
    if (options.scale != 1.0) ScalePoints(records, name, options.scale);
    return records;
  }
  records.source->text = std::move(bytes);
  ParseText(records.source->Text(), name, pieces, records, lines);
  if (options.scale != 1.0) {
    ScalePoints(records, name, options.scale);
    // A scaled point is told unmoved by its text; the writer could not tell it from the mesh.
    lines.points.clear();
  }
  OmitLines(*records.source, lines);
  return records;
}

UninitializedVector<char> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

ObjFile MeshOf(ObjRecords records, const std::string& name) {
  ObjFile file;
  try {
    file.mesh = std::make_shared<Mesh>(std::move(records.points), std::move(records.polygonStarts),
                                       std::move(records.polygonIndices));
  } catch (const MeshError& e) {
    throw ObjError(name + ": " + e.what());
  }
  file.source = std::move(records.source);
  return file;
}

}  // namespace

ObjRecords ParseObjRecords(std::string text, const std::string& name) {
  return ParseObjRecordsIn(BytesOf(text), name, PiecesFor(text));
}

ObjRecords ParseObjRecordsInPieces(std::string text, const std::string& name, std::size_t pieces) {
  return ParseObjRecordsIn(BytesOf(text), name, std::max<std::size_t>(pieces, 1));
}

ObjFile ParseObj(std::string text, const std::string& name) {
  return MeshOf(ParseObjRecords(std::move(text), name), name);
}

ObjRecords ReadObjRecords(const std::string& path) { return ReadObjRecords(path, ObjReadOptions()); }

ObjRecords ReadObjRecords(const std::string& path, const ObjReadOptions& options) {
  UninitializedVector<char> bytes = ReadWholeFile(path);
  const std::size_t pieces = PiecesFor(std::string_view(bytes.data(), bytes.size()));
  return ParseObjRecordsIn(std::move(bytes), path, pieces, options);
}

ObjFile ReadObjFile(const std::string& path) { return MeshOf(ReadObjRecords(path), path); }

ObjFile ReadObjFile(const std::string& path, const ObjReadOptions& options) {
  return MeshOf(ReadObjRecords(path, options), path);
}

std::shared_ptr<Mesh> ReadObj(const std::string& path) { return ReadObjFile(path).mesh; }

}  // namespace scene
