// The text animation creator's drawing and writing: lines on real glyphs
// (Noto Sans CJK JP) with alpha only where the text, its outline and its
// shadow are; a marquee movie made by command 33346 as ffprobe and our
// reader see it; a stop and a full disk that keep the user's file. Pictures
// stay under build/test-artifacts/picture/create/anime/.
#include "picture/create/text_anime_dialog.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>

#include "common/ui/progress_dlg.h"
#include "engine/media/qxv/movie_file.h"
#include "picture/create/movie_dialog.h"
#include "platform/text.h"
#include "tests/picture/core/create/movie_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"

namespace qx::picture {
namespace text_anime_test {

namespace fs = std::filesystem;
using namespace qxtest::movie;

constexpr int kProgressDialog = 177;

void SavePicture(const TextLinePicture& pic, const std::string& name) {
  QImage image(reinterpret_cast<const uchar*>(pic.pixels.data()), pic.width, pic.height, pic.width * 4,
               QImage::Format_ARGB32);
  image.copy().save(QString::fromStdString(qxuitest::ArtifactPath("picture/create/anime", name)));
}

uint32_t AlphaOf(uint32_t v) {
  return v >> 24;
}

TEST(TextAnimeGlyphsTest, AlphaOnlyOnTextOutlineAndShadow) {
  std::unique_ptr<TextRasterizer> r = MakeQtTextRasterizer();
  TextAnimeRenderer t(*r);
  TextAnimePage page;
  page.font.height = -40;
  page.shadowDistance = 0;
  page.textColour = 0x00FFFF;     // yellow
  page.outlineColour = 0xFF0000;  // blue
  const std::u16string text = u"テスト字";

  t.SetPage(page);
  const TextLinePicture plain = t.RenderTextLine(text);
  SavePicture(plain, "plain.png");
  ASSERT_GT(plain.width, 4 * 30);
  int ink = 0;
  for (uint32_t v : plain.pixels) {
    // No antialiasing: opaque text colour or nothing at all.
    ASSERT_TRUE(v == 0 || v == 0xFFFFFF00u) << std::hex << v;
    ink += v != 0;
  }
  EXPECT_GT(ink, 300);
  EXPECT_LT(ink, plain.width * plain.height / 2);

  // The outline: opaque outline colour within t of the ink, whole at the
  // canvas's edges, nothing further out.
  page.outline = 1;
  page.thickness = 3;
  t.SetPage(page);
  const TextLinePicture outlined = t.RenderTextLine(text);
  SavePicture(outlined, "outline.png");
  ASSERT_EQ(outlined.width, plain.width + 6);
  ASSERT_EQ(outlined.height, plain.height + 6);
  int border = 0;
  for (int y = 0; y < outlined.height; ++y)
    for (int x = 0; x < outlined.width; ++x) {
      const uint32_t v = outlined.pixels[size_t(y * outlined.width + x)];
      const bool inPlain = x >= 3 && y >= 3 && x < plain.width + 3 && y < plain.height + 3;
      const uint32_t was = inPlain ? plain.pixels[size_t((y - 3) * plain.width + x - 3)] : 0;
      if (was != 0) {
        ASSERT_EQ(v, was) << x << "," << y;
        continue;
      }
      if (v == 0) continue;
      ASSERT_EQ(v, 0xFF0000FFu) << x << "," << y;
      ++border;
      bool near = false;
      for (int dy = -3; dy <= 3 && !near; ++dy)
        for (int dx = -3; dx <= 3 && !near; ++dx) {
          const int px = x + dx - 3, py = y + dy - 3;
          near = px >= 0 && py >= 0 && px < plain.width && py < plain.height &&
                 plain.pixels[size_t(py * plain.width + px)] != 0;
        }
      ASSERT_TRUE(near) << x << "," << y;
    }
  EXPECT_GT(border, ink / 2);

  // The shadow: black at darkness where the outline shape falls 4 px to the
  // right and 4 px down (distance 6 at 45 degrees), under the outline.
  page.shadowDarkness = 160;
  page.shadowDistance = 6;
  page.shadowAngle = 45;
  t.SetPage(page);
  const TextLinePicture shadowed = t.RenderTextLine(text);
  SavePicture(shadowed, "shadow.png");
  ASSERT_EQ(shadowed.width, outlined.width + 8);
  int shadow = 0;
  for (int y = 0; y < shadowed.height; ++y)
    for (int x = 0; x < shadowed.width; ++x) {
      const uint32_t v = shadowed.pixels[size_t(y * shadowed.width + x)];
      if (v != (160u << 24)) continue;
      ++shadow;
      const int ox = x - 4 - 4, oy = y - 4 - 4;  // back to the outline picture
      ASSERT_TRUE(ox >= 0 && oy >= 0 && ox < outlined.width && oy < outlined.height) << x << "," << y;
      ASSERT_NE(outlined.pixels[size_t(oy * outlined.width + ox)], 0u) << x << "," << y;
    }
  EXPECT_GT(shadow, 100);

  // Antialiased: the same size, with edges between 0 and 255.
  page.antialias = 1;
  page.shadowDarkness = 0;
  page.outline = 0;
  page.shadowDistance = 0;
  t.SetPage(page);
  const TextLinePicture smooth = t.RenderTextLine(text);
  SavePicture(smooth, "antialias.png");
  EXPECT_NEAR(smooth.width, plain.width, 2);
  int partial = 0;
  for (uint32_t v : smooth.pixels) partial += AlphaOf(v) > 1 && AlphaOf(v) < 255;
  EXPECT_GT(partial, 50);
}

// Frame i of a QXV movie as our reader gives it: B, G, R, A rows bottom-up.
std::vector<uint32_t> ReadFrame(CMovieFile& m, int i) {
  std::vector<uint32_t> out(size_t(m.Width()) * size_t(m.Height()));
  m.SetVideoIndex(i);
  EXPECT_EQ(m.GetFrame(out.data()), 1) << "frame " << i;
  return out;
}

TEST(TextAnimeDialogTest, MarqueeMovieFromTheCommandHasRealAlpha) {
  if (!qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffprobe");
  PictureProgram p;
  ASSERT_TRUE(p.Start({}));
  const std::string typed = p.File("marquee");
  p.h.Dialogs()
      .On(kIddTextAnime)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcAnimeWidth).Text(), "640");
        EXPECT_EQ(d.Item(kIdcAnimeHeight).Text(), "200");
        EXPECT_EQ(d.Item(kIdcAnimePage).ItemText(0), "ページ1");
        EXPECT_EQ(d.Item(kIdcAnimeFaceLabel).Text(), "ＭＳ Ｐゴシック");
        EXPECT_EQ(d.Item(kIdcAnimeStyleLabel).Text(), "標準");
        EXPECT_EQ(d.Item(kIdcAnimeSizeLabel).Text(), "20Pt");
        EXPECT_FALSE(d.Item(kIdcAnimeDelete).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcAnimeSeconds).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcAnimeThickness).IsEnabled());
      })
      .Set(kIdcAnimeText, "QX テキスト アニメーション")
      .Select(kIdcAnimeType, kAnimeMarquee)
      .Set(kIdcAnimePageSeconds, "2")
      .Set(kIdcAnimeSeconds, "2")
      .Check(kIdcAnimeOutline)
      .Run([](qxui::Dialog& d) {
        EXPECT_TRUE(d.Item(kIdcAnimeSeconds).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcAnimeCentre).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcAnimeThickness).IsEnabled());
      })
      .Set(kIdcAnimeThickness, "2")
      .Set(kIdcAnimeDarkness, "128")
      .Screenshot(qxuitest::ArtifactPath("picture/create/anime", "dialog267.png"))
      .Ok();
  p.h.Prompts().AnswerPath(typed);
  LetBatchRun(p.h.Dialogs().On(kProgressDialog));
  ASSERT_TRUE(p.h.Command(33346));
  const std::string out = typed + ".qxv";
  ASSERT_TRUE(fs::exists(out));
  EXPECT_TRUE(p.Messages().empty());

  const StreamFacts v = FirstStream(ProbeStreams(out), "video");
  EXPECT_EQ(Fact(v, "codec_tag_string"), "QXV8");
  EXPECT_EQ(Fact(v, "width"), "640");
  EXPECT_EQ(Fact(v, "height"), "200");
  EXPECT_NEAR(Rate(Fact(v, "avg_frame_rate")), 30.0, 0.01);

  CMovieFile m;
  ASSERT_EQ(m.OpenRead(out.c_str(), 0), kMovieOpenOk);
  ASSERT_EQ(m.GetChunkCount(m.FindVideoStream()), 60);
  ASSERT_EQ(m.CodecType(), 8);
  // The frames as our renderer draws them; the movie's alpha is exact
  // outside the text and close inside.
  std::unique_ptr<TextRasterizer> r = MakeQtTextRasterizer();
  TextAnimeState* state = p.doc->Extensions().Find<TextAnimeState>();
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(state->settings.pages.size(), 1u);
  TextAnimeFrames frames(*r, state->settings);
  std::vector<uint32_t> want(640 * 200);
  for (int i = 0; i <= 30; ++i) frames.RenderFrame(i, 640, 200, want.data());
  const std::vector<uint32_t> got = ReadFrame(m, 30);
  {
    // Rows bottom-up: the picture as stored, turned the right way up.
    TextLinePicture shown{640, 200, {}};
    for (int y = 199; y >= 0; --y)
      shown.pixels.insert(shown.pixels.end(), got.begin() + y * 640, got.begin() + (y + 1) * 640);
    SavePicture(shown, "marquee_frame30.png");
  }
  int opaque = 0, shadow = 0;
  for (size_t k = 0; k < want.size(); ++k) {
    const uint32_t a = AlphaOf(want[k]);
    if (a == 0) {
      ASSERT_EQ(AlphaOf(got[k]), 0u) << k;
      continue;
    }
    EXPECT_NEAR(int(AlphaOf(got[k])), int(a), 12) << k;
    opaque += a == 255;
    shadow += a == 128;
  }
  EXPECT_GT(opaque, 500);
  EXPECT_GT(shadow, 100);
  // The bottom rows stay transparent in every frame.
  for (int i : {0, 15, 59}) {
    const std::vector<uint32_t> f = ReadFrame(m, i);
    for (size_t k = 0; k < 640 * 100; ++k) ASSERT_EQ(AlphaOf(f[k]), 0u) << "frame " << i;
  }
}

