// The settings sheet's output pages (QXV 106, AVI 210, MP4 234, WMV 211,
// sound 213) driven in the running program: what each shows for stored
// values, what choosing sets and enables, what OK stores (checked in
// QXConfig1.bin and QXConfig.bin after the program ended), the defaults
// buttons and what stays after Cancel.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "common/suite/suite.h"
#include "picture/ui/env_output_pages.h"
#include "tests/picture/ui/picture_program.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"

namespace qx::picture {
namespace env_output_pages_test {

// OnPage files its scripted actions under this title, so it has to match the title of the sheet
// that command 33173 opens.
constexpr const char* kSheet = "環境設定";
constexpr const char* kShots = "picture/settings";
// The pages' places in the sheet (every slot has its page).
constexpr int kWmvPage = 5, kAviPage = 6, kQxvPage = 7, kMp4Page = 8, kWmaPage = 9;

// A file that cannot be opened gives an empty string, not an error, so the tests compare the size
// with the block's before they trust the offsets. Binary mode keeps the stored bytes as they are.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads one value at a fixed byte offset of a stored block. memcpy is used because the bytes of a
// string have no guaranteed alignment for T. When the value would run past the end the result is
// zero, which looks the same as a stored zero.
template <typename T = int32_t>
T At(const std::string& bytes, size_t offset) {
  T v{};
  if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// Takes the text up to its first NUL, as a fixed-size text field holds it. The string's own
// terminator stops the read if the field has none, and an offset at or past the end gives an empty
// text.
std::string TextAt(const std::string& bytes, size_t offset) {
  return offset < bytes.size() ? std::string(bytes.c_str() + offset) : std::string();
}

// The texts of the message boxes shown so far, in the order they were recorded. An empty result is
// how the tests prove that OK was accepted without a complaint.
std::vector<std::string> Boxes(qxuitest::ProgramHarness& h) {
  std::vector<std::string> texts;
  for (const qxui::PromptRecord& r : h.Prompts().Records())
    if (r.kind == qxui::PromptKind::MessageBox) texts.push_back(r.text);
  return texts;
}

// Keeps the list's own order, so a position found in the result can be passed to Select as the
// item index. The AVI test relies on this.
std::vector<std::string> Items(qxui::Dialog& d, int id) {
  std::vector<std::string> items;
  for (int i = 0; i < d.Item(id).Count(); ++i) items.push_back(d.Item(id).ItemText(i));
  return items;
}

// A negative CurSel means that nothing is chosen and gives an empty text, so ItemText is not asked
// for an item that is not there.
std::string Selected(qxui::Dialog& d, int id) {
  const int sel = d.Item(id).CurSel();
  return sel < 0 ? std::string() : d.Item(id).ItemText(sel);
}

// The running program with short ways to its second settings block, that block's tail and both
// settings files. C1 and Tail return references into the live application: tests write them before
// the sheet opens and read them once it has closed. The two file readers are for after Close, when
// the settings have been written.
struct OutputProgram : Program {
  ConfigBlock1& C1() { return h.App<CDreampaintboxApp>().config1; }
  std::vector<uint8_t>& Tail() { return h.App<CDreampaintboxApp>().config1Tail; }
  // The page opened alone, fn run on it, then OK (or Cancel).
  void OnPage(int page, const std::function<void(qxui::DialogActions&)>& fn, bool ok = true) {
    // The order matters: the actions are queued first, and the command then opens the sheet, which
    // plays them. Anything a Run lambda captures by reference is therefore filled in during the
    // command and can be read as soon as OnPage returns.
    qxui::DialogActions& a = h.Dialogs().OnSheet(kSheet).Page(page);
    fn(a);
    // The closing button is queued after whatever fn added, so a test that presses Ok itself, as
    // the key frame test does, still gets this final one.
    if (ok)
      a.Ok();
    else
      a.Cancel();
    // A failed ASSERT returns from this helper and not from the test that called it; the test goes
    // on with the initial values of its variables.
    ASSERT_TRUE(h.Command(33173));
  }
  std::string Config1File() { return ReadFile(h.HomeFile("Documents/Dreampaintbox/QXConfig1.bin")); }
  std::string ConfigFile() { return ReadFile(h.HomeFile("Documents/Dreampaintbox/QXConfig.bin")); }
};

// The stored type packs two controls into one number: the low two bits are the list item and 4 is
// the high check. Type 6 shows item 2 with the check on, because 6 & 3 = 2 and 6 > 3. Type 8
// stands outside this scheme as item 4, with the check on but disabled.
TEST(EnvPageQxv, StoredTypesShowAsItemAndCheckAndStoreBack) {
  OutputProgram p;
  ASSERT_TRUE(p.Start());
  // Covers types 0 to 3 without the check, 4 to 7 with it, and 8. The trace adds the type to a
  // failure message, since the same expectations run for all nine.
  for (uint16_t type = 0; type <= 8; ++type) {
    SCOPED_TRACE(type);
    p.C1().qxvCodec = type;
    // Values that no loaded page would show, so a lambda that did not run cannot pass for item 0
    // or an unticked check.
    int item = -1, high = -1;
    bool highOn = false, qualityOn = false;
    p.OnPage(kQxvPage, [&](qxui::DialogActions& a) {
      a.Run([&](qxui::Dialog& d) {
        item = d.Item(kIdcQxvType).CurSel();
        high = d.Item(kIdcQxvHigh).Check();
        highOn = d.Item(kIdcQxvHigh).IsEnabled();
        qualityOn = d.Item(kIdcQxvQuality).IsEnabled();
      });
    });
    EXPECT_EQ(item, type == 8 ? 4 : type & 3);
    EXPECT_EQ(high, type > 3 ? 1 : 0);
    EXPECT_EQ(highOn, type != 8);
    // Quality can be edited for items 2 and 3, the two DCT codings; the other items leave it
    // disabled.
    EXPECT_EQ(qualityOn, item == 2 || item == 3);
    EXPECT_EQ(p.C1().qxvCodec, type) << "stored back as it was";
  }
  // Ties the number to the visible text: 5 & 3 = 1, so the second item must be shown, and OK must
  // build 5 again from the item and the check.
  std::string shown5;
  p.C1().qxvCodec = 5;
  p.OnPage(kQxvPage,
           [&](qxui::DialogActions& a) { a.Run([&](qxui::Dialog& d) { shown5 = Selected(d, kIdcQxvType); }); });
  EXPECT_EQ(shown5, "可逆圧縮 (RGB)");
  EXPECT_EQ(p.C1().qxvCodec, 5);
  EXPECT_EQ(p.h.Close(), 0);
}

// Walks through the codings in one opening of the page and records the controls after each choice.
// A choice overwrites the key interval and the quality with values of its own, so the stored 10
// and 70 do not survive.
TEST(EnvPageQxv, CodingChoiceSetsValuesAndSoundListsFallBack) {
  OutputProgram p;
  ASSERT_TRUE(p.Start());
  ConfigBlock1& c1 = p.C1();
  c1.qxvCodec = 0;
  c1.qxvQuality = 70;
  c1.qxvKeyInterval = 10;
  // Neither 96000 Hz nor six channels is an entry of its list, so the page falls back to 44100Hz
  // and 1ch. The ADPCM flag decides the third list even though the bits say 16.
  c1.qxvAudioRate = 96000;
  c1.qxvAudioChannels = 6;
  c1.qxvAudioBits = 16;
  c1.qxvAudioAdpcm = 1;
  // Starts at the opposite of the expected result: ticking the parallel check must turn this 1
  // into 0.
  p.Config().qxvNoParallel = 1;
  // One snapshot of the controls that depend on the coding. The vector gets five: the page as
  // opened, then after items 2, 4, 1 and 3, in that order.
  struct Seen {
    int key, quality, high;
    bool highOn, qualityOn;
  };
  std::vector<Seen> seen;
  std::string rate, channels, bits;
  auto look = [&](qxui::Dialog& d) {
    seen.push_back({d.Item(kIdcQxvKeyInterval).Int(), d.Item(kIdcQxvQuality).Int(), d.Item(kIdcQxvHigh).Check(),
                    d.Item(kIdcQxvHigh).IsEnabled(), d.Item(kIdcQxvQuality).IsEnabled()});
  };
  p.OnPage(kQxvPage, [&](qxui::DialogActions& a) {
    // The sound lists are read before anything is chosen, so these texts come from the stored
    // values alone.
    a.Run([&](qxui::Dialog& d) {
       rate = Selected(d, kIdcQxvRate);
       channels = Selected(d, kIdcQxvChannels);
       bits = Selected(d, kIdcQxvBits);
     })
        .Run(look)
        .Select(kIdcQxvType, 2)
        .Run(look)
        .Select(kIdcQxvType, 4)
        .Run(look)
        .Select(kIdcQxvType, 1)
        .Run(look)
        .Select(kIdcQxvType, 3)
        .Run(look)
        .Check(kIdcQxvHigh, 1)
        .Check(kIdcQxvParallel, 1)
        .Screenshot(qxuitest::ArtifactPath(kShots, "page_106_qxv.png"));
  });
  EXPECT_EQ(rate, "44100Hz");
  EXPECT_EQ(channels, "1ch");
  EXPECT_EQ(bits, "ADPCM");
  // Must stop the test on a mismatch, because the lines below index the vector directly.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].key, 10);
  EXPECT_FALSE(seen[0].qualityOn);
  EXPECT_EQ(seen[1].key, 30) << "DCT";
  EXPECT_EQ(seen[1].quality, 90);
  EXPECT_TRUE(seen[1].qualityOn);
  EXPECT_EQ(seen[2].key, 30) << "RGBA";
  // RGBA sets the check and locks it, which is why type 8 reads as ticked in the test above.
  // Choosing RGB next must unlock it again.
  EXPECT_EQ(seen[2].high, 1);
  EXPECT_FALSE(seen[2].highOn);
  EXPECT_FALSE(seen[2].qualityOn);
  EXPECT_TRUE(seen[3].highOn) << "RGB after RGBA";
  EXPECT_EQ(seen[4].key, 90) << "DCT+";
  EXPECT_EQ(seen[4].quality, 50);
  EXPECT_TRUE(Boxes(p.h).empty());
  ASSERT_EQ(p.h.Close(), 0);

  const std::string f1 = p.Config1File();
  ASSERT_EQ(f1.size(), sizeof(ConfigBlock1));
  // Item 3 (DCT+) plus 4 for the high check gives 7.
  EXPECT_EQ(At<uint16_t>(f1, 688), 7);
  EXPECT_EQ(At<uint16_t>(f1, 690), 51) << "quality 50, stored + 1";
  EXPECT_EQ(At(f1, 692), 90);
  // The fallbacks shown by the lists are what OK stores: 44100 and 1 replace 96000 and 6, although
  // the script did not touch those lists.
  EXPECT_EQ(At(f1, 696), 44100);
  EXPECT_EQ(At(f1, 700), 1);
  EXPECT_EQ(At<uint16_t>(f1, 704), 16);
  EXPECT_EQ(At<uint16_t>(f1, 706), 1);
  EXPECT_EQ(At(p.ConfigFile(), 10932), 0) << "parallel ticked: stored inverted";
}

// Opens the page twice. The first OK changes nothing and must keep even values the page cannot
// show; the second chooses codecs and a format and must replace the stored values and drop the
// codec state. The lists read in the first opening supply the item indexes for the second.
TEST(EnvPageAvi, ListsFormatsCapabilitiesAndTheCodecState) {
  OutputProgram p;
  ASSERT_TRUE(p.Start());
  // A HideCodec.txt line hides the entries whose names it begins.
  {
    qxtest::ScratchDir dir("hide_codec");
    // The temporary stream is closed at the end of this statement, so the line is on disk before
    // the next one reads it. The list is read while the scratch folder still exists.
    std::ofstream(dir.File("HideCodec.txt")) << "MJPEG\r\n";
    p.h.App<CDreampaintboxApp>().hiddenCodecs = qx::ReadHiddenCodecList(dir.File("HideCodec.txt"));
  }
  ConfigBlock1& c1 = p.C1();
  SetFieldText(c1.aviVideoCodec, "MPEG-4 Video Compressor");
  SetFieldText(c1.aviAudioCodec, "PCM");
  // Deliberately a text that none of the codec's formats has, to see what happens to a stored
  // format the list cannot select.
  SetFieldText(c1.aviAudioFormatName, "12345Hz 9Ch 16Bits 1kbps");
  c1.aviQuality = 0.4;
  c1.aviKeyFrame = 77;
  // Rate, channels, bits and bytes per second: 22050 * 1 * 8 / 8 = 22050. They differ from the
  // name above, so the test can tell whether OK rewrites the text or the numbers.
  const int32_t stored[4] = {22050, 1, 8, 22050};
  std::memcpy(c1.aviAudioFormat, stored, sizeof stored);
  // The zero in the middle matters: state handled as text would be cut after three bytes. The
  // length field is set from the same vector because the block stores the tail's size separately.
  const std::vector<uint8_t> state = {1, 2, 3, 0, 250, 9};
  p.Tail() = state;
  c1.aviCodecStateLength = static_cast<int32_t>(state.size());

  std::vector<std::string> video, formats;
  std::string firstFormat, qualityText;
  int formatSel = 0, key = 0;
  // Each flag starts as the opposite of what is expected later, so a lambda that did not run makes
  // the test fail.
  bool qualityOn = false, keyOn = false, configureOn = true, losslessQuality = true, losslessKey = true;
  p.OnPage(kAviPage, [&](qxui::DialogActions& a) {
    a.Run([&](qxui::Dialog& d) {
       video = Items(d, kIdcAviVideo);
       formats = Items(d, kIdcAviFormat);
       formatSel = d.Item(kIdcAviFormat).CurSel();
       qualityText = d.Item(kIdcAviQualityText).Text();
       key = d.Item(kIdcAviKeyFrame).Int();
       qualityOn = d.Item(kIdcAviQuality).IsEnabled();
       keyOn = d.Item(kIdcAviKeyFrame).IsEnabled();
       configureOn = d.Item(kIdcAviConfigure).IsEnabled();
     }).Screenshot(qxuitest::ArtifactPath(kShots, "page_210_avi.png"));
  });
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(video[0], "無圧縮");
  // The hidden line was just MJPEG, so a missing MJPEG Compressor shows that the match is on the
  // beginning of the name.
  EXPECT_EQ(std::count(video.begin(), video.end(), "MJPEG Compressor"), 0);
  EXPECT_EQ(std::count(video.begin(), video.end(), "MPEG-4 Video Compressor"), 1);
  ASSERT_FALSE(formats.empty());
  // CD sound is 44100 * 2 * 16 = 1411200 bits per second, hence the 1411kbps. The iterator is
  // turned into an item index in the second opening, so formats must stay unchanged until then.
  const auto cd = std::find(formats.begin(), formats.end(), "44100Hz 2Ch 16Bits 1411kbps");
  ASSERT_NE(cd, formats.end()) << "one of PCM's formats";
  EXPECT_EQ(formatSel, -1) << "the stored text matches no format";
  EXPECT_EQ(qualityText, "0.40") << "the stored quality wins over the codec's";
  EXPECT_EQ(key, 77);
  EXPECT_TRUE(qualityOn);
  EXPECT_TRUE(keyOn);
  EXPECT_FALSE(configureOn);
  // OK with none chosen: the stored format stays; the state comes back whole.
  EXPECT_EQ(FieldText(c1.aviAudioFormatName), "12345Hz 9Ch 16Bits 1kbps");
  EXPECT_EQ(std::memcmp(c1.aviAudioFormat, stored, sizeof stored), 0);
  EXPECT_DOUBLE_EQ(c1.aviQuality, 0.4);
  EXPECT_EQ(p.Tail(), state);
  EXPECT_EQ(c1.aviCodecStateLength, 6);

  // A lossless entry takes no quality; choosing a codec drops the state; a
  // chosen format is stored with its values.
  const auto lossless = std::find(video.begin(), video.end(), "HuffYUV Lossless Compressor");
  ASSERT_NE(lossless, video.end());
  const auto mpeg4 = std::find(video.begin(), video.end(), "MPEG-4 Video Compressor");
  std::string mpeg4Quality;
  int mpeg4Key = 0;
  p.OnPage(kAviPage, [&](qxui::DialogActions& a) {
    // Goes to the lossless entry first and then back to MPEG-4. The return counts as a change of
    // codec, so the codec's own 0.75 and 15 replace the stored 0.40 and 77.
    a.Select(kIdcAviVideo, static_cast<int>(lossless - video.begin()))
        .Run([&](qxui::Dialog& d) {
          losslessQuality = d.Item(kIdcAviQuality).IsEnabled();
          losslessKey = d.Item(kIdcAviKeyFrame).IsEnabled() || d.Item(kIdcAviKeyFrameSpin).IsEnabled();
        })
        .Select(kIdcAviVideo, static_cast<int>(mpeg4 - video.begin()))
        .Run([&](qxui::Dialog& d) {
          mpeg4Quality = d.Item(kIdcAviQualityText).Text();
          mpeg4Key = d.Item(kIdcAviKeyFrame).Int();
        })
        .Select(kIdcAviFormat, static_cast<int>(cd - formats.begin()));
  });
  EXPECT_FALSE(losslessQuality);
  EXPECT_FALSE(losslessKey);
  EXPECT_EQ(mpeg4Quality, "0.75") << "the codec's own defaults on a change";
  EXPECT_EQ(mpeg4Key, 15);
  // Choosing another codec makes the old state meaningless, so the tail is emptied. The file then
  // ends with the block and the length at offset 1508 is 0.
  EXPECT_TRUE(p.Tail().empty());
  EXPECT_TRUE(Boxes(p.h).empty());
  ASSERT_EQ(p.h.Close(), 0);
  const std::string f1 = p.Config1File();
  ASSERT_EQ(f1.size(), sizeof(ConfigBlock1)) << "no codec state after the block";
  EXPECT_EQ(At(f1, 1508), 0);
  EXPECT_EQ(TextAt(f1, 708), "MPEG-4 Video Compressor");
  EXPECT_EQ(TextAt(f1, 964), "PCM");
  EXPECT_EQ(TextAt(f1, 1220), "44100Hz 2Ch 16Bits 1411kbps");
  EXPECT_DOUBLE_EQ(At<double>(f1, 1480), 0.75);
  EXPECT_EQ(At(f1, 1488), 15);
  // The chosen format's numbers, with 44100 * 2 * 16 / 8 = 176400 bytes per second. They fill
  // offsets 1492 to 1507, right before the state length at 1508.
  const int32_t pcm[4] = {44100, 2, 16, 176400};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(At(f1, 1492 + 4 * i), pcm[i]);
}

// 1000 is one above the limit and 999 is the limit itself, so both sides of the upper bound are
// tried in one opening.
TEST(EnvPageAvi, KeyFrameOutOfRangeKeepsTheSheetOpen) {
  OutputProgram p;
  ASSERT_TRUE(p.Start());
  SetFieldText(p.C1().aviVideoCodec, "MPEG-4 Video Compressor");
  int pageAfter = 0;
  p.OnPage(kAviPage, [&](qxui::DialogActions& a) {
    // The first Ok is refused with a message box and the sheet stays on the AVI page, which the
    // Run after it confirms by the page's id. The corrected value is then accepted by the Ok that
    // OnPage queues, so exactly one box is expected.
    a.Set(kIdcAviKeyFrame, "1000").Ok().Run([&](qxui::Dialog& d) { pageAfter = d.Id(); }).Set(kIdcAviKeyFrame, "999");
  });
  EXPECT_EQ(pageAfter, 210);
  EXPECT_EQ(Boxes(p.h), (std::vector<std::string>{"1 から 999 までの整数を入力してください。"}));
  EXPECT_EQ(p.C1().aviKeyFrame, 999);
  EXPECT_EQ(p.h.Close(), 0);
}

// Every sound compressor hidden: no formats, the combo off, and OK stores
// plain 16-bit stereo PCM at 44100 Hz.
TEST(EnvPageAvi, NoSoundCompressorStoresPlainPcm) {
  OutputProgram p;
  ASSERT_TRUE(p.Start());
  // ADPCM needs its own entry: names are matched from their beginning, so PCM does not hide it.
  p.h.App<CDreampaintboxApp>().hiddenCodecs = {"PCM", "ADPCM", "MPEG Layer-3"};
  ConfigBlock1& c1 = p.C1();
  // Anything but the plain format, so that the comparison after OK proves a write. Here the stored
  // numbers are replaced, unlike in the test above, where formats were listed but none was
  // selected.
  const int32_t stored[4] = {22050, 1, 8, 22050};
  std::memcpy(c1.aviAudioFormat, stored, sizeof stored);
  int audioCount = -1;
  bool formatOn = true;
  p.OnPage(kAviPage, [&](qxui::DialogActions& a) {
    a.Run([&](qxui::Dialog& d) {
      audioCount = d.Item(kIdcAviAudio).Count();
      formatOn = d.Item(kIdcAviFormat).IsEnabled();
    });
  });
  EXPECT_EQ(audioCount, 0);
  EXPECT_FALSE(formatOn);
  const int32_t plain[4] = {44100, 2, 16, 176400};
  EXPECT_EQ(std::memcmp(c1.aviAudioFormat, plain, sizeof plain), 0);
  // With no compressor to choose, the codec name is stored empty beside the plain PCM numbers.
  EXPECT_EQ(FieldText(c1.aviAudioCodec), "");
  EXPECT_EQ(p.h.Close(), 0);
}

// Stored sound values that the lists do not hold fall back to an entry, and the remaining controls
// are changed by the script. The results are read from the first settings block, not from the
// second as for QXV and AVI.
TEST(EnvPageMp4, ProfilesHardwareAndBitRates) {
  OutputProgram p;
  ASSERT_TRUE(p.Start());
  ConfigBlock& c = p.Config();
  c.mp4Profile = 1;
  // 64000 and 32000 have no entry in their lists; the page shows 96kbps and 44100Hz instead.
  c.mp4AudioBitRate = 64000;
  c.mp4AudioRate = 32000;
  c.mp4HardwareEncode = 0;
  std::vector<std::string> profiles;
  std::string bitRate, rate;
  bool hardwareShown = false;
  p.OnPage(kMp4Page, [&](qxui::DialogActions& a) {
    a.Run([&](qxui::Dialog& d) {
       profiles = Items(d, kIdcMp4Profile);
       bitRate = Selected(d, kIdcMp4BitRate);
       rate = Selected(d, kIdcMp4Rate);
       hardwareShown = d.Item(kIdcMp4Hardware).IsVisible();
     })
        .Select(kIdcMp4Profile, 2)
        .Check(kIdcMp4Hardware, 1)
        .Select(kIdcMp4Channels, 1)
        .Set(kIdcMp4Quality, "60")
        .Screenshot(qxuitest::ArtifactPath(kShots, "page_234_mp4.png"));
  });
  EXPECT_EQ(profiles, (std::vector<std::string>{"Baseline", "Main", "High"}));
  EXPECT_EQ(bitRate, "96kbps");
  EXPECT_EQ(rate, "44100Hz");
  EXPECT_TRUE(hardwareShown);
  ASSERT_EQ(p.h.Close(), 0);
  const std::string f = p.ConfigFile();
  // Pairs of byte offset and expected value. The script chose neither the rate nor the bit rate,
  // so 44100 and 96000 here are the fallbacks being stored. The offset is added to a failure
  // message to tell the pairs apart.
  const struct {
    size_t offset;
    int32_t value;
  } expected[] = {{10888, 2}, {10892, 60}, {10896, 1}, {10900, 44100}, {10904, 1}, {10908, 96000}};
  for (const auto& e : expected) EXPECT_EQ(At(f, e.offset), e.value) << e.offset;
}

// The WMV page's enabling for every mode with the limit, and the sound
// switches of both WMA parts.
TEST(EnvPageWmv, EnablingFollowsModeLimitAndSoundSwitches) {
  OutputProgram p;
  ASSERT_TRUE(p.Start());
  // One row of enabled states: three for the picture part, the limit's values, then the same limit
  // pair for the sound part. The fields are in the order of the rows in want.
  struct Seen {
    bool quality, bitRate, limit, limitValues, audioLimit, audioLimitValues;
  };
  std::vector<Seen> seen;
  auto look = [&](qxui::Dialog& d) {
    seen.push_back({d.Item(kIdcWmvQuality).IsEnabled(), d.Item(kIdcWmvBitRate).IsEnabled(),
                    d.Item(kIdcWmvLimit).IsEnabled(), d.Item(kIdcWmvLimitBitRate).IsEnabled(),
                    d.Item(kIdcWmaLimit).IsEnabled(), d.Item(kIdcWmaLimitBitRate).IsEnabled()});
  };
  std::vector<size_t> listSizes;
  // Counts the sound formats three times: with VBR off, with VBR on, and with two-pass added. Each
  // switch rebuilds the list.
  auto count = [&](qxui::Dialog& d) { listSizes.push_back(static_cast<size_t>(d.Item(kIdcWmaFormat).Count())); };
  p.OnPage(kWmvPage, [&](qxui::DialogActions& a) {
    a.Run(look)
        .Select(kIdcWmvMode, 1)
        .Run(look)
        .Select(kIdcWmvMode, 2)
        .Run(look)
        .Select(kIdcWmvMode, 3)
        .Run(look)
        .Check(kIdcWmvLimit, 1)
        .Run(look)
        .Run(count)
        .Check(kIdcWmaVbr, 1)
        .Run(look)
        .Run(count)
        .Check(kIdcWmaTwoPass, 1)
        .Run(look)
        .Run(count)
        .Check(kIdcWmaLimit, 1)
        .Run(look)
        .Screenshot(qxuitest::ArtifactPath(kShots, "page_211_wmv.png"))
        .Set(kIdcWmvBitRate, "2000");
  });
  // The rows follow the script: modes 0 to 3, picture limit ticked, VBR, two-pass, sound limit
  // ticked. Mode 0 takes a quality and the others a bit rate; the picture limit needs mode 3, and
  // the sound limit needs two-pass, since VBR alone (row 5) changes nothing. Ticking a limit
  // enables its values.
  const Seen want[] = {
      {true, false, false, false, false, false}, {false, true, false, false, false, false},
      {false, true, false, false, false, false}, {false, true, true, false, false, false},
      {false, true, true, true, false, false},   {false, true, true, true, false, false},
      {false, true, true, true, true, false},    {false, true, true, true, true, true},
  };
  // Must stop here on a mismatch, since the loop uses the same index for both arrays.
  ASSERT_EQ(seen.size(), std::size(want));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].quality, want[i].quality);
    EXPECT_EQ(seen[i].bitRate, want[i].bitRate);
    EXPECT_EQ(seen[i].limit, want[i].limit);
    EXPECT_EQ(seen[i].limitValues, want[i].limitValues);
    EXPECT_EQ(seen[i].audioLimit, want[i].audioLimit);
    EXPECT_EQ(seen[i].audioLimitValues, want[i].audioLimitValues);
  }
  // The arguments are VBR and two-pass. The expected sizes come from the format table's own
  // functions, so the test holds if the table's length changes.
  EXPECT_EQ(listSizes, (std::vector<size_t>{CountWmaFormats(0, 0), CountWmaFormats(1, 0), CountWmaFormats(1, 1)}));
  const ConfigBlock1& c1 = p.C1();
  // The page takes thousands: 2000 typed is stored as 2000 * 1000 = 2000000.
  EXPECT_EQ(c1.wmvBitRate, 2000000);
  EXPECT_EQ(c1.wmvMode, 3);
  EXPECT_EQ(c1.wmvLimit, 1);
  EXPECT_EQ(c1.wmvAudioVbr, 1);
  EXPECT_EQ(c1.wmvAudioTwoPass, 1);
  EXPECT_EQ(c1.wmvAudioLimit, 1);
  // The list was rebuilt: its first two-pass entry is stored.
  const std::vector<WmaFormatInfo> twoPass = WmaFormatList(1, 1);
  EXPECT_EQ(FieldText(c1.wmvAudioFormatName), WmaDescription(twoPass[0]));
  // Element 3 of the stored format is the bit rate; it must come from the same entry as the
  // description.
  EXPECT_EQ(c1.wmvAudioFormat[3], twoPass[0].bitRate);
  EXPECT_TRUE(Boxes(p.h).empty());
  EXPECT_EQ(p.h.Close(), 0);
}

