// The one host state of the process: scene, log, commands and the registries that make two
// handles on one object share one host object.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_api.h"
#include "host_objects.h"

namespace XSI {
namespace detail {

struct HostState {
  scene::Scene scene;
  std::vector<host::LogEntry> log;
  std::function<void(const host::LogEntry&)> logListener;
  // Keyed by the command name folded to lower case: names match regardless of case.
  std::map<std::string, host::CommandFunction> commands;

  // Guards the two registries below, which handle constructors reach from any call path.
  std::mutex registryMutex;
  std::map<const scene::SceneObject*, std::weak_ptr<SceneObjectHandle>> objectHandles;
  std::map<const scene::Mesh*, std::weak_ptr<MeshHandle>> meshHandles;
};

// The process's host state, created on first use.
HostState& Host();

// Appends a line to the log and tells the listener.
void AppendLog(siSeverityType severity, const std::string& utf8Text);

}  // namespace detail
}  // namespace XSI
