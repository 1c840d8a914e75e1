// The settings sheet's output pages and the movie creator (command 33256):
// what a page chose is what the written movie carries, as ffprobe reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "picture/create/frame_type_dialog.h"
#include "picture/create/movie_dialog.h"
#include "picture/ui/env_output_pages.h"
#include "tests/picture/core/create/movie_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"

namespace qx::picture {
namespace output_pages_movie_test {

namespace fs = std::filesystem;
using namespace qxtest::movie;

// Each case chooses something in the settings sheet through command 33173, makes a movie through
// command 33256 in the same program and compares one stream field with the expected value. The
// movie script sets only sound, filter and path, so the choice can reach the file only through the
// program's settings. The sheet has to be closed with OK before the movie command is sent.
constexpr int kProgressDialog = 177;
constexpr int kAviPage = 6, kQxvPage = 7, kMp4Page = 8;

std::vector<std::string> Items(qxui::Dialog& d, int id) {
  std::vector<std::string> items;
  for (int i = 0; i < d.Item(id).Count(); ++i) items.push_back(d.Item(id).ItemText(i));
  return items;
}

// Compares the whole text and returns the first match, or -1 when the list has no such entry.
int IndexOf(qxui::Dialog& d, int id, const std::string& text) {
  const std::vector<std::string> items = Items(d, id);
  const auto it = std::find(items.begin(), items.end(), text);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

// One page choice and its trace in the movie. The choose function only queues steps; they run
// later, when the sheet is opened.
struct PageCase {
  const char* name;
  int page;
  std::function<void(qxui::DialogActions&)> choose;
  int filter;
  const char* extension;
  const char* stream;  // the stream ffprobe reads: "v" or "a"
  const char* key;     // ffprobe's field
  const char* value;
};

TEST(EnvPageMovie, WhatThePagesChooseTheMovieCarries) {
  if (!qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffprobe");
  PictureProgram p;
  {
    // The inner block closes the list, so its contents are on disk before Start reads the folder.
    std::ofstream list(p.File("QXList.txt"), std::ios::binary);
    ASSERT_TRUE(Magick("-size 64x48 xc:'#ff0000' -depth 8 '" + p.File("a.png") + "'"));
    ASSERT_TRUE(Magick("-size 64x48 xc:'#0000ff' -depth 8 '" + p.File("b.png") + "'"));
    list << "a.png\r\nb.png\r\n";
  }
  ASSERT_TRUE(p.Start({p.dir}));
  ASSERT_EQ(p.doc->Core().itemCount, 2);
  const std::string outDir = p.h.HomeFile("movies");
  fs::create_directories(outDir);
  // Lives outside the case table because the queued lambdas capture it by reference and run only
  // during command 33173.
  int mp3 = -1;
  const PageCase cases[] = {
      {"AVI with MPEG Layer-3 sound", kAviPage,
       [&](qxui::DialogActions& a) {
         // Two steps, since the position in the list is known only once the page is open: the
         // first finds it, the second selects it.
         a.Run([&](qxui::Dialog& d) {
            mp3 = IndexOf(d, kIdcAviAudio, "MPEG Layer-3 Compressor");
          }).Run([&](qxui::Dialog& d) { d.Item(kIdcAviAudio).Select(mp3); });
       },
       3, ".avi", "a", "codec_name", "mp3"},
      {"QXV DCT+ with high compression", kQxvPage,
       [](qxui::DialogActions& a) { a.Select(kIdcQxvType, 3).Check(kIdcQxvHigh, 1); }, 1, ".qxv", "v",
       "codec_tag_string", "QXV7"},
      {"MP4 High profile", kMp4Page, [](qxui::DialogActions& a) { a.Select(kIdcMp4Profile, 2); }, 4, ".mp4", "v",
       "profile", "High"},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    qxui::DialogActions& sheet = p.h.Dialogs().OnSheet("環境設定").Page(c.page);
    c.choose(sheet);
    sheet.Ok();
    ASSERT_TRUE(p.h.Command(33173));
    const std::string typed = outDir + "/movie" + std::to_string(c.filter);
    p.h.Dialogs().On(kIddFrameType).Ok();
    // Sound is checked for each case, as the AVI case needs an audio stream to examine.
    p.h.Dialogs().On(kIddMakeMovie).Check(kIdcMovieSound).Ok();
    p.h.Prompts().AnswerFilterIndex(c.filter);
    p.h.Prompts().AnswerPath(typed);
    LetBatchRun(p.h.Dialogs().On(kProgressDialog));
    ASSERT_TRUE(p.h.Command(33256));
    const std::string out = typed + c.extension;
    ASSERT_TRUE(fs::exists(out));
    // The options reduce the output to the bare value, and the line end is stripped below so that
    // it can be compared exactly.
    std::string fact = RunTool("ffprobe -v error -select_streams " + std::string(c.stream) +
                               ":0 -show_entries stream=" + c.key + " -of csv=p=0 " + Quote(out) + " 2>/dev/null");
    while (!fact.empty() && (fact.back() == '\n' || fact.back() == '\r')) fact.pop_back();
    EXPECT_EQ(fact, c.value);
  }
  // Tells a missing compressor apart from a movie written with the wrong sound codec.
  EXPECT_GE(mp3, 0) << "the MPEG Layer-3 compressor is listed";
  EXPECT_TRUE(p.Messages().empty());
}

}  // namespace output_pages_movie_test
}  // namespace qx::picture