// Both pages' default descriptions select the 160 kbps entry and OK keeps
// them as they are; the sound page's WAV and M4A lists store their values.
TEST(EnvPageWma, DefaultDescriptionsSelectTheirEntryAndOkKeepsThem) {
  // The default description of the WMV page has (A/V) in it and the list's entry does not, yet
  // that entry must be selected. OK must then keep the stored text while writing the entry's
  // numbers.
  OutputProgram p;
  ASSERT_TRUE(p.Start());
  ConfigBlock1& c1 = p.C1();
  SetWmvPageDefaults(&c1);
  SetWmaPageDefaults(&p.Config(), &c1);
  // A wrong bit rate under a right description: it has to be 160000 again at offset 1544 (1532 + 4
  // * 3) after OK.
  c1.wmvAudioFormat[3] = 1;  // the entry's values are written again
  std::string wmvShown, wmaShown;
  p.OnPage(kWmvPage, [&](qxui::DialogActions& a) {
    a.Run([&](qxui::Dialog& d) { wmvShown = Selected(d, kIdcWmaFormat); })
        .Page(kWmaPage)
        .Run([&](qxui::Dialog& d) { wmaShown = Selected(d, kIdcWmaFormat); })
        .Select(kIdcWavRate, 0)
        .Select(kIdcWavChannels, 1)
        .Select(kIdcWavBits, 1)
        .Select(kIdcM4aRate, 1)
        .Select(kIdcM4aBitRate, 2)
        .Screenshot(qxuitest::ArtifactPath(kShots, "page_213_sound.png"));
  });
  EXPECT_EQ(wmvShown, "160 kbps, 44 kHz, stereo CBR");
  EXPECT_EQ(wmaShown, "160 kbps, 44 kHz, stereo CBR");
  EXPECT_TRUE(Boxes(p.h).empty());
  ASSERT_EQ(p.h.Close(), 0);
  const std::string f1 = p.Config1File();
  // Rate, channels, bits and bit rate. Both pages select the same entry, so one array serves for
  // the blocks at 1532 and 380.
  const int32_t wmv[4] = {44100, 2, 16, 160000};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(At(f1, 1532 + 4 * i), wmv[i]);
  // Still the text with (A/V), although the list showed the entry without it.
  EXPECT_EQ(TextAt(f1, 1572), "160 kbps, 44 kHz, stereo (A/V) CBR");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(At(f1, 380 + 4 * i), wmv[i]);
  EXPECT_EQ(TextAt(f1, 404), "160 kbps, 44 kHz, stereo CBR");
  // The WAV choices by item: rate 0 is 48000, channels 1 is mono and bits 1 is 8.
  EXPECT_EQ(At(f1, 672), 48000);
  EXPECT_EQ(At(f1, 676), 1);
  EXPECT_EQ(At(f1, 680), 8);
  const std::string f = p.ConfigFile();
  // M4A rate item 1 is 44100 and bit rate item 2 is 128000. The 2 between them was not chosen by
  // the script.
  EXPECT_EQ(At(f, 10876), 44100);
  EXPECT_EQ(At(f, 10880), 2);
  EXPECT_EQ(At(f, 10884), 128000);
}

