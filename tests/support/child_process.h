// Runs a program as a person would from a shell, portably: in a given folder, with its output
// captured, judged by its exit status.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int status = -1;  // the exit status; -1 when the program could not be started or was killed
  std::string out;  // standard output, with Windows' CRLF line ends turned into LF
  std::string err;  // standard error, likewise
};

// Runs program (a path) with arguments (UTF-8, passed unchanged, no shell) in folder, and waits
// for it. Output goes through files in folder named by outName and errName.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder, const std::string& outName = "stdout.txt",
                         const std::string& errName = "stderr.txt");

}  // namespace testsupport
