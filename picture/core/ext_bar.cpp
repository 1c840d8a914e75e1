/*
 * Turns the settings of the extended tool bar into its buttons and keyboard shortcuts, and gives
 * commands their short names. The button list and the shortcut table are built from the same count
 * and command array, so a slot's button and key carry the same command.
 * RebuildExtBarAndAccelerators puts both into effect and has to run again when those settings
 * change.
 */
#include "picture/core/ext_bar.h"

#include <algorithm>
#include <iterator>

#include "picture/core/view/command_states.h"
#include "ui/keys.h"

namespace qx::picture {

namespace {

// Looked up by id from front to back, so the order does not matter as long as ids are unique.
// Texts may repeat: 33026 and 33028 share one.
struct CommandName {
  int id;
  const char* name;
};

// The menu texts of the program's commands, before their mnemonic and key.
constexpr CommandName kCommandNames[] = {
    {32785, "ファイル"},
    {32787, "名前を付けて保存"},
    {32798, "12.5%"},
    {32799, "25%"},
    {32800, "50%"},
    {32801, "100%"},
    {32802, "200%"},
    {32803, "400%"},
    {32804, "800%"},
    {32854, "全体を表示する"},
    {32855, "ウインドウに合わせる"},
    {32856, "幅に合わせる"},
    {32857, "高さに合わせる"},
    {32859, "全画面表示"},
    {32870, "ステータスバー"},
    {32871, "メニュー バー"},
    {32878, "その他の倍率"},
    {32880, "幅と高さで指定"},
    {32882, "ウインドウを合わせる"},
    {32886, "貼り付け"},
    {32887, "コピー"},
    {32906, "上書き保存"},
    {32936, "ツールバー"},
    {32967, "シンプル表示"},
    {32977, "フォルダ"},
    {32978, "閉じる"},
    {32980, "全てを閉じる"},
    {33006, "次のファイルへ"},
    {33007, "前のファイルへ"},
    {33008, "サムネイル表示"},
    {33009, "見開き表示"},
    {33010, "元に戻す"},
    {33012, "やり直し"},
    {33016, "動画ファイル"},
    {33017, "Webカメラ"},
    {33018, "デスクトップ"},
    {33022, "アイコン"},
    {33023, "カーソル"},
    {33024, "アニメーションカーソル"},
    {33025, "アニメーションGif"},
    {33026, "ファイルリスト"},
    {33028, "ファイルリスト"},
    {33029, "全てを保存"},
    {33030, "Zip形式フォルダ"},
    {33032, "Zip形式フォルダ"},
    {33034, "クリップボード"},
    {33036, "クリップボードにコピー"},
    {33037, "スムージングの禁止"},
    {33038, "ウインドウの自動調整"},
    {33040, "GIFスクリーン合成の禁止"},
    {33045, "一時ファイルを全て閉じる"},
    {33049, "すべて選択"},
    {33050, "領域の選択"},
    {33051, "選択の解除"},
    {33054, "一時ファイルに複製を作成"},
    {33055, "一時ファイルに展開"},
    {33059, "透明色へのハッチング"},
    {33067, "クリップボードを消去"},
    {33073, "閉じる"},
    {33075, "切り取り"},
    {33077, "貼り付け"},
    {33080, "選択/解除"},
    {33083, "連続選択/解除"},
    {33109, "開始/終了"},
    {33110, "効果のカスタマイズ"},
    {33111, "動画ファイルに出力"},
    {33116, "ループ再生"},
    {33124, "シャッフル再生"},
    {33134, "最初のファイルへ"},
    {33135, "最後のファイルへ"},
    {33140, "切り取り"},
    {33142, "一時ファイルの一括保存"},
    {33170, "拡張ツールバー"},
    {33173, "環境設定"},
    {33222, "アプリケーションの終了"},
    {33224, "別ファイルに保存"},
    {33226, "ファイルの削除"},
    {33234, "活用ガイド"},
    {33235, "バージョン情報"},
    {33238, "このフォルダ"},
    {33256, "動画ファイル"},
    {33258, "移動で表示位置を初期化"},
    {33261, "新規キャンバス"},
    {33267, "全画面時に全体を表示"},
    {33281, "マーキング"},
    {33283, "指定マークへ"},
    {33287, "指定ファイルへ"},
    {33288, "選択/解除"},
    {33289, "連続選択/解除"},
    {33290, "すべて解除"},
    {33294, "すべて選択"},
    {33317, "一時ファイルに出力"},
    {33319, "開くファイルは最後に追加"},
    {33323, "画像を合成"},
    {33325, "選択ファイルに限定"},
    {33329, "Exif情報による回転を禁止"},
    {33331, "ドラッグで拡大/縮小"},
    {33335, "ページ移動バー"},
    {33337, "音声合成ファイル"},
    {33344, "静止画アニメーション"},
    {33346, "テキストアニメーション"},
    {33353, "リソースアイコン"},
};

}  // namespace

std::vector<int> ExtBarButtons(const ConfigBlock& c) {
  std::vector<int> ids;
  // The stored count is held to the array size, so a bad setting cannot read past the slots.
  const int n = std::clamp(c.extBarButtonCount, 0, kExtBarSlots);
  for (int i = 0; i < n; ++i) {
    ids.push_back(c.extBarCommands[i]);
    // Id 0 stands for a separator after the button. Commands 5 and 6 with a separator after the
    // first give 5, 0, 6, so positions in this list are not slot numbers.
    if (c.extBarSeparators[i]) ids.push_back(0);
  }
  return ids;
}

std::vector<qxui::Accel> ExtBarAccelerators(const ConfigBlock& c) {
  std::vector<qxui::Accel> table;
  const int mode = c.extBarAccelMode;
  // Any other mode means no shortcuts, and the table stays empty.
  if (mode < 1 || mode > 3) return table;
  const int n = std::clamp(c.extBarButtonCount, 0, kExtBarSlots);
  for (int i = 0; i < n; ++i) {
    int key = 0;
    // Control is part of each shortcut; the branches below add Shift or Alt to tell the rows
    // apart.
    uint8_t modifiers = qxui::kFControl;
    if (mode == 1) {
      // Function keys in rows of twelve: slot 2 is Ctrl+F3, slot 14 is Ctrl+Shift+F3 and slot 26
      // is Ctrl+Alt+F3.
      if (i < 12) {
        key = qxui::kVkF1 + i;
      } else if (i < 24) {
        key = qxui::kVkF1 + i - 12;
        modifiers |= qxui::kFShift;
      } else {
        key = qxui::kVkF1 + i - 24;
        modifiers |= qxui::kFAlt;
      }
    } else if (mode == 2) {
      // '1' .. '9' then '0' within each row of ten.
      const int k = i < 20 ? i % 10 : i - 20;
      // Slot 9 gives k 9 and the key 0; slot 13 gives k 3 and Ctrl+Shift+4; slot 21 gives k 1 and
      // Ctrl+Alt+2.
      key = k == 9 ? '0' : '1' + k;
      if (i >= 20) {
        modifiers |= qxui::kFAlt;
      } else if (i >= 10) {
        modifiers |= qxui::kFShift;
      }
    } else {
      // One letter for each slot with Ctrl+Shift: slot 0 is A, slot 2 is C.
      key = 'A' + i;
      modifiers |= qxui::kFShift;
    }
    // Digits and capital letters have the same values as their virtual key codes, so the same flag
    // suits all three modes. Separators take no key.
    table.push_back(
        {static_cast<uint8_t>(qxui::kFVirtKey | modifiers), static_cast<uint16_t>(key), c.extBarCommands[i]});
  }
  return table;
}

std::string CommandShortName(int id) {
  const auto it = std::find_if(std::begin(kCommandNames), std::end(kCommandNames),
                               [id](const CommandName& n) { return n.id == id; });
  // An id without an entry gives an empty string, not an error.
  return it == std::end(kCommandNames) ? std::string() : std::string(it->name);
}

// The frame may be null, and it may lack the bar; the shortcuts are replaced in either case, so
// accelerators must point to a table.
void RebuildExtBarAndAccelerators(const ConfigBlock& c, std::vector<qxui::Accel>* accelerators,
                                  qxui::FrameWindow* frame) {
  if (frame) {
    if (qxui::ToolBar* bar = frame->GetToolBar(cmd::kExtToolBar)) {
      // The buttons are set even if the bar is then hidden, so it has the right ones when it is
      // shown later.
      bar->SetButtons(ExtBarButtons(c));
      bar->Show(c.showExtToolBar != 0);
    }
  }
  *accelerators = ExtBarAccelerators(c);
}

}  // namespace qx::picture
