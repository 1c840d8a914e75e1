// WMV and WMA through CWmvWriter: one and two passes, the WMA format table,
// file information, failures.
#include "engine/media/avout/wmv_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>
#include <string>

#include "tests/engine/media/avout/avout_test_util.h"

using avouttest::Number;

namespace {

using avouttest::kBottom;
using avouttest::kH;
using avouttest::kTop;
using avouttest::kW;

// Widens byte by byte, which is right for ASCII only; the descriptions used here are plain ASCII.
std::u16string U16(const char* s) {
  std::u16string out;
  while (*s) out.push_back(static_cast<char16_t>(*s++));
  return out;
}

// Feeds `frames` noisy two-colour pictures and the matching tone.
void Feed(CWmvWriter& w, int frames, double fps, bool sound, bool passAware) {
  const auto picture = avouttest::TwoColourRgb32(kW, kH, kTop, kBottom);
  // The tone follows the settings the writer holds at this moment, so Feed must be called after
  // the sound format has been chosen.
  const int rate = w.audioRate, channels = w.audioChannels;
  // Whole sample frames per picture: 1470 at 30 fps, 1764 at 25 fps, and 1471 at 29.97 fps, where
  // the fraction is dropped.
  const int perFrame = sound ? static_cast<int>(rate / fps) : 0;
  const auto tone = avouttest::Tone(rate > 0 ? rate : 8000, channels > 0 ? channels : 1, perFrame * frames, 440);
  for (int i = 0; i < frames; ++i) {
    // The seed is the picture number, so both passes of a two-pass run receive exactly the same
    // pictures and the first pass measures what the second one codes.
    const auto noisy = avouttest::Noisy(picture, 6, static_cast<unsigned>(i));
    const int bytes = static_cast<int>(noisy.size());
    // Two-pass runs go through WriteVideo and WriteAudio, one-pass runs call the sample writers
    // directly. A failed ASSERT leaves only Feed, not the test that called it.
    ASSERT_EQ(passAware ? w.WriteVideo(noisy.data(), bytes) : w.WriteVideoSample(noisy.data(), bytes), 1);
    if (sound) {
      const uint8_t* pcm = tone.data() + static_cast<size_t>(i) * perFrame * channels * 2;
      const int n = perFrame * channels * 2;
      ASSERT_EQ(passAware ? w.WriteAudio(pcm, n) : w.WriteAudioSample(pcm, n), 1);
    }
  }
}

// Compares block means and not single pixels, so that the noise added by Feed averages out over 64
// pixels.
void ExpectPicture(const std::string& path) {
  const auto frames = avouttest::DecodeFrames(path, kW, kH, 2);
  ASSERT_FALSE(frames.empty());
  EXPECT_LE(avouttest::BlockDistance(frames[0], kW, kW / 2, kH / 4, kTop), 20);
  EXPECT_LE(avouttest::BlockDistance(frames[0], kW, kW / 2, kH * 3 / 4, kBottom), 20);
}

// One run of the one-pass test; rateText is the fraction ffprobe prints for fps.
struct OnePassCase {
  int mode;
  double fps;
  const char* rateText;
  int bitRate;
};

void PrintTo(const OnePassCase& c, std::ostream* os) {
  *os << "mode " << c.mode << " " << c.rateText;
}

class WmvOnePass : public ::testing::TestWithParam<OnePassCase> {};

}  // namespace

