/*
 * Starts a program without a shell, with its standard output and error sent to two files, waits
 * for it to end and returns its status and both texts. RunProgram settles the paths and calls Run,
 * which has one version for Windows and one for POSIX. ReadCaptured loads the files only after Run
 * returns, when the program has ended. Because the output goes to files and not pipes, a program
 * that prints a lot does not block waiting for a reader.
 */
#include "child_process.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {
namespace {

std::string ReadCaptured(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  std::string content = text.str();
#if defined(_WIN32)
  std::string lf;
  lf.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    // Drops a CR only when an LF follows, so a lone CR stays: a CR LF b CR c becomes a LF b CR c.
    if (!(content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')) lf += content[i];
  }
  content.swap(lf);
#endif
  return content;
}

#if defined(_WIN32)
std::wstring Wide(const std::string& utf8) { return std::filesystem::u8path(utf8).wstring(); }

// One argument quoted the way the C runtime splits a command line back into argv.
std::wstring QuoteArgument(const std::wstring& argument) {
  // An empty argument has to be quoted too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      // Doubles the backslashes and adds one to escape the quote itself, so two before a quote
      // become five.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted += argument[i];
  }
  return quoted + L"\"";
}

int Run(const std::string& program, const std::vector<std::string>& arguments,
        const std::filesystem::path& folder, const std::filesystem::path& outPath,
        const std::filesystem::path& errPath) {
  std::wstring commandLine = QuoteArgument(Wide(program));
  for (const std::string& argument : arguments) commandLine += L" " + QuoteArgument(Wide(argument));
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const auto create = [&](const std::filesystem::path& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = create(outPath);
  HANDLE err = create(errPath);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  const BOOL started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                       CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      folder.c_str(), &startup, &process);
  // The child has its own inherited copies by now, and these must be closed whether or not it
  // started.
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (!started) return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  const BOOL known = GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return known ? static_cast<int>(code) : -1;
}
#else
int Run(const std::string& program, const std::vector<std::string>& arguments,
        const std::filesystem::path& folder, const std::filesystem::path& outPath,
        const std::filesystem::path& errPath) {
  // The pointers lead into programCopy and copies, which must not be resized or go away before
  // execv; the list has to end in a null pointer.
  std::vector<char*> argv;
  std::string programCopy = program;
  std::vector<std::string> copies = arguments;
  argv.push_back(programCopy.data());
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(folder.c_str()) != 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and leaves alone the stdio
    // buffers copied from the parent, which would otherwise be written twice.
    _exit(127);
  }
  int raw = 0;
  // A signal can interrupt the wait, so it is repeated until it yields a status.
  while (waitpid(child, &raw, 0) < 0) {
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
#endif

}  // namespace

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder, const std::string& outName, const std::string& errName) {
  const std::filesystem::path where = std::filesystem::absolute(std::filesystem::u8path(folder));
  // outName and errName must differ, since Run opens and empties each file separately and two
  // writers on one file would collide.
  const std::filesystem::path outPath = where / std::filesystem::u8path(outName);
  const std::filesystem::path errPath = where / std::filesystem::u8path(errName);
  ProcessResult result;
  result.status = Run(program, arguments, where, outPath, errPath);
  result.out = ReadCaptured(outPath);
  result.err = ReadCaptured(errPath);
  return result;
}

}  // namespace testsupport
