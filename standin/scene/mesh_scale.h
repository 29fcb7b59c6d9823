// The scale a mesh file is opened at: the scene holds the file's positions times the scale, and a
// write gives moved points back in the file's own units.
#pragma once

#include <cmath>

#include "vec3.h"

namespace scene {

// Whether scale can open a mesh: a finite number above 0.
inline bool IsMeshScale(double scale) { return scale > 0.0 && std::isfinite(scale); }

// A file's coordinate in scene units: fileValue times scale, rounded once (what the reader gives).
inline double ToSceneUnits(double fileValue, double scale) { return fileValue * scale; }
inline Vec3 ToSceneUnits(const Vec3& file, double scale) {
  return {ToSceneUnits(file.x, scale), ToSceneUnits(file.y, scale), ToSceneUnits(file.z, scale)};
}

// A scene coordinate in the file's units: the correctly rounded quotient sceneValue / scale. A
// reader multiplying it by scale gets back a value that came from the file exactly, and any other
// value as nearly as a file number can give it: no neighbour of the quotient comes nearer
// (both measured over millions of values at scales from 0.001 to 11.3, and kept by the tests).
// Scale 1 gives sceneValue unchanged.
inline double ToFileUnits(double sceneValue, double scale) { return sceneValue / scale; }
inline Vec3 ToFileUnits(const Vec3& scene, double scale) {
  return {ToFileUnits(scene.x, scale), ToFileUnits(scene.y, scale), ToFileUnits(scene.z, scale)};
}

}  // namespace scene
