/*
 * Loads a mesh from OBJ text and saves one as OBJ text. Loading reads the whole file, requires
 * UTF-8, then parses it twice: a strict pass over the v and f lines that can name the line of an
 * error, and tinyobj over the same text without comments. A Mesh is built only when both agree on
 * the point count and the face indices. Saving gathers lines in a buffer, hands them on in pieces
 * and commits the file last. Mesh and file output errors are rethrown as ObjError, so callers have
 * one type to catch.
 */
#include "obj_io.h"

#include "file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiny_obj_loader.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace scene {
namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// The prefix of a message about one line: At("a.obj", 12) gives "a.obj:12: ".
std::string At(const std::string& path, std::size_t line) { return path + ":" + std::to_string(line) + ": "; }

std::string ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ObjError(path + ": cannot open: " + ErrnoText(errno));
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw ObjError(path + ": cannot read: " + ErrnoText(error));
  }
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    // Reading until read returns 0 needs no file size beforehand.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the call before any byte arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      throw ObjError(path + ": cannot read: " + ErrnoText(error));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Throws unless the text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
void CheckUtf8(const std::string& path, const std::string& text) {
  std::size_t line = 1;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if (c == '\n') ++line;
      ++i;
      continue;
    }
    // Stays 0 for a byte that cannot start a sequence (0x80 to 0xC1, 0xF5 to 0xFF), which fails
    // the check below.
    std::size_t length = 0;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // The second byte's range is narrowed for four lead bytes: after E0 and F0 a lower one would
      // be an overlong form, after ED a higher one a surrogate, after F4 a higher one a value past
      // U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // A sequence cut off by the end of the text fails here, before the loop could read past it. E2
    // 82 AC passes: length 3, 82 and AC both within 80 to BF.
    bool ok = length > 0 && i + length <= n;
    for (std::size_t k = 1; ok && k < length; ++k) {
      const unsigned char b = s[i + k];
      ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    }
    if (!ok) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", c);
      throw ObjError(At(path, line) + "text is not UTF-8 (byte " + hex + ")");
    }
    i += length;
  }
}

// The carriage return counts as blank, so lines ending in "\r\n" give the same tokens as those
// ending in "\n".
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The tokens are views into the line's text and hold only while that text lives.
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Parses the whole token as a number; false when it is not one.
bool ParseDouble(std::string_view token, double& value) {
  // from_chars accepts no leading '+', so one is dropped; "+1.5" is read as "1.5" and "++1.5" is
  // refused.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty() || token.front() == '+') {
    return false;
  }
  const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
  // Tested before the range error, so trailing characters are refused there too: "1.5x" and
  // "1e999x" both fail.
  if (result.ptr != token.data() + token.size()) return false;
  // "1e999" becomes infinity, which the caller refuses as not finite; "1e-999" becomes 0 and is
  // accepted.
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: take the infinity or zero it rounds to.
    value = std::strtod(std::string(token).c_str(), nullptr);
    return true;
  }
  return result.ec == std::errc();
}

// The text of every face, resolved to 0-based point indices, and every vertex, as the line check reads them.
struct CheckedObj {
  std::vector<Vec3> points;
  // Polygon i takes indices[starts[i]] up to, not including, indices[starts[i + 1]]. A triangle
  // and then a quad give {0, 3, 7}, so there is one more start than polygons.
  std::vector<std::int32_t> starts{0};
  std::vector<std::int32_t> indices;
  std::string uncommented;  // the text without comments, which the OBJ reader does not expect after data
};

