// PluginLibrary: a plug-in loaded by path, with its registration and its callbacks found by name.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "xsi_sdk.h"

namespace runtime {

class ToolSession;

// A plug-in that cannot be loaded; the message names the file and what is missing.
class PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using ToolCallback = XSI::CStatus (*)(XSI::ToolContext&);
using ToolLifetimeCallback = XSI::CStatus (*)(XSI::CRef&);
using PluginEntryPoint = XSI::CStatus (*)(XSI::PluginRegistrar&);

// What XSILoadPlugin registered.
struct PluginInfo {
  std::string name;
  std::string author;
  int versionMajor = 0;
  int versionMinor = 0;
  std::vector<std::string> tools;
};

class PluginLibrary {
 public:
  // Loads the library at path and calls XSILoadPlugin. Throws PluginError when the file is
  // missing, is not a loadable library, lacks XSILoadPlugin or XSIUnloadPlugin, or its
  // XSILoadPlugin fails.
  explicit PluginLibrary(const std::string& path);
  // Unloads (XSIUnloadPlugin, then closes the library) if not done yet.
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  const std::string& Path() const { return m_path; }
  const PluginInfo& Info() const { return m_info; }
  bool IsLoaded() const { return m_handle != nullptr; }

  // Any exported symbol by name; null when absent or after Unload.
  void* FindExport(const std::string& name) const;
  // The tool callback <tool>_<event>; null when the plug-in does not export it.
  ToolCallback FindToolCallback(const std::string& tool, const std::string& event) const;
  ToolLifetimeCallback FindLifetimeCallback(const std::string& tool, const std::string& event) const;
  // The events of the known tool-callback set that the plug-in exports for that tool, in the
  // order of KnownToolEvents().
  std::vector<std::string> FoundToolEvents(const std::string& tool) const;

  // Ends every session still running a tool of this plug-in, calls XSIUnloadPlugin and closes
  // the library; later calls do nothing.
  void Unload();

 private:
  friend class ToolSession;
  // Sessions register themselves so that unloading can end them before the code goes away.
  void Attach(ToolSession* session) { m_sessions.insert(session); }
  void Detach(ToolSession* session) { m_sessions.erase(session); }

  std::string m_path;
  void* m_handle = nullptr;
  // Symbols looked up so far (null for absent ones): a tool session asks on every event.
  mutable std::map<std::string, void*> m_exports;
  PluginEntryPoint m_unload = nullptr;
  PluginInfo m_info;
  XSI::PluginRegistrar m_registrar;
  std::set<ToolSession*> m_sessions;
};

// The tool events a host knows, in the order a host reports them. Init and Term take the
// context's CRef; every other event takes the ToolContext.
const std::vector<std::string>& KnownToolEvents();

}  // namespace runtime
