/*
 * Loads a whole library file into memory and collects the names it exports and the libraries it
 * imports by walking the ELF or PE tables. ReadLibraryInterface picks the reader from the first
 * bytes, and both readers fetch numbers and names through Bytes, which checks the range first and
 * throws BinaryImageError with the path when the file is too short. Names go into sets, so repeats
 * collapse and the file's order is lost.
 */
#include "binary_image.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace testsupport {
namespace {

class Bytes {
 public:
  Bytes(std::string path, std::vector<char> data) : m_path(std::move(path)), m_data(std::move(data)) {}

  // A little-endian unsigned integer of n bytes at offset.
  std::uint64_t Get(std::uint64_t offset, int n) const {
    Need(offset, static_cast<std::uint64_t>(n));
    std::uint64_t value = 0;
    // Starts at the highest byte, so the bytes 0B 02 give 0x20B whatever the byte order of the
    // machine running this.
    for (int i = n - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(m_data[offset + i]);
    return value;
  }
  std::string Text(std::uint64_t offset) const {
    Need(offset, 1);
    const char* begin = m_data.data() + offset;
    const void* end = std::memchr(begin, 0, m_data.size() - offset);
    if (end == nullptr) Fail("unterminated name");
    return std::string(begin, static_cast<const char*>(end));
  }
  bool StartsWith(const char* magic, std::size_t n) const {
    return m_data.size() >= n && std::memcmp(m_data.data(), magic, n) == 0;
  }
  [[noreturn]] void Fail(const std::string& why) const { throw BinaryImageError(m_path + ": " + why); }

 private:
  void Need(std::uint64_t offset, std::uint64_t n) const {
    // Compares by subtraction, because offset + n could wrap around for a huge offset and pass the
    // check.
    if (offset > m_data.size() || n > m_data.size() - offset) Fail("cut short");
  }
  std::string m_path;
  std::vector<char> m_data;
};

LibraryInterface ReadElf(const Bytes& b) {
  if (b.Get(4, 1) != 2 || b.Get(5, 1) != 1) b.Fail("not a 64-bit little-endian ELF file");
  const std::uint64_t sectionTable = b.Get(0x28, 8);
  const std::uint64_t entrySize = b.Get(0x3A, 2);
  const std::uint64_t count = b.Get(0x3C, 2);
  const auto section = [&](std::uint64_t i, std::uint64_t field, int n) {
    return b.Get(sectionTable + i * entrySize + field, n);
  };
  LibraryInterface result;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t type = section(i, 4, 4), offset = section(i, 24, 8), size = section(i, 32, 8);
    // Field 40 is the section's link, which for the symbol and dynamic tables is the index of
    // their string table; field 24 of that section is where its text begins in the file.
    const std::uint64_t strings = section(section(i, 40, 4), 24, 8);
    if (type == 11) {  // SHT_DYNSYM
      // Starts at the second entry, since entry 0 of an ELF symbol table is reserved.
      for (std::uint64_t s = offset + 24; s + 24 <= offset + size; s += 24) {
        const std::uint64_t info = b.Get(s + 4, 1), sectionIndex = b.Get(s + 6, 2);
        const std::uint64_t binding = info >> 4, kind = info & 0xF;
        const bool visible = binding == 1 || binding == 2 || binding == 10;  // global, weak, unique
        // Section index 0 marks a symbol the library needs from elsewhere, and kinds 3 and 4 are
        // section and file symbols, which are not names to look up.
        if (sectionIndex != 0 && visible && kind != 3 && kind != 4)
          result.exports.insert(b.Text(strings + b.Get(s, 4)));
      }
    } else if (type == 6) {  // SHT_DYNAMIC
      for (std::uint64_t d = offset; d + 16 <= offset + size; d += 16) {
        const std::uint64_t tag = b.Get(d, 8);
        if (tag == 0) break;
        if (tag == 1) result.imports.insert(b.Text(strings + b.Get(d + 8, 8)));  // DT_NEEDED
      }
    }
  }
  return result;
}

LibraryInterface ReadPe(const Bytes& b) {
  const std::uint64_t pe = b.Get(0x3C, 4);
  if (b.Get(pe, 4) != 0x4550) b.Fail("no PE signature");
  const std::uint64_t sectionCount = b.Get(pe + 6, 2), optionalSize = b.Get(pe + 20, 2);
  const std::uint64_t optional = pe + 24;
  const std::uint64_t magic = b.Get(optional, 2);
  if (magic != 0x20B && magic != 0x10B) b.Fail("unknown optional header");
  // The 0x20B (PE32+) header has wider fields, so its directories start at 112 and not 96; their
  // count is in the four bytes just before them in both layouts.
  const std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
  const std::uint64_t directoryCount = b.Get(directories - 4, 4);
  const std::uint64_t sections = optional + optionalSize;
  // A relative virtual address as an offset in the file.
  const auto at = [&](std::uint64_t rva) {
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
      const std::uint64_t s = sections + i * 40;
      const std::uint64_t address = b.Get(s + 12, 4);
      // Either size can be the larger, so the greater one bounds the section. With a section at
      // address 0x1000 and its data at file offset 0x400, address 0x1234 becomes 0x634.
      const std::uint64_t extent = std::max(b.Get(s + 8, 4), b.Get(s + 16, 4));
      if (rva >= address && rva < address + extent) return rva - address + b.Get(s + 20, 4);
    }
    b.Fail("address outside every section");
  };
  LibraryInterface result;
  if (directoryCount > 0 && b.Get(directories, 4) != 0) {
    const std::uint64_t exports = at(b.Get(directories, 4));
    const std::uint64_t names = b.Get(exports + 24, 4);
    const std::uint64_t nameTable = names ? at(b.Get(exports + 32, 4)) : 0;
    for (std::uint64_t i = 0; i < names; ++i) result.exports.insert(b.Text(at(b.Get(nameTable + 4 * i, 4))));
  }
  if (directoryCount > 1 && b.Get(directories + 8, 4) != 0) {
    for (std::uint64_t d = at(b.Get(directories + 8, 4));; d += 20) {
      const std::uint64_t name = b.Get(d + 12, 4);
      // The import list has no count; an entry with a zero name ends it.
      if (name == 0) break;
      result.imports.insert(b.Text(at(name)));
    }
  }
  return result;
}

}  // namespace

LibraryInterface ReadLibraryInterface(const std::string& path) {
  std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
  if (!file) throw BinaryImageError(path + ": cannot open");
  const Bytes bytes(path, std::vector<char>(std::istreambuf_iterator<char>(file), {}));
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x7f escape.
  if (bytes.StartsWith("\x7f"
                       "ELF",
                       4))
    return ReadElf(bytes);
  if (bytes.StartsWith("MZ", 2)) return ReadPe(bytes);
  throw BinaryImageError(path + ": neither an ELF nor a PE file");
}

}  // namespace testsupport
