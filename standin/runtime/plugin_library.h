// PluginLibrary: a plug-in loaded by path, with its registration and its callbacks found by name.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "xsi_sdk.h"

namespace runtime {

// A plug-in that cannot be loaded; the message names the file and what is missing.
class PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using ToolCallback = XSI::CStatus (*)(XSI::ToolContext&);
using ToolLifetimeCallback = XSI::CStatus (*)(XSI::CRef&);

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
  // Loads the library at path and calls XSILoadPlugin. Throws PluginError when the file is not a
  // loadable library or lacks XSILoadPlugin or XSIUnloadPlugin.
  explicit PluginLibrary(const std::string& path);
  // Unloads (XSIUnloadPlugin, then closes the library) if not done yet.
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  const std::string& Path() const { return m_path; }
  const PluginInfo& Info() const { return m_info; }

  // Any exported symbol by name; null when absent.
  void* FindExport(const std::string& name) const;
  // The tool callback <tool>_<event>; null when the plug-in does not export it.
  ToolCallback FindToolCallback(const std::string& tool, const std::string& event) const;
  ToolLifetimeCallback FindLifetimeCallback(const std::string& tool, const std::string& event) const;
  // The events of the known tool-callback set that the plug-in exports for that tool.
  std::vector<std::string> FoundToolEvents(const std::string& tool) const;

  // Calls XSIUnloadPlugin and closes the library; later calls do nothing.
  void Unload();

 private:
  std::string m_path;
  void* m_handle = nullptr;
  PluginInfo m_info;
  XSI::PluginRegistrar m_registrar;
};

// The tool events a host knows, in the order a host reports them.
const std::vector<std::string>& KnownToolEvents();

}  // namespace runtime