TEST_P(WmvOnePass, VideoWithSound) {
  AVOUT_REQUIRE_TOOLS();
  const OnePassCase c = GetParam();
  qxtest::ScratchDir dir("wmv");
  const std::string path = dir.File("out.wmv");
  const int frames = 30;
  {
    CWmvWriter w;
    // The sound defaults are there before Open, and the test sets no format of its own, so the
    // file's sound must follow from them.
    EXPECT_EQ(w.audioRate, 44100);
    EXPECT_EQ(w.audioBitRate, 160000);
    ASSERT_EQ(w.Open(c.fps, path.c_str(), kW, kH, c.mode, c.bitRate, 75, 1000, 0, 0, 0), 1);
    // Sound takes the first stream number and video the second; GetWmvFileInfo must read the same
    // numbers back from the file below.
    EXPECT_EQ(w.audioStreamNumber, 1);
    EXPECT_EQ(w.videoStreamNumber, 2);
    Feed(w, frames, c.fps, true, false);
    // The clock adds up truncated durations: at 29.97 fps it is 30 x 333667 = 10010010.
    EXPECT_EQ(w.videoTime, frames * static_cast<uint64_t>(1e7 / c.fps));
    ASSERT_EQ(w.EndPass(), 1);
  }
  const auto p = avouttest::Probe(path);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.format.at("format_name"), "asf");
  const auto v = p.Stream("video"), a = p.Stream("audio");
  EXPECT_EQ(v.at("codec_name"), "wmv2");
  EXPECT_EQ(v.at("width"), "160");
  EXPECT_EQ(v.at("height"), "120");
  EXPECT_EQ(v.at("r_frame_rate"), c.rateText);
  EXPECT_EQ(a.at("codec_name"), "wmav2");
  EXPECT_EQ(a.at("sample_rate"), "44100");
  EXPECT_EQ(a.at("channels"), "2");
  EXPECT_EQ(a.at("bit_rate"), "160000");  // the highest table format not above 160 kbps
  EXPECT_NEAR(Number(p.format, "duration"), frames / c.fps, 0.15);
  ExpectPicture(path);
  const auto sound = avouttest::DecodeSound(path);
  EXPECT_NEAR(avouttest::ToneFrequency(sound, 2, 44100), 440, 8);

  double frameSeconds = 0;
  // The values start at ones the file cannot give, such as -1 for the flags, so a result that is
  // never filled in fails the checks. A preset of 0 would hide that for audioVbr, which is
  // expected to be 0.
  int32_t videoStream = -1, audioStream = -1, width = 0, height = 0, audioBitRate = 0, videoBitRate = 0;
  int32_t videoVbr = -1, audioVbr = -1;
  uint32_t fourcc = 0;
  ASSERT_EQ(GetWmvFileInfo(path.c_str(), &frameSeconds, &videoBitRate, &width, &height, &audioBitRate, &videoStream,
                           &audioStream, &fourcc, &audioVbr, &videoVbr),
            1);
  EXPECT_NEAR(frameSeconds, 1.0 / c.fps, 1e-4);
  EXPECT_EQ(videoStream, 2);
  EXPECT_EQ(audioStream, 1);
  EXPECT_EQ(width, kW);
  EXPECT_EQ(height, kH);
  EXPECT_EQ(audioBitRate, 160000);
  // The first letter is in the lowest byte: 0x57 is W, 0x4D is M, 0x56 is V and 0x32 is 2.
  EXPECT_EQ(fourcc, 0x32564D57u);  // "WMV2"
  // Modes 0 and 3 have to be marked as variable bit rate in the file, mode 1 as constant.
  EXPECT_EQ(videoVbr, c.mode == 0 || c.mode == 3 ? 1 : 0);
  EXPECT_EQ(audioVbr, 0);
  // Mode 0 is not held to the bit rate passed to Open, so there is nothing to compare.
  if (c.mode != 0) {
    // The whole file's video share stays near the asked bit rate.
    EXPECT_GT(videoBitRate, c.bitRate * 0.5);
    EXPECT_LT(videoBitRate, c.bitRate * 1.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WmvOnePass,
                         ::testing::Values(OnePassCase{0, 30.0, "30/1", 500000},
                                           OnePassCase{1, 29.97, "30000/1001", 600000},
                                           OnePassCase{3, 25.0, "25/1", 500000}));

// Runs the whole order of calls for two passes: open, feed, EndPass, StartFinalPass, feed the same
// pictures again, EndPass.
TEST(WmvWriter, TwoPassesWithoutSound) {
  AVOUT_REQUIRE_TOOLS();
  qxtest::ScratchDir dir("wmv2p");
  const std::string path = dir.File("two.wmv");
  const int frames = 30, bitRate = 500000;
  {
    CWmvWriter w;
    // Must come before the open, which lays out the streams: without sound the video gets number 1
    // instead of 2.
    w.SetNoAudio();
    ASSERT_EQ(w.OpenTwoPass(path.c_str(), kW, kH, kWmvTwoPassCbr, bitRate, 0, 1000, 0, 0, 0, 1, 0, 30.0), 1);
    EXPECT_EQ(w.pass, 0);
    EXPECT_EQ(w.videoStreamNumber, 1);
    EXPECT_EQ(w.audioStreamNumber, 0);
    Feed(w, frames, 30, false, true);
    ASSERT_EQ(w.EndPass(), 1);
    w.StartFinalPass();
    // The clock has to start again at 0, or the pictures of the final pass would be stamped a
    // second late.
    EXPECT_EQ(w.videoTime, 0u);
    Feed(w, frames, 30, false, true);
    ASSERT_EQ(w.EndPass(), 1);
  }
  const auto p = avouttest::Probe(path);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.Count("audio"), 0);
  ASSERT_EQ(p.Count("video"), 1);
  EXPECT_NEAR(Number(p.format, "duration"), 1.0, 0.1);
  // 60 pictures were fed but 30 must come back, so the first pass leaves none in the file.
  EXPECT_EQ(avouttest::DecodeFrames(path, kW, kH).size(), static_cast<size_t>(frames));
  // With no sound in the file the rate of the whole file can stand for the video's.
  const double total = Number(p.format, "bit_rate");
  EXPECT_GT(total, bitRate * 0.5);
  EXPECT_LT(total, bitRate * 1.5);
  ExpectPicture(path);
}

