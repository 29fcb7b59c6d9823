// HostStartup: the start-up every front end shares. Loads the plug-in, loads the mesh (or builds
// the default icosphere), adds it to the host scene and selects it, frames a camera on it and
// starts the tool; afterwards it can open another mesh or restart the tool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh.h"
#include "obj_io.h"
#include "plugin_library.h"
#include "scene.h"
#include "tool_session.h"
#include "view_camera.h"

namespace runtime {

// A start-up step that failed; the message names the file (mesh or plug-in) and what is wrong.
enum class StartupFailure { Mesh, Plugin, ToolStart };
class StartupError : public std::runtime_error {
 public:
  StartupError(StartupFailure failure, const std::string& message)
      : std::runtime_error(message), m_failure(failure) {}
  StartupFailure Failure() const { return m_failure; }

 private:
  StartupFailure m_failure;
};

// The built-in mesh: an icosphere of this radius and subdivision level (40,962 points).
constexpr double kDefaultMeshRadius = 10.0;
constexpr int kDefaultMeshLevel = 6;
// How far along the pointer's ray, from the near plane, the tool finds the surface.
constexpr double kToolReach = 50.0;
// The brush radius the tool starts with, in scene units.
constexpr double kToolStartRadius = 2.0;
// The radius a proposed scale gives the mesh's bounding sphere: framed, all of it lies within
// reach, and the starting brush is a fifth of it.
constexpr double kProposedMeshRadius = 10.0;

// A mesh a generator makes rather than a file holds: "icosphere:N" is an icosphere of radius
// kDefaultMeshRadius with at least N points (N a whole number, "k" or "M" after it for thousands
// or millions; the smallest such icosphere of those MakeIcosphereByFrequency makes).
constexpr const char* kIcosphereMeshPrefix = "icosphere:";
// Whether the mesh path names a generated mesh (it starts with kIcosphereMeshPrefix).
bool IsGeneratedMeshName(const std::string& path);

// Reads a mesh scale from text (a finite number above 0, such as "0.01" or "2.5e-3"); throws
// StartupError (Mesh) naming the text otherwise.
double ParseMeshScale(const std::string& text);

struct StartupOptions {
  std::string pluginPath;  // empty: the plug-in beside the running program
  std::string meshPath;    // empty: the built-in icosphere
  double meshScale = 1.0;  // the mesh is presented at this times its file's size
  int width = 800;         // the view, in pixels
  int height = 600;
  double verticalFovDegrees = 40.0;
  bool startTool = true;  // false: everything but Init, Setup, Activate (StartTool() does them)
};

// The plug-in library beside the running program; empty when the program's folder is unknown.
std::string PluginBesideProgram();

// Reads the OBJ mesh at path, or builds the built-in icosphere for an empty path (or the mesh a
// generated name asks for), at scale times its size. Throws StartupError (Mesh) naming the file
// when it is not a readable regular file, is too large to hold, is not a valid OBJ file or has no
// polygon, naming the value for a bad generated name or scale.
std::shared_ptr<scene::Mesh> LoadMeshOrDefault(const std::string& path, double scale = 1.0);
// The same with the file it came from, for writing it back without loss (no source for a
// generated mesh, which is made at its scale: it has no file units).
scene::ObjFile LoadMeshFileOrDefault(const std::string& path, double scale = 1.0);

// The scene object's name for a mesh file: its stem ("icosphere" for the built-in mesh).
std::string ObjectNameFor(const std::string& meshPath);

// Frames the camera on the bounding sphere of every mesh in the scene; false (camera unchanged)
// when the scene holds no mesh point.
bool FrameCameraOnScene(ViewCamera& camera, const scene::Scene& scene);

// How far the visible surface of the scene's meshes lies from the camera's near plane, sampled
// along rays aimed at (up to a thousand of) the meshes' points in view and through a coarse grid
// of view pixels.
struct ReachSurvey {
  double farthestHit = 0.0;   // the largest distance from the near plane to a surface seen
  bool beyondReach = false;   // some of that surface lies farther than the reach
  scene::Vec3 size{0, 0, 0};  // the meshes' world bounding box
  double radius = 0.0;        // the radius of the meshes' bounding sphere (0: no mesh)
};
ReachSurvey SurveyReach(const ViewCamera& camera, const scene::Scene& scene, double reach = kToolReach);

// The scale to open the mesh at, now shown at currentScale, so that its bounding sphere's radius
// is kProposedMeshRadius (three significant digits): proposed when some of it lies beyond reach
// or the whole mesh fits inside the starting brush. 0 when neither holds (or there is no mesh).
double ProposedScale(const ReachSurvey& survey, double currentScale);

// One line warning that part of the framed scene is out of the tool's reach, naming the mesh's
// size, the reach and, when given (above 0), the scale that brings it within reach; empty when
// all of it is in reach.
std::string ReachWarning(const ReachSurvey& survey, double reach = kToolReach, double proposedScale = 0.0);
// One line warning that the whole mesh lies within the starting brush, naming the proposed scale;
// empty when it does not or none is proposed.
std::string SmallMeshWarning(const ReachSurvey& survey, double proposedScale);

// The severity's word as the programs print it in front of a host log line: "fatal", "error",
// "warning", "info", "verbose"; "log" for any other value.
const char* SeverityName(XSI::siSeverityType severity);

// Counts left strokes (press to release) and those that changed no point of a mesh; fed one
// pointer event at a time by whoever delivers them.
class StrokeTally {
 public:
  explicit StrokeTally(const scene::Mesh& mesh) : m_mesh(&mesh) {}
  // Call before a left press is delivered, and after the release is delivered.
  void BeforeLeftPress();
  // The same as BeforeLeftPress, told afterwards: the mesh's version just before the press.
  void LeftPressed(std::uint64_t versionBeforePress);
  void AfterRelease();
  int Strokes() const { return m_strokes; }
  int StrokesThatMetNothing() const { return m_missed; }

