// The host state and the host-side functions that drive it.
#include "host_state.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

namespace XSI {
namespace detail {

namespace {

// Lower-cases one byte at a time: "SetSelFilter" becomes "setselfilter". The cast to unsigned char
// is needed because tolower is undefined for negative char values, which bytes above 127 can be.
// Built-in and registered commands both make their keys here, so a lookup must fold its name in
// the same way.
std::string FoldCommandName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

const char* TypeName(CValue::DataType type) {
  switch (type) {
    case CValue::siEmpty:
      return "empty value";
    case CValue::siPtr:
      return "pointer";
    case CValue::siInt4:
      return "integer";
    case CValue::siFloat:
      return "float";
    case CValue::siDouble:
      return "double";
    case CValue::siString:
      return "text";
    case CValue::siRef:
      return "reference";
    case CValue::siBool:
      return "boolean";
  }
  // Reached by a type outside the cases above, so that an error line always has a word to print.
  return "value";
}

// Every check logs its reason and returns before the scene is touched, so a failed call leaves the
// current filter in force. The type is checked before the conversion to CString, and the return
// value is never set.
CStatus SetSelFilter(const CValueArray& args, CValue& /*returnValue*/) {
  if (args.GetCount() != 1) {
    LogError("SetSelFilter: expected 1 argument (the filter name), got " + std::to_string(args.GetCount()));
    return CStatus::Fail;
  }
  if (args[0].GetType() != CValue::siString) {
    LogError(std::string("SetSelFilter: the filter name must be text, got a ") + TypeName(args[0].GetType()));
    return CStatus::Fail;
  }
  const CString name = args[0];
  if (name.IsEmpty()) {
    LogError("SetSelFilter: the filter name is empty");
    return CStatus::Fail;
  }
  Host().scene.SetSelectionFilter(name.GetUtf8());
  return CStatus::OK;
}

// Takes the state as a parameter because it also runs inside the initialiser of Host()'s static,
// where a call to Host() would re-enter an initialisation that has not finished.
void RegisterBuiltInCommands(HostState& state) {
  state.commands[FoldCommandName("SetSelFilter")] = SetSelFilter;
}

// Drops registry entries whose handles are gone.
template <class Map>
void EraseExpired(Map& map) {
  // The iterator that erase returns is used to go on, since the erased one is no longer valid.
  for (auto it = map.begin(); it != map.end();) it = it->second.expired() ? map.erase(it) : std::next(it);
}

// The same, once the map has doubled since the last sweep.
template <class Map>
void SweepExpired(Map& map, std::size_t& threshold) {
  if (map.size() < threshold) return;
  EraseExpired(map);
  // With 40 entries left the next sweep waits for 80; with 10 left it waits for the floor of 64.
  // The cost of a sweep is thus spread over many insertions.
  threshold = std::max<std::size_t>(64, 2 * map.size());
}

}  // namespace

HostState& Host() {
  // Never destroyed: plug-ins and static objects may still hold handles while the process exits.
  static HostState* state = [] {
    auto* created = new HostState;
    RegisterBuiltInCommands(*created);
    return created;
  }();
  return *state;
}

void AppendLog(siSeverityType severity, const std::string& utf8Text) {
  HostState& state = Host();
  state.log.push_back(host::LogEntry{severity, utf8Text});
  if (state.logListener) {
    // A copy: the listener may log in turn, which can move the stored entries.
    const host::LogEntry entry = state.log.back();
    state.logListener(entry);
  }
}

void LogError(const std::string& utf8Text) { AppendLog(siErrorMsg, utf8Text); }

std::shared_ptr<SceneObjectHandle> AcquireObjectHandle(const std::shared_ptr<scene::SceneObject>& object) {
  if (!object) return nullptr;
  HostState& state = Host();
  std::lock_guard<std::mutex> lock(state.registryMutex);
  static std::size_t threshold = 64;
  // Keyed by address but held weakly, so the registry keeps no handle alive. If an address is used
  // again after its handle has gone, the slot is expired and gets a new handle.
  std::weak_ptr<SceneObjectHandle>& slot = state.objectHandles[object.get()];
  if (std::shared_ptr<SceneObjectHandle> existing = slot.lock()) return existing;
  auto created = std::make_shared<SceneObjectHandle>(object);
  slot = created;
  // The slot is filled first: an empty one counts as expired, and the sweep would erase the new
  // entry.
  SweepExpired(state.objectHandles, threshold);
  return created;
}

std::shared_ptr<MeshHandle> AcquireMeshHandle(const std::shared_ptr<scene::Mesh>& mesh) {
  if (!mesh) return nullptr;
  HostState& state = Host();
  std::lock_guard<std::mutex> lock(state.registryMutex);
  static std::size_t threshold = 64;
  std::weak_ptr<MeshHandle>& slot = state.meshHandles[mesh.get()];
  if (std::shared_ptr<MeshHandle> existing = slot.lock()) return existing;
  auto created = std::make_shared<MeshHandle>(mesh);
  slot = created;
  SweepExpired(state.meshHandles, threshold);
  return created;
}

CString SceneObjectHandle::GetDisplayText() const { return CString::FromUtf8(m_object->name); }

}  // namespace detail

namespace host {

scene::Scene& GetScene() { return detail::Host().scene; }

void ResetHost() {
  detail::HostState& state = detail::Host();
  // Assigned in place, so a reference obtained from GetScene() stays valid and now shows the empty
  // scene.
  state.scene = scene::Scene();
  state.log.clear();
  state.logListener = nullptr;
  state.commands.clear();
  detail::RegisterBuiltInCommands(state);
  // Entries for the old scene's objects and meshes that nothing holds any more go with it, so a
  // reset host holds no more than a new one.
  std::lock_guard<std::mutex> lock(state.registryMutex);
  detail::EraseExpired(state.objectHandles);
  detail::EraseExpired(state.meshHandles);
}

const std::vector<LogEntry>& GetLog() { return detail::Host().log; }

void ClearLog() { detail::Host().log.clear(); }

void SetLogListener(std::function<void(const LogEntry&)> listener) {
  detail::Host().logListener = std::move(listener);
}

// Names that differ only in case share one entry, so a later registration replaces an earlier one,
// a built-in included, until ResetHost(). An empty function removes the command; removing an
// unknown one does nothing.
void RegisterCommand(const std::string& name, CommandFunction function) {
  const std::string key = detail::FoldCommandName(name);
  if (function) {
    detail::Host().commands[key] = std::move(function);
  } else {
    detail::Host().commands.erase(key);
  }
}

CRef MakeObjectRef(const std::shared_ptr<scene::SceneObject>& object) {
  return CRef(detail::AcquireObjectHandle(object));
}

}  // namespace host
}  // namespace XSI
