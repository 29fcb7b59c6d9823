/*
 * Saves a mesh's point positions to a file and reads them back exactly. Writing puts a three-line
 * text header before the raw bytes of the positions. Reading parses the same header, checks the
 * file's size against its point count, and only then loads the positions. The header's writer and
 * parser must therefore change together. A background writer runs the save through one future,
 * which holds both its progress and its error text; taking the result empties the future.
 */
#include "recovery_file.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "file_output.h"
#include "utf8_paths.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;

// Must match the whole first line on reading, so changing this text makes every file already
// written unreadable.
constexpr const char* kMagic = "dabwright recovery 1";
// A header is three short lines; anything longer is not ours.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
static_assert(sizeof(scene::Vec3) == 3 * sizeof(double), "positions are written as packed doubles");

// The value 1 is stored as bytes 01 00 on a little-endian machine, so its first byte tells the
// order. Positions are copied without swapping bytes, so reader and writer refuse other machines
// instead of converting.
bool LittleEndian() {
  const std::uint16_t probe = 1;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

std::string AbsoluteMeshPath(const std::string& meshPath) {
  if (meshPath.empty()) return std::string();
  std::error_code error;
  const fs::path absolute = fs::absolute(scene::PathFromUtf8(meshPath), error);
  return error ? meshPath : absolute.lexically_normal().u8string();
}

// For /m/head.obj with 2 points this is 21 + 17 + 9 = 47 bytes. The last newline is needed: the
// positions start right after it, and ParseHeader stops there.
std::string HeaderText(const std::string& meshPath, std::size_t pointCount) {
  return std::string(kMagic) + "\nmesh " + meshPath + "\npoints " + std::to_string(pointCount) + "\n";
}

// Reads the header lines; the offset of the positions goes to dataOffset.
std::optional<RecoveryHeader> ParseHeader(std::istream& in, std::size_t& dataOffset, std::string& problem) {
  std::string magic;
  std::string mesh;
  std::string points;
  if (!std::getline(in, magic) || magic != kMagic) {
    problem = "not a recovery file";
    return std::nullopt;
  }
  if (!std::getline(in, mesh) || mesh.rfind("mesh ", 0) != 0 || !std::getline(in, points) ||
      points.rfind("points ", 0) != 0) {
    problem = "its header is damaged";
    return std::nullopt;
  }
  RecoveryHeader header;
  header.meshPath = mesh.substr(5);
  char* end = nullptr;
  const unsigned long long count = std::strtoull(points.c_str() + 7, &end, 10);
  // Rejects a line without digits and one with anything after them, such as "12x". A number too
  // large for strtoull comes back as its maximum and is left for the size check in
  // ReadRecoveryHeader.
  if (end == points.c_str() + 7 || *end != '\0') {
    problem = "its point count is damaged";
    return std::nullopt;
  }
  header.pointCount = static_cast<std::size_t>(count);
  // If the points line ended at the end of the file without its newline, tellg gives -1 and the
  // header is refused.
  const std::streamoff offset = in.tellg();
  if (offset < 0 || static_cast<std::size_t>(offset) > kMaxHeaderBytes) {
    problem = "its header is damaged";
    return std::nullopt;
  }
  dataOffset = static_cast<std::size_t>(offset);
  return header;
}

}  // namespace

std::string RecoveryFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // Relative values are to be ignored, as for every XDG folder.
  if (state && *state && fs::path(state).is_absolute()) return (fs::path(state) / "dabwright").u8string();
  const char* home = std::getenv("HOME");
  if (home && *home) return (fs::path(home) / ".local" / "state" / "dabwright").u8string();
  return std::string();
}

std::string RecoveryPathFor(const std::string& folder, const std::string& meshPath) {
  if (folder.empty()) return std::string();
  if (meshPath.empty()) return (scene::PathFromUtf8(folder) / "builtin-icosphere.recovery").u8string();
  const std::string absolute = AbsoluteMeshPath(meshPath);
  // FNV-1a: the same path gives the same name on every run and build.
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : absolute) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // Sixteen zero-padded hex digits and the terminating null. The hash keeps /a/head.obj and
  // /b/head.obj apart, as both have the stem "head".
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  const std::string stem = scene::PathFromUtf8(absolute).stem().u8string();
  return (scene::PathFromUtf8(folder) / (stem + "-" + hex + ".recovery")).u8string();
}

