// obj_compare A.obj B.obj [TOLERANCE]: whether two OBJ files say the same thing, numbers equal
// within a relative tolerance (default 1e-12) and every other character equal. Exit 0 when they
// match, 1 when they differ (the first difference is printed), 2 when a file cannot be read.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Opens the file in binary mode, so line ends arrive as stored on every platform and the '\r' of a
// CRLF file is dropped here. A final newline makes no difference: "a\nb" and "a\nb\n" both give
// two lines. The result tells only whether the file could be opened.
bool ReadLines(const char* path, std::vector<std::string>& lines) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

// A line of nothing but blanks gives an empty list, so callers must check before they look at the
// first word.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The number must take up the whole word: "1.5" passes, while "1.5x" and "3//2" stop strtod before
// the end and are refused. The corner words of a face with slashes are thus compared as text only.
bool ParseNumber(const std::string& word, double& value) {
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return end != word.c_str() && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: obj_compare A.obj B.obj [TOLERANCE]\n";
    return 2;
  }
  const double tolerance = argc == 4 ? std::strtod(argv[3], nullptr) : 1e-12;
  std::vector<std::string> a, b;
  for (const auto& [path, lines] : {std::pair<const char*, std::vector<std::string>*>{argv[1], &a},
                                    std::pair<const char*, std::vector<std::string>*>{argv[2], &b}}) {
    if (!ReadLines(path, *lines)) {
      std::cerr << "obj_compare: cannot read " << path << "\n";
      return 2;
    }
  }
  // Equal counts let the loop below use one index for both files.
  if (a.size() != b.size()) {
    std::cerr << "obj_compare: " << a.size() << " lines against " << b.size() << "\n";
    return 1;
  }
  std::size_t identical = 0, close = 0;
  double largest = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) {
      ++identical;
      continue;
    }
    const std::vector<std::string> wa = Words(a[i]), wb = Words(b[i]);
    // The first word of a line is its keyword and must match exactly, so "v 1 0 0" never matches
    // "vn 1 0 0". The empty check comes before wa[0] is read.
    bool same = wa.size() == wb.size() && !wa.empty() && wa[0] == wb[0];
    for (std::size_t k = 1; same && k < wa.size(); ++k) {
      double x = 0.0, y = 0.0;
      // Words with the same text pass before any parsing; this is how names and corners such as
      // "1/2/3" are accepted.
      if (wa[k] == wb[k]) continue;
      if (!ParseNumber(wa[k], x) || !ParseNumber(wb[k], y)) {
        same = false;
        break;
      }
      // Dividing by the larger magnitude gives the same result whichever file comes first: 2
      // against 2.5 is 0.5 / 2.5 = 0.2. A nonzero number against zero gives 1, however small it
      // is.
      const double relative = std::abs(x - y) / std::max(std::abs(x), std::abs(y));
      largest = std::max(largest, relative);
      same = relative <= tolerance;
    }
    if (!same) {
      std::cerr << "obj_compare: line " << i + 1 << " differs beyond " << tolerance << ":\n  " << argv[1]
                << ": " << a[i] << "\n  " << argv[2] << ": " << b[i] << "\n";
      return 1;
    }
    ++close;
  }
  std::cout << "obj_compare: " << a.size() << " lines, " << identical << " identical, " << close << " within "
            << tolerance << " (largest relative difference " << largest << ")\n";
  return 0;
}
