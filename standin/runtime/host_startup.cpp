#include "host_startup.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>

#include "file_output.h"
#include "mesh_generators.h"
#include "mesh_scale.h"
#include "obj_io.h"
#include "parallel.h"
#include "script_recorder.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace runtime {
namespace {

// Rays sampled to find how deep the view's visible surface lies: one aimed just inside each of
// up to kSurveyPoints mesh points in view (where a framed mesh's farthest visible surface lies:
// its silhouette, a flat mesh's corners), and a coarse grid across the view for a mesh the view
// shows only the middle of (near the end of the double range). A dense grid of pixels found the
// same warnings with ten to thirty times the rays on small meshes.
constexpr int kSurveyColumns = 4;
constexpr int kSurveyRows = 3;
constexpr std::size_t kSurveyPoints = 1024;
// How far towards the bounding sphere's centre a sampled point is moved before the ray is aimed
// at it, as a part of the way: a ray aimed exactly at a corner could pass between its triangles.
constexpr double kSurveyInward = 1e-4;

// Four significant digits: 50.0 gives "50" and 12345.6 gives "1.235e+04".
std::string ShortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// The point count N of a generated name "icosphere:N" ("k" or "M" after it multiplies by a
// thousand or a million); throws StartupError naming the name when N is not such a count.
std::int64_t GeneratedPointCount(const std::string& name) {
  const std::string text = name.substr(std::strlen(kIcosphereMeshPrefix));
  std::int64_t count = 0;
  const char* const end = text.data() + text.size();
  const std::from_chars_result read = std::from_chars(text.data(), end, count);
  std::int64_t unit = 1;
  if (read.ptr + 1 == end && (*read.ptr == 'k' || *read.ptr == 'K')) unit = 1000;
  if (read.ptr + 1 == end && *read.ptr == 'M') unit = 1000000;
  const bool whole = read.ec == std::errc() && read.ptr != text.data() && (read.ptr == end || unit > 1);
  if (!whole || count < 1 || count > scene::kMaxRequestedIcospherePoints / unit) {
    throw StartupError(StartupFailure::Mesh,
                       name + ": expected icosphere:N with N a whole number of points from 1 to " +
                           std::to_string(scene::kMaxRequestedIcospherePoints) +
                           " (such as 1000000, 250k or 10M), got '" + text + "'");
  }
  return count * unit;
}

std::shared_ptr<scene::Mesh> MakeGeneratedMesh(const std::string& name, double scale) {
  const int frequency = scene::IcosphereFrequencyFor(GeneratedPointCount(name));
  try {
    return scene::MakeIcosphereByFrequency(kDefaultMeshRadius * scale, frequency);
  } catch (const std::bad_alloc&) {
    throw StartupError(StartupFailure::Mesh,
                       name + ": cannot make the mesh: it is too large for the memory available");
  } catch (const scene::MeshError& e) {
    throw StartupError(StartupFailure::Mesh, name + ": " + e.what());
  }
}

}  // namespace

bool IsGeneratedMeshName(const std::string& path) { return path.rfind(kIcosphereMeshPrefix, 0) == 0; }

double ParseMeshScale(const std::string& text) {
  double scale = 0.0;
  const char* const end = text.data() + text.size();
  const std::from_chars_result read = std::from_chars(text.data(), end, scale);
  if (read.ec != std::errc() || read.ptr != end || !scene::IsMeshScale(scale)) {
    throw StartupError(StartupFailure::Mesh,
                       "expected a scale above 0 (such as 0.01 or 2.5), got '" + text + "'");
  }
  return scale;
}

std::string PluginBesideProgram() {
#if defined(_WIN32)
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  // GetModuleFileNameW returns 0 on failure and the buffer size when it had to cut the path short;
  // a shortened path would name the wrong folder, so both give the empty result.
  if (length == 0 || length >= 32768) return "";
  return (std::filesystem::path(buffer).parent_path() / "dabwright.dll").u8string();
#else
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "";
  return (self.parent_path() / "libdabwright.so").string();
#endif
}

std::shared_ptr<scene::Mesh> LoadMeshOrDefault(const std::string& path, double scale) {
  return LoadMeshFileOrDefault(path, scale).mesh;
}

