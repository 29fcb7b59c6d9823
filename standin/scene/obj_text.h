// The pieces of OBJ text both the reader and the writer read: blanks and whole-token numbers.
#pragma once

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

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

}  // namespace scene
