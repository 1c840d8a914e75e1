// The document's menu commands for files, playback and options (main menu
// and the video window's context menu): menu 328, its accelerators, and the
// handlers with their update rules (cutter/core/command_rules.h).
#pragma once

#include <string>

#include "cutter/core/command_rules.h"
#include "ui/command.h"

namespace qx::cutter {

class CQXVEditDoc;

// The page "オンラインヘルプ" opens (the suite's home page, as the about box).
const char* OnlineHelpUrl();

inline constexpr const char* kMovieFileFilter =
    "QXVファイル|*.qxv|WMVファイル|*.wmv|AVIファイル|*.avi|MP4ファイル|*.mp4|WMAファイル|*.wma|WAVファイル|*.wav|"
    "M4Aファイル|*.m4a|全てのファイル|*.*|";
inline constexpr const char* kListOpenFilter = "Movieリスト (*.mvl)|*.mvl|全てのファイル (*.*)|*.*|";
inline constexpr const char* kListSaveFilter = "Movieリスト (*.mvl)|*.mvl|";
inline constexpr const char* kListSaveTitle = "新しいMovieリスト";
// The add-transition command: the chooser of the GIF mask, and the refusal
// of a period that does not fit either neighbour.
inline constexpr const char* kGifMaskFilter = "GIFファイル|*.gif|";
inline constexpr const char* kPeriodTooLongText = "期間が長すぎます";
// The caption's sound tag of a mix of audio tracks.
inline constexpr const char* kMixedSoundTitle = "ミキシング音声";

// Menu 328, the main menu, and its accelerators.
qxui::Menu MainMenu();
std::vector<qxui::Accel> MainAccelerators();

// What the update rules see now.
CommandState CommandStateOf(const CQXVEditDoc& doc);

// Adds the commands to the document's tables.
void RegisterDocumentCommands(CQXVEditDoc& doc);

// A warning box; with a path, the text's %s names it.
void ShowWarning(const char* text, const std::string& path = {});

}  // namespace qx::cutter