// Checks the v and f lines and collects their points and polygons; other statements pass unchecked
// into uncommented for the OBJ reader.
CheckedObj CheckLines(const std::string& path, std::string_view text) {
  CheckedObj obj;
  obj.uncommented.reserve(text.size() + 1);
  // Positive indices may point forward, so their range is checked once every vertex is known.
  std::size_t largestLine = 0;
  long long largestIndex = 0;
  std::size_t lineNumber = 0;
  std::size_t pos = 0;
  // With <=, text ending in a line feed gives one last empty line, which is harmless; pos then
  // becomes size + 1 and the loop ends.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    // Blank and comment lines are copied too, as bare line feeds, and the last line gains one if
    // it had none; hence the one extra byte reserved.
    obj.uncommented.append(line.data(), line.size());
    obj.uncommented += '\n';
    const std::vector<std::string_view> tokens = Tokens(line);
    if (tokens.empty()) continue;
    if (tokens[0] == "v") {
      // The keyword counts as a token, so 4 means three coordinates. Further values on the line
      // are ignored here.
      if (tokens.size() < 4) {
        throw ObjError(At(path, lineNumber) + "vertex has " + std::to_string(tokens.size() - 1) +
                       " coordinates; 3 are needed");
      }
      double xyz[3];
      for (int k = 0; k < 3; ++k) {
        const std::string token(tokens[k + 1]);
        if (!ParseDouble(tokens[k + 1], xyz[k])) {
          throw ObjError(At(path, lineNumber) + "vertex coordinate '" + token + "' is not a number");
        }
        if (!std::isfinite(xyz[k])) {
          throw ObjError(At(path, lineNumber) + "vertex coordinate '" + token + "' is not finite");
        }
      }
      // Keeps every point index within 32 bits.
      if (obj.points.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw ObjError(At(path, lineNumber) + "too many vertices");
      }
      obj.points.emplace_back(xyz[0], xyz[1], xyz[2]);
    } else if (tokens[0] == "f") {
      if (tokens.size() < 4) {
        throw ObjError(At(path, lineNumber) + "face has " + std::to_string(tokens.size() - 1) +
                       " points; a polygon needs at least 3");
      }
      for (std::size_t k = 1; k < tokens.size(); ++k) {
        const std::string_view corner = tokens[k];
        // Takes the part before the first slash, or the whole corner without one: "7/2/3" and "7"
        // both give "7". What follows the slash is not checked here.
        const std::string_view number = corner.substr(0, corner.find('/'));
        long long index = 0;
        const auto result = std::from_chars(number.data(), number.data() + number.size(), index);
        if (number.empty() || result.ec != std::errc() || result.ptr != number.data() + number.size()) {
          throw ObjError(At(path, lineNumber) + "face corner '" + std::string(corner) +
                         "' is not a vertex index");
        }
        const long long defined = static_cast<long long>(obj.points.size());
        long long resolved;
        if (index == 0) {
          throw ObjError(At(path, lineNumber) + "face index 0 out of range (indices start at 1)");
        } else if (index < 0) {
          // Negative indices count back from the last vertex defined so far: with 8 defined, -1
          // gives 7, -8 gives 0 and -9 is refused.
          resolved = defined + index;
          if (resolved < 0) {
            throw ObjError(At(path, lineNumber) + "face index " + std::to_string(index) + " out of range (" +
                           std::to_string(defined) + " vertices defined before this line)");
          }
        } else {
          resolved = index - 1;
          // Remembering the largest index and the first line that gave it is enough for one check
          // at the end to cover every positive index.
          if (index > largestIndex) {
            largestIndex = index;
            largestLine = lineNumber;
          }
          if (index > std::numeric_limits<std::int32_t>::max()) {
            throw ObjError(At(path, lineNumber) + "face index " + std::to_string(index) + " out of range");
          }
        }
        obj.indices.push_back(static_cast<std::int32_t>(resolved));
      }
      // Must come before the push below, which narrows the corner count to 32 bits.
      if (obj.indices.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw ObjError(At(path, lineNumber) + "too many face corners");
      }
      obj.starts.push_back(static_cast<std::int32_t>(obj.indices.size()));
    }
  }
  if (largestIndex > static_cast<long long>(obj.points.size())) {
    throw ObjError(At(path, largestLine) + "face index " + std::to_string(largestIndex) +
                   " out of range (file has " + std::to_string(obj.points.size()) + " vertices)");
  }
  // Only the initial 0 is there, so no face was read.
  if (obj.starts.size() == 1) {
    throw ObjError(path + ": no polygons to load (the file has " + std::to_string(obj.points.size()) +
                   " vertices and no faces)");
  }
  return obj;
}

}  // namespace

