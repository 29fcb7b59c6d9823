// A point as text for error messages: every digit a double needs to be read back exactly.
#pragma once

#include <sstream>
#include <string>

#include "vec3.h"

namespace scene {

inline std::string FormatVec(const Vec3& v) {
  std::ostringstream out;
  out.precision(17);
  out << "(" << v.x << ", " << v.y << ", " << v.z << ")";
  return out.str();
}

}  // namespace scene
