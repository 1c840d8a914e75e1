/*
 * Connects the settings records to their files and applies them to the running program.
 * SetupConfigPaths has to come before the reads and saves, since they use the paths it builds.
 * ReadConfig layers the file over the defaults and then runs the upgrade rules, while SaveConfig
 * encodes the record with codecState, replaces the file and can compare what it reads back.
 * config.aviCodecStateSize and codecState describe the same block and have to change together.
 */
#include "recorder/core/vidlog_settings.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "common/suite/suite.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/pixel/band_pool.h"
#include "platform/file.h"
#include "platform/known_folders.h"

namespace qx::recorder {

namespace {

// Reads at most limit bytes of a file; false when it does not open.
bool ReadFileBytes(const std::string& path, size_t limit, std::string* out) {
  out->clear();
  std::FILE* f = qx::OpenRegularFileStream(path);
  if (!f) return false;
  char buffer[8192];
  while (out->size() < limit) {
    const size_t want = std::min(sizeof buffer, limit - out->size());
    const size_t n = std::fread(buffer, 1, want, f);
    out->append(buffer, n);
    // A short read means end of file or an error; ferror below tells them apart, and an error
    // makes the whole read fail.
    if (n < want) break;
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Config.bin is the record and a state block of at most 16 MiB.
constexpr size_t kConfigReadLimit = sizeof(VidlogConfig) + (16u << 20);

}  // namespace

std::string SaveFailedMessage(SaveResult result, const std::string& path) {
  if (result == SaveResult::kReadBackFailed) {
    return "現在の環境では以下からの設定読込が行えません。\n\n" + path +
           "\n\nお使いのPC環境を確認して問題を修正して下さい。";
  }
  return "現在の環境では以下への設定保存が行えません。\n\n" + path +
         "\n\nお使いのPC環境を確認して問題を修正して下さい。";
}

VidlogSettings::VidlogSettings() : programFolder(ProgramFolder()) {
  LoadConfigExDefaults(&configEx);
}

void VidlogSettings::SetupConfigPaths() {
  const std::string folder = SuiteFolderFrom(programFolder, DocumentsFolder()) + "QXVidlog/";
  MakeFolders(folder);
  configPath = folder + "Config.bin";
  configExPath = folder + "ConfigEx.bin";
  videoMixerPathFile = folder + "VMixerPath.bin";
  audioMixerPathFile = folder + "AMixerPath.bin";
}

void VidlogSettings::FindMixerPrograms() {
  videoMixerProgram = FindProgramIn("QXVVMixer", {programFolder, InstallBinFolder()});
  audioMixerProgram = FindProgramIn("QXVAMixer", {programFolder, InstallBinFolder()});
}

// Call this after FindMixerPrograms, which would otherwise overwrite the remembered paths. An
// empty result keeps the program found there.
void VidlogSettings::ApplyRememberedMixerPaths() {
  std::string path = ReadVideoMixerPath();
  if (!path.empty()) videoMixerProgram = path;
  path = ReadAudioMixerPath();
  if (!path.empty()) audioMixerProgram = path;
}

std::string VidlogSettings::ReadVideoMixerPath() const {
  std::string path;
  return ReadProgramPathFile(videoMixerPathFile, &path) ? path : std::string();
}

std::string VidlogSettings::ReadAudioMixerPath() const {
  std::string path;
  return ReadProgramPathFile(audioMixerPathFile, &path) ? path : std::string();
}

ConfigExRead VidlogSettings::ReadConfigEx() {
  std::string bytes;
  // A read error counts as a missing file here, so the defaults are used. Bytes past the record's
  // size are not read, and a longer file still loads.
  const bool exists = ReadFileBytes(configExPath, sizeof(VidlogConfigEx), &bytes);
  return DecodeConfigEx(bytes, exists, &configEx);
}

void VidlogSettings::LoadDefaults() {
  LoadConfigDefaults(&config, DesktopFolder());
}

ConfigRead VidlogSettings::ReadConfig() {
  // DecodeConfig writes the record only when it accepts the file, so the defaults must already be
  // in place for the other results.
  LoadDefaults();
  codecState.clear();
  std::string bytes;
  ConfigRead r = ConfigRead::kMissing;
  if (ReadFileBytes(configPath, kConfigReadLimit, &bytes)) r = DecodeConfig(bytes, &config, &codecState);
  // This runs even when no file was loaded, because the defaults leave threadLimit at 0 and rely
  // on the rule to set it to 16.
  ApplyUpgradeRules(&config);
  return r;
}

void VidlogSettings::ReadHiddenCodecs() {
  hiddenCodecs = ReadHiddenCodecList(programFolder + "HideCodec.txt");
}

void VidlogSettings::CheckGdiDrawing() {
  gdiDrawing = IsFile(programFolder + "GDIDraw.dat") ? 1 : 0;
}

void VidlogSettings::ApplyFormatChoice(int32_t choice) {
  qx::recorder::ApplyFormatChoice(&config, choice);
  // Choice 2 sets aviCodecStateSize to 0; a block left here would be written behind the record
  // again by the next SaveConfig.
  if (choice == 2) codecState.clear();
}

void VidlogSettings::ApplyThreadLimit() const {
  // Values outside 1..16 are not clamped to the nearer end: 0, -3 and 40 all give 16.
  const uint32_t limit = config.threadLimit >= 1 && config.threadLimit <= 16 ? uint32_t(config.threadLimit) : 16u;
  SetBandThreadLimit(limit);
  SetMovieThreadLimit(limit);
}

SaveResult VidlogSettings::SaveConfig(int verify) {
  const std::vector<uint8_t> bytes = EncodeConfig(config, codecState);
  config.aviCodecStateSize = static_cast<int32_t>(codecState.size());
  const bool written = ReplaceFile(configPath, bytes.data(), bytes.size());
  // The block is dropped even when the write failed, and a later save then stores a record with
  // state size 0.
  if (!verify) codecState.clear();
  if (!written) return SaveResult::kWriteFailed;
  if (verify) {
    std::string back;
    // Asking for one byte more than was written lets a file that is too long show up as a size
    // mismatch.
    if (!ReadFileBytes(configPath, bytes.size() + 1, &back) || back.size() != bytes.size() ||
        std::memcmp(back.data(), bytes.data(), bytes.size()) != 0) {
      return SaveResult::kReadBackFailed;
    }
  }
  return SaveResult::kSaved;
}

bool VidlogSettings::SaveConfigEx() const {
  return ReplaceFile(configExPath, &configEx, sizeof configEx);
}

int VidlogSettings::IsCodecHidden(const std::string& name) const {
  return IsHiddenCodec(hiddenCodecs, name) ? 1 : 0;
}

}  // namespace qx::recorder