TEST(WmvWriter, WmaOneAndTwoPassesByDescription) {
  AVOUT_REQUIRE_TOOLS();
  qxtest::ScratchDir dir("wma");
  struct Case {
    int vbr, twoPass;
    const char* description;
    int rate, channels, bitRate;
  } cases[] = {{0, 0, "128 kbps, 44 kHz, stereo CBR", 44100, 2, 128000},
               {1, 0, "Quality 90, 48 kHz, stereo VBR", 48000, 2, 192000},
               {1, 1, "128 kbps, 44 kHz, stereo 2-pass VBR", 44100, 2, 128000}};
  for (const Case& c : cases) {
    const std::string path = dir.File("a.wma");
    {
      CWmvWriter w;
      const std::u16string d = U16(c.description);
      // The bit rate passed here is 64000, below those the cases expect, so a correct result shows
      // that the description chose the format.
      w.SetAudioFormat(c.rate, c.channels, 16, 64000, c.vbr, c.twoPass, d.c_str(), 0, 0, 0);
      const auto tone = avouttest::Tone(c.rate, c.channels, c.rate / 2, 1000);
      const int n = static_cast<int>(tone.size());
      // The same tone goes in twice, once to be measured and once to be written; the duration
      // check below would notice if both passes ended up in the file.
      if (c.twoPass) {
        ASSERT_EQ(w.OpenAudioTwoPass(path.c_str()), 1) << c.description;
        ASSERT_EQ(w.WriteAudio(tone.data(), n), 1);
        ASSERT_EQ(w.EndPass(), 1);
        w.StartFinalPass();
        ASSERT_EQ(w.WriteAudio(tone.data(), n), 1);
        ASSERT_EQ(w.EndPass(), 1);
      } else {
        ASSERT_EQ(w.OpenAudio(path.c_str()), 1) << c.description;
        EXPECT_EQ(w.videoStreamNumber, 0);
        ASSERT_EQ(w.WriteAudioSample(tone.data(), n), 1);
        EXPECT_EQ(w.audioTime, 5000000u);  // half a second in 100-ns units
        ASSERT_EQ(w.Close(), 1);
      }
    }
    const auto p = avouttest::Probe(path);
    ASSERT_TRUE(p.ok) << c.description;
    EXPECT_EQ(p.Count("video"), 0);
    const auto a = p.Stream("audio");
    EXPECT_EQ(a.at("codec_name"), "wmav2");
    EXPECT_EQ(Number(a, "sample_rate"), c.rate);
    EXPECT_EQ(Number(a, "channels"), c.channels);
    EXPECT_EQ(Number(a, "bit_rate"), c.bitRate) << c.description;
    EXPECT_NEAR(Number(p.format, "duration"), 0.5, 0.1);
    EXPECT_NEAR(avouttest::ToneFrequency(avouttest::DecodeSound(path), c.channels, c.rate), 1000, 15);
  }
}

