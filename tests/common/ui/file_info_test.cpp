// The file information dialog, the AVI header viewer and the QXV repair,
// offscreen: the texts of one table of files made here (ffmpeg and the movie
// engine) against what their headers hold as python3's struct reads them,
// the viewer's rows and choice lists, and the repair behind the progress
// dialog driven by script (repaired, stopped, onto its own source).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/ui/avi_info_dlg.h"
#include "common/ui/file_info.h"
#include "common/ui/file_info_dlg.h"
#include "common/ui/progress_dlg.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/qxv/movie_file.h"
#include "platform/manual_clock.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"
#include "ui/frame.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace {

// -nostdin keeps ffmpeg from reading the test's input, and -y lets it overwrite an existing output
// without asking.
const char* const kFf = "ffmpeg -v error -nostdin -y ";
// One second of 160 x 120 at 25 frames. The expected texts further down repeat these figures, so
// both must change together.
const char* const kPicture = "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 ";
// The tone has one channel at 44100 Hz, which is where the "1Ch" and "44100Hz" of the cases come
// from.
const char* const kTone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 ";

// OUT is left for the shell to expand and is quoted in case the path holds spaces. Callers check
// the result for an empty string before using it.
std::string Ffmpeg(const std::string& name, const std::string& args) {
  return qxtest::MakeFixture("common-file-info", name, std::string(kFf) + args + " \"$OUT\"");
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A QXV movie of the engine: DCT+ of the second layout, QX-ADPCM sound when
// rate is not 0; frames of w x h.
bool MakeQxv(const std::string& path, int rate, int frames, int w = 64, int h = 48, int codec = 7) {
  CMovieFile m;
  // A rate of 0 also sets channels, bits and the last sound argument to 0, which makes a movie
  // without a sound stream.
  if (!m.Writer().CreateQxv(path.c_str(), w, h, codec, 80, rate, rate ? 2 : 0, rate ? 16 : 0, rate ? 1 : 0, 0, 1, 25.0))
    return false;
  std::vector<uint32_t> frame(size_t(w) * h);
  // Two channels of samples for one picture: 44100 / 25 = 1764 per channel, so 3528 values. At a
  // rate of 0 the buffer is empty and unused.
  std::vector<int16_t> pcm(size_t(rate / 25) * 2);
  for (int i = 0; i < frames; ++i) {
    // The pattern changes with the pixel and the frame number, so successive frames differ. The
    // top byte is held at 0xFF.
    for (size_t k = 0; k < frame.size(); ++k) frame[k] = 0xFF000000u | uint32_t(k * 2654435761u + i * 40503u);
    m.Writer().WriteVideoFrame(frame.data(), i % 10 == 0);
    if (rate) {
      for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = int16_t((k * 97 + i * 13) & 0x1FFF);
      // The length is in bytes, not samples: 3528 values are 7056 bytes.
      m.Writer().WriteAudio(pcm.data(), int(pcm.size() * 2));
    }
  }
  // The movie counts as made only if Close reports 1. The encoder is released in either case,
  // after the file is closed.
  const bool ok = m.Close() == 1;
  m.Writer().FreeEncoder(1);
  return ok;
}

// Offset of the first chunk with this id after the RIFF header (0: none).
size_t FindId(const std::vector<uint8_t>& b, const char* id) {
  // This compares bytes at each offset and does not walk the chunks, so it is meant for ids in the
  // headers. It stops after the first mebibyte. As the search starts at 12, a result of 0 cannot
  // be a real position.
  for (size_t i = 12; i + 4 <= b.size() && i < (1u << 20); ++i)
    if (std::memcmp(&b[i], id, 4) == 0) return i;
  return 0;
}

// An unfinished recording: the index gone and the header counting no frames.
std::string CutShort(const std::string& whole, const std::string& path) {
  std::vector<uint8_t> b = ReadBytes(whole);
  const size_t avih = FindId(b, "avih"), dmlh = FindId(b, "dmlh");
  if (!avih) return {};
  // 8 skips the chunk's id and size, and 16 is the offset of the frame total within the AVI main
  // header.
  std::memset(&b[avih + 8 + 16], 0, 4);
  // The OpenDML header begins with its own frame total, which has to be cleared too or the real
  // count would still be there to read.
  if (dmlh) std::memset(&b[dmlh + 8], 0, 4);
  // An AVI index stands behind the picture and sound data, so keeping three quarters of the file
  // drops it along with the last part of the data. A file of 400000 bytes is cut to 300000.
  b.resize(b.size() * 3 / 4);
  WriteBytes(path, b);
  return path;
}

// An empty path means that the movie could not be made. Tests assert on the members they use.
struct QxvFixtures {
  std::string full, videoOnly, unfinished, recording, big;
};

const QxvFixtures& Qxv() {
  // Made on first use and once per process. The scratch folder inside is static as well, because
  // the paths must stay valid after the lambda has returned.
  static QxvFixtures f = [] {
    QxvFixtures q;
    // Each test process makes its own: ctest runs these tests side by side,
    // and a shared folder would let one process read a movie another is
    // still writing.
    static qxtest::ScratchDir scratch("common-file-info");
    const std::string dir = scratch.path();
    q.full = dir + "/full.qxv";
    q.videoOnly = dir + "/video.qxv";
    q.big = dir + "/big.qxv";
    if (!MakeQxv(q.full, 44100, 50)) q.full.clear();
    if (!MakeQxv(q.videoOnly, 0, 10)) q.videoOnly.clear();
    // Larger frames, more of them and another codec value: the stop test needs a repair long
    // enough to be interrupted.
    if (!MakeQxv(q.big, 44100, 120, 320, 240, 1)) q.big.clear();
    if (!q.full.empty()) q.unfinished = CutShort(q.full, dir + "/unfinished.qxv");
    // A recording in progress: complete, but the recorder's mark in the header.
    if (!q.full.empty()) {
      std::vector<uint8_t> b = ReadBytes(q.full);
      const size_t avih = FindId(b, "avih");
      // The ten 32-bit fields of the main header take 40 bytes, so this sets the first byte of the
      // reserved words behind them. The rest of the movie stays complete.
      b[avih + 8 + 40] = 1;
      q.recording = dir + "/recording.qxv";
      WriteBytes(q.recording, b);
    }
    return q;
  }();
  return f;
}

// One line of python3 output per header: "avih v...", then per stream
// "strh type handler v...", "strf-vids v...", "strf-auds v...".
std::vector<std::vector<std::string>> PythonHeaders(const std::string& path) {
  // The walk enters RIFF and LIST chunks but skips the movi data, and steps over the padding byte
  // after a chunk of odd size. A format chunk is decoded according to the last stream header seen,
  // so the order in the file matters. The last number for sound is the size of the extra format
  // data, or 0 when the chunk is too short to hold that field.
  const std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "def walk(o,end):\n"
      "  while o+8<=end:\n"
      "    cid=d[o:o+4]; sz=struct.unpack('<I',d[o+4:o+8])[0]\n"
      "    if cid in (b'RIFF',b'LIST'):\n"
      "      if d[o+8:o+12]!=b'movi': yield from walk(o+12,o+8+sz)\n"
      "    else: yield cid,d[o+8:o+8+sz]\n"
      "    o+=8+sz+(sz&1)\n"
      "kind=None\n"
      "for cid,b in walk(0,len(d)):\n"
      "  if cid==b'avih': print('avih',*struct.unpack('<10I',b[:40]))\n"
      "  elif cid==b'strh':\n"
      "    kind=b[0:4].decode(); print('strh',kind,*struct.unpack('<IHHIIIIIIiI',b[8:48]))\n"
      "  elif cid==b'strf' and kind=='vids': print('strf-vids',*struct.unpack('<IiiHHIIiiII',b[:40]))\n"
      "  elif cid==b'strf' and kind=='auds': print('strf-auds',*struct.unpack('<HHIIHH',b[:16]),"
      "struct.unpack('<H',b[16:18])[0] if len(b)>=18 else 0)\n";
  // The process id in the name keeps tests running side by side from writing over each other's
  // script.
  const std::string py = qxtest::MakeFixture("common-file-info", "py", "mkdir -p \"$OUT\"") + "/headers" +
                         std::to_string(::getpid()) + ".py";
  {
    std::ofstream f(py, std::ios::trunc);
    f << script;
  }
  std::string out;
  // A failed run gives no lines. Line then finds nothing and the caller's assertion on the
  // pointers stops the test.
  if (qxtest::RunCommand("python3 \"" + py + "\" \"" + path + "\"", &out) != 0) return {};
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::vector<std::string> words;
    for (std::string s; w >> s;) words.push_back(s);
    lines.push_back(words);
  }
  return lines;
}

