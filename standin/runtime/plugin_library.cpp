/*
 * Opens a plug-in library, lets it register itself and hands out its callbacks by exported name,
 * through one small set of loader functions written once for Windows and once for dlopen systems.
 * The constructor checks the file, opens it, finds both entry points and runs the load one,
 * copying what was registered. Lookups then go through a cache that lives as long as the library
 * is open. Unloading ends the attached sessions first, then calls the plug-in's own unload
 * function, and only then closes the library, since both earlier steps may still run its code.
 */
#include "plugin_library.h"

#include <cstdio>
#include <filesystem>

#include "utf8_paths.h"
#include "tool_session.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace runtime {
namespace {

#if defined(_WIN32)
std::string LastLoaderError() {
  // Taken before any other call, since a later system call could overwrite the thread's last
  // error.
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // When the system has no text for the code, the number itself is reported, such as "error 126".
  std::string message = length ? std::string(text, length) : "error " + std::to_string(code);
  // FormatMessageA allocated this buffer, so it is freed here once the text has been copied.
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

void* OpenLibrary(const std::string& path) {
  // By absolute path, and with the library's own folder searched for what it imports, so the
  // DLL search order cannot put another file of the same name in its place.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(scene::PathFromUtf8(path), error);
  if (error) return nullptr;
  return reinterpret_cast<void*>(
      LoadLibraryExW(absolute.make_preferred().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}
void* LookUp(void* handle, const std::string& name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name.c_str()));
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
// Reading dlerror also clears it, so a second call in a row gets the fallback text.
std::string LastLoaderError() {
  const char* text = dlerror();
  return text ? text : "unknown loader error";
}

void* OpenLibrary(const std::string& path) {
  // A name without a slash would be searched for on the library path; a host loads by path.
  const std::string byPath = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes a library with unresolved functions fail here and not in the middle of a later
  // callback; RTLD_LOCAL keeps its symbols from resolving those of other libraries loaded
  // afterwards.
  return dlopen(byPath.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* LookUp(void* handle, const std::string& name) { return dlsym(handle, name.c_str()); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

std::string StatusText(const XSI::CStatus& status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status.GetCode()));
  return text;
}

// These two take a CRef where the other events take a ToolContext, so this test decides which
// function type an export may be cast to.
bool IsLifetimeEvent(const std::string& event) { return event == "Init" || event == "Term"; }

}  // namespace

const std::vector<std::string>& KnownToolEvents() {
  static const std::vector<std::string> events = {
      "Init",      "Term",    "Setup", "Activate", "MouseEnter", "MouseLeave", "MouseMove",  "MouseDown",
      "MouseDrag", "MouseUp", "Draw",  "MenuInit", "KeyDown",    "KeyUp",      "Deactivate", "Cleanup"};
  return events;
}

// A constructor that throws gets no destructor call, so each failure handled after the library is
// open closes it on the spot.
PluginLibrary::PluginLibrary(const std::string& path) : m_path(path) {
  std::error_code error;
  // Follows symbolic links, so a link to a regular file is accepted.
  const std::filesystem::file_status fileStatus = std::filesystem::status(scene::PathFromUtf8(path), error);
  if (error || !std::filesystem::exists(fileStatus)) {
    throw PluginError(path + ": cannot load plug-in: " +
                      (error ? error.message() : std::string("No such file or directory")));
  }
  if (!std::filesystem::is_regular_file(fileStatus)) {
    throw PluginError(path + ": cannot load plug-in: not a regular file");
  }

  m_handle = OpenLibrary(path);
  if (!m_handle) {
    throw PluginError(path + ": cannot load plug-in: not a loadable library (" + LastLoaderError() + ")");
  }

  auto load = reinterpret_cast<PluginEntryPoint>(LookUp(m_handle, "XSILoadPlugin"));
  // Required now, before any plug-in code runs, so that Unload can call it without a check.
  m_unload = reinterpret_cast<PluginEntryPoint>(LookUp(m_handle, "XSIUnloadPlugin"));
  if (!load || !m_unload) {
    std::string missing = !load && !m_unload ? "XSILoadPlugin and XSIUnloadPlugin"
                                             : (!load ? "XSILoadPlugin" : "XSIUnloadPlugin");
    CloseLibrary(m_handle);
    m_handle = nullptr;
    throw PluginError(path + ": not a plug-in: the library does not export " + missing);
  }

  XSI::CStatus status;
  try {
    // The registrar is a member because the same one is passed again to XSIUnloadPlugin.
    status = load(m_registrar);
  } catch (const std::exception& e) {
    CloseLibrary(m_handle);
    m_handle = nullptr;
    throw PluginError(path + ": XSILoadPlugin threw: " + e.what());
  }
  // A plug-in that reports failure is closed directly, with no call to XSIUnloadPlugin.
  if (!status.Succeeded()) {
    CloseLibrary(m_handle);
    m_handle = nullptr;
    throw PluginError(path + ": XSILoadPlugin failed with status " + StatusText(status));
  }

  m_info.name = m_registrar.GetName().GetUtf8();
  m_info.author = m_registrar.GetAuthor().GetUtf8();
  XSI::LONG major = 0;
  XSI::LONG minor = 0;
  m_registrar.GetVersion(major, minor);
  m_info.versionMajor = major;
  m_info.versionMinor = minor;
  for (const XSI::CString& tool : m_registrar.GetTools()) m_info.tools.push_back(tool.GetUtf8());
}

PluginLibrary::~PluginLibrary() { Unload(); }

// Absent names are remembered as null, so asking again for a callback the plug-in lacks costs a
// map search and no loader call.
void* PluginLibrary::FindExport(const std::string& name) const {
  if (!m_handle || name.empty()) return nullptr;
  const auto known = m_exports.find(name);
  if (known != m_exports.end()) return known->second;
  void* symbol = LookUp(m_handle, name);
  m_exports.emplace(name, symbol);
  return symbol;
}

// Tool "Sculpt" and event "MouseDown" look up "Sculpt_MouseDown". Init and Term give null even
// when exported, because calling them through this pointer type would pass the wrong argument.
ToolCallback PluginLibrary::FindToolCallback(const std::string& tool, const std::string& event) const {
  if (IsLifetimeEvent(event)) return nullptr;
  return reinterpret_cast<ToolCallback>(FindExport(tool + "_" + event));
}

// The counterpart for Init and Term; any other event gives null.
ToolLifetimeCallback PluginLibrary::FindLifetimeCallback(const std::string& tool,
                                                         const std::string& event) const {
  if (!IsLifetimeEvent(event)) return nullptr;
  return reinterpret_cast<ToolLifetimeCallback>(FindExport(tool + "_" + event));
}

// Looks up each known event once, which also fills the cache for the session's later requests.
std::vector<std::string> PluginLibrary::FoundToolEvents(const std::string& tool) const {
  std::vector<std::string> found;
  for (const std::string& event : KnownToolEvents()) {
    if (FindExport(tool + "_" + event)) found.push_back(event);
  }
  return found;
}

// The null handle marks a library already unloaded, so the destructor can call this again after an
// explicit Unload.
void PluginLibrary::Unload() {
  if (!m_handle) return;
  // Copy: ending a session may detach it.
  const std::set<ToolSession*> sessions = m_sessions;
  for (ToolSession* session : sessions) session->PluginUnloading();
  m_sessions.clear();
  // An exception derived from std::exception is logged and goes no further: the destructor also
  // comes through here, and the library still has to be closed.
  try {
    m_unload(m_registrar);
  } catch (const std::exception& e) {
    XSI::Application().LogMessage(XSI::CString::FromUtf8(m_path + ": XSIUnloadPlugin threw: " + e.what()),
                                  XSI::siErrorMsg);
  }
  CloseLibrary(m_handle);
  m_handle = nullptr;
  m_unload = nullptr;
  // The cached addresses point into the library just closed; with the handle null and the cache
  // empty, FindExport returns null from now on.
  m_exports.clear();
}

}  // namespace runtime
