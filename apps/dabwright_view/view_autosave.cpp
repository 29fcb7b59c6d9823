/*
 * Decides from change notices and a polled clock when the sculpt goes to a recovery file, and
 * whether a file found on opening is offered back. ShapeChanged clears m_current and stamps the
 * time; a later Tick reads both, starts the writer and sets m_current again. MeshOpened and Remove
 * go through Finish first, so neither the path nor the file changes under a running write.
 */
#include "view_autosave.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "utf8_paths.h"
#include "view_document.h"

namespace dabwright_view {
namespace {

namespace fs = std::filesystem;

// A file's time as local time, for a person to judge ("2027-01-03 19:42:07").
std::string LocalTime(fs::file_time_type written) {
  const auto now = std::chrono::system_clock::now();
  // The file clock may count from another epoch than the system clock, so the file's age is
  // carried over instead: written 60 seconds ago becomes the system's now minus 60 seconds.
  const auto when = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      written - fs::file_time_type::clock::now() + now);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

ViewAutosave::ViewAutosave(std::string stateFolder, std::function<Clock::time_point()> clock)
    : m_folder(stateFolder.empty() ? runtime::RecoveryFolder() : std::move(stateFolder)),
      m_clock(std::move(clock)) {}

void ViewAutosave::MeshOpened(const std::string& meshPath, std::size_t pointCount) {
  Finish();
  m_path = runtime::RecoveryPathFor(m_folder, meshPath);
  m_meshPath = meshPath;
  m_current = true;
  // With no last write, the new mesh's first autosave waits for kPause alone.
  m_lastWrite.reset();
  Offer(meshPath, pointCount);
}

void ViewAutosave::ShapeChanged() {
  m_current = false;
  m_lastChange = Now();
}

void ViewAutosave::Tick(bool unsavedChanges, bool strokeHeld, const std::vector<scene::Vec3>& positions) {
  if (const std::string error = m_writer.TakeError(); !error.empty()) {
    LogLine("autosave failed: " + error, XSI::siWarningMsg);
  }
  if (!Pending(unsavedChanges) || strokeHeld || m_writer.Busy()) return;
  const Clock::time_point now = Now();
  if (now - m_lastChange < kPause) return;
  // Both waits must be over: with the last write at 100 s and the last change at 110 s, the pause
  // ends at 112 s, but the interval holds the write back until 130 s.
  if (m_lastWrite && now - *m_lastWrite < kInterval) return;
  // The copy is the event thread's whole share of it; the file is written on the writer's thread.
  m_writer.Start(m_path, m_meshPath, positions);
  // Set as the write starts, not when it ends: a change made meanwhile clears it through
  // ShapeChanged, so a later tick writes the newer shape.
  m_current = true;
  m_lastWrite = now;
  LogLine("autosaving the unsaved changes to " + m_path, XSI::siVerboseMsg);
}

void ViewAutosave::Finish() {
  if (const std::string error = m_writer.Wait(); !error.empty()) {
    LogLine("autosave failed: " + error, XSI::siWarningMsg);
  }
}

void ViewAutosave::Remove() {
  Finish();
  m_current = true;
  m_offer.reset();
  if (m_path.empty()) return;
  std::error_code error;
  fs::remove(scene::PathFromUtf8(m_path), error);
  if (error) LogLine(m_path + ": cannot remove the recovery file: " + error.message(), XSI::siWarningMsg);
}

std::optional<RecoveryOffer> ViewAutosave::TakeOffer() {
  std::optional<RecoveryOffer> offer = std::move(m_offer);
  m_offer.reset();
  return offer;
}

void ViewAutosave::Offer(const std::string& meshPath, std::size_t pointCount) {
  m_offer.reset();
  if (m_path.empty()) return;
  std::string problem;
  const std::optional<runtime::RecoveryHeader> header = runtime::ReadRecoveryHeader(m_path, &problem);
  std::error_code error;
  if (!header) {
    // None, or one that is not whole: a damaged one is left for the person to look at.
    if (fs::exists(scene::PathFromUtf8(m_path), error)) LogLine(problem, XSI::siWarningMsg);
    return;
  }
  if (header->pointCount != pointCount) {
    LogLine(m_path + ": a recovery file of " + std::to_string(header->pointCount) +
                " points, but the mesh has " + std::to_string(pointCount) + ": not offered",
            XSI::siWarningMsg);
    return;
  }
  if (!meshPath.empty()) {
    // When the mesh file's time cannot be read, the comparison is skipped and the offer stands;
    // equal times count as saved.
    const fs::file_time_type meshWritten = fs::last_write_time(scene::PathFromUtf8(meshPath), error);
    // The file saved after the autosave holds newer work than it.
    if (!error && header->written <= meshWritten) return;
  }
  m_offer = RecoveryOffer{m_path, LocalTime(header->written)};
}

}  // namespace dabwright_view
