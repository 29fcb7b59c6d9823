// File names are UTF-8 text everywhere in the stand-in; these turn them into the platform's paths
// (wide names on Windows) and back.
#pragma once

#include <filesystem>
#include <string>

#include "scene_export.h"

namespace scene {

// UTF-8 text as a path, and a path as UTF-8 text.
DABWRIGHT_SCENE_API std::filesystem::path PathFromUtf8(const std::string& utf8);
DABWRIGHT_SCENE_API std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace scene
