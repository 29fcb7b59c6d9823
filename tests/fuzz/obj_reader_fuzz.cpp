// Property of the OBJ reader and writer on any bytes: either an ObjError naming the file (and a
// line inside the text when it names one), or a mesh whose indices are all in range and whose
// positions are all finite; then writing it unmoved gives the same bytes back, and moving points,
// writing and reading again gives exactly the moved points, the same polygons and the same lines
// apart from the v lines (and the vn lines recomputed around them, with the faces naming those
// split off a shared record). Read in pieces, as large
// files are, any text gives what one pass gives.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "obj_io.h"
#include "obj_records_compare.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "obj_reader_fuzz: %s\n", what);
  std::abort();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A file without a single line feed whose carriage returns are followed by more text ends its
// lines in carriage returns alone.
char LineEnd(std::string_view text) {
  if (text.find('\n') != std::string_view::npos) return '\n';
  const std::size_t cr = text.find('\r');
  const bool crOnly = cr != std::string_view::npos && text.find_first_not_of(" \t\r\v\f", cr) != std::string_view::npos;
  return crOnly ? '\r' : '\n';
}

// Each line's statement keyword ("" for blank and comment lines), as the reader splits lines.
std::vector<std::string> Lines(std::string_view text, std::vector<std::string>& keywords) {
  std::vector<std::string> lines;
  keywords.clear();
  std::size_t start = 0;
  const bool bom = text.substr(0, 3) == "\xEF\xBB\xBF";
  const char lineEnd = LineEnd(text);
  while (start < text.size()) {
    std::size_t end = text.find(lineEnd, start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    std::size_t i = lines.empty() && bom ? 3 : 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    std::size_t k = i;
    while (k < line.size() && !IsBlank(line[k]) && line[k] != '\n' && line[k] != '#') ++k;
    keywords.emplace_back(line.substr(i, k - i));
    lines.emplace_back(line);
    start = end;
  }
  return lines;
}

void CheckMesh(const scene::Mesh& mesh) {
  for (const scene::Vec3& p : mesh.Positions()) {
    if (!scene::IsFinite(p)) Fail("a position is not finite");
  }
  if (mesh.PolygonCount() == 0) Fail("a mesh without polygons");
  for (std::size_t p = 0; p < mesh.PolygonCount(); ++p) {
    if (mesh.Polygon(p).size < 3) Fail("a polygon of fewer than 3 corners");
    for (const std::int32_t index : mesh.Polygon(p)) {
      if (index < 0 || static_cast<std::size_t>(index) >= mesh.PointCount()) Fail("an index out of range");
    }
  }
}

bool SamePolygons(const scene::Mesh& a, const scene::Mesh& b) {
  if (a.PolygonCount() != b.PolygonCount()) return false;
  for (std::size_t p = 0; p < a.PolygonCount(); ++p) {
    if (a.Polygon(p).size != b.Polygon(p).size ||
        !std::equal(a.Polygon(p).begin(), a.Polygon(p).end(), b.Polygon(p).begin())) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The same records, or the same error, whether the text is read in one pass or in pieces.
void CheckPiecesAgree(const std::string& text) {
  scene::ObjRecords whole, cut;
  if (testobj::ParseOrError(text, 1, whole) != testobj::ParseOrError(text, 4, cut)) {
    Fail("pieces and one pass end differently");
  }
  const std::string difference = testobj::FirstRecordDifference(whole, cut);
  if (!difference.empty()) Fail(("pieces and one pass give different " + difference).c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckPiecesAgree(text);
  std::size_t lines = 1;
  const char lineEnd = LineEnd(text);
  for (const char c : text) lines += c == lineEnd;
  scene::ObjFile file;
  try {
    file = scene::ParseObj(text, "fuzz.obj");
  } catch (const scene::ObjError& error) {
    const std::string message = error.what();
    if (message.rfind("fuzz.obj:", 0) != 0) Fail("error does not name the file");
    const char* after = message.c_str() + std::strlen("fuzz.obj:");
    if (*after >= '0' && *after <= '9') {
      const long line = std::strtol(after, nullptr, 10);
      if (line < 1 || static_cast<std::size_t>(line) > lines) Fail("error names a line outside the text");
    }
    return 0;
  }
  CheckMesh(*file.mesh);
  if (scene::FormatObj(*file.mesh, file.source.get()) != text)
    Fail("an unmoved mesh is not written back as read");

  // Move every third point to a place derived from where it was (finite for any finite input).
  std::vector<std::int32_t> indices;
  std::vector<scene::Vec3> moved;
  for (std::size_t i = 0; i < file.mesh->PointCount(); i += 3) {
    indices.push_back(static_cast<std::int32_t>(i));
    moved.push_back(file.mesh->Positions()[i] * 0.5 + scene::Vec3{1, -2, 0.25});
  }
  file.mesh->MovePoints(indices, moved);
  const std::string written = scene::FormatObj(*file.mesh, file.source.get());
  scene::ObjFile back;
  try {
    back = scene::ParseObj(written, "written.obj");
  } catch (const scene::ObjError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    Fail("the written text does not read back");
  }
  if (back.mesh->Positions().size() != file.mesh->Positions().size() ||
      std::memcmp(back.mesh->Positions().data(), file.mesh->Positions().data(),
                  file.mesh->PointCount() * sizeof(scene::Vec3)) != 0) {
    Fail("the points read back differ from those written");
  }
  if (!SamePolygons(*back.mesh, *file.mesh)) Fail("the polygons read back differ");
  std::vector<std::string> keywordsBefore, keywordsAfter;
  std::vector<std::string> before = Lines(text, keywordsBefore);
  std::vector<std::string> after = Lines(written, keywordsAfter);
  // A vn record shared with faces that did not move is split: new vn lines after the last one.
  if (after.size() > before.size()) {
    std::size_t last = 0;
    for (std::size_t i = 0; i < keywordsBefore.size(); ++i) {
      if (keywordsBefore[i] == "vn") last = i + 1;
    }
    const std::size_t added = after.size() - before.size();
    for (std::size_t i = last; i < last + added; ++i) {
      if (keywordsAfter[i] != "vn") Fail("lines other than vn were added");
    }
    after.erase(after.begin() + last, after.begin() + last + added);
    keywordsAfter.erase(keywordsAfter.begin() + last, keywordsAfter.begin() + last + added);
  }
  if (before.size() != after.size() || keywordsBefore != keywordsAfter) Fail("the lines changed");
  for (std::size_t i = 0; i < before.size(); ++i) {
    // (An f line's corners may name a new vn record.)
    if (keywordsBefore[i] != "v" && keywordsBefore[i] != "vn" && keywordsBefore[i] != "f" &&
        before[i] != after[i]) {
      Fail("a line other than v, vn or f changed");
    }
  }
  return 0;
}
