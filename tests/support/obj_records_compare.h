// Comparing what two parses of one text give, for the tests and the fuzzer that read a file both
// in one pass and in pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "obj_io.h"

namespace testobj {

// The parse of text cut into pieces (1: one pass) into records; the error's message instead, or
// "" when it read.
inline std::string ParseOrError(const std::string& text, std::size_t pieces, scene::ObjRecords& records) {
  try {
    records = scene::ParseObjRecordsInPieces(text, "pieces.obj", pieces);
    return "";
  } catch (const scene::ObjError& e) {
    return e.what();
  }
}

// The first field in which a and b differ, "" when they are the same to the last field.
inline std::string FirstRecordDifference(const scene::ObjRecords& a, const scene::ObjRecords& b) {
  if (a.points.size() != b.points.size()) return "point count";
  // (memcmp must not be given the null data of empty arrays, even for no bytes.)
  if (!a.points.empty() && std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(scene::Vec3)) != 0) {
    return "points";
  }
  if (a.polygonStarts != b.polygonStarts) return "polygon starts";
  if (a.polygonIndices != b.polygonIndices) return "polygon indices";
  if (!a.source || !b.source) return a.source == b.source ? "" : "source";
  const scene::ObjSource& s = *a.source;
  const scene::ObjSource& t = *b.source;
  if (s.name != t.name) return "name";
  if (s.text != t.text) return "text";
  const auto sameRuns = [](const std::vector<scene::ObjOmittedLines>& x,
                           const std::vector<scene::ObjOmittedLines>& y) {
    return x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(), [](const auto& a, const auto& b) {
             return a.at == b.at && a.fileOffset == b.fileOffset && a.first == b.first &&
                    a.count == b.count && a.crlf == b.crlf;
           });
  };
  if (!sameRuns(s.omittedPoints, t.omittedPoints)) return "omitted point lines";
  if (!sameRuns(s.omittedPolygons, t.omittedPolygons)) return "omitted polygon lines";
  if (s.pointOffsets.size() != t.pointOffsets.size()) return "point offset count";
  for (std::size_t i = 0; i < s.pointOffsets.size(); ++i) {
    if (s.pointOffsets[i] != t.pointOffsets[i]) return "point offset " + std::to_string(i);
  }
  if (s.normalOffsets.size() != t.normalOffsets.size()) return "normal offset count";
  for (std::size_t i = 0; i < s.normalOffsets.size(); ++i) {
    if (s.normalOffsets[i] != t.normalOffsets[i]) return "normal offset " + std::to_string(i);
  }
  if (s.cornerNormals != t.cornerNormals) return "corner normals";
  if (s.polygonOffsets.size() != t.polygonOffsets.size()) return "polygon offset count";
  for (std::size_t i = 0; i < s.polygonOffsets.size(); ++i) {
    if (s.polygonOffsets[i] != t.polygonOffsets[i]) return "polygon offset " + std::to_string(i);
  }
  if (s.pointCount != t.pointCount || s.polygonCount != t.polygonCount || s.cornerCount != t.cornerCount) {
    return "counts";
  }
  if (s.materialLibraries != t.materialLibraries) return "material libraries";
  return "";
}

}  // namespace testobj