TEST(TextAnimeDialogTest, StopAndFullDiskKeepTheOldFile) {
  PictureProgram p;
  ASSERT_TRUE(p.Start({}));
  const std::string out = p.File("title.qxv");
  const std::string old(5000, 'o');
  std::ofstream(out, std::ios::binary) << old;
  // A page far longer than any run: only the stop ends it.
  p.h.Dialogs().On(kIddTextAnime).Set(kIdcAnimeText, "stop").Set(kIdcAnimePageSeconds, "9999").Ok();
  p.h.Prompts().AnswerPath(out);
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetBatchRun(
      p.h.Dialogs().On(kProgressDialog).Run([](qxui::Dialog& d) { static_cast<CDlgProgress1&>(d).stopFlag = 1; }));
  ASSERT_TRUE(p.h.Command(33346));
  EXPECT_EQ(FileBytes(out), old);

  // A disk that takes no movie at all, and one that fills up on the way
  // (the whole movie needs some 400 KB).
  const struct {
    uint64_t limit;
    const char* message;
  } disks[] = {{1024, kMovieCannotWriteText}, {100 * 1024, kMovieWriteFailedText}};
  for (const auto& disk : disks) {
    p.h.Dialogs().On(kIddTextAnime).Set(kIdcAnimePageSeconds, "2").Ok();
    p.h.Prompts().AnswerPath(out);
    p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
    LetBatchRun(p.h.Dialogs().On(kProgressDialog));
    UnderFileSizeLimit(disk.limit, [&] { ASSERT_TRUE(p.h.Command(33346)); });
    EXPECT_EQ(FileBytes(out), old);
    const std::vector<std::string> messages = p.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), disk.message);
  }
  for (const auto& e : fs::directory_iterator(p.dir)) EXPECT_TRUE(e.path().filename() == "title.qxv") << e.path();
}

}  // namespace text_anime_test
}  // namespace qx::picture
