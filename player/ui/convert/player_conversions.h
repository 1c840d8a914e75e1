// PlayerConversions: the library's conversions as a part of the player
// application (codes 804, 805 and 807): LibraryConversions (player/core) on
// the list window's busy overlay, the program's job slot and a playback
// object of its own for each movie's facts. Worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "player/core/rules/conversions.h"
#include "player/core/worker_command.h"

namespace qx::player {

class CQXVPlayerWApp;

class PlayerConversions {
 public:
  explicit PlayerConversions(CQXVPlayerWApp& app);
  ~PlayerConversions();
  PlayerConversions(const PlayerConversions&) = delete;
  PlayerConversions& operator=(const PlayerConversions&) = delete;

  // Codes 804, 805 and 807.
  void RunConversion(WorkerCommand& command);
  // Code 804 in the QXV formats (ConvertFormat 0 or 1) with the title, in
  // WMV and in MP4; code 807 on the first item; code 805 on entry index
  // at seconds.
  void MakeQxvVersions(const std::string& title, CLibItem* const* items, int32_t count);
  void MakeWmvVersions(CLibItem* const* items, int32_t count);
  void MakeMp4Versions(CLibItem* const* items, int32_t count);
  void MakeRepairedVersion(CLibItem* const* items);
  void SplitEntry(int32_t index, double seconds);

 private:
  LibraryConversions& Jobs();
  void MakeVersions(int32_t format, const std::string& title, CLibItem* const* items, int32_t count);
  // The path of the folder the list shows (empty: none).
  std::string ShownFolderPath() const;

  CQXVPlayerWApp& app_;
  std::unique_ptr<ConversionHost> convertHost_;
  std::unique_ptr<LibraryConversions> conversions_;
};

}  // namespace qx::player