 private:
  const scene::Mesh* m_mesh;
  bool m_open = false;
  std::uint64_t m_versionAtPress = 0;
  int m_strokes = 0;
  int m_missed = 0;
};

class HostStartup {
 public:
  // Runs the whole start-up on the host's scene (which the caller has reset as it wishes):
  // loads the mesh first, then the plug-in, adds and selects the object, frames the camera and,
  // unless options.startTool is false, starts the tool. Throws StartupError naming the mesh or
  // plug-in file; on a throw no tool is running and the plug-in is unloaded.
  explicit HostStartup(const StartupOptions& options);
  // Ends the tool, removes nothing from the scene, unloads the plug-in.
  ~HostStartup();
  HostStartup(const HostStartup&) = delete;
  HostStartup& operator=(const HostStartup&) = delete;

  // Init, Setup, Activate on the current selection; does nothing when running. Throws
  // StartupError (ToolStart) naming the plug-in, the callback that failed and its status when
  // the tool fails to start; the tool is then not running.
  void StartTool();
  // Ends the tool (if running) and starts it again.
  void RestartTool();
  // Reads another mesh; on success it replaces the current object in the scene, is selected and
  // framed, and the tool is restarted if it was running. Throws StartupError (Mesh) and keeps
  // everything as it was when the file cannot be loaded; throws StartupError (ToolStart) with
  // the new mesh in place when the tool fails to start again on it.
  void OpenMesh(const std::string& path, double scale = 1.0);
  // Frames the camera on the scene again (after navigation); the tool keeps running.
  void Reframe();

  PluginLibrary& Plugin() { return *m_plugin; }
  const std::string& PluginPath() const { return m_pluginPath; }
  const std::string& ToolName() const { return m_toolName; }
  // The mesh and its scene object; the path it came from (empty: the built-in one).
  const std::shared_ptr<scene::Mesh>& Mesh() const { return m_mesh; }
  const std::shared_ptr<scene::SceneObject>& Object() const { return m_object; }
  const std::string& MeshPath() const { return m_meshPath; }
  // The scale the mesh was opened at (its file's positions times this are the scene's).
  double MeshScale() const { return m_meshScale; }
  // The scale that would bring the framed mesh within the tool's reach (or make it larger than
  // the starting brush), found by the last OpenMesh or Reframe; 0 when the mesh needs none.
  double ProposedMeshScale() const { return m_proposedScale; }
  // Why that scale is proposed, one line (the reach warning, or that the whole mesh lies inside
  // the starting brush); empty when none is.
  const std::string& ProposedScaleReason() const { return m_proposalText; }
  // The file the mesh was read from, which WriteObj needs to keep everything but what moved;
  // null for the built-in mesh.
  const std::shared_ptr<const scene::ObjSource>& MeshSource() const { return m_meshSource; }
  ToolSession& Session() { return *m_session; }
  // The view's camera (the session's own).
  ViewCamera& Camera() { return m_session->Camera(); }
  // The start-up's warnings (such as a mesh partly out of reach), one line each, newest last;
  // renewed by OpenMesh and Reframe.
  const std::vector<std::string>& Warnings() const { return m_warnings; }

 private:
  void PlaceMesh(std::shared_ptr<scene::Mesh> mesh, const std::string& path, double scale);
  // The survey of the mesh's reach around the scene's bounding sphere (found false: none).
  void CheckReach(bool found, const scene::Vec3& centre, double radius);

  std::string m_pluginPath;
  std::unique_ptr<PluginLibrary> m_plugin;
  std::string m_toolName;
  std::shared_ptr<scene::Mesh> m_mesh;
  std::shared_ptr<scene::SceneObject> m_object;
  std::string m_meshPath;
  double m_meshScale = 1.0;
  double m_proposedScale = 0.0;
  std::string m_proposalText;
  std::shared_ptr<const scene::ObjSource> m_meshSource;
  std::unique_ptr<ToolSession> m_session;
  std::vector<std::string> m_warnings;
};

}  // namespace runtime