scene::ObjFile LoadMeshFileOrDefault(const std::string& path, double scale) {
  if (!scene::IsMeshScale(scale)) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", scale);
    throw StartupError(StartupFailure::Mesh, (path.empty() ? std::string("the built-in mesh") : path) +
                                                 ": the scale must be a finite number above 0, not " + text);
  }
  if (path.empty()) {
    try {
      return {scene::MakeIcosphere(kDefaultMeshRadius * scale, kDefaultMeshLevel), nullptr};
    } catch (const scene::MeshError& e) {
      throw StartupError(StartupFailure::Mesh, std::string("the built-in mesh: ") + e.what());
    }
  }
  if (IsGeneratedMeshName(path)) return {MakeGeneratedMesh(path, scale), nullptr};
  if (const std::optional<std::string> problem = scene::InputFileProblem(path)) {
    throw StartupError(StartupFailure::Mesh, *problem);
  }
  scene::ObjFile file;
  try {
    scene::ObjReadOptions read;
    read.scale = scale;
    file = scene::ReadObjFile(path, read);
  } catch (const scene::ObjError& e) {
    throw StartupError(StartupFailure::Mesh, e.what());
  } catch (const std::bad_alloc&) {
    throw StartupError(StartupFailure::Mesh,
                       path + ": cannot read: the mesh is too large for the memory available");
  } catch (const std::exception& e) {
    throw StartupError(StartupFailure::Mesh, path + ": " + e.what());
  }
  if (file.mesh->PointCount() == 0 || file.mesh->TriangleCount() == 0) {
    throw StartupError(StartupFailure::Mesh, path + ": the mesh has no polygons to sculpt");
  }
  return file;
}

std::string ObjectNameFor(const std::string& meshPath) {
  if (meshPath.empty() || IsGeneratedMeshName(meshPath)) return "icosphere";
  const std::string stem = std::filesystem::u8path(meshPath).stem().u8string();
  return stem.empty() ? "mesh" : stem;
}

bool FrameCameraOnScene(ViewCamera& camera, const scene::Scene& scene) {
  scene::Vec3 centre;
  double radius = 1.0;
  if (!scene.BoundingSphere(centre, radius)) return false;
  camera.Frame(centre, radius);
  return true;
}

namespace {

// SurveyReach once the scene's bounding sphere is known (found false when there is none).
ReachSurvey SurveyReachAround(const ViewCamera& camera, const scene::Scene& scene, double reach, bool found,
                              const scene::Vec3& centre, double radius) {
  ReachSurvey survey;
  scene::Vec3 lo{DBL_MAX, DBL_MAX, DBL_MAX};
  scene::Vec3 hi{-DBL_MAX, -DBL_MAX, -DBL_MAX};
  struct Placed {
    const scene::Mesh* mesh;
    scene::Mat4 toWorld;
    scene::Mat4 toLocal;
  };
  std::vector<Placed> placed;
  for (const auto& object : scene.Objects()) {
    if (!object->mesh || object->mesh->PointCount() == 0) continue;
    Placed p{object->mesh.get(), object->transform.ToMatrix(), {}};
    if (!scene::InvertAffine(p.toWorld, p.toLocal)) continue;
    // On every core: minima and maxima, the same in any order.
    struct Bounds {
      scene::Vec3 lo, hi;
    };
    const std::vector<scene::Vec3>& positions = object->mesh->Positions();
    const Bounds bounds = scene::Reduce(
        static_cast<std::int64_t>(positions.size()), scene::kTuning.loop, Bounds{lo, hi},
        [&](std::int64_t begin, std::int64_t end) {
          Bounds part{{DBL_MAX, DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX, -DBL_MAX}};
          for (std::int64_t i = begin; i < end; ++i) {
            const scene::Vec3 w = p.toWorld.MapPoint(positions[static_cast<std::size_t>(i)]);
            part.lo = scene::Min(part.lo, w);
            part.hi = scene::Max(part.hi, w);
          }
          return part;
        },
        [](const Bounds& all, const Bounds& part) {
          return Bounds{scene::Min(all.lo, part.lo), scene::Max(all.hi, part.hi)};
        });
    lo = bounds.lo;
    hi = bounds.hi;
    placed.push_back(p);
  }
  if (placed.empty()) return survey;
  survey.size = hi - lo;
  survey.radius = found ? radius : 0.0;

  // Long enough to cross everything the camera frames, and the whole mesh when the camera could
  // frame only its middle (near the end of the double range).
  const double across = std::min(scene::ScaledLength(survey.size), std::numeric_limits<double>::max());
  const double wanted = std::max({camera.FarPlane() * 2.0, across, 2.0});
  const auto sample = [&](double x, double y) {
    scene::Vec3 origin;
    scene::Vec3 direction;
    camera.WorldRay(x, y, origin, direction);
    // The segment's end must stay finite too.
    const double room = std::numeric_limits<double>::max() -
                        std::max({std::fabs(origin.x), std::fabs(origin.y), std::fabs(origin.z)});
    const double length = std::min(wanted, room * 0.9);
    double nearest = INFINITY;
    for (const Placed& p : placed) {
      const scene::Vec3 localOrigin = p.toLocal.MapPoint(origin);
      const scene::Vec3 localSegment = p.toLocal.MapVector(direction * length);
      const std::optional<scene::RayHit> hit = p.mesh->CastSegment(localOrigin, localSegment);
      if (!hit) continue;
      // Scaled lengths: a mesh near the end of the double range must still be measured.
      const double t = hit->distance / scene::ScaledLength(localSegment);
      const scene::Vec3 world = p.toWorld.MapPoint(localOrigin + localSegment * t);
      nearest = std::min(nearest, scene::ScaledLength(world - origin));
    }
    if (std::isfinite(nearest)) survey.farthestHit = std::max(survey.farthestHit, nearest);
  };
  for (int row = 0; row < kSurveyRows; ++row) {
    for (int column = 0; column < kSurveyColumns; ++column) {
      sample((column + 0.5) * camera.Width() / kSurveyColumns, (row + 0.5) * camera.Height() / kSurveyRows);
    }
  }
  std::size_t total = 0;
  for (const Placed& p : placed) total += p.mesh->PointCount();
  const std::size_t stride = (total + kSurveyPoints - 1) / kSurveyPoints;
  for (const Placed& p : placed) {
    const std::vector<scene::Vec3>& positions = p.mesh->Positions();
    for (std::size_t i = 0; i < positions.size(); i += stride) {
      const scene::Vec3 world = p.toWorld.MapPoint(positions[i]);
      const scene::Vec3 aim = world + (centre - world) * kSurveyInward;
      double x = 0.0;
      double y = 0.0;
      if (!scene::IsFinite(aim) || !camera.Project(aim, x, y)) continue;
      if (x < 0.0 || y < 0.0 || x > camera.Width() || y > camera.Height()) continue;
      sample(x, y);
    }
  }
  survey.beyondReach = survey.farthestHit > reach;
  return survey;
}

}  // namespace