// Every defaults button writes at once; Cancel puts back only the first
// block, so the second keeps the defaults.
TEST(EnvPageDefaults, ButtonsWriteAtOnceAndCancelKeepsTheSecondBlocks) {
  OutputProgram p;
  ASSERT_TRUE(p.Start());
  ConfigBlock& c = p.Config();
  ConfigBlock1& c1 = p.C1();
  // From here on, values that differ from the defaults are put into both blocks, so that each
  // later expectation can tell a default from a value left alone.
  c1.qxvCodec = 1;
  c1.qxvQuality = 10;
  SetFieldText(c1.aviVideoCodec, "無圧縮");
  c1.aviKeyFrame = 3;
  // Tail and length are set together, as they describe the same state; the AVI defaults must clear
  // both.
  p.Tail() = {7, 7, 7};
  c1.aviCodecStateLength = 3;
  c1.wmvMode = 2;
  SetFieldText(c1.wmvAudioFormatName, "x");
  c1.wmaVbr = 1;
  c1.wavBits = 8;
  c.mp4Profile = 2;
  c.m4aBitRate = 96000;
  c.qxvNoParallel = 1;
  // Copied after the changes above, so it holds the test's own values. Cancel has to bring back
  // these and not the defaults.
  const ConfigBlock before = c;
  std::vector<std::string> shown;
  p.OnPage(
      kQxvPage,
      [&](qxui::DialogActions& a) {
        // The five pages share one id for their defaults button, so the Page step before a Click
        // decides which page is reset. The Run after it reads the page while it is still open.
        a.Click(kIdcOutDefaults)
            .Run([&](qxui::Dialog& d) { shown.push_back(Selected(d, kIdcQxvType)); })
            .Page(kAviPage)
            .Click(kIdcOutDefaults)
            .Run([&](qxui::Dialog& d) {
              shown.push_back(Selected(d, kIdcAviVideo));
              shown.push_back(Selected(d, kIdcAviFormat));
            })
            .Page(kMp4Page)
            .Click(kIdcOutDefaults)
            .Run([&](qxui::Dialog& d) { shown.push_back(Selected(d, kIdcMp4Profile)); })
            .Page(kWmvPage)
            .Click(kIdcOutDefaults)
            .Run([&](qxui::Dialog& d) { shown.push_back(Selected(d, kIdcWmvMode)); })
            .Page(kWmaPage)
            .Click(kIdcOutDefaults)
            .Run([&](qxui::Dialog& d) { shown.push_back(Selected(d, kIdcWavBits)); });
      },
      false);
  // In the order of the visits: QXV, AVI (codec and format), MP4, WMV, sound.
  EXPECT_EQ(shown, (std::vector<std::string>{"非可逆圧縮 (DCT)", "MJPEG Compressor", "44100Hz 2Ch 16Bits 1411kbps",
                                             "Baseline", "1PASS-品質指定", "16Bit"}));
  EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0) << "the first block is put back";
  // 6 is item 2 with the high check (2 + 4), which agrees with the DCT text shown above.
  EXPECT_EQ(c1.qxvCodec, 6);
  EXPECT_EQ(c1.qxvQuality, 90);
  EXPECT_EQ(FieldText(c1.aviVideoCodec), "MJPEG Compressor");
  EXPECT_EQ(c1.aviKeyFrame, 15);
  EXPECT_EQ(c1.aviCodecStateLength, 0);
  EXPECT_TRUE(p.Tail().empty());
  EXPECT_EQ(c1.wmvMode, 0);
  EXPECT_EQ(FieldText(c1.wmvAudioFormatName), "160 kbps, 44 kHz, stereo (A/V) CBR");
  EXPECT_EQ(c1.wmaVbr, 0);
  EXPECT_EQ(c1.wavBits, 16);
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace env_output_pages_test
}  // namespace qx::picture
