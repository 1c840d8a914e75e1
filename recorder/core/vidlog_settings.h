// What the recorder's application object holds beside its windows: the two
// settings records with the AVI compressor's state block, the paths of the
// settings files, the hidden-codec list, the mixer programs, and the start-up
// steps that need no windows (reading, the upgrade rules, the format choice,
// saving with its read-back check). CVidlogApp (recorder/ui/vidlog_app.h) runs
// them in its start-up order and shows their messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "recorder/core/vidlog_config.h"

namespace qx::recorder {

// Results of SaveConfig.
enum class SaveResult {
  kSaved,           // written and, when asked, read back
  kWriteFailed,     // Config.bin could not be written; the old file is kept
  kReadBackFailed,  // written, but reading it back failed
};

// The two messages of a failed verified save, with the path filled in.
std::string SaveFailedMessage(SaveResult result, const std::string& path);

class VidlogSettings {
 public:
  VidlogSettings();

  // The folder of the program file with a trailing "/" (ProgramFolder();
  // tests point it elsewhere before SetupConfigPaths).
  std::string programFolder;

  VidlogConfig config{};
  std::vector<uint8_t> codecState;  // the AVI compressor's state behind the record
  VidlogConfigEx configEx{};

  // Config.bin, ConfigEx.bin, VMixerPath.bin and AMixerPath.bin.
  std::string configPath, configExPath, videoMixerPathFile, audioMixerPathFile;
  std::vector<std::string> hiddenCodecs;
  std::string videoMixerProgram, audioMixerProgram;  // empty when not found
  int32_t gdiDrawing = 0;                            // GDIDraw.dat is in the program folder
  // Guards the frame worker's noise-filter and motion arrays against their
  // reallocation by the dialogs.
  qx::Mutex settingsMutex;

  // The settings folder (QXFolderDef.txt's line, else
  // <Documents>/Dreampaintbox/) with its QXVidlog/ folder, created, and the
  // four file paths in it.
  void SetupConfigPaths();
  // The mixer settings programs beside this program or in the install
  // prefix's bin; then the remembered paths, when valid, replace them.
  void FindMixerPrograms();
  void ApplyRememberedMixerPaths();
  // VMixerPath.bin / AMixerPath.bin: the path, or empty for a missing file
  // or a count outside 1..259.
  std::string ReadVideoMixerPath() const;
  std::string ReadAudioMixerPath() const;

  // ConfigEx.bin into configEx (defaults for a missing file, the bytes read
  // over the defaults for a short one).
  ConfigExRead ReadConfigEx();
  // Config.bin over the defaults (LoadDefaults first), then the upgrade rules.
  ConfigRead ReadConfig();
  void LoadDefaults();
  void ReadHiddenCodecs();
  void CheckGdiDrawing();
  // The first-start choice 0..4 (frees the state block with choice 2).
  void ApplyFormatChoice(int32_t choice);
  // The worker thread limit of the band pool and the movie engine.
  void ApplyThreadLimit() const;

  // Writes Config.bin (replacing it whole) and, when verify is set, reads
  // the record back. With verify 0 the state block is freed afterwards.
  SaveResult SaveConfig(int verify);
  // Writes ConfigEx.bin whole; false when it could not be written.
  bool SaveConfigEx() const;

  // 1 when a line of HideCodec.txt begins the name, else 0.
  int IsCodecHidden(const std::string& name) const;
};

}  // namespace qx::recorder