ReachSurvey SurveyReach(const ViewCamera& camera, const scene::Scene& scene, double reach) {
  scene::Vec3 centre;
  double radius = 0.0;
  const bool found = scene.BoundingSphere(centre, radius);
  return SurveyReachAround(camera, scene, reach, found, centre, radius);
}

const char* SeverityName(XSI::siSeverityType severity) {
  switch (severity) {
    case XSI::siFatalMsg:
      return "fatal";
    case XSI::siErrorMsg:
      return "error";
    case XSI::siWarningMsg:
      return "warning";
    case XSI::siInfoMsg:
      return "info";
    case XSI::siVerboseMsg:
      return "verbose";
  }
  return "log";
}

double ProposedScale(const ReachSurvey& survey, double currentScale) {
  if (!(survey.radius > 0.0) || !std::isfinite(survey.radius)) return 0.0;
  if (!survey.beyondReach && survey.radius >= kToolStartRadius) return 0.0;
  const double exact = currentScale * (kProposedMeshRadius / survey.radius);
  if (!scene::IsMeshScale(exact)) return 0.0;
  // A number a person can type and read back: three significant digits.
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", exact);
  const double rounded = std::strtod(text, nullptr);
  return scene::IsMeshScale(rounded) ? rounded : 0.0;
}

namespace {

// Extents of a mesh spanning most of the double range overflow; say so rather than "inf".
std::string Extent(double value) {
  return std::isfinite(value) ? ShortNumber(value) : std::string("over 1.79e+308");
}

std::string SizeText(const ReachSurvey& survey) {
  const double across = std::max({survey.size.x, survey.size.y, survey.size.z});
  return "the mesh is " + Extent(across) + " units across (" + Extent(survey.size.x) + " x " +
         Extent(survey.size.y) + " x " + Extent(survey.size.z) + ")";
}

std::string ProposalText(double proposedScale) {
  const std::string scale = ShortestText(proposedScale);
  return "opened at scale " + scale + " (--scale " + scale + ") its bounding sphere's radius is " +
         ShortNumber(kProposedMeshRadius);
}

}  // namespace

std::string ReachWarning(const ReachSurvey& survey, double reach, double proposedScale) {
  if (!survey.beyondReach) return "";
  std::string warning = SizeText(survey) + " and its surface lies up to " + ShortNumber(survey.farthestHit) +
                        " units from the view, but the tool reaches only " + ShortNumber(reach) +
                        " units: strokes on its far parts will meet nothing";
  if (proposedScale > 0.0) warning += "; " + ProposalText(proposedScale);
  return warning;
}

std::string SmallMeshWarning(const ReachSurvey& survey, double proposedScale) {
  if (survey.beyondReach || !(proposedScale > 0.0) || !(survey.radius < kToolStartRadius)) return "";
  return SizeText(survey) + ", inside the tool's starting brush (radius " + ShortNumber(kToolStartRadius) +
         "): a stroke moves all of it; " + ProposalText(proposedScale);
}

