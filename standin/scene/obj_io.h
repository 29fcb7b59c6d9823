// Reading and writing meshes as OBJ text, keeping everything of the file that the sculpt does not
// change: a mesh read from a file is written back as that file with only its moved points (and
// the normals around them) rewritten.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mesh.h"
#include "offset_list.h"
#include "scene_export.h"
#include "uninitialized_vector.h"

namespace scene {

// A file that cannot be read or written as an OBJ mesh; the message names the file and, where
// it applies, the line.
class DABWRIGHT_SCENE_API ObjError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Consecutive whole lines the writer gives back byte for byte from the mesh, so the source does
// not keep their text: each "v x y z" with every coordinate in the shortest form that reads back
// to it, or "f a b c ..." with plain 1-based indices, ending in "\n" (all of them in "\r\n" when
// crlf). A file written by a program that writes numbers so loses nearly all of its text.
struct ObjOmittedLines {
  std::uint64_t at = 0;          // where in the source's text they would be
  std::uint64_t fileOffset = 0;  // where in the file they were
  std::uint32_t first = 0;       // the first point or polygon
  std::uint32_t count = 0;
  bool crlf = false;
};

// What the writer keeps of a file so it can write it back unchanged except for what moved: the
// bytes as read, less the lines it can give back from the mesh, and where the records the sculpt
// touches sit in them.
struct ObjSource {
  std::string name;  // the path (or name) it was read from
  // Every byte of the file, as read, less the omitted lines. Bytes rather than a string: a
  // large file is read straight into them, their pages made present on every core first.
  UninitializedVector<char> text;
  std::string_view Text() const { return {text.data(), text.size()}; }
  // The runs of v and of f lines left out of text, each in file order (never v lines in a file
  // whose faces name normals: telling which of those to rewrite needs the points as read).
  std::vector<ObjOmittedLines> omittedPoints;
  std::vector<ObjOmittedLines> omittedPolygons;
  // Per point (file order): the byte offset of its x coordinate in text, or for a point whose line
  // was left out, its run's at; empty when every point's line was. The positions as read are not
  // kept beside the text (24 MB a million points): ReadSourcePosition reads one again.
  OffsetList pointOffsets;
  std::size_t pointCount = 0;
  // Per vn record: the byte offset of its first value in text.
  OffsetList normalOffsets;
  // Per polygon corner (the mesh's order): the 0-based vn record it names, -1 for none; empty
  // when no corner names one.
  std::vector<std::int32_t> cornerNormals;
  // Per polygon (the mesh's order), when some corner names a vn record: the byte offset in text
  // just after its line's "f", where its corners start (for a polygon whose line was omitted,
  // which names none, an offset never read); empty otherwise.
  OffsetList polygonOffsets;
  std::size_t polygonCount = 0;
  std::size_t cornerCount = 0;
  // The names given on mtllib lines, as written (each line's text after the keyword, trimmed).
  std::vector<std::string> materialLibraries;
  // The mesh's positions are the file's times this (ToSceneUnits in mesh_scale.h); its point lines
  // are then all kept, so that a point that did not move is told by its text.
  double scale = 1.0;
};

// How a file is read.
struct ObjReadOptions {
  // The mesh is the file's times this: a finite number above 0.
  double scale = 1.0;
};

// The position point had in the file, read again from its text: the same bits the reader gave
// it; none for a point whose line was omitted (its text is the mesh's). point must be below
// source.pointCount.
DABWRIGHT_SCENE_API std::optional<Vec3> ReadSourcePosition(const ObjSource& source, std::size_t point);

// A mesh and the file it came from.
struct ObjFile {
  std::shared_ptr<Mesh> mesh;
  std::shared_ptr<const ObjSource> source;
};

// What one pass over a file yields, before a mesh is built from it: the points in file order and
// the polygons as Mesh takes them (polygon i is polygonIndices[polygonStarts[i] ..
// polygonStarts[i + 1])), with the source for writing back.
struct ObjRecords {
  std::vector<Vec3> points;
  std::vector<std::int32_t> polygonStarts;
  std::vector<std::int32_t> polygonIndices;
  std::shared_ptr<ObjSource> source;
};

// The parse of ParseObj without building the mesh; throws the same ObjErrors, except the mesh's own.
DABWRIGHT_SCENE_API ObjRecords ParseObjRecords(std::string text, const std::string& name);
// ParseObjRecords with the text cut into the given number of pieces parsed at once, as a large
// file is on several cores (1: in one pass): the same records and the same errors.
DABWRIGHT_SCENE_API ObjRecords ParseObjRecordsInPieces(std::string text, const std::string& name,
                                                       std::size_t pieces);

// Parses OBJ text in one pass: v (x y z, any values after them such as w or a colour kept as
// text), vn, and f records (any polygon size, v, v/vt, v/vt/vn and v//vn corners, negative
// indices); every other line (comments, names in any encoding, vt, l, p, unknown statements) is
// kept as it is. Point index = the file's vertex order. name prefixes every message. Throws
// ObjError naming the line for text that cannot be OBJ (a NUL byte, a UTF-16 or UTF-32 byte-order
// mark), a malformed or non-finite coordinate, a face of
// fewer than 3 corners, a bad or out-of-range index, or a file with no polygons.
DABWRIGHT_SCENE_API ObjFile ParseObj(std::string text, const std::string& name);

// Reads and parses the file at path as ParseObj does; ObjError also when it cannot be read.
DABWRIGHT_SCENE_API ObjFile ReadObjFile(const std::string& path);
// The same at a scale; ObjError also when a point times the scale is beyond the doubles' range.
DABWRIGHT_SCENE_API ObjFile ReadObjFile(const std::string& path, const ObjReadOptions& options);
// Reads the file and parses it as ParseObjRecords does.
DABWRIGHT_SCENE_API ObjRecords ReadObjRecords(const std::string& path);
DABWRIGHT_SCENE_API ObjRecords ReadObjRecords(const std::string& path, const ObjReadOptions& options);

// The mesh of ReadObjFile(path), for callers that will not write it back.
DABWRIGHT_SCENE_API std::shared_ptr<Mesh> ReadObj(const std::string& path);

// Produces the text of mesh, piece by piece, into sink. With a source (the file mesh was read
// from, with the same points and polygons) that is the source's bytes with only the coordinates
// of moved points' v lines rewritten (shortest text that reads back to the same double, the rest
// of each line kept) and the vn records of faces touching a moved point recomputed as the
// normalised sum of angle-weighted face normals (one that still reads the same at the file's own
// precision keeps its text). A record that faces with no moved point also name, at other points,
// keeps its text for them: the moved faces' corners there are pointed at new vn records written
// after the file's last one, one per point. Without one, plain v and f lines. A large text's pieces are made
// on several threads, so sink may be called on any of them, but never by two at once and always in order.
// Throws ObjError when the mesh no longer matches its source; whatever sink throws passes through.
DABWRIGHT_SCENE_API void FormatObj(const Mesh& mesh, const ObjSource* source, const std::function<void(std::string_view)>& sink);

// The whole text FormatObj produces.
DABWRIGHT_SCENE_API std::string FormatObj(const Mesh& mesh, const ObjSource* source = nullptr);

// Writes FormatObj's text to path through a temporary file in the target's folder renamed into
// place, keeping an existing file's permissions, so a failed write leaves any old file untouched.
// Returns warnings, one line each naming path (a relative mtllib that the written file's folder
// will not resolve). Throws ObjError naming path when it cannot write.
DABWRIGHT_SCENE_API std::vector<std::string> WriteObj(const Mesh& mesh, const std::string& path,
                                  const ObjSource* source = nullptr);

}  // namespace scene
