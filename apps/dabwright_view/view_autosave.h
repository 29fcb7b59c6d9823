// ViewAutosave: when the window writes the sculpt to its recovery file, and which recovery file
// it offers back. The document tells it what happens (a mesh opened, the shape changed, a save);
// the window's loop ticks it; it writes on a thread of its own (runtime::RecoveryWriter).
//
// A change is autosaved once the strokes pause for kPause, never more often than every kInterval,
// never while a stroke is held, and only while there are unsaved changes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recovery_file.h"
#include "vec3.h"

namespace dabwright_view {

// A recovery file newer than the mesh it belongs to, found when the mesh was opened.
struct RecoveryOffer {
  std::string path;
  std::string written;  // when, as local time for the person to judge
};

class ViewAutosave {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kPause{2};
  static constexpr std::chrono::seconds kInterval{30};

  // Recovery files go to stateFolder (empty: runtime::RecoveryFolder()); the clock times the
  // pauses (empty: the steady clock).
  ViewAutosave(std::string stateFolder, std::function<Clock::time_point()> clock);

  // A mesh was opened from meshPath (empty: the built-in one): its recovery file is looked for
  // and offered when it is newer than the file and has its point count. Waits for a write to the
  // last mesh's file first.
  void MeshOpened(const std::string& meshPath, std::size_t pointCount);
  // The shape changed (a dab, an undo): the next autosave waits for a pause after it.
  void ShapeChanged();
  // Writes the positions (copied now) when it is time; see the class comment.
  void Tick(bool unsavedChanges, bool strokeHeld, const std::vector<scene::Vec3>& positions);
  // True while there are unsaved changes no recovery file holds (the loop should tick soon).
  bool Pending(bool unsavedChanges) const { return !m_path.empty() && unsavedChanges && !m_current; }
  // Waits for a write under way (logging its failure); for saves, shutdown and tests.
  void Finish();
  // The changes were saved or discarded: the recovery file goes.
  void Remove();
  // The recovery file holds the shape as it is (it was just restored from it).
  void HoldsTheShape() { m_current = true; }

  const std::string& Path() const { return m_path; }
  const std::optional<RecoveryOffer>& Offered() const { return m_offer; }
  // The offer, answered: it is not made again.
  std::optional<RecoveryOffer> TakeOffer();

 private:
  void Offer(const std::string& meshPath, std::size_t pointCount);
  Clock::time_point Now() const { return m_clock ? m_clock() : Clock::now(); }

  std::string m_folder;
  std::function<Clock::time_point()> m_clock;
  runtime::RecoveryWriter m_writer;
  std::string m_path;      // empty: no state folder, no autosave
  std::string m_meshPath;  // the file the mesh came from (empty: the built-in one)
  bool m_current = true;   // the recovery file (or the mesh's own file) holds the shape
  std::optional<Clock::time_point> m_lastWrite;
  Clock::time_point m_lastChange{};
  std::optional<RecoveryOffer> m_offer;
};

}  // namespace dabwright_view
