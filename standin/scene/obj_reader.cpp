// The OBJ reader: one pass over the bytes, building both the mesh and what the lossless writer
// needs to put the file back together.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <vector>

#include "huge_pages.h"
#include "obj_io.h"
#include "obj_text.h"

namespace scene {
namespace {

constexpr long long kMaxCount = std::numeric_limits<std::int32_t>::max();

std::string ErrnoText(int error) { return std::strerror(error); }

// Binary mode: the bytes, line ends included, are what the writer puts back.
std::string ReadWholeFile(const std::string& path) {
  std::error_code statusError;
  const std::filesystem::file_status status = std::filesystem::status(std::filesystem::u8path(path), statusError);
  if (std::filesystem::is_directory(status)) throw ObjError(path + ": cannot read: " + ErrnoText(EISDIR));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw ObjError(path + ": cannot open: " + ErrnoText(errno));
  std::error_code sizeError;
  const std::uintmax_t size =
      std::filesystem::is_regular_file(status) ? std::filesystem::file_size(std::filesystem::u8path(path), sizeError) : 0;
  // Read straight into a string of the file's size; a pipe or a file that grows meanwhile keeps
  // being read until its end.
  std::string text;
  std::size_t used = 0;
  const std::size_t initial =
      !sizeError && size > 0 ? static_cast<std::size_t>(size) + 1 : std::size_t{1} << 16;
  // A large file's string on huge pages: clearing it page by page before the read costs more
  // than the read itself.
  text.reserve(initial);
  if (initial >= kHugePageArrayBytes) AdviseHugePages(text.data(), initial);
  text.resize(initial);
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const std::size_t n = std::fread(text.data() + used, 1, text.size() - used, file);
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

std::size_t LineOf(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
  return line;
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
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    const std::size_t offset = static_cast<const char*>(nul) - text.data();
    throw ObjError(name + ":" + std::to_string(LineOf(text, offset)) +
                   ": NUL byte: this is not OBJ text (binary data, or UTF-16 or UTF-32 text without a "
                   "byte-order mark); save it as UTF-8 or ASCII");
  }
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


// The line parser. Every statement handler starts just after its keyword and leaves m_p at the
// start of the next line.
class ObjParser {
 public:
  ObjParser(const std::string& text, const std::string& name, ObjSource& source)
      : m_begin(text.data()),
        m_end(text.data() + text.size()),
        m_p(m_begin),
        m_name(name),
        m_source(source) {}

  void Parse() {
    if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) m_p += 3;
    while (m_p < m_end) {
      ++m_line;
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
    Finish();
  }

  // The arrays, once Parse has run.
  void TakeArrays(ObjRecords& records) {
    records.points = std::move(m_points);
    records.polygonStarts = std::move(m_starts);
    records.polygonIndices = std::move(m_indices);
  }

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
    double xyz[3];
    for (int k = 0; k < 3; ++k) {
      SkipBlanks();
      if (AtLineEnd()) Fail("vertex has " + std::to_string(k) + " coordinates; 3 are needed");
      if (k == 0) m_source.pointOffsets.push_back(static_cast<std::size_t>(m_p - m_begin));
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
    if (static_cast<long long>(m_points.size()) >= kMaxCount) Fail("too many vertices");
    m_points.emplace_back(xyz[0], xyz[1], xyz[2]);
    EndLine();
  }

  void ReadNormal() {
    for (int k = 0; k < 3; ++k) {
      SkipBlanks();
      if (AtLineEnd()) Fail("normal has " + std::to_string(k) + " values; 3 are needed");
      if (k == 0) m_source.normalOffsets.push_back(static_cast<std::size_t>(m_p - m_begin));
      const char* start = m_p;
      double ignored;
      if (!ReadNumber(ignored)) Fail("normal value '" + Printable(TokenAt(start)) + "' is not a number");
    }
    if (static_cast<long long>(m_source.normalOffsets.size()) > kMaxCount) Fail("too many normals");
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

  void ReadFace() {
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
      const std::int32_t v = Resolve(vertex, static_cast<long long>(m_points.size()), "face", "vertex",
                                     "vertices", m_largestVertex, m_largestVertexLine);
      if (hasNormal) {
        const std::int32_t n = Resolve(normal, static_cast<long long>(m_source.normalOffsets.size()),
                                       "normal", "normal", "normals", m_largestNormal, m_largestNormalLine);
        m_source.cornerNormals.resize(m_indices.size(), -1);
        m_source.cornerNormals.push_back(n);
      }
      if (static_cast<long long>(m_indices.size()) >= kMaxCount) Fail("too many face corners");
      m_indices.push_back(v);
      ++corners;
    }
    if (corners < 3) Fail("face has " + std::to_string(corners) + " points; a polygon needs at least 3");
    m_starts.push_back(static_cast<std::int32_t>(m_indices.size()));
    EndLine();
  }

  void ReadMaterialLibrary() {
    const char* start = m_p;
    SkipLine();
    std::string_view names(start, static_cast<std::size_t>(m_p - start));
    while (!names.empty() && (IsObjBlank(names.front()) || names.front() == '\n')) names.remove_prefix(1);
    while (!names.empty() && (IsObjBlank(names.back()) || names.back() == '\n')) names.remove_suffix(1);
    if (!names.empty()) m_source.materialLibraries.emplace_back(names);
  }

  void Finish() {
    const long long points = static_cast<long long>(m_points.size());
    if (m_largestVertex > points) {
      m_line = m_largestVertexLine;
      Fail("face index " + std::to_string(m_largestVertex) + " out of range (file has " +
           Count(points, "vertex", "vertices") + ")");
    }
    const long long normals = static_cast<long long>(m_source.normalOffsets.size());
    if (m_largestNormal > normals) {
      m_line = m_largestNormalLine;
      Fail("normal index " + std::to_string(m_largestNormal) + " out of range (file has " +
           Count(normals, "normal", "normals") + ")");
    }
    if (m_starts.size() == 1 && std::all_of(m_begin, m_end, [](char c) { return IsObjBlank(c) || c == '\n'; })) {
      throw ObjError(m_name + ": the file is empty");
    }
    if (m_starts.size() == 1) {
      throw ObjError(m_name + ": no polygons to load (the file has " + Count(points, "vertex", "vertices") +
                     " and no faces)");
    }
    if (!m_source.cornerNormals.empty()) m_source.cornerNormals.resize(m_indices.size(), -1);
    m_source.pointCount = m_points.size();
    m_source.polygonCount = m_starts.size() - 1;
    m_source.cornerCount = m_indices.size();
  }

  const char* const m_begin;
  const char* const m_end;
  const char* m_p;
  const std::string& m_name;
  ObjSource& m_source;
  std::size_t m_line = 0;
  std::vector<Vec3> m_points;
  std::vector<std::int32_t> m_starts{0};
  std::vector<std::int32_t> m_indices;
  long long m_largestVertex = 0, m_largestNormal = 0;
  std::size_t m_largestVertexLine = 0, m_largestNormalLine = 0;
};

}  // namespace

ObjRecords ParseObjRecords(std::string text, const std::string& name) {
  CheckIsText(text, name);
  ObjRecords records;
  records.source = std::make_shared<ObjSource>();
  records.source->name = name;
  if (EndsLinesInCarriageReturns(text)) {
    // Parsed as line feeds, kept as written: one byte for one, so every offset stays true.
    std::string lines = text;
    std::replace(lines.begin(), lines.end(), '\r', '\n');
    ObjParser parser(lines, name, *records.source);
    parser.Parse();
    parser.TakeArrays(records);
    records.source->text = std::move(text);
    return records;
  }
  records.source->text = std::move(text);
  ObjParser parser(records.source->text, name, *records.source);
  parser.Parse();
  parser.TakeArrays(records);
  return records;
}

ObjFile ParseObj(std::string text, const std::string& name) {
  ObjRecords records = ParseObjRecords(std::move(text), name);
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

ObjRecords ReadObjRecords(const std::string& path) { return ParseObjRecords(ReadWholeFile(path), path); }

ObjFile ReadObjFile(const std::string& path) { return ParseObj(ReadWholeFile(path), path); }

std::shared_ptr<Mesh> ReadObj(const std::string& path) { return ReadObjFile(path).mesh; }

}  // namespace scene