// Occurrences count from 1, and the counter only goes down on lines whose first word matches. The
// pointer refers into the given vector, so that vector must outlive it; nullptr means there is no
// such line.
const std::vector<std::string>* Line(const std::vector<std::vector<std::string>>& lines, const std::string& head,
                                     int occurrence = 1) {
  for (const auto& l : lines)
    if (!l.empty() && l[0] == head && --occurrence == 0) return &l;
  return nullptr;
}

// Python prints decimal numbers while the viewer shows flags and codes in hex: "2064" becomes
// "0x810". Text that is not a number makes stoull throw.
std::string Hex(const std::string& dec) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llx", std::stoull(dec));
  return b;
}

// A macro, so that the skip stands in the body of the test itself and not in a helper. It expands
// to two separate statements, and the caller supplies the last semicolon.
#define NEED_TOOLS()                                                  \
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg"); \
  if (!qxtest::HaveProgram("python3")) QX_SKIP_WITHOUT_TOOL("python3")

// Each input kind gets its own row, with the expected texts and the controls that should show.
// Reader figures are used for WMV and MP4, while the AVI and QXV inputs carry little more than a
// path and a kind.
TEST(FileInfo, TextsOfEveryKindAgainstTheHeaders) {
  NEED_TOOLS();
  const std::string avi =
      Ffmpeg("mpeg4.avi", std::string(kPicture) + kTone + "-c:v mpeg4 -c:a pcm_s16le -shortest -f avi");
  const std::string ext =
      Ffmpeg("s24.avi", std::string(kPicture) + kTone + "-c:v mpeg4 -c:a pcm_s24le -shortest -f avi");
  const std::string sound = Ffmpeg("sound.avi", std::string(kTone) + "-c:a pcm_s16le -f avi");
  const std::string wmv =
      Ffmpeg("clip.wmv", std::string(kPicture) + kTone + "-c:v wmv2 -b:v 400k -c:a wmav2 -b:a 64k -shortest -f asf");
  const std::string mp4 =
      Ffmpeg("clip.mp4", std::string(kPicture) + kTone + "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -f mp4");
  const QxvFixtures& q = Qxv();
  for (const std::string* p : {&avi, &ext, &sound, &wmv, &mp4, &q.full, &q.videoOnly, &q.unfinished, &q.recording})
    ASSERT_FALSE(p->empty());

  // The AVI's video bit rate from its headers as python reads them.
  const auto h = PythonHeaders(avi);
  const auto* avih = Line(h, "avih");
  const auto* auds = Line(h, "strf-auds");
  ASSERT_TRUE(avih && auds);
  // Word 2 of the avih line is the maximum bytes per second for the whole file and word 4 of the
  // sound format the average for the sound; the difference is the picture's share. With 125000 and
  // 88200 that is 36800 * 8 / 1000 = 294, cut to a whole number.
  const long long kbps = (std::stoll((*avih)[2]) - std::stoll((*auds)[4])) * 8 / 1000;

  // The media reader's own figures for the WMV and the MP4.
  CMfReader wmvReader, mp4Reader;
  ASSERT_EQ(wmvReader.Open(0, -1, wmv.c_str(), nullptr, nullptr, 0, 0, 0), 3);
  ASSERT_EQ(mp4Reader.Open(0, -1, mp4.c_str(), nullptr, nullptr, 0, 0, 0), 3);
  // Headers of zeros stand for a stream that is not there. The pointer is set, yet the texts must
  // be dashes.
  const BitmapInfoHeader noVideo{};
  const WaveFormatEx pictureOnly{};
  struct stat st {};
  ASSERT_EQ(::stat(q.full.c_str(), &st), 0);
  char fullMb[32];
  // Whole mebibytes, rounded down, so a movie smaller than 1048576 bytes is shown as 0MB.
  std::snprintf(fullMb, sizeof fullMb, "%lldMB", static_cast<long long>(st.st_size / 1048576));

  // An empty videoBitRate, or an empty last entry in audio, means that the value is not compared,
  // because it depends on the encoder.
  struct Case {
    const char* name;
    qx::FileInfoInput in;
    std::vector<std::string> video, audio;  // format, width, height, rate / format, rate, channels, bits, bit rate
    std::string videoBitRate;
    bool aviButton, repair, audioBitRate;
  };
  // The duration is part of the input and is not taken from the file, so a test can ask for a
  // length the movie does not have.
  auto kind = [](const std::string& path, int32_t k, double d = 1.0) {
    qx::FileInfoInput i;
    i.path = path;
    i.kind = k;
    i.duration = d;
    return i;
  };
  qx::FileInfoInput wmvIn = kind(wmv, qx::kInfoKindWindowsMedia);
  wmvIn.videoFormat = &wmvReader.videoHeader;
  wmvIn.audioFormat = &wmvReader.outputAudioFormat;
  wmvIn.audioChannels = wmvReader.nativeChannels;
  wmvIn.audioBits = wmvReader.nativeBits;
  qx::FileInfoInput mp4In = kind(mp4, qx::kInfoKindMedia);
  mp4In.videoFormat = &mp4Reader.videoHeader;
  mp4In.audioFormat = &mp4Reader.outputAudioFormat;
  // Frame rate and codec codes are handed over explicitly here; the Windows Media input above
  // leaves these fields at their defaults.
  mp4In.frameRate = mp4Reader.framesPerSecond;
  mp4In.videoFourCC = mp4Reader.videoCodec;
  mp4In.audioCodecCode = mp4Reader.audioCodecId;
  mp4In.audioChannels = mp4Reader.nativeChannels;
  mp4In.audioBits = mp4Reader.nativeBits;
  qx::FileInfoInput transition = kind("< トランジション - 1.000秒: クロスディゾルブ >", qx::kInfoKindOther);
  transition.pictureWidth = 320;
  transition.pictureHeight = 240;
  qx::FileInfoInput still = kind(avi + ".png", qx::kInfoKindOther);
  still.pictureWidth = 16;
  still.pictureHeight = 8;
  still.audioFormat = &pictureOnly;
  qx::FileInfoInput dshowAvi = kind(avi, qx::kInfoKindSystem);
  dshowAvi.videoFormat = &noVideo;

  const std::string dash = "---";
  // The repair button belongs to just two rows, the unfinished QXV and the one still marked as
  // being recorded. The PCM rates are plain arithmetic: 44100 * 2 * 8 / 1000 gives 705 and, with
  // three bytes per sample, 1058.
  const Case cases[] = {
      {"mpeg4 AVI",
       kind(avi, qx::kInfoKindSystemAvi),
       {"FMP4", "160", "120", "25.00FPS"},
       {"PCM", "44100Hz", "1Ch", "16Bit", "705kbps"},
       std::to_string(kbps) + "kbps",
       true,
       false,
       true},
      {"24-bit AVI",
       kind(ext, qx::kInfoKindSystemAvi),
       {"FMP4", "160", "120", "25.00FPS"},
       {"Extensible", "44100Hz", "1Ch", "24Bit", "1058kbps"},
       "",
       true,
       false,
       true},
      {"sound-only AVI",
       kind(sound, qx::kInfoKindMedia),
       {dash, dash, dash, dash},
       {"PCM", "44100Hz", "1Ch", "16Bit", "705kbps"},
       "",
       true,
       false,
       true},
      {"QXV",
       kind(q.full, qx::kInfoKindQxv, 3725.4),
       {"QXV3-DCT+", "64", "48", "25.00FPS"},
       {"QX-ADPCM", "44100Hz", "2Ch", "4Bit", ""},
       "",
       false,
       false,
       true},
      {"video-only QXV",
       kind(q.videoOnly, qx::kInfoKindQxv, 59.6),
       {"QXV3-DCT+", "64", "48", "25.00FPS"},
       {dash, dash, dash, dash, dash},
       "",
       false,
       false,
       true},
      {"unfinished QXV",
       kind(q.unfinished, qx::kInfoKindQxv),
       {"QXV3-DCT+", "64", "48", "25.00FPS"},
       {"QX-ADPCM", "44100Hz", "2Ch", "4Bit", ""},
       "",
       false,
       true,
       true},
      {"QXV being recorded",
       kind(q.recording, qx::kInfoKindQxv),
       {"QXV3-DCT+", "64", "48", "25.00FPS"},
       {"QX-ADPCM", "44100Hz", "2Ch", "4Bit", ""},
       "",
       false,
       true,
       true},
      {"WMV",
       wmvIn,
       {"WMV2", "160", "120", "25.00FPS"},
       {"WMA", "44100Hz", "1Ch", "16Bit", ""},
       "",
       false,
       false,
       true},
      {"MP4",
       mp4In,
       {"H264", "160", "120", "25.00FPS"},
       {"AAC", "44100Hz", "1Ch", "16Bit", ""},
       "",
       false,
       false,
       false},
      {"transition",
       transition,
       {"トランジション形式", "320", "240", dash},
       {dash, dash, dash, dash, dash},
       "",
       false,
       false,
       false},
      {"picture", still, {"一般静止画形式", "16", "8", dash}, {dash, dash, dash, dash, dash}, "", false, false, false},
      {"AVI through the system reader, no picture",
       dshowAvi,
       {dash, dash, dash, dash},
       {dash, dash, dash, dash, dash},
       "",
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qx::FileInfoTexts t = qx::BuildFileInfo(c.in);
    EXPECT_EQ(t.path, c.in.path);
    EXPECT_EQ((std::vector<std::string>{t.videoFormat, t.width, t.height, t.rate}), c.video);
    std::vector<std::string> audio = {t.audioFormat, t.audioRate, t.channels, t.bits, t.audioBitRate};
    // Blanks the actual text where the case expects none, so that the vectors can be compared
    // whole.
    if (c.audio[4].empty()) audio[4].clear();
    EXPECT_EQ(audio, c.audio);
    if (!c.videoBitRate.empty()) {
      EXPECT_EQ(t.videoBitRate, c.videoBitRate);
    }
    EXPECT_EQ(t.showAviHeaders, c.aviButton);
    EXPECT_EQ(t.showRepair, c.repair);
    EXPECT_EQ(t.showAudioBitRate, c.audioBitRate);
  }
  // Windows Media: bit rates with their mode.
  const qx::FileInfoTexts w = qx::BuildFileInfo(wmvIn);
  EXPECT_TRUE(w.showVideoBitRate);
  // The exact picture rate is up to the encoder, so only the form with a mode in brackets is
  // checked. The sound was requested at 64k and must show that.
  EXPECT_NE(w.videoBitRate.find("kbps ("), std::string::npos) << w.videoBitRate;
  EXPECT_EQ(w.audioBitRate, "64kbps (CBR)");
  // Times and sizes.
  EXPECT_EQ(qx::BuildFileInfo(kind(q.full, qx::kInfoKindQxv, 3725.4)).time, "01:02:05 (3725.40秒)");
  // The clock part is rounded to the nearest second and carries over: 59.6 becomes 60 and so one
  // minute, while 0.4 becomes 0. The bracket keeps the value with two decimals.
  EXPECT_EQ(qx::InfoTimeText(59.6), "00:01:00 (59.60秒)");
  EXPECT_EQ(qx::InfoTimeText(0.4), "00:00:00 (0.40秒)");
  EXPECT_EQ(qx::BuildFileInfo(kind(q.full, qx::kInfoKindQxv)).size, fullMb);
  // A missing file is shown with size 0 and raises no error.
  EXPECT_EQ(qx::InfoSizeText(q.full + ".absent"), "0MB");
  // Codes based on 0x6000 are shown without that base and marked MF, so 0x6055 reads as 0x55.
  EXPECT_EQ(qx::AudioCodecText(0x6000 + 0x55), "0x55 (MF)");
  EXPECT_EQ(qx::AudioCodecText(0x5011), "WMA9 Loss Less");
}

// Checks that the flags from BuildFileInfo reach the controls, using the unfinished movie because
// it is one that offers a repair.
TEST(FileInfo, TheDialogShowsItsFieldsAndButtons) {
  const QxvFixtures& q = Qxv();
  ASSERT_FALSE(q.unfinished.empty());
  qxui::DialogScript script;
  std::string time, format, repairShown, aviShown;
  // The actions are registered before DoModal, which blocks while they run. The texts are copied
  // out because they are compared after the dialog has closed.
  script.On(325)
      .Run([&](qxui::Dialog& d) {
        time = d.Item(kIdcInfoTime).Text();
        format = d.Item(kIdcInfoVideoFormat).Text();
        repairShown = d.Item(kIdcInfoRepair).IsVisible() ? "yes" : "no";
        aviShown = d.Item(kIdcInfoAviHeaders).IsVisible() ? "yes" : "no";
        EXPECT_FALSE(d.Item(kIdcInfoVideoBitRate).IsVisible());
      })
      .Screenshot(qxuitest::ArtifactPath("cutter", "dialog_325_file_info.png"))
      .Cancel();
  CDlgFileInfo dlg;
  dlg.input.path = q.unfinished;
  dlg.input.kind = qx::kInfoKindQxv;
  // The movie itself is far shorter; the dialog shows the duration it was given.
  dlg.input.duration = 3725.4;
  dlg.DoModal();
  EXPECT_EQ(time, "01:02:05 (3725.40秒)");
  EXPECT_EQ(format, "QXV3-DCT+");
  EXPECT_EQ(repairShown, "yes");
  EXPECT_EQ(aviShown, "no");
}

TEST(AviInfo, RowsAndChoicesFollowTheHeaders) {
  NEED_TOOLS();
  const std::string avi =
      Ffmpeg("mpeg4.avi", std::string(kPicture) + kTone + "-c:v mpeg4 -c:a pcm_s16le -shortest -f avi");
  const std::string sound = Ffmpeg("sound.avi", std::string(kTone) + "-c:a pcm_s16le -f avi");
  const QxvFixtures& q = Qxv();
  ASSERT_FALSE(avi.empty() || sound.empty() || q.videoOnly.empty());

  // The mpeg4 AVI through the dialog, every choice, against python's reading.
  MovieInfo* info = ReadMovieInfo(avi.c_str());
  ASSERT_NE(info, nullptr);
  const auto py = PythonHeaders(avi);
  const auto* avih = Line(py, "avih");
  const auto* strh0 = Line(py, "strh", 1);
  const auto* strh1 = Line(py, "strh", 2);
  const auto* vids = Line(py, "strf-vids");
  const auto* auds = Line(py, "strf-auds");
  ASSERT_TRUE(avih && strh0 && strh1 && vids && auds);
  std::vector<std::vector<std::pair<std::string, std::string>>> shown;
  std::vector<std::string> choices;
  qxui::DialogScript script;
  qxui::DialogActions& a = script.On(310);
  a.Run([&](qxui::Dialog& d) {
    EXPECT_EQ(d.Item(kIdcAviInfoList).ColumnCount(), 2);
    EXPECT_EQ(d.Item(kIdcAviInfoList).ColumnTitle(0), "項目");
    EXPECT_EQ(d.Item(kIdcAviInfoList).ColumnTitle(1), "値");
    EXPECT_EQ(d.Item(kIdcAviInfoList).ColumnWidth(0), 300);
    for (int i = 0; i < d.Item(kIdcAviInfoChoice).Count(); ++i)
      choices.push_back(d.Item(kIdcAviInfoChoice).ItemText(i));
  });
  // Each step selects a choice and then reads the whole list, so shown[i] holds the rows of choice
  // i. The later comparisons rely on that order.
  for (int i = 0; i < 5; ++i) {
    a.Select(kIdcAviInfoChoice, i).Run([&](qxui::Dialog& d) {
      qxui::Control list = d.Item(kIdcAviInfoList);
      std::vector<std::pair<std::string, std::string>> rows;
      for (int r = 0; r < list.Count(); ++r) rows.push_back({list.ItemText(r), list.SubItemText(r, 1)});
      shown.push_back(rows);
    });
    if (i == 0) a.Screenshot(qxuitest::ArtifactPath("cutter", "dialog_310_avi_info.png"));
  }
  a.Cancel();
  CDlgAviInfo dlg;
  dlg.info = info;
  dlg.DoModal();
  ASSERT_EQ(choices, (std::vector<std::string>{"AVIヘッダ情報", "ストリーム0ヘッダ情報", "ストリーム1ヘッダ情報",
                                               "ビデオ情報", "オーディオ情報"}));
  // Without this the indexing of shown below could go past its end.
  ASSERT_EQ(shown.size(), 5u);
  auto values = [](const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<std::string> v;
    for (const auto& r : rows) v.push_back(r.second);
    return v;
  };
  // Skips the leading word "avih", which leaves the flags at index 3, after the frame time, the
  // maximum rate and the padding. They are the one value of this header shown in hex.
  std::vector<std::string> want(avih->begin() + 1, avih->end());
  want[3] = Hex(want[3]);
  EXPECT_EQ(values(shown[0]), want);
  EXPECT_EQ(shown[0][3].first, "Flags");
  for (int s = 0; s < 2; ++s) {
    const auto& l = s == 0 ? *strh0 : *strh1;
    // The script does not print the handler, so an empty string keeps its place between the type
    // and the flags. The remaining numbers follow from word 3 on.
    std::vector<std::string> w = {l[1], std::string(), Hex(l[2])};
    w.insert(w.end(), l.begin() + 3, l.end());
    std::vector<std::string> got = values(shown[1 + s]);
    // Must stop here on a mismatch, because got[1] is written next.
    ASSERT_EQ(got.size(), w.size());
    got[1].clear();  // the handler's characters may hold zero bytes
    EXPECT_EQ(got, w) << "stream " << s;
  }
  want.assign(vids->begin() + 1, vids->end());
  // Index 5 of the bitmap header is the compression code, which the viewer shows in hex.
  want[5] = Hex(want[5]);
  EXPECT_EQ(values(shown[3]), want);
  want.assign(auds->begin() + 1, auds->end());
  // The format tag is the first field of the sound format; for PCM it is 1 and is shown as 0x1.
  want[0] = Hex(want[0]);
  EXPECT_EQ(values(shown[4]), want);
  FreeMovieInfo(info);

  // Choice lists of a video-only QXV and a sound-only AVI; our QXV's flags.
  MovieInfo* v = ReadMovieInfo(q.videoOnly.c_str());
  MovieInfo* s = ReadMovieInfo(sound.c_str());
  ASSERT_TRUE(v && s);
  std::vector<std::string> vc, sc;
  // The list has one entry per stream header and then an entry for picture or sound only if the
  // movie has that stream.
  for (const auto& c : qx::AviInfoChoices(*v)) vc.push_back(c.first);
  for (const auto& c : qx::AviInfoChoices(*s)) sc.push_back(c.first);
  EXPECT_EQ(vc, (std::vector<std::string>{"AVIヘッダ情報", "ストリーム0ヘッダ情報", "ビデオ情報"}));
  EXPECT_EQ(sc, (std::vector<std::string>{"AVIヘッダ情報", "ストリーム0ヘッダ情報", "オーディオ情報"}));
  EXPECT_EQ(qx::AviInfoRows(*v, 0).at(3), (std::pair<std::string, std::string>{"Flags", "0x810"}));
  FreeMovieInfo(v);
  FreeMovieInfo(s);

  // The header button of a file without headers says so.
  qxui::PromptScript prompts;
  // This adds a block for the information dialog to the script used above, and again must precede
  // DoModal. The file does not exist, so no headers can be read.
  script.On(325).Click(kIdcInfoAviHeaders).Cancel();
  CDlgFileInfo none;
  none.input.path = sound + ".absent";
  none.input.kind = qx::kInfoKindSystemAvi;
  none.DoModal();
  // Exactly one prompt, which also rules out a second message or a path request.
  ASSERT_EQ(prompts.Records().size(), 1u);
  EXPECT_EQ(prompts.Records()[0].text, kNoHeaderText);
}

// Runs the information dialog of a QXV movie and its repair into dest; the
// progress dialog's block is played by play.
struct RepairRun {
  // Only message boxes are collected here; the path prompt is left out.
  std::vector<std::string> messages;
  // Starts at a value that is neither of the results the tests expect, 1 for a repaired movie and
  // 0 for a failure.
  int32_t result = -1;
  std::string caption, message;
};
RepairRun Repair(const std::string& source, const std::string& dest,
                 const std::function<void(qxui::DialogActions&, CDlgFileInfo&)>& play, int32_t writeBuffer = 0) {
  RepairRun r;
  qxui::DialogScript script;
  qxui::PromptScript prompts;
  // The answer to the file prompt is queued in advance, as nobody is there to choose a destination
  // while the dialog is modal.
  prompts.AnswerPath(dest);
  CDlgFileInfo dlg;
  dlg.input.path = source;
  dlg.input.kind = qx::kInfoKindQxv;
  dlg.repairWriteBuffer = writeBuffer;
  // The click on repair opens the progress dialog, whose block runs nested inside this one. Cancel
  // closes the information dialog once that is over.
  script.On(325).Click(kIdcInfoRepair).Cancel();
  qxui::DialogActions& progress = script.On(342);
  // The texts are read before the test's own steps, since those may wait for the end of the copy.
  progress.Run([&](qxui::Dialog& d) {
    r.caption = d.Text();
    r.message = d.Item(kIdcProgress2Text).Text();
  });
  // This only queues steps. They run within DoModal and may refer to dlg, which lives until this
  // function returns.
  play(progress, dlg);
  dlg.DoModal();
  for (const qxui::PromptRecord& p : prompts.Records())
    if (p.kind == qxui::PromptKind::MessageBox) r.messages.push_back(p.text);
  r.result = dlg.RepairResult();
  return r;
}

TEST(FileInfoRepair, AnUnfinishedQxvComesBackAndFfprobeReadsIt) {
  const QxvFixtures& q = Qxv();
  ASSERT_FALSE(q.unfinished.empty());
  const std::string dest = qxuitest::ArtifactPath("cutter", "repaired.qxv");
  // A file left by an earlier run could otherwise pass for a new result.
  std::filesystem::remove(dest);
  // Kept to prove that the repair leaves its source as it was, byte for byte.
  const std::vector<uint8_t> before = ReadBytes(q.unfinished);
  const RepairRun r = Repair(q.unfinished, dest, [](qxui::DialogActions& a, CDlgFileInfo& dlg) {
    a.Screenshot(qxuitest::ArtifactPath("cutter", "dialog_342_progress.png")).Run([&dlg](qxui::Dialog&) {
      // Holds the scripted steps until the worker is done. ASSERT leaves only this lambda, so a
      // timeout marks the test as failed but does not end it.
      ASSERT_TRUE(qxtest::WaitUntil([&] { return !dlg.RepairRunning(); }));
    });
  });
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(r.caption, "QXVファイルの修復");
  EXPECT_EQ(r.message, "修復ファイルを作成しています");
  EXPECT_TRUE(ReadBytes(q.unfinished) == before);
  MovieInfo* info = ReadMovieInfo(dest.c_str());
  ASSERT_NE(info, nullptr);
  // The cut had set the frame total to 0, so a positive number must have been restored by the
  // repair.
  EXPECT_GT(info->totalFrames, 0);
  FreeMovieInfo(info);
  // The check for the tool comes this late on purpose: without ffprobe the assertions above have
  // still run.
  if (!qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffprobe");
  std::string out;
  ASSERT_EQ(qxtest::RunCommand("ffprobe -v error -count_packets -show_entries stream=codec_tag_string,nb_read_packets "
                               "-of csv \"" +
                                   dest + "\"",
                               &out),
            0);
  std::printf("ffprobe of the repaired movie:\n%s", out.c_str());
  EXPECT_NE(out.find("stream,QXV7,"), std::string::npos) << out;
  const size_t at = out.find("stream,QXV7,");
  ASSERT_NE(at, std::string::npos);
  // "stream,QXV7," is 12 characters long, so the packet count starts right behind it and atoi
  // stops at the end of the number.
  EXPECT_GT(std::atoi(out.c_str() + at + 12), 0);
}

TEST(FileInfoRepair, StopOrTheSourceItselfEndInTheFailureMessage) {
  const QxvFixtures& q = Qxv();
  ASSERT_FALSE(q.big.empty() || q.unfinished.empty());
  qxtest::ScratchDir dir("common-repair");
  // The large movie is cut within this test, in a scratch folder of its own, as no other test
  // needs it.
  const std::string big = CutShort(q.big, dir.File("big-unfinished.qxv"));
  ASSERT_FALSE(big.empty());

  // 中止(&S) once the copy runs: the button greys, the worker ends, the message.
  int32_t atStop = -1;
  bool stopEnabled = true;
  // The last argument sets a write buffer of 256 for this run; the other repairs leave it at 0.
  const RepairRun stopped = Repair(
      big, dir.File("stopped.qxv"),
      [&](qxui::DialogActions& a, CDlgFileInfo& dlg) {
        a.Run([&](qxui::Dialog&) {
           // Also ends when the worker has finished, so a copy that is too fast fails at the
           // percentage checks below and does not run into the timeout.
           ASSERT_TRUE(qxtest::WaitUntil([&] { return dlg.RepairPercent() > 50 || !dlg.RepairRunning(); }));
           atStop = dlg.RepairPercent();
         })
            .Click(kIdcProgress2Stop)
            .Run([&](qxui::Dialog& d) {
              // Read straight after the click, before waiting for the worker to end.
              stopEnabled = d.Item(kIdcProgress2Stop).IsEnabled();
              ASSERT_TRUE(qxtest::WaitUntil([&] { return !dlg.RepairRunning(); }));
            });
      },
      256);
  EXPECT_GT(atStop, 50);
  // Below 100 shows that the stop came in the middle of the copy. Together with the lower bound it
  // fails if the worker ended too early or too late.
  EXPECT_LT(atStop, 100);
  EXPECT_FALSE(stopEnabled);
  EXPECT_EQ(stopped.result, 0);
  EXPECT_EQ(stopped.messages, std::vector<std::string>{kRepairFailedText});

  // The source chosen as the destination: refused, the source kept.
  const std::vector<uint8_t> before = ReadBytes(q.unfinished);
  // Source and destination are the same path. Writing would destroy the only copy, so the contents
  // are compared again afterwards.
  const RepairRun same = Repair(q.unfinished, q.unfinished, [](qxui::DialogActions& a, CDlgFileInfo& dlg) {
    a.Run([&dlg](qxui::Dialog&) { ASSERT_TRUE(qxtest::WaitUntil([&] { return !dlg.RepairRunning(); })); });
  });
  EXPECT_EQ(same.result, 0);
  EXPECT_EQ(same.messages, std::vector<std::string>{kRepairFailedText});
  EXPECT_TRUE(ReadBytes(q.unfinished) == before);
}

// Time moves only when the test advances the clock, so the title can be checked both before and
// after the timer is due.
TEST(CDlgProgress, MinimisedTheMainWindowShowsThePercentOnTheManualClock) {
  qx::ManualClock clock;
  qxui::FrameWindow frame;
  ASSERT_TRUE(frame.CreateFrame("QX-ムービーカッター", qxui::Rect{0, 0, 400, 300}));
  frame.Show(qxui::kSwShow);
  CDlgProgress dlg(&frame);
  dlg.caption = "QXVファイルの修復";
  std::string caption, minimisedTitle, restoredTitle;
  // The whole sequence runs inside the dialog's modal loop. The titles are stored outside the
  // lambda because they are compared once DoModal has returned.
  qxui::PostToUi([&] {
    caption = dlg.Text();
    dlg.SetPos(37);
    dlg.Show(qxui::kSwMinimize);
    // Minimising takes several events, so the loop is run until the dialog reports the final
    // state; checking at once could come too early.
    qxuitest::RunUntil([&] { return dlg.minimisedState == 2; });
    EXPECT_TRUE(frame.IsIconic());
    EXPECT_EQ(frame.Text(), "QX-ムービーカッター") << "nothing before the timer";
    clock.Advance(100);
    // Advancing the clock makes the timer due, but the title changes only when its event has been
    // handled.
    qxuitest::RunUntil([&] { return frame.Text() != "QX-ムービーカッター"; });
    minimisedTitle = frame.Text();
    frame.Show(qxui::kSwRestore);
    // The dialog comes back on a timer tick too, so the clock must move again after the frame has
    // been restored.
    clock.Advance(100);
    qxuitest::RunUntil([&] { return dlg.IsVisible(); });
    restoredTitle = frame.Text();
    dlg.stopFlag = 1;
    // The stop flag is set before the close message is posted, so it is already in place when the
    // message is handled. Being posted, the message waits until this function has returned.
    dlg.PostMessage(qxui::kWmClose);
  });
  dlg.DoModal();
  EXPECT_EQ(caption, "QXVファイルの修復");
  EXPECT_EQ(minimisedTitle, "37% 完了");
  EXPECT_EQ(restoredTitle, "QX-ムービーカッター");
}

}  // namespace