// The sound descriptions the programs store by default name table formats
// themselves: no bit rate is given, so nothing but the description can
// choose the format, and a text that matched nothing would refuse the open.
TEST(WmvWriter, StoredDefaultSoundDescriptionsWrite) {
  AVOUT_REQUIRE_TOOLS();
  qxtest::ScratchDir dir("wmvdefaults");
  struct Case {
    const char* description;
    int vbr;
    int bitRate;  // the table format's, as ffprobe reads it
  } cases[] = {{"160 kbps, 44 kHz, stereo CBR", 0, 160000},
               {"160 kbps, 44 kHz, stereo (A/V) CBR", 0, 160000},
               {"VBR Quality 90, 44 kHz, stereo VBR", 1, 192000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const std::u16string d = U16(c.description);
    WmaFormatInfo f{};
    // The format lookups return 0 for success and a negative number for failure, unlike the open
    // and write calls, which return 1 for success and 0 for failure.
    ASSERT_EQ(CWmvWriter::GetAudioFormatByDescription(c.vbr, 0, d.c_str(), &f), 0);
    EXPECT_EQ(f.bitRate, c.bitRate);
    const std::string path = dir.File("d.wmv");
    {
      CWmvWriter w;
      // A bit rate of 0 leaves no format to fall back on, so the open succeeds only if the
      // description is matched.
      w.SetAudioFormat(44100, 2, 16, 0, c.vbr, 0, d.c_str(), 0, 0, 0);
      ASSERT_EQ(w.Open(30.0, path.c_str(), kW, kH, kWmvCbr, 500000, 75, 1000, 0, 0, 0), 1);
      Feed(w, 15, 30.0, true, false);
      ASSERT_EQ(w.EndPass(), 1);
    }
    const auto p = avouttest::Probe(path);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.Stream("video").at("codec_name"), "wmv2");
    const auto a = p.Stream("audio");
    EXPECT_EQ(a.at("codec_name"), "wmav2");
    EXPECT_EQ(Number(a, "sample_rate"), 44100);
    EXPECT_EQ(Number(a, "channels"), 2);
    // For variable bit rate the figure ffprobe reads is not compared; the flag read back below is
    // checked instead.
    if (!c.vbr) {
      EXPECT_EQ(Number(a, "bit_rate"), c.bitRate);
    }
    int32_t audioVbr = -1;
    ASSERT_EQ(GetWmvFileInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &audioVbr, nullptr),
              1);
    EXPECT_EQ(audioVbr, c.vbr);
  }
  // The "(A/V)" and the earlier quality texts are the listed formats' own.
  WmaFormatInfo plain{}, av{}, quality{}, earlier{};
  ASSERT_EQ(CWmvWriter::GetAudioFormatByDescription(0, 0, u"160 kbps, 44 kHz, stereo CBR", &plain), 0);
  ASSERT_EQ(CWmvWriter::GetAudioFormatByDescription(0, 0, u"160 kbps, 44 kHz, stereo (A/V) CBR", &av), 0);
  // The result carries the listed format's description, not the text that was asked for.
  EXPECT_EQ(std::u16string(av.description), std::u16string(plain.description));
  ASSERT_EQ(CWmvWriter::GetAudioFormatByDescription(1, 0, u"VBR Quality 90, 44 kHz, stereo VBR", &quality), 0);
  ASSERT_EQ(CWmvWriter::GetAudioFormatByDescription(1, 0, u"Quality 90, 44 kHz, stereo VBR", &earlier), 0);
  EXPECT_EQ(std::u16string(earlier.description), u"VBR Quality 90, 44 kHz, stereo VBR");
  EXPECT_EQ(std::u16string(quality.description), std::u16string(earlier.description));
  // The tolerance for older texts is narrow: "(A/V)" is not accepted in the two-pass variable
  // list, nor without the space before CBR.
  EXPECT_LT(CWmvWriter::GetAudioFormatByDescription(1, 1, u"160 kbps, 44 kHz, stereo (A/V) 2-pass VBR", &av), 0);
  EXPECT_LT(CWmvWriter::GetAudioFormatByDescription(0, 0, u"160 kbps, 44 kHz, stereo (A/V)CBR", &av), 0);
  // The same match gives the entry's place in the list a settings page shows.
  std::vector<WmaFormatInfo> cbr(CountWmaFormats(0, 0));
  // Fills as many entries as CountWmaFormats reports for the same two arguments, so the vector
  // must be sized from that count first.
  GetWmaFormatInfo(cbr.data(), 0, 0);
  const int32_t at = FindWmaFormat(0, 0, u"160 kbps, 44 kHz, stereo (A/V) CBR");
  ASSERT_GE(at, 0);
  EXPECT_EQ(std::u16string(cbr[static_cast<size_t>(at)].description), u"160 kbps, 44 kHz, stereo CBR");
  EXPECT_EQ(FindWmaFormat(0, 0, u"160 kbps, 44 kHz, stereo CBR"), at);
  EXPECT_EQ(FindWmaFormat(1, 0, u"Quality 90, 44 kHz, stereo VBR"),
            FindWmaFormat(1, 0, u"VBR Quality 90, 44 kHz, stereo VBR"));
  // A text without its ending, an empty one and a null pointer match nothing and give -1, which no
  // list position can be.
  for (const char16_t* none : {u"", u"160 kbps, 44 kHz, stereo", static_cast<const char16_t*>(nullptr)})
    EXPECT_EQ(FindWmaFormat(0, 0, none), -1);
}