std::shared_ptr<Mesh> ReadObj(const std::string& path) {
  std::string text = ReadWholeFile(path);
  CheckUtf8(path, text);
  // A byte-order mark is valid UTF-8 and passes the check above, but left in place it would join
  // the first keyword, and a first "v" would not be recognised.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  CheckedObj checked = CheckLines(path, text);

  // The faces come from the OBJ reader, confirmed against the line check. Two things are taken
  // from the line check instead: face sizes (the reader stores them in a byte) and coordinates
  // (the reader's number parsing is not correctly rounded, so written files would not read back
  // bit for bit).
  tinyobj::ObjReaderConfig config;
  // Splitting polygons into triangles would change the index list, and the comparison below would
  // fail.
  config.triangulate = false;
  config.vertex_color = false;
  tinyobj::ObjReader reader;
  if (!reader.ParseFromString(checked.uncommented, std::string(), config)) {
    throw ObjError(path + ": " + (reader.Error().empty() ? std::string("cannot parse") : reader.Error()));
  }
  const std::size_t readerPoints = reader.GetAttrib().vertices.size() / 3;
  std::vector<std::int32_t> indices;
  indices.reserve(checked.indices.size());
  // The reader may divide the faces among several shapes; joined in order, they must equal the
  // checked list.
  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    for (const tinyobj::index_t& index : shape.mesh.indices) indices.push_back(index.vertex_index);
  }
  // Must run before the arrays are moved into the mesh.
  if (readerPoints != checked.points.size() || indices != checked.indices) {
    throw ObjError(path + ": the vertices or faces could not be read consistently");
  }
  try {
    return std::make_shared<Mesh>(std::move(checked.points), std::move(checked.starts), std::move(indices));
  } catch (const MeshError& e) {
    throw ObjError(path + ": " + e.what());
  }
}

namespace {

// The OBJ text of mesh, written in pieces of about 1 MiB; FileOutputError when a write fails.
void WriteObjText(const Mesh& mesh, AtomicFileWriter& file) {
  std::string out;
  out.reserve(1 << 20);
  // Called after each whole line, so a piece can exceed 1 MiB by the end of its last line; force
  // writes out what remains. A failed write leaves as an exception.
  auto flush = [&](bool force) {
    if (!force && out.size() < (1u << 20)) return true;
    file.Write(out);
    out.clear();
    return true;
  };
  // Used for doubles and integers alike. The longest shortest-form double, such as
  // -2.2250738585072014e-308, takes 24 characters, so 32 are enough. to_chars adds no terminator,
  // so the text ends at result.ptr.
  auto number = [&](auto value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
  };
  bool ok = true;
  out += "# " + std::to_string(mesh.PointCount()) + " points, " + std::to_string(mesh.PolygonCount()) +
         " polygons\n";
  // Shortest text that reads back to the same double.
  for (const Vec3& p : mesh.Positions()) {
    out += "v ";
    number(p.x);
    out += ' ';
    number(p.y);
    out += ' ';
    number(p.z);
    out += '\n';
    if (!(ok = flush(false))) break;
  }
  for (std::size_t i = 0; ok && i < mesh.PolygonCount(); ++i) {
    out += 'f';
    for (std::int32_t index : mesh.Polygon(i)) {
      out += ' ';
      // Widened before adding 1, so the largest 32-bit index cannot overflow; index 0 is written
      // as 1.
      number(static_cast<long long>(index) + 1);
    }
    out += '\n';
    ok = flush(false);
  }
  if (ok) ok = flush(true);
}

}  // namespace

void WriteObj(const Mesh& mesh, const std::string& path) {
  try {
    AtomicFileWriter file(path);
    WriteObjText(mesh, file);
    // Reached only when all the text was written; an exception before it skips the commit.
    file.Commit();
  } catch (const FileOutputError& e) {
    throw ObjError(e.what());
  }
}

}  // namespace scene
