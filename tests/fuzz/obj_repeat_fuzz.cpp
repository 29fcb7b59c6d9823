// Property of the OBJ reader and writer on large texts: the input's lines, each repeated a few
// times, over and over until the text is 256 KiB to 1.5 MiB (its first byte chooses), so that a
// parse cuts it into pieces and meets long runs of the lines the writer gives back from the mesh
// (which it leaves out of the text it keeps). Cut 2, 7 or 33 ways, the text gives the records of
// one pass, or the same error; read, its points moved and written, it reads back to a text that
// writes as itself; its points moved back, it writes as it was read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "obj_io.h"
#include "obj_records_compare.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "obj_repeat_fuzz: %s\n", what.c_str());
  std::abort();
}

constexpr std::size_t kSmallest = std::size_t{256} << 10;
constexpr std::size_t kLargest = std::size_t{1536} << 10;

// The size the first byte chooses, most often near the smallest: every byte of the text is
// parsed some ten times a run, so the small texts make most of the runs a minute allows.
std::size_t SizeFor(unsigned char byte) {
  const double share = byte / 255.0;
  return kSmallest +
         static_cast<std::size_t>(static_cast<double>(kLargest - kSmallest) * share * share * share);
}

// The input's lines (a last one without a line feed given one), line i repeated 1 + i % 5 times,
// the whole over and over until the text reaches the size the first byte chooses.
std::string Repeated(std::string_view input) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t end = input.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? input.size() : end + 1;
    lines.push_back(input.substr(start, next - start));
    start = next;
  }
  const std::size_t size = SizeFor(static_cast<unsigned char>(input[0]));
  std::string text;
  text.reserve(size + 8 * input.size() + 8);
  while (text.size() < size) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      for (std::size_t k = 0; k <= i % 5; ++k) {
        text.append(lines[i]);
        if (lines[i].back() != '\n') text += '\n';
      }
    }
  }
  return text;
}

// The mesh of records, with their source; none when the mesh refuses them.
scene::ObjFile FileOf(scene::ObjRecords records) {
  scene::ObjFile file;
  try {
    file.mesh = std::make_shared<scene::Mesh>(std::move(records.points), std::move(records.polygonStarts),
                                              std::move(records.polygonIndices));
  } catch (const scene::MeshError&) {
    return {};
  }
  file.source = std::move(records.source);
  return file;
}

// Reads text as a file of the writer's; fails the property when it does not read.
scene::ObjFile ReadBack(const std::string& text, const char* what) {
  scene::ObjRecords records;
  const std::string error = testobj::ParseOrError(text, 1, records);
  if (!error.empty()) Fail(std::string(what) + " does not read back: " + error);
  scene::ObjFile file = FileOf(std::move(records));
  if (!file.mesh) Fail(std::string(what) + " does not make a mesh again");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text = Repeated(std::string_view(reinterpret_cast<const char*>(data), size));

  scene::ObjRecords whole;
  const std::string error = testobj::ParseOrError(text, 1, whole);
  for (const std::size_t pieces : {2, 7, 33}) {
    scene::ObjRecords cut;
    const std::string cutError = testobj::ParseOrError(text, pieces, cut);
    if (cutError != error) {
      Fail("cut " + std::to_string(pieces) + " ways the text ends otherwise: '" + cutError + "', not '" +
           error + "'");
    }
    const std::string difference = error.empty() ? testobj::FirstRecordDifference(whole, cut) : "";
    if (!difference.empty())
      Fail("cut " + std::to_string(pieces) + " ways the text gives other " + difference);
  }
  if (!error.empty()) return 0;
  const scene::ObjFile file = FileOf(std::move(whole));
  if (!file.mesh) return 0;

  // Every third point moved to a place derived from where it was (finite for any finite input).
  std::vector<std::int32_t> indices;
  std::vector<scene::Vec3> moved, original;
  for (std::size_t i = 0; i < file.mesh->PointCount(); i += 3) {
    indices.push_back(static_cast<std::int32_t>(i));
    original.push_back(file.mesh->Positions()[i]);
    moved.push_back(original.back() * 0.5 + scene::Vec3{1, -2, 0.25});
  }
  file.mesh->MovePoints(indices, moved);
  const std::string written = scene::FormatObj(*file.mesh, file.source.get());
  const scene::ObjFile back = ReadBack(written, "the written text");
  if (scene::FormatObj(*back.mesh, back.source.get()) != written) {
    Fail("the written text, read, is not written as itself");
  }

  file.mesh->MovePoints(indices, original);
  if (scene::FormatObj(*file.mesh, file.source.get()) != text) {
    Fail("with its points moved back the text is not written as it was read");
  }
  return 0;
}