std::optional<RecoveryHeader> ReadRecoveryHeader(const std::string& path, std::string* problem) {
  std::string why;
  const fs::path file = scene::PathFromUtf8(path);
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  std::optional<RecoveryHeader> header;
  if (error) {
    why = error.message();
  } else {
    std::ifstream in(file, std::ios::binary);
    std::size_t offset = 0;
    if (!in) {
      why = "cannot be read";
    } else if ((header = ParseHeader(in, offset, why)) &&
               (header->pointCount > (size - offset) / sizeof(scene::Vec3) ||
                size - offset != header->pointCount * sizeof(scene::Vec3))) {
      // The bytes after the header must be exactly 24 per point with 8-byte doubles: 2 points
      // after a 47-byte header need a 95-byte file. The division comes first so that a huge count
      // cannot overflow the multiplication and match by accident. It also bounds the memory
      // ReadRecoveryPositions allocates.
      why = "it is cut short";
      header.reset();
    }
    if (header) header->written = fs::last_write_time(file, error);
    if (error) header.reset();
  }
  if (!header && problem) *problem = path + ": " + why;
  return header;
}

std::vector<scene::Vec3> ReadRecoveryPositions(const std::string& path) {
  std::string problem;
  const std::optional<RecoveryHeader> header = ReadRecoveryHeader(path, &problem);
  if (!header) throw std::runtime_error(problem);
  std::ifstream in(scene::PathFromUtf8(path), std::ios::binary);
  std::size_t offset = 0;
  // Parsed again only to move this newly opened stream past the header, to the first position.
  if (!ParseHeader(in, offset, problem)) throw std::runtime_error(path + ": " + problem);
  std::vector<scene::Vec3> positions(header->pointCount);
  if (!LittleEndian()) throw std::runtime_error(path + ": recovery files are little-endian");
  in.read(reinterpret_cast<char*>(positions.data()),
          static_cast<std::streamsize>(positions.size() * sizeof(scene::Vec3)));
  if (!in) throw std::runtime_error(path + ": it is cut short");
  return positions;
}

void WriteRecoveryFile(const std::string& path, const std::string& meshPath,
                       const std::vector<scene::Vec3>& positions) {
  if (!LittleEndian()) throw std::runtime_error(path + ": recovery files are little-endian");
  std::error_code error;
  fs::create_directories(scene::PathFromUtf8(path).parent_path(), error);
  if (error) throw std::runtime_error(path + ": cannot create its folder: " + error.message());
  scene::AtomicFileWriter writer(path);
  writer.Write(HeaderText(AbsoluteMeshPath(meshPath), positions.size()));
  writer.Write(std::string_view(reinterpret_cast<const char*>(positions.data()),
                                positions.size() * sizeof(scene::Vec3)));
  // Comes last, so a failed write throws before anything is committed.
  writer.Commit();
}

RecoveryWriter::~RecoveryWriter() { Wait(); }

bool RecoveryWriter::Start(std::string path, std::string meshPath, std::vector<scene::Vec3> positions) {
  if (Busy()) return false;
  if (m_write.valid()) m_write.get();  // an earlier result nobody took
  // The task owns its path and positions, so the caller may go on changing the mesh. Exceptions
  // become text here, and an empty string means success.
  m_write = std::async(std::launch::async, [path = std::move(path), meshPath = std::move(meshPath),
                                            positions = std::move(positions)] {
    try {
      WriteRecoveryFile(path, meshPath, positions);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  });
  return true;
}

bool RecoveryWriter::Busy() const {
  // A zero wait only polls. Without the valid() test, asking before the first write or after its
  // result was taken would be undefined.
  return m_write.valid() && m_write.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

std::string RecoveryWriter::Wait() { return m_write.valid() ? m_write.get() : std::string(); }

std::string RecoveryWriter::TakeError() {
  if (!m_write.valid() || Busy()) return std::string();
  // get() leaves the future invalid, so the next call returns an empty string. The Busy() test
  // above keeps this from blocking.
  return m_write.get();
}

}  // namespace runtime