// Goes through the four lists of constant or variable rate and one or two passes, and writes a
// short file with each entry.
TEST(WmvWriter, FormatTableIsStableAndEveryFormatWrites) {
  qxtest::ScratchDir dir("wmatable");
  for (int vbr = 0; vbr < 2; ++vbr)
    for (int twoPass = 0; twoPass < 2; ++twoPass) {
      const uint32_t n = CountWmaFormats(vbr, twoPass);
      ASSERT_GT(n, 0u);
      std::vector<WmaFormatInfo> list(n);
      GetWmaFormatInfo(list.data(), vbr, twoPass);
      std::set<std::u16string> seen;
      for (const WmaFormatInfo& f : list) {
        // The description is the key for the lookup below; of two entries with the same text one
        // could never be chosen.
        EXPECT_TRUE(seen.insert(f.description).second) << "descriptions are unique";
        EXPECT_EQ(f.bitsPerSample, 16);
        WmaFormatInfo found{};
        ASSERT_EQ(CWmvWriter::GetAudioFormatByDescription(vbr, twoPass, f.description, &found), 0);
        EXPECT_EQ(found.bitRate, f.bitRate);
        CWmvWriter w;
        // 1 Hz, one channel and a bit rate of 0 describe no usable format, so the open cannot
        // succeed by falling back.
        w.SetAudioFormat(1, 1, 16, 0, vbr, twoPass, f.description, 0, 0, 0);  // the description decides
        const std::string path = dir.File("f.wma");
        ASSERT_EQ(w.OpenAudio(path.c_str()), 1);
        EXPECT_EQ(w.chosenAudioFormat.sampleRate, f.sampleRate);
        const auto tone = avouttest::Tone(f.sampleRate, f.channels, f.sampleRate / 20, 440);
        // The writer was given 1 Hz and one channel above; the fields are set to the format's
        // values so that the tone is taken at its real rate and layout.
        w.audioRate = f.sampleRate;
        w.audioChannels = f.channels;
        ASSERT_EQ(w.WriteAudioSample(tone.data(), static_cast<int>(tone.size())), 1);
        ASSERT_EQ(w.Close(), 1);
        int32_t bitRate = 0, audioStream = 0;
        ASSERT_EQ(GetWmvFileInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr, &bitRate, nullptr, &audioStream,
                                 nullptr, nullptr, nullptr),
                  1);
        EXPECT_EQ(bitRate, f.bitRate);
        EXPECT_EQ(audioStream, 1);
      }
    }
  // Constant bit rate lists are the same for one and two passes.
  EXPECT_EQ(CountWmaFormats(0, 0), CountWmaFormats(0, 1));
  const char16_t cbr[] = u"192 kbps, 44 kHz, stereo CBR";
  WmaFormatInfo f{};
  EXPECT_EQ(CWmvWriter::GetAudioFormatByDescription(0, 0, cbr, &f), 0);
  // A description is valid only in its own list, so a caller has to pass the flags it was stored
  // with.
  EXPECT_LT(CWmvWriter::GetAudioFormatByDescription(1, 0, cbr, &f), 0);  // not offered for VBR
}

