// The pieces of OBJ text both the reader and the writer read (blanks, whole-token numbers) and
// the lines the writer writes from the mesh, which the reader recognises to leave them out.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "vec3.h"

namespace scene {

inline bool IsObjBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Reads a whole-token number at p (an optional '+', then what from_chars takes, ending at a
// blank, a line end, a comment or the end); false, p unchanged, when the token is not one.
// Values beyond the range of a double become the infinity or zero they round to.
inline bool ReadObjNumber(const char*& p, const char* end, double& value) {
  const char* start = p;
  if (start < end && *start == '+') ++start;
  if (start == end || *start == '+' || (*start == '-' && start != p)) return false;
  const auto result = std::from_chars(start, end, value);
  if (result.ptr == start) return false;
  const char* after = result.ptr;
  if (after != end && !IsObjBlank(*after) && *after != '\n' && *after != '#') return false;
  if (result.ec == std::errc::result_out_of_range) {
    value = std::strtod(std::string(start, after).c_str(), nullptr);
  } else if (result.ec != std::errc()) {
    return false;
  }
  p = after;
  return true;
}

// Appends the shortest text that reads back to value.
template <typename T>
void AppendObjNumber(std::string& out, T value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

inline void AppendObjPoint(std::string& out, const Vec3& p) {
  AppendObjNumber(out, p.x);
  out += ' ';
  AppendObjNumber(out, p.y);
  out += ' ';
  AppendObjNumber(out, p.z);
}

// "v x y z" with each coordinate in its shortest form. (Made whole in a buffer and appended once:
// a large file is millions of them.)
inline void AppendObjPointLine(std::string& out, const Vec3& p, bool crlf) {
  char line[3 * 32 + 8];
  char* at = line;
  *at++ = 'v';
  for (int k = 0; k < 3; ++k) {
    *at++ = ' ';
    at = std::to_chars(at, line + sizeof line, p[k]).ptr;
  }
  if (crlf) *at++ = '\r';
  *at++ = '\n';
  out.append(line, at);
}

// "f a b c ..." with the 1-based indices of the count corners at indices.
inline void AppendObjPolygonLine(std::string& out, const std::int32_t* indices, std::size_t count,
                                 bool crlf) {
  // Corners a buffer at a time: a polygon may have any number.
  constexpr std::size_t kCornersAtOnce = 16;
  char line[kCornersAtOnce * 12 + 8];
  char* at = line;
  *at++ = 'f';
  for (std::size_t c = 0; c < count; ++c) {
    if (c % kCornersAtOnce == kCornersAtOnce - 1) {
      out.append(line, at);
      at = line;
    }
    *at++ = ' ';
    at = std::to_chars(at, line + sizeof line, static_cast<long long>(indices[c]) + 1).ptr;
  }
  if (crlf) *at++ = '\r';
  *at++ = '\n';
  out.append(line, at);
}

// Whether [at, end) holds exactly the line end the writer gives a line ("\n", or "\r\n" as crlf).
inline bool IsObjLineEnd(const char* at, const char* end, bool& crlf) {
  crlf = end - at == 2 && at[0] == '\r' && at[1] == '\n';
  return crlf || (end - at == 1 && at[0] == '\n');
}

// Whether the text at `at` is a blank and value in its shortest form, as the writer puts each
// number of a line; if so, moves past them.
template <typename T>
bool SkipObjWrittenNumber(const char*& at, const char* end, T value) {
  char text[32];
  text[0] = ' ';
  const auto size = static_cast<std::size_t>(std::to_chars(text + 1, text + sizeof text, value).ptr - text);
  if (static_cast<std::size_t>(end - at) < size || std::memcmp(at, text, size) != 0) return false;
  at += size;
  return true;
}

// Whether the line [line, end) is what AppendObjPointLine writes for p, and with which line end.
inline bool IsObjPointLine(const char* line, const char* end, const Vec3& p, bool& crlf) {
  if (end == line || line[0] != 'v') return false;
  const char* at = line + 1;
  for (int k = 0; k < 3; ++k) {
    if (!SkipObjWrittenNumber(at, end, p[k])) return false;
  }
  return IsObjLineEnd(at, end, crlf);
}

// Whether the line [line, end) is what AppendObjPolygonLine writes for these corners, and with
// which line end.
inline bool IsObjPolygonLine(const char* line, const char* end, const std::int32_t* indices,
                             std::size_t count, bool& crlf) {
  if (end == line || line[0] != 'f') return false;
  const char* at = line + 1;
  for (std::size_t c = 0; c < count; ++c) {
    if (!SkipObjWrittenNumber(at, end, static_cast<long long>(indices[c]) + 1)) return false;
  }
  return IsObjLineEnd(at, end, crlf);
}

}  // namespace scene
