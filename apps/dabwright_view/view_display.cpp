/*
 * Turns keys and commands into display settings and works out the interface's scale. HandleKey
 * finds a binding in Keys() and hands its command to Run, which changes the shading, the log's
 * visibility or the interface size. InterfaceScale remembers the automatic scale it computes, and
 * Run steps from that while no fixed size is chosen, so it has to be called before such a step for
 * the step to start from what is shown.
 */
#include "view_display.h"

#include <algorithm>
#include <cmath>

namespace dabwright_view {
namespace {

// Heights up to which text at scale 1 stays readable, and the height one more unit of scale
// takes after it.
constexpr float kPlainHeight = 1300.0f;
constexpr float kHeightPerScale = 1080.0f;
constexpr float kLargestScale = 4.0f;

}  // namespace

bool ShownInLog(XSI::siSeverityType severity, const LogFilter& filter, bool verbose) {
  switch (severity) {
    case XSI::siFatalMsg:
    case XSI::siErrorMsg:
      return filter.errors;
    case XSI::siWarningMsg:
      return filter.warnings;
    case XSI::siVerboseMsg:
      return verbose;
    case XSI::siInfoMsg:
      break;
  }
  // Info lines end here, and so would a severity the switch does not list.
  return filter.info;
}

const std::vector<float>& InterfaceSizes() {
  static const std::vector<float> sizes = {0.0f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f};
  return sizes;
}

float AutomaticInterfaceScale(float contentScale, int framebufferHeight) {
  if (std::isfinite(contentScale) && contentScale > 1.0f) return std::min(contentScale, kLargestScale);
  const float height = static_cast<float>(framebufferHeight);
  if (!(height > kPlainHeight)) return 1.0f;
  // Rounds to the nearest quarter: 1600 / 1080 * 4 is about 5.9, which rounds to 6 and gives 1.5.
  // Just above kPlainHeight the result is already 1.25.
  const float scale = std::round(height / kHeightPerScale * 4.0f) / 4.0f;
  return std::clamp(scale, 1.0f, kLargestScale);
}

const std::vector<ViewDisplay::KeyBinding>& ViewDisplay::Keys() {
  static const std::vector<KeyBinding> keys = {
      {Command::NextShading, 'M', false, false, "M", "next shading: studio light, headlight, matcaps"},
      {Command::PreviousShading, 'M', true, false, "Shift+M", "previous shading"},
      {Command::ToggleFlat, 'N', false, false, "N", "flat or smooth normals"},
      {Command::ToggleWireframe, 'W', false, false, "W", "show the triangles' edges"},
      {Command::ToggleLog, 'L', false, false, "L", "show or hide the log"},
      {Command::LargerInterface, kKeyEquals, false, true, "Ctrl+=", "larger interface"},
      {Command::SmallerInterface, kKeyMinus, false, true, "Ctrl+-", "smaller interface"},
      {Command::AutomaticInterface, '0', false, true, "Ctrl+0", "interface size from the display"},
  };
  return keys;
}

const ViewDisplay::KeyBinding& ViewDisplay::KeyOf(Command command) {
  for (const KeyBinding& binding : Keys()) {
    if (binding.command == command) return binding;
  }
  return Keys().front();  // every command has a key
}

bool ViewDisplay::HandleKey(unsigned key, const KeyModifiers& modifiers) {
  if (modifiers.alt) return false;
  for (const KeyBinding& binding : Keys()) {
    // Ctrl+'+' is Ctrl+Shift+'=' on most layouts: Shift does not matter with Ctrl.
    const bool shiftMatches = binding.control || binding.shift == modifiers.shift;
    // Control has to match exactly, and without it Shift does too: Shift+N and Ctrl+M run nothing
    // and return false.
    if (binding.key == key && binding.control == modifiers.control && shiftMatches) {
      Run(binding.command);
      return true;
    }
  }
  return false;
}

void ViewDisplay::Run(Command command) {
  const auto& models = runtime::ShadingModels();
  const auto modelIndex = [&] {
    for (std::size_t i = 0; i < models.size(); ++i) {
      if (models[i].model == m_shading.model) return i;
    }
    // A model that is not in the list counts as the first, so stepping still lands on a listed
    // one.
    return std::size_t{0};
  };
  const auto& sizes = InterfaceSizes();
  const float current = m_interfaceSize > 0.0f ? m_interfaceSize : m_lastAutomatic;
  switch (command) {
    case Command::NextShading:
      m_shading.model = models[(modelIndex() + 1) % models.size()].model;
      break;
    case Command::PreviousShading:
      // Adding the size before subtracting keeps the unsigned index from wrapping below zero: with
      // five models, index 0 goes to 4.
      m_shading.model = models[(modelIndex() + models.size() - 1) % models.size()].model;
      break;
    case Command::ToggleWireframe:
      m_shading.wireframe = !m_shading.wireframe;
      break;
    case Command::ToggleFlat:
      m_shading.flat = !m_shading.flat;
      break;
    case Command::ToggleLog:
      m_logVisible = !m_logVisible;
      break;
    case Command::LargerInterface: {
      // The next fixed size above what is shown; the largest stays.
      const auto next =
          std::find_if(sizes.begin() + 1, sizes.end(), [&](float size) { return size > current + 1e-3f; });
      m_interfaceSize = next != sizes.end() ? *next : sizes.back();
      break;
    }
    case Command::SmallerInterface: {
      // The sizes rise from index 1 on, so the last one below the current size wins: 1.3 goes to
      // 1.25. At 1 none is smaller and 1 stays.
      float chosen = sizes[1];
      for (std::size_t i = 1; i < sizes.size(); ++i) {
        if (sizes[i] < current - 1e-3f) chosen = sizes[i];
      }
      m_interfaceSize = chosen;
      break;
    }
    case Command::AutomaticInterface:
      m_interfaceSize = 0.0f;
      break;
  }
}

float ViewDisplay::InterfaceScale(float contentScale, int framebufferHeight) {
  // Computed even while a fixed size is chosen, so a step after returning to automatic starts from
  // the latest window's scale.
  m_lastAutomatic = AutomaticInterfaceScale(contentScale, framebufferHeight);
  return m_interfaceSize > 0.0f ? m_interfaceSize : m_lastAutomatic;
}

}  // namespace dabwright_view
