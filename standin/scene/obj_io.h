// Reading and writing meshes as OBJ text.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "mesh.h"
#include "scene_export.h"

namespace scene {

// A file that cannot be read or written as an OBJ mesh; the message names the file and, where
// it applies, the line.
class DABWRIGHT_SCENE_API ObjError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads v and f records (any polygon size, negative indices); texture coordinates, normals,
// groups and materials are tolerated and ignored. Point index = the file's vertex order.
// Throws ObjError; never returns a partial mesh.
DABWRIGHT_SCENE_API std::shared_ptr<Mesh> ReadObj(const std::string& path);

// Writes the points (full precision) and polygons, through a temporary file in the target's
// folder renamed into place, so a failed write leaves any existing file untouched. Throws ObjError.
DABWRIGHT_SCENE_API void WriteObj(const Mesh& mesh, const std::string& path);

}  // namespace scene
