/*
 * Checks the text form of a movie list from both sides: lists are written and compared with the
 * exact text, read back, and hand-made text is fed to the reader. SaveOptions selects the
 * sections, and the choices together with the content decide between the Ver1.00 and the Ver1.01
 * header. The reader also gets the path of the list file, whose folder completes relative entries.
 * A failed read still leaves the items and sections taken so far, and the tests rely on that.
 */
#include "cutter/core/movie_list.h"

#include <gtest/gtest.h>

#include "cutter/core/cut_list.h"

namespace qx::cutter {
namespace {

// Ends every line with CR LF, the last one too, which is the form the writer must produce.
std::string Crlf(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (auto l : lines) s.append(l).append("\r\n");
  return s;
}

MovieListItem ListMovie(std::string path) {
  MovieListItem i;
  i.path = std::move(path);
  return i;
}

TEST(MovieList, AdjustmentsOnlyGiveVer100WithTheSixSections) {
  MovieList list;
  list.items = {ListMovie("/v/a.avi"), ListMovie("/v/b.qxv")};
  list.adjust.aspectOn = 1;
  list.adjust.aspectWidth = 16;
  list.adjust.aspectHeight = 9;
  list.adjust.trimmingOn = 1;
  list.adjust.trimX = 8;
  list.adjust.video[kHue] = -30;
  list.adjust.videoOn[kHue] = 1;
  list.adjust.equalizerGain[0] = 6;
  list.adjust.equalizerBooster = -3;
  list.adjust.audioOffset = -0.25;
  SaveOptions o;
  // One switch writes all six sections, including those still at their defaults, such as the noise
  // filter.
  o.adjustments = 1;
  std::string text, outside;
  ASSERT_TRUE(WriteMovieList(list, o, "", &text, &outside));
  // Hue is the last pair of the video line, its switch before its value: "1:-30". In the equalizer
  // line the gains follow the switch and the booster comes last, hence the 6 near the front and
  // the -3 at the end.
  EXPECT_EQ(text, Crlf({"- QX-ムービーカッター Movie List Ver1.00 -", "/v/a.avi", "/v/b.qxv", "*Aspect",
                        ">1:16.000000:9.000000:", "*Trimming", ">1:8:0:320:240:", "*Video",
                        ">0:0:0:0:0:0:0:0:1:-30:", "*NoiseFilter", ">0:0:75:75:", "*Equalizer",
                        ">0:6:0:0:0:0:0:0:0:0:0:-3:", "*AudioDelay", ">0:0:-0.250000:"}));

  MovieList back;
  // The items are absolute, so the path given here has no effect on them.
  ASSERT_TRUE(ReadMovieList(text, "/v/list.mvl", &back));
  ASSERT_EQ(back.items.size(), 2u);
  EXPECT_EQ(back.items[1].path, "/v/b.qxv");
  EXPECT_EQ(back.sections, kAdjustmentSections);
  EXPECT_EQ(back.adjust, list.adjust);
}

// Default options write the header and the items only. With every switch on, a section is written
// even if it has nothing to say.
TEST(MovieList, NoSwitchGivesTheItemsAloneAndEverySwitchWritesEverySection) {
  MovieList list;
  list.items = {ListMovie("/m/x.mp4")};
  std::string text, outside;
  ASSERT_TRUE(WriteMovieList(list, {}, "", &text, &outside));
  EXPECT_EQ(text, Crlf({"- QX-ムービーカッター Movie List Ver1.00 -", "/m/x.mp4"}));

  TelopPicEntry e;
  e.path = "/m/pics/logo.png";
  e.kind = 0;
  e.start = 1;
  e.end = 2.5;
  e.fadeIn = 0.25;
  e.x = 10;
  e.y = 20;
  list.overlays.push_back(std::move(e));
  ZoomRegion z;
  z.name = "寄り";
  z.start = 0.5;
  z.end = 1.5;
  list.zooms.push_back(z);
  const SaveOptions all{1, 1, 1, 1, 1};
  // The folder is cut from both the movie and the overlay picture, giving "x.mp4" and
  // "pics/logo.png".
  ASSERT_TRUE(WriteMovieList(list, all, "/m/", &text, &outside));
  // Overlays and zooms start with a count, then take two lines each: "#" with the name or path,
  // ">" with the values. Sound without a track is an empty line.
  EXPECT_EQ(text, Crlf({"- QX-ムービーカッター Movie List Ver1.01 -",
                        "RelativePath",
                        "x.mp4",
                        "*Sound",
                        "",
                        "*Telop",
                        "1",
                        "#pics/logo.png",
                        ">0:1.000:2.500:0.250:0.000:10:20:",
                        "*Zoom",
                        "1",
                        "#寄り",
                        ">0.500:1.500:0.500:0.500:2.000:50.000:50.000:2.000:50.000:50.000:",
                        "*Aspect",
                        ">0:4.000000:3.000000:",
                        "*Trimming",
                        ">0:0:0:320:240:",
                        "*Video",
                        ">0:0:0:0:0:0:0:0:0:0:",
                        "*NoiseFilter",
                        ">0:0:75:75:",
                        "*Equalizer",
                        ">0:0:0:0:0:0:0:0:0:0:0:0:",
                        "*AudioDelay",
                        ">0:0:0.000000:"}));

  MovieList back;
  // The list has another name but the same folder, so the relative paths lead back to the same
  // files.
  ASSERT_TRUE(ReadMovieList(text, "/m/saved.mvl", &back));
  ASSERT_EQ(back.items.size(), 1u);
  EXPECT_EQ(back.items[0].path, "/m/x.mp4");
  ASSERT_EQ(back.overlays.size(), 1u);
  EXPECT_EQ(back.overlays[0].path, "/m/pics/logo.png");
  EXPECT_EQ(back.overlays[0].end, 2.5);
  EXPECT_EQ(back.overlays[0].y, 20);
  ASSERT_EQ(back.zooms.size(), 1u);
  EXPECT_EQ(back.zooms[0].name, "寄り");
  EXPECT_EQ(back.zooms[0].end, 1.5);
  // The section bit records that the section was there, though it held no track; this tells "no
  // sound" from "not saved".
  EXPECT_TRUE(back.sections & kSectionSound);
  EXPECT_EQ(back.audioTrackMode, 0);
  EXPECT_TRUE(back.tracks.empty());
}

// The short form has room for a path only, so it fits just one track with start 0 and volume 100.
TEST(MovieList, SoundTakesTheShortFormOnlyForOneTrackAtZeroAndFullVolume) {
  MovieList list;
  list.items = {ListMovie("/m/x.mp4")};
  list.audioTrackMode = 1;
  list.tracks = {{"/m/bgm.wav", 0.0, 100}};
  SaveOptions o;
  o.audioTracks = 1;
  std::string text, outside;
  ASSERT_TRUE(WriteMovieList(list, o, "", &text, &outside));
  EXPECT_EQ(text, Crlf({"- QX-ムービーカッター Movie List Ver1.00 -", "/m/x.mp4", "*Sound", "/m/bgm.wav"}));

  // A start of 1.5 doesn't fit the short form. The writer moves to *MixAudio, with mode and count
  // on lines of their own, and so to the Ver1.01 header and its path mode line.
  list.tracks[0].start = 1.5;
  ASSERT_TRUE(WriteMovieList(list, o, "", &text, &outside));
  EXPECT_EQ(text, Crlf({"- QX-ムービーカッター Movie List Ver1.01 -", "AbsolutePath", "/m/x.mp4", "*MixAudio", "1", "1",
                        "#/m/bgm.wav", ">1.500:100:"}));
  MovieList back;
  ASSERT_TRUE(ReadMovieList(text, "/elsewhere/l.mvl", &back));
  ASSERT_EQ(back.tracks.size(), 1u);
  EXPECT_EQ(back.tracks[0].start, 1.5);
  EXPECT_EQ(back.tracks[0].volume, 100);
  EXPECT_EQ(back.audioTrackMode, 1);
}

TEST(MovieList, RelativePathsTakeSubfoldersAndRefuseAPathOutside) {
  MovieList list;
  list.items = {ListMovie("/work/cut/a.avi"), ListMovie("/work/cut/sub/b.avi")};
  // A transition caption is not a path and never refuses a relative save.
  MovieListItem t;
  t.path = TransitionCaption(1.25, 0, "");
  t.transition = true;
  // Placed between the two movies, because the reader accepts a caption only with a movie before
  // and after it.
  list.items.insert(list.items.begin() + 1, t);
  SaveOptions o;
  o.relativePaths = 1;
  std::string text, outside;
  ASSERT_TRUE(WriteMovieList(list, o, GetFolderOfPath("/work/cut/l.mvl"), &text, &outside));
  EXPECT_EQ(text, Crlf({"- QX-ムービーカッター Movie List Ver1.01 -", "RelativePath", "a.avi",
                        "< トランジション - 1.250秒: クロスディゾルブ >", "sub/b.avi"}));

  MovieList back;
  // Read from another folder, the relative items move with the list file, while the caption
  // becomes a transition again, with its period and effect taken from the text.
  ASSERT_TRUE(ReadMovieList(text, "/other/place/l.mvl", &back));
  ASSERT_EQ(back.items.size(), 3u);
  EXPECT_EQ(back.items[0].path, "/other/place/a.avi");
  EXPECT_TRUE(back.items[1].transition);
  EXPECT_DOUBLE_EQ(back.items[1].period, 1.25);
  EXPECT_EQ(back.items[1].effect, 0);
  EXPECT_EQ(back.items[2].path, "/other/place/sub/b.avi");

  // Backslashes of a relative path read as separators.
  ASSERT_TRUE(ReadMovieList(Crlf({kMovieListHeader101, "RelativePath", "sub\\c.avi"}), "/p/l.mvl", &back));
  EXPECT_EQ(back.items.back().path, "/p/sub/c.avi");

  // One path outside the folder refuses the whole save, and outside names it.
  list.items.push_back(ListMovie("/media/usb/c.avi"));
  EXPECT_FALSE(WriteMovieList(list, o, "/work/cut/", &text, &outside));
  EXPECT_EQ(outside, "/media/usb/c.avi");
  // The folder itself is no path inside it.
  std::string rel;
  EXPECT_FALSE(MakeRelativePath("/work/cut/", "/work/cut/", &rel));
  // Without a folder there is nothing to cut, so the path comes back whole and the call succeeds.
  EXPECT_TRUE(MakeRelativePath("", "/a", &rel));
  EXPECT_EQ(rel, "/a");
  EXPECT_EQ(GetFolderOfPath("name.mvl"), "");
}

TEST(MovieList, HandMadeAbsoluteListCp932AndLineEndsRead) {
  const std::string absolute =
      "- QX-ムービーカッター Movie List Ver1.01 -\nAbsolutePath\n/d/a.avi\n"
      "< トランジション - 0.500秒: gifマスク - wipe >\n/d/wipe.gif\n/d/b.avi\n";
  MovieList l;
  ASSERT_TRUE(ReadMovieList(absolute, "/x/l.mvl", &l));
  // Four lines give three items: the line after a mask caption is the mask file and goes into
  // secondPath of the transition.
  ASSERT_EQ(l.items.size(), 3u);
  EXPECT_EQ(l.items[1].effect, kEffectGifMask);
  EXPECT_EQ(l.items[1].secondPath, "/d/wipe.gif");
  EXPECT_EQ(l.items[2].path, "/d/b.avi");

  // Made with iconv -t CP932: the header and "/data/動画.avi", CR LF.
  const unsigned char cp932[] = {0x2d, 0x20, 0x51, 0x58, 0x2d, 0x83, 0x80, 0x81, 0x5b, 0x83, 0x72, 0x81,
                                 0x5b, 0x83, 0x4a, 0x83, 0x62, 0x83, 0x5e, 0x81, 0x5b, 0x20, 0x4d, 0x6f,
                                 0x76, 0x69, 0x65, 0x20, 0x4c, 0x69, 0x73, 0x74, 0x20, 0x56, 0x65, 0x72,
                                 0x31, 0x2e, 0x30, 0x30, 0x20, 0x2d, 0x0d, 0x0a, 0x2f, 0x64, 0x61, 0x74,
                                 0x61, 0x2f, 0x93, 0xae, 0x89, 0xe6, 0x2e, 0x61, 0x76, 0x69, 0x0d, 0x0a};
  MovieList c;
  // Nothing tells the reader the encoding; it must find it from the bytes and give the path in
  // UTF-8. The array has no closing zero, so sizeof is the exact length.
  ASSERT_TRUE(ReadMovieList(std::string_view(reinterpret_cast<const char*>(cp932), sizeof cp932), "/l.mvl", &c));
  ASSERT_EQ(c.items.size(), 1u);
  EXPECT_EQ(c.items[0].path, "/data/動画.avi");
}

// Each case: the file, whether it reads, how many items and which sections
// were taken before the end or the error.
TEST(MovieList, ReaderTable) {
  const std::string h0 = std::string(kMovieListHeader100) + "\n";
  const std::string h1 = std::string(kMovieListHeader101) + "\n";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    size_t items;
    // Bits of the sections read to their end. A section that breaks off, like *Telop with a count
    // of 5 and one record, leaves its bit unset.
    uint32_t sections;
  };
  // A transition joins the items only together with the movie after it, so a caption left alone
  // fails with 1 item, not 2. An empty line ends the items without an error, while a section
  // doesn't: items may follow it.
  const Case cases[] = {
      {"empty file", "", false, 0, 0},
      {"unknown header", "- other -\n/a\n", false, 0, 0},
      {"empty line after Ver1.01 header", h1 + "\n/a\n", false, 0, 0},
      {"unknown path mode reads absolute", h1 + "Whatever\n/a\n", true, 1, 0},
      {"empty line ends the items", h0 + "/a\n\n/b\n", true, 1, 0},
      {"last line without LF", h0 + "/a\n/b", true, 2, 0},
      {"caption on the first line", h0 + "< トランジション - 1.000秒: クロスディゾルブ >\n/b\n", false, 0, 0},
      {"caption without the next movie", h0 + "/a\n< トランジション - 1.000秒: クロスディゾルブ >\n", false, 1, 0},
      {"unknown effect", h0 + "/a\n< トランジション - 1.000秒: 謎 >\n/b\n", false, 1, 0},
      {"zero period", h0 + "/a\n< トランジション - 0.000秒: クロスディゾルブ >\n/b\n", false, 1, 0},
      {"two captions in a row", h0 + "/a\n< トランジション - 1.000秒: 黒にフェード >\n< x >\n", false, 1, 0},
      {"transition", h0 + "/a\n< トランジション - 1.000秒: 黒にフェード >\n/b\n", true, 3, 0},
      {"unknown section passed over", h0 + "/a\n*Other\n/b\n", true, 2, 0},
      {"value line without >", h0 + "/a\n*Aspect\n1:2:3:\n", false, 1, 0},
      {"end of file in a section", h0 + "/a\n*Trimming\n", false, 1, 0},
      {"count beyond the lines", h0 + "*Telop\n5\n#/p.png\n>0:0:1:0:0:0:0:\n", false, 0, 0},
      {"negative count", h0 + "*Zoom\n-1\n", false, 0, 0},
      {"count not a number", h0 + "*Zoom\nx\n", false, 0, 0},
      {"hash records end early", h0 + "*Telop\n2\n#/p.png\n>0:0:1:0:0:0:0:\nskip\nskip\n", false, 0, 0},
      {"mix mode missing", h0 + "*MixAudio\n", false, 0, 0},
      {"mix without tracks", h0 + "*MixAudio\n1\n0\n/a\n", true, 1, kSectionMixAudio},
      {"non-hash line uses up a track", h0 + "*MixAudio\n0\n1\nnote\n/a\n", true, 1, kSectionMixAudio},
      {"empty sound", h0 + "*Sound\n\n/a\n", true, 1, kSectionSound},
      {"sound at the end of file", h0 + "*Sound\n", false, 0, 0},
      {"section line ends nothing", h0 + "*AudioDelay\n>1:0:0.5:\n/a\n", true, 1, kSectionAudioDelay},
  };
  for (const Case& c : cases) {
    MovieList l;
    EXPECT_EQ(ReadMovieList(c.text, "/f/l.mvl", &l), c.ok) << c.name;
    EXPECT_EQ(l.items.size(), c.items) << c.name;
    EXPECT_EQ(l.sections, c.sections) << c.name;
  }
}

TEST(MovieList, SectionsKeepTheirPlaceAmongTheItems) {
  MovieList l;
  ASSERT_TRUE(ReadMovieList(
      std::string(kMovieListHeader100) + "\n*Zoom\n0\n/a\n/b\n*Trimming\n>1:0:0:9:9:\n/c\n*Zoom\n0\n*Other\n", "/l.mvl",
      &l));
  using Entry = std::pair<uint32_t, size_t>;
  // Each entry pairs a section with the number of items read before it: *Trimming comes after /a
  // and /b, hence 2. A repeated section gets a second entry, and the unknown *Other gets none.
  EXPECT_EQ(l.sectionOrder, (std::vector<Entry>{{kSectionZoom, 0}, {kSectionTrimming, 2}, {kSectionZoom, 3}}));
  EXPECT_EQ(l.sections, kSectionZoom | kSectionTrimming);
}

// Each value is judged alone: an aspect width of 0 becomes 4 while the height 9 next to it stays,
// and gain 99 becomes 0 while the 3 after it stays. The switches keep their 1 even where a value
// was replaced.
TEST(MovieList, SectionValuesOutsideTheirRangesTakeTheirDefaults) {
  const std::string text = std::string(kMovieListHeader100) +
                           "\n*Aspect\n>1:0:9:\n*Trimming\n>1:5:5:0:0:\n*NoiseFilter\n>1:7:50:50:\n"
                           "*Equalizer\n>1:99:3:\n*Video\n>1:150:0:0:0:0:0:0:1:91:\n*AudioDelay\n>1:1:2.5:\n";
  MovieList l;
  ASSERT_TRUE(ReadMovieList(text, "/l.mvl", &l));
  const Adjustments& a = l.adjust;
  EXPECT_EQ(a.aspectOn, 1);
  EXPECT_EQ(a.aspectWidth, 4.0);
  EXPECT_EQ(a.aspectHeight, 9.0);
  EXPECT_EQ(a.trimX, 5);
  EXPECT_EQ(a.trimWidth, 320);
  EXPECT_EQ(a.trimHeight, 240);
  EXPECT_EQ(a.noiseRange, 0);
  EXPECT_EQ(a.noiseStrength, 50);
  EXPECT_EQ(a.equalizerGain[0], 0);
  EXPECT_EQ(a.equalizerGain[1], 3);
  EXPECT_EQ(a.equalizerGain[2], 0);  // missing field
  EXPECT_EQ(a.video[kBrightness], 0);
  EXPECT_EQ(a.video[kHue], 0);
  EXPECT_EQ(a.audioOffset, 2.5);

  // Stored into the settings and taken back unchanged; the defaults are the reset.
  CutterSettings s;
  s.LoadDefaultSettings();
  // The values are spread over config and config2, so both must be written for AdjustmentsOf to
  // return an equal set.
  StoreAdjustments(a, &s);
  EXPECT_EQ(AdjustmentsOf(s), a);
  StoreAdjustments(Adjustments{}, &s);
  EXPECT_EQ(s.config.trimWidth, 320);
  EXPECT_EQ(s.config2.noiseStrength, 75);
}

// The dot is part of the rule: "listmvl" and a bare "mvl" are no movie lists.
TEST(MovieList, ExtensionIsRecognisedInAnyCase) {
  EXPECT_TRUE(IsMovieListPath("/a/LIST.MVL"));
  EXPECT_TRUE(IsMovieListPath("x.Mvl"));
  EXPECT_FALSE(IsMovieListPath("/a/listmvl"));
  EXPECT_FALSE(IsMovieListPath("mvl"));
}

}  // namespace
}  // namespace qx::cutter