TEST(WmvWriter, UnknownDescriptionFallsBackToTheBestFormatBelowTheLimit) {
  WmaFormatInfo f{};
  // The highest bit rate not above the limit is taken: 150000 gives 128000. For 22050 Hz mono the
  // limit of 1000000 is far above the table, and the answer is that shape's highest, 32000.
  ASSERT_EQ(CWmvWriter::GetAudioCodecFormat(2, 44100, 16, 150000, &f), 0);
  EXPECT_EQ(f.bitRate, 128000);
  ASSERT_EQ(CWmvWriter::GetAudioCodecFormat(1, 22050, 16, 1000000, &f), 0);
  EXPECT_EQ(f.bitRate, 32000);
  // The limit does not help when the shape itself is missing: 8-bit sound has no entry, and 10000
  // is below the lowest stereo one at 44100 Hz.
  EXPECT_LT(CWmvWriter::GetAudioCodecFormat(2, 44100, 8, 1000000, &f), 0);
  EXPECT_LT(CWmvWriter::GetAudioCodecFormat(2, 44100, 16, 10000, &f), 0);

  qxtest::ScratchDir dir("wmafall");
  CWmvWriter w;
  // The description matches nothing, so the other values decide: the best format up to 100000 is
  // 96000.
  w.SetAudioFormat(44100, 2, 16, 100000, 0, 0, u"no such format", 0, 0, 0);
  ASSERT_EQ(w.OpenAudio(dir.File("f.wma").c_str()), 1);
  EXPECT_EQ(w.chosenAudioFormat.bitRate, 96000);
  EXPECT_EQ(w.Close(), 1);
  // Nothing fits: the open fails instead of writing a file without sound.
  CWmvWriter none;
  // A limit of 1000 lies below the 10000 that already found nothing, so there is no fallback
  // either, and both kinds of open must fail.
  none.SetAudioFormat(44100, 2, 16, 1000, 0, 0, u"", 0, 0, 0);
  EXPECT_EQ(none.OpenAudio(dir.File("g.wma").c_str()), 0);
  EXPECT_EQ(none.Open(30, dir.File("g.wmv").c_str(), kW, kH, 1, 500000, 75, 1000, 0, 0, 0), 0);
}

TEST(WmvWriter, FailuresAreReported) {
  qxtest::ScratchDir dir("wmvfail");
  CWmvWriter w;
  w.SetNoAudio();
  EXPECT_EQ(w.Open(30, "/proc/qx-none/x.wmv", kW, kH, 1, 500000, 75, 1000, 0, 0, 0), 0);
  EXPECT_EQ(w.Open(30, dir.File("odd.wmv").c_str(), 161, kH, 1, 500000, 75, 1000, 0, 0, 0), 0);
  EXPECT_EQ(w.Open(30, dir.File("mode.wmv").c_str(), kW, kH, 9, 500000, 75, 1000, 0, 0, 0), 0);
  // The same writer has failed three opens by now, and none of them may keep it from opening a
  // good file.
  ASSERT_EQ(w.Open(30, dir.File("ok.wmv").c_str(), kW, kH, 1, 500000, 75, 1000, 0, 0, 0), 1);
  const auto picture = avouttest::TwoColourRgb32(kW, kH, kTop, kBottom);
  // A full picture is 160 x 120 x 4 = 76800 bytes; anything shorter must be refused before it is
  // read past its end.
  EXPECT_EQ(w.WriteVideoSample(picture.data(), 100), 0);  // shorter than a picture
  EXPECT_EQ(w.WriteVideoSample(nullptr, 0), 1);           // an empty sample only advances the time
  // One duration at 30 fps after two calls: the refused sample did not move the clock, the empty
  // one did.
  EXPECT_EQ(w.videoTime, 333333u);
  EXPECT_EQ(w.Close(), 1);

  // A full device: a sample write or the end of the file says so.
  CWmvWriter full;
  full.SetNoAudio();
  if (full.Open(30, "/dev/full", kW, kH, 1, 2000000, 75, 1000, 0, 0, 0) != 1) return;
  bool failed = false;
  for (int i = 0; i < 60 && !failed; ++i) {
    // Strong noise and a high bit rate make the packets large, so data reaches the device during
    // the loop and does not wait in a buffer until the end.
    const auto noisy = avouttest::Noisy(picture, 60, static_cast<unsigned>(i));
    failed = full.WriteVideoSample(noisy.data(), static_cast<int>(noisy.size())) == 0;
  }
  EXPECT_EQ(full.EndPass() == 0 || failed, true);
  // Stricter than the line above: the error has to come from a sample write, so that a long
  // recording stops early and not only when it is closed.
  EXPECT_EQ(failed ? 1 : 0, 1) << "a write into a full device must fail on the way";
}
