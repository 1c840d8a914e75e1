/*
 * Pins down the byte layout of audio mixer settings in two places: the setup file and the shared
 * memory that a publisher writes and a reader polls. Both hold the same 564-byte records, so one
 * helper lays out the expected bytes independently of the encoder under test. The file tests save
 * a good setup, read it back, then damage copies of it and check that loading falls back to the
 * defaults. The memory tests follow one exchange in order: create, publish, poll and end, with the
 * counter telling the reader whether there is anything new.
 */
#include "common/mixer_settings/audio_mixer_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/mixer_settings/settings_bytes.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/test_support.h"

namespace {

using qx::AudioMixerInput;
using qx::AudioMixerSetup;

using mixertest::At32;
using mixertest::ReadAll;
using mixertest::Set32;
using mixertest::WriteAll;

// A playback device with every switch and value off the defaults, and a
// recording device of a Japanese name at the defaults.
AudioMixerInput Speakers() {
  AudioMixerInput r = qx::DefaultAudioMixerInput("Speakers", 1);
  r.inMix = 1;
  r.volumeOn = 1;
  r.balanceOn = 1;
  r.agcOn = 1;
  r.pitchOn = 1;
  r.echoOn = 1;
  r.lowPassOn = 1;
  // Volume, balance and low-pass sit at the ends of the range, 100 and 0, so a range check that
  // excludes its limits would fail here.
  r.volume = 100;
  r.balance = 0;
  r.pitch = 75;
  r.echo = 10;
  r.lowPass = 0;
  return r;
}
AudioMixerInput Mic() {
  return qx::DefaultAudioMixerInput("マイク (USB)", 0);
}

// The expected 564 bytes of a record, laid out by hand.
std::vector<uint8_t> RecordBytes(const std::u16string& name, const int32_t ints[6], const uint8_t switches[2],
                                 const uint8_t values[2], const int32_t tail[3]) {
  // Starting from zeros leaves the rest of the name field and the gaps at 530, 531, 550 and 551 at
  // zero, as the encoder must.
  std::vector<uint8_t> b(564, 0);
  for (size_t i = 0; i < name.size(); ++i) {
    // Names are UTF-16 with the low byte first; the field is 260 units, or 520 bytes, so the first
    // integer follows at 520.
    b[2 * i] = static_cast<uint8_t>(name[i]);
    b[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
  }
  Set32(b, 520, ints[0]);
  Set32(b, 524, ints[1]);
  b[528] = switches[0];
  b[529] = switches[1];
  // Four integers fill 532 to 547. Two value bytes and two unused ones follow, so the last three
  // integers start at 552 and end the record at 564.
  for (int k = 0; k < 4; ++k) Set32(b, 532 + 4 * size_t(k), ints[2 + k]);
  b[548] = values[0];
  b[549] = values[1];
  for (int k = 0; k < 3; ++k) Set32(b, 552 + 4 * size_t(k), tail[k]);
  return b;
}

TEST(AudioMixerRecord, EncodesFieldByFieldWithZeroUnusedBytes) {
  AudioMixerInput r = Speakers();
  r.unused1[0] = r.unused1[1] = r.unused2[0] = r.unused2[1] = 0xEE;  // never stored
  uint8_t out[564];
  qx::EncodeAudioInput(r, out);
  const int32_t ints[6] = {1, 1, 1, 1, 1, 1};
  const uint8_t sw[2] = {1, 1}, values[2] = {100, 0};
  const int32_t tail[3] = {75, 10, 0};
  EXPECT_EQ(std::vector<uint8_t>(out, out + 564), RecordBytes(u"Speakers", ints, sw, values, tail));
  AudioMixerInput back;
  qx::DecodeAudioInput(out, &back);
  EXPECT_EQ(qx::AudioInputName(back), "Speakers");
  EXPECT_TRUE(qx::AudioInputInRange(back));
  EXPECT_EQ(back.pitch, 75);
  EXPECT_EQ(back.balance, 0);

  // A name without its terminator ends at unit 259.
  std::vector<uint8_t> raw(out, out + 564);
  // Fills all 260 units, leaving no terminator; the decoder must sacrifice the last one to end the
  // string.
  for (size_t i = 0; i < 260; ++i) raw[2 * i] = 'A', raw[2 * i + 1] = 0;
  qx::DecodeAudioInput(raw.data(), &back);
  EXPECT_EQ(qx::AudioInputName(back), std::string(259, 'A'));
  EXPECT_EQ(back.name[259], 0);
}

class AudioMixerFile : public ::testing::Test {
 protected:
  qxtest::ScratchDir dir{"amixer-setup"};
  std::string path = dir.File("QXVAudioMixer/setup.bin");
};

TEST_F(AudioMixerFile, HoldsTheHeaderAndNRecords) {
  // An empty setup is the bare 548-byte header; with two records the file is 548 + 2 x 564 = 1676
  // bytes.
  for (const int n : {0, 2}) {
    AudioMixerSetup s;
    s.monitorOn = 1;
    s.monitorDevice = "規定の再生デバイス";
    if (n == 2) s.inputs = {Speakers(), Mic()};
    ASSERT_TRUE(qx::SaveAudioMixerSetup(path, s));
    const std::vector<uint8_t> b = ReadAll(path);
    ASSERT_EQ(b.size(), 548u + 564u * size_t(n));
    // Fifteen characters and the zero after them make up the 16 signature bytes.
    EXPECT_EQ(0, std::memcmp(b.data(), "QXVAudioMixer10\0", 16));
    EXPECT_EQ(At32(b, 16), 0);
    EXPECT_EQ(At32(b, 20), 1);
    const std::u16string device = u"規定の再生デバイス";
    for (size_t i = 0; i < 260; ++i) {
      // Units past the end of the device name must be zero. The field runs from 24 to 543,
      // directly before the record count at 544.
      const char16_t unit = i < device.size() ? device[i] : 0;
      ASSERT_EQ(b[24 + 2 * i] | b[25 + 2 * i] << 8, unit) << i;
    }
    EXPECT_EQ(At32(b, 544), n);
    for (int i = 0; i < n; ++i)
      for (size_t u : {530u, 531u, 550u, 551u}) EXPECT_EQ(b[548 + 564 * size_t(i) + u], 0);
    AudioMixerSetup back;
    ASSERT_TRUE(qx::LoadAudioMixerSetup(path, &back));
    EXPECT_EQ(back.monitorOn, 1);
    EXPECT_EQ(back.monitorDevice, "規定の再生デバイス");
    ASSERT_EQ(back.inputs.size(), size_t(n));
    if (n == 2) {
      EXPECT_EQ(qx::AudioInputName(back.inputs[1]), "マイク (USB)");
      // Comparing the whole struct also covers the unused bytes and the units after the name, so
      // both must come back exactly as the default record set them.
      EXPECT_EQ(0, std::memcmp(&back.inputs[0], &s.inputs[0], sizeof(AudioMixerInput)));
    }
  }
}

TEST_F(AudioMixerFile, ABadFileLoadsAsTheDefaults) {
  AudioMixerSetup s;
  s.monitorOn = 1;
  s.monitorDevice = "Out";
  s.inputs = {Speakers(), Mic()};
  ASSERT_TRUE(qx::SaveAudioMixerSetup(path, s));
  const std::vector<uint8_t> good = ReadAll(path);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  // Byte 1112, where the second record starts. Damage placed there shows that records after the
  // first are checked too.
  const size_t second = 548 + 564;
  const Case cases[] = {
      {"N of 65", [](std::vector<uint8_t>& b) { Set32(b, 544, 65); }},
      {"N of -1", [](std::vector<uint8_t>& b) { Set32(b, 544, -1); }},
      {"a signature byte", [](std::vector<uint8_t>& b) { b[3] = 'a'; }},
      {"a short record", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
      {"a short header", [](std::vector<uint8_t>& b) { b.resize(540); }},
      {"a volume of 101", [&](std::vector<uint8_t>& b) { b[second + 548] = 101; }},
      {"a low-pass of 101", [&](std::vector<uint8_t>& b) { Set32(b, second + 560, 101); }},
      {"a pitch of -1", [&](std::vector<uint8_t>& b) { Set32(b, 548 + 552, -1); }},
      {"a switch of 2", [&](std::vector<uint8_t>& b) { Set32(b, second + 536, 2); }},
      {"an in-mix byte of 2", [&](std::vector<uint8_t>& b) { b[second + 529] = 2; }},
      {"a monitor switch of 2", [](std::vector<uint8_t>& b) { Set32(b, 20, 2); }},
      {"nothing", [](std::vector<uint8_t>& b) { b.clear(); }},
  };
  for (const Case& c : cases) {
    // Each case damages a new copy, so the faults do not add up and a rejection belongs to the one
    // named.
    std::vector<uint8_t> b = good;
    c.spoil(b);
    WriteAll(path, b);
    AudioMixerSetup loaded;
    // The target starts with non-default values, so a load that merely fails without resetting it
    // is caught.
    loaded.monitorOn = 1;
    loaded.inputs.resize(3);
    EXPECT_FALSE(qx::LoadAudioMixerSetup(path, &loaded)) << c.what;
    EXPECT_EQ(loaded.monitorOn, 0) << c.what;
    EXPECT_EQ(loaded.monitorDevice, "") << c.what;
    EXPECT_TRUE(loaded.inputs.empty()) << c.what;
  }
  // A name or device without a terminator loads, cut at unit 259; what
  // follows the N records is not read.
  std::vector<uint8_t> b = good;
  // Record 0 starts at 548 with its name; the device name starts at 24. Both get 260 units without
  // a zero.
  for (size_t i = 0; i < 260; ++i) b[548 + 2 * i] = 'n', b[549 + 2 * i] = 0;
  for (size_t i = 0; i < 260; ++i) b[24 + 2 * i] = 'd', b[25 + 2 * i] = 0;
  // One byte too many is accepted, whereas one byte too few was rejected above.
  b.push_back(0x55);
  WriteAll(path, b);
  AudioMixerSetup loaded;
  ASSERT_TRUE(qx::LoadAudioMixerSetup(path, &loaded));
  EXPECT_EQ(qx::AudioInputName(loaded.inputs[0]), std::string(259, 'n'));
  EXPECT_EQ(loaded.monitorDevice, std::string(259, 'd'));
  EXPECT_FALSE(qx::LoadAudioMixerSetup(dir.File("missing.bin"), &loaded));
}

TEST_F(AudioMixerFile, AFailedSaveKeepsTheOldFile) {
  AudioMixerSetup s;
  ASSERT_TRUE(qx::SaveAudioMixerSetup(path, s));
  const std::vector<uint8_t> before = ReadAll(path);
  // The new setup needs 1676 bytes against the 700 given to the helper, while the 548-byte header
  // alone would fit. The write therefore breaks off partway, after some output has succeeded.
  s.inputs = {Speakers(), Mic()};
  // The header fits, the records do not.
  EXPECT_TRUE(qxtest::InChildUnderFileSizeLimit(700, [&] { return !qx::SaveAudioMixerSetup(path, s); }))
      << "the save reported success";
  EXPECT_EQ(ReadAll(path), before);
  int files = 0;
  // The old file must be the sole entry, so a failed save may not leave a partial file beside it.
  for (const auto& e : std::filesystem::directory_iterator(dir.File("QXVAudioMixer"))) (void)e, ++files;
  EXPECT_EQ(files, 1);
}

class AudioMixerMemory : public ::testing::Test {
 protected:
  // Its prefix is part of the shared memory's name, as the path under /dev/shm below shows.
  qxtest::IpcNamespace ipc_;
};

TEST_F(AudioMixerMemory, GoldenBytesAfterCreateAndPublish) {
  qx::AudioMixerPublisher publisher;
  ASSERT_TRUE(publisher.Create());
  struct stat st;
  ASSERT_EQ(stat(("/dev/shm/" + ipc_.prefix() + "Dreampaintbox_AudioMixer").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // 28 bytes of header, 64 records of 564 and a 4-byte counter: 28 + 36096 + 4 = 36128.
  EXPECT_EQ(st.st_size, 36128);
  // A copy is taken because the view is the live memory and changes with the next Publish.
  std::vector<uint8_t> b(publisher.View(), publisher.View() + 36128);
  EXPECT_EQ(0, std::memcmp(b.data(), "QXVAudioMixer10\0", 16));
  EXPECT_EQ(At32(b, 16), 0);
  // The running flag is set by Create, before anything is published; the count, the records and
  // the counter are still zero.
  EXPECT_EQ(At32(b, 20), 1);
  for (size_t i = 24; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << "byte " << i;

  qx::AudioMixerReader reader;
  qx::AudioMixerPublication seen;
  EXPECT_FALSE(reader.Poll(&seen)) << "counter 0: nothing published yet";

  AudioMixerInput records[64] = {};
  records[0] = Speakers();
  records[1] = Mic();
  // A stray value in an unused byte; the comparison with RecordBytes below requires it to be
  // written as zero.
  records[1].unused2[0] = 7;
  publisher.Publish(2, records);
  b.assign(publisher.View(), publisher.View() + 36128);
  EXPECT_EQ(At32(b, 16), 0) << "the busy mark is clear again";
  EXPECT_EQ(At32(b, 20), 1);
  EXPECT_EQ(At32(b, 24), 2);
  // The counter is the last field, at 28 + 64 x 564 = 36124, and the first Publish takes it from 0
  // to 1.
  EXPECT_EQ(At32(b, 36124), 1);
  const int32_t ints[6] = {1, 1, 1, 1, 1, 1};
  const uint8_t sw[2] = {1, 1}, values[2] = {100, 0};
  const int32_t tail[3] = {75, 10, 0};
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 28, b.begin() + 28 + 564),
            RecordBytes(u"Speakers", ints, sw, values, tail));
  const int32_t micInts[6] = {0, 0, 0, 0, 0, 0};
  const uint8_t micSw[2] = {0, 0}, micValues[2] = {50, 50};
  const int32_t micTail[3] = {50, 50, 50};
  // The second record starts at 28 + 564 = 592. Its values of 50 are the defaults, unlike those of
  // the first.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 592, b.begin() + 592 + 564),
            RecordBytes(u"マイク (USB)", micInts, micSw, micValues, micTail));
  // The 62 slots after the two published records, from byte 1156 up to the counter, must stay
  // zero.
  for (size_t i = 28 + 2 * 564; i < 36124; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;

  ASSERT_TRUE(reader.Poll(&seen));
  EXPECT_EQ(seen.counter, 1u);
  ASSERT_EQ(seen.inputs.size(), 2u);
  EXPECT_EQ(qx::AudioInputName(seen.inputs[1]), "マイク (USB)");
  EXPECT_FALSE(reader.Poll(&seen)) << "the same counter";
  // Publishing no inputs still raises the counter, so the reader reports it and the previous two
  // inputs disappear from the result.
  publisher.Publish(0, records);
  ASSERT_TRUE(reader.Poll(&seen));
  EXPECT_EQ(seen.counter, 2u);
  EXPECT_TRUE(seen.inputs.empty());

  // End clears the running flag, which the reader finds at its next Poll.
  publisher.End();
  EXPECT_FALSE(reader.Poll(&seen));
  EXPECT_FALSE(reader.IsOpen()) << "running 0 closes the reader";
}

TEST_F(AudioMixerMemory, AReaderSkipsARecordOutOfRange) {
  qx::AudioMixerPublisher publisher;
  ASSERT_TRUE(publisher.Create());
  AudioMixerInput records[64] = {};
  records[0] = Speakers();
  // One above the limit of 100. The count and the header are good, so the record alone must make
  // Poll refuse the publication.
  records[0].echo = 101;
  publisher.Publish(1, records);
  qx::AudioMixerReader reader;
  qx::AudioMixerPublication seen;
  EXPECT_FALSE(reader.Poll(&seen));
  records[0].echo = 100;
  // The same reader must recover: the second publication has a new counter, and 100 is the highest
  // value still in range.
  publisher.Publish(1, records);
  ASSERT_TRUE(reader.Poll(&seen));
  EXPECT_EQ(seen.inputs[0].echo, 100);
}

}  // namespace