void StrokeTally::BeforeLeftPress() {
  m_open = true;
  m_versionAtPress = m_mesh->Version();
}

void StrokeTally::LeftPressed(std::uint64_t versionBeforePress) {
  m_open = true;
  m_versionAtPress = versionBeforePress;
}

// A release with no press open counts nothing. If the version was 7 at the press and is still 7
// now, both the stroke count and the missed count go up; at 8 only the first does.
void StrokeTally::AfterRelease() {
  if (!m_open) return;
  m_open = false;
  ++m_strokes;
  if (m_mesh->Version() == m_versionAtPress) ++m_missed;
}

HostStartup::HostStartup(const StartupOptions& options) {
  // The mesh first: a bad file is found before any plug-in code runs.
  scene::ObjFile loaded = LoadMeshFileOrDefault(options.meshPath, options.meshScale);

  m_pluginPath = options.pluginPath.empty() ? PluginBesideProgram() : options.pluginPath;
  if (m_pluginPath.empty()) {
    throw StartupError(StartupFailure::Plugin,
                       "cannot find the program's folder to look for the plug-in; name it with --plugin");
  }
  try {
    m_plugin = std::make_unique<PluginLibrary>(m_pluginPath);
  } catch (const PluginError& e) {
    throw StartupError(StartupFailure::Plugin, e.what());
  }
  if (m_plugin->Info().tools.empty()) {
    throw StartupError(StartupFailure::Plugin, m_pluginPath + ": the plug-in registers no tool");
  }
  m_toolName = m_plugin->Info().tools.front();

  ViewCamera camera(ViewCameraOptions{options.width, options.height, options.verticalFovDegrees});
  m_session = std::make_unique<ToolSession>(*m_plugin, m_toolName, camera);
  PlaceMesh(std::move(loaded.mesh), options.meshPath, options.meshScale);
  m_meshSource = std::move(loaded.source);
  if (options.startTool) StartTool();
}

HostStartup::~HostStartup() {
  if (m_session) m_session->End();
  m_session.reset();
  if (m_plugin) m_plugin->Unload();
}

void HostStartup::PlaceMesh(std::shared_ptr<scene::Mesh> mesh, const std::string& path, double scale) {
  scene::Scene& scene = XSI::host::GetScene();
  if (m_object) {
    // The same object takes the new mesh, so the scene keeps one sculpt target.
    m_object->mesh = mesh;
    m_object->name = ObjectNameFor(path);
  } else {
    m_object = scene.AddObject(ObjectNameFor(path), mesh);
  }
  scene.SetSelection({m_object});
  m_mesh = std::move(mesh);
  m_meshPath = path;
  m_meshScale = scale;
  Reframe();
}

void HostStartup::Reframe() {
  // The scene's sphere found once for the framing and the survey (two passes over every point).
  scene::Vec3 centre;
  double radius = 1.0;
  const bool found = XSI::host::GetScene().BoundingSphere(centre, radius);
  if (found) m_session->Camera().Frame(centre, radius);
  CheckReach(found, centre, radius);
}

void HostStartup::CheckReach(bool found, const scene::Vec3& centre, double radius) {
  m_warnings.clear();
  const ReachSurvey survey =
      SurveyReachAround(m_session->Camera(), XSI::host::GetScene(), kToolReach, found, centre, radius);
  m_proposedScale = ProposedScale(survey, m_meshScale);
  const std::string warning = ReachWarning(survey, kToolReach, m_proposedScale);
  if (!warning.empty()) m_warnings.push_back(warning);
  // A small mesh is only proposed a scale, not warned about: it can be sculpted as it is.
  m_proposalText = warning.empty() ? SmallMeshWarning(survey, m_proposedScale) : warning;
}

void HostStartup::StartTool() {
  if (m_session->IsRunning()) return;
  std::string failedCallback;
  const XSI::CStatus started = m_session->Start(&failedCallback);
  if (!started.Succeeded()) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(started.GetCode()));
    // Names the callback that failed, or the tool when the session reported none, with the status
    // as eight hex digits.
    throw StartupError(StartupFailure::ToolStart, m_pluginPath + ": " +
                                                      (failedCallback.empty() ? m_toolName : failedCallback) +
                                                      " failed with status " + code);
  }
}

void HostStartup::RestartTool() {
  m_session->End();
  StartTool();
}

void HostStartup::OpenMesh(const std::string& path, double scale) {
  scene::ObjFile loaded = LoadMeshFileOrDefault(path, scale);  // throws before anything changes
  const bool wasRunning = m_session->IsRunning();
  m_session->End();
  PlaceMesh(std::move(loaded.mesh), path, scale);
  m_meshSource = std::move(loaded.source);
  if (wasRunning) StartTool();
}

}  // namespace runtime
