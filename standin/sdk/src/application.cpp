// Application (log, commands, selection) and the plug-in registrar.
#include <cctype>
#include <exception>

#include "host_state.h"
#include "xsi_application.h"
#include "xsi_plugin.h"

namespace XSI {

// Connects plug-in calls to the host's shared state: it writes log lines, runs registered commands
// by name, copies out the current selection and collects tool names. Commands and selection both
// come from the state behind detail::Host(), while the registrar keeps its own list. Failures come
// back as a CStatus, including exceptions thrown by a command.
CStatus Application::LogMessage(const CString& message, siSeverityType severity) const {
  detail::AppendLog(severity, message.GetUtf8());
  return CStatus::OK;
}

CStatus Application::ExecuteCommand(const CString& name, const CValueArray& args, CValue& returnValue) const {
  const std::string utf8Name = name.GetUtf8();
  std::string key = utf8Name;
  // The command table is searched by lower-case key. The unsigned char cast is needed because
  // tolower is undefined for negative values, which UTF-8 bytes above 0x7F can be.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  detail::HostState& state = detail::Host();
  const auto found = state.commands.find(key);
  if (found == state.commands.end()) {
    detail::LogError("ExecuteCommand: unknown command \"" + utf8Name + "\"");
    return CStatus::Fail;
  }
  // A copy, so a command that re-registers itself does not pull the function from under us.
  const host::CommandFunction command = found->second;
  // Exceptions stop here; both handlers fall through to the final Fail.
  try {
    return command(args, returnValue);
  } catch (const std::exception& error) {
    detail::LogError("ExecuteCommand: command \"" + utf8Name + "\" failed: " + error.what());
  } catch (...) {
    detail::LogError("ExecuteCommand: command \"" + utf8Name + "\" failed");
  }
  return CStatus::Fail;
}

Selection Application::GetSelection() const {
  const scene::Scene& scene = detail::Host().scene;
  CRefArray items;
  for (const std::shared_ptr<scene::SceneObject>& object : scene.Selection()) {
    items.Add(host::MakeObjectRef(object));
  }
  return Selection(items, Filter(CString::FromUtf8(scene.SelectionFilter())));
}

CStatus PluginRegistrar::RegisterTool(const CString& toolName) {
  if (toolName.IsEmpty()) return CStatus::Fail;
  for (const CString& existing : m_tools) {
    // A repeated name is refused and the list stays unchanged.
    if (existing == toolName) return CStatus::Fail;
  }
  m_tools.push_back(toolName);
  return CStatus::OK;
}

}  // namespace XSI
