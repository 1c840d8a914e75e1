/*
 * Exercises the animated cursor class in both directions, as a writer and as a reader. A
 * two-frame, three-step cursor built in memory is saved, checked at fixed byte offsets, loaded
 * back and handed to outside programs. The reading side gets RIFF files put together by hand from
 * small chunk helpers, so that order, padding, sizes and counts can each be off in a controlled
 * way. The remaining tests make saves fail and check the return code and what is left in the
 * folder.
 */
#include "picture/core/icon/ani_cursor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/picture/core/icon/icon_test_util.h"

namespace qx::picture {
namespace {

using namespace qx::picture::testing;

// Two 32 x 32 8-bit cursor frames and three steps, as the creator makes them.
CAniCursor TwoFrames() {
  CAniCursor ani;
  for (int f = 0; f < 2; ++f) {
    const int i = ani.AddFrame();
    std::vector<uint32_t> px(32 * 32);
    std::vector<uint8_t> map(32 * 32, 0);
    for (size_t k = 0; k < px.size(); ++k) {
      const int x = int(k % 32), y = int(k / 32);
      // At most 129 colours, so the palette holds them exactly.
      px[k] = (x + y + f * 7) % 5 == 0 ? 0 : 0xFF000000u | uint32_t(x / 4 * 32) << (8 * f) | uint32_t(y / 2 * 16) << 16;
    }
    // Index 331 is x 11, y 10 in frame 0, and frame 1 uses x 12. Neither falls on the transparent
    // pattern: (11 + 10) % 5 is 1 and (12 + 10 + 7) % 5 is 4.
    map[33 * 10 + 1 + size_t(f)] = 1;  // an opaque pixel
    ani.SetFramePixels(i, px.data());
    ani.SetFrameXorMap(i, map.data());
    ani.SetFrameDepth(i, 8);
    ani.SetFrameHotspot(i, 4 + f, 9);
  }
  // The step count here, stepCount and the lengths of rates and sequence must agree, or Save
  // refuses the cursor, as SaveFaults shows by raising only the header's count.
  ani.header = AniHeader{36, 2, 3, 32, 32, 0, 1, 1, 1};
  ani.stepCount = 3;
  ani.rates = {10, 20, 30};
  ani.sequence = {0, 1, 0};
  return ani;
}

// Reads a little-endian word without a range check, so callers assert the buffer's size first. The
// top byte is widened before the shift to keep it out of an int's sign bit.
uint32_t Le32(const std::vector<uint8_t>& b, size_t o) {
  return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24;
}

TEST(AniCursor, GoldenFileAndRoundTrip) {
  const CAniCursor ani = TwoFrames();
  const std::string path = IconArtifacts() + "two-frames.ani";
  ASSERT_EQ(ani.Save(path), 0);
  const std::vector<uint8_t> b = ReadBytes(path);
  // Both frames take 2238 bytes: 6 + 16 for the cursor directory, 40 for the DIB header, 1024 for
  // the palette, 1024 for the colour rows and 128 for the AND rows. The first one starts at 116,
  // so the file ends at 116 + 2238 + 8 + 2238 = 4600.
  ASSERT_EQ(b.size(), 4600u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(b, 4), 4592u);
  EXPECT_EQ(std::string(b.begin() + 96, b.begin() + 100), "LIST");
  // The list counts its "fram" type and two chunks with their 8-byte heads: 4 + 2 * 2246.
  EXPECT_EQ(Le32(b, 100), 4496u);
  EXPECT_EQ(Le32(b, 60), 12u);  // "rate"
  EXPECT_EQ(Le32(b, 80), 12u);  // "seq "
  EXPECT_EQ(std::string(b.begin() + 108, b.begin() + 112), "icon");
  EXPECT_EQ(Le32(b, 112), 2238u);
  // The second icon's size field: past the first size field, its body and the next chunk's id,
  // with no pad byte because 2238 is even.
  EXPECT_EQ(Le32(b, 112 + 4 + 2238 + 4), 2238u);
  EXPECT_TRUE(IsAniFile(path));

  CAniCursor back;
  back.Load(path);
  ASSERT_EQ(back.frameCount, 2);
  EXPECT_EQ(std::memcmp(&back.header, &ani.header, sizeof(AniHeader)), 0);
  EXPECT_EQ(back.rates, ani.rates);
  EXPECT_EQ(back.sequence, ani.sequence);
  for (int f = 0; f < 2; ++f) {
    const IconImage& got = back.frameTable[size_t(f)]->images[0];
    const IconImage& put = ani.frameTable[size_t(f)]->images[0];
    EXPECT_EQ(got.hotspotX, 4 + f);
    EXPECT_EQ(got.depth, 8);
    EXPECT_EQ(got.xorMap, put.xorMap);
    for (size_t k = 0; k < got.pixels.size(); ++k) {
      // An XOR pixel keeps no colour of its own in a cursor file, so only the map can be compared
      // there.
      if (put.xorMap[k]) continue;
      ASSERT_EQ(got.pixels[k], put.pixels[k]) << f << " " << k;
    }
  }
  // Written again, the same bytes.
  EXPECT_EQ(back.SaveToMemory(), b);
}

// The golden file through a RIFF walker of its own and each frame through
// icotool and Pillow.
TEST(AniCursor, OutsideReadersWalkIt) {
  if (!qxtest::HaveProgram("icotool") || !qxtest::HaveProgram("/usr/bin/python3"))
    QX_SKIP_WITHOUT_TOOL("icotool, /usr/bin/python3 with Pillow");
  qxtest::ScratchDir dir("ani_cursor");
  ASSERT_EQ(TwoFrames().Save(dir.File("a.ani")), 0);
  const std::string script = dir.File("walk.py");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python runs. Besides printing the chunks, the script writes each frame to a.ani.N.cur,
  // which the icotool loop below depends on.
  std::ofstream(script) << R"(import struct, sys
from PIL import Image
data = open(sys.argv[1], 'rb').read()
def walk(start, end, depth):
    pos, frames = start, 0
    while pos + 8 <= end:
        cid, size = data[pos:pos + 4].decode(), struct.unpack_from('<I', data, pos + 4)[0]
        print('  ' * depth + cid, size)
        if cid in ('RIFF', 'LIST'):
            print('  ' * depth + ' ' + data[pos + 8:pos + 12].decode())
            frames += walk(pos + 12, pos + 8 + size, depth + 1)
        elif cid == 'icon':
            name = '%s.%d.cur' % (sys.argv[1], frames)
            open(name, 'wb').write(data[pos + 8:pos + 8 + size])
            im = Image.open(name)
            print('  ' * depth + ' pillow', im.size, im.format)
            frames += 1
        pos += 8 + size + (size & 1)
    return frames
walk(0, len(data), 0)
)";
  std::string out;
  ASSERT_EQ(qxtest::RunCommand("/usr/bin/python3 " + script + " " + dir.File("a.ani"), &out), 0);
  // Two spaces stand for one level of nesting. "seq " is followed by two spaces because the id
  // ends in one and print adds another.
  EXPECT_EQ(out,
            "RIFF 4592\n ACON\n  anih 36\n  rate 12\n  seq  12\n  LIST 4496\n   fram\n    icon 2238\n"
            "     pillow (32, 32) CUR\n    icon 2238\n     pillow (32, 32) CUR\n");
  for (int f = 0; f < 2; ++f) {
    std::string list;
    ASSERT_EQ(qxtest::RunCommand("icotool -l " + dir.File("a.ani." + std::to_string(f) + ".cur"), &list), 0);
    EXPECT_EQ(list, "--cursor --index=1 --width=32 --height=32 --bit-depth=8 --palette-size=256 --hotspot-x=" +
                        std::to_string(4 + f) + " --hotspot-y=9\n");
  }
}

// Files other tools write, and damaged ones.
struct Riff {
  // Everything after the RIFF size field, so the form type has to be added first with Id.
  std::vector<uint8_t> b;
  void Id(const char* id) { b.insert(b.end(), id, id + 4); }
  // The size field holds the body's length without the pad byte: a body of 3 bytes stores 3 but
  // takes up 4.
  void Chunk(const char* id, const std::vector<uint8_t>& body, bool pad = true) {
    Id(id);
    Put32(&b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && body.size() % 2) b.push_back(0);
  }
  // The stored size covers the form type and the chunks but not the 8 bytes in front of them.
  std::vector<uint8_t> Done() {
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    Put32(&out, uint32_t(b.size()));
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }
};

// Nine words make the 36 bytes that the first word announces.
std::vector<uint8_t> Header(uint32_t frames, uint32_t steps, uint32_t rate) {
  std::vector<uint8_t> h;
  for (uint32_t v : {36u, frames, steps, 32u, 32u, 0u, 1u, rate, 1u}) Put32(&h, v);
  return h;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> w) {
  std::vector<uint8_t> b;
  for (uint32_t v : w) Put32(&b, v);
  return b;
}

// One plain colour per frame lets a test tell which chunk a frame came from. The result has an
// even length, which the hand-built list and the odd padding case both rely on.
std::vector<uint8_t> Frame(uint32_t colour) {
  CIconFile f;
  f.kind = kCursorKind;
  f.AddImage(32, 32, 32, std::vector<uint32_t>(32 * 32, colour).data(), nullptr);
  return f.WriteToMemory();
}

TEST(AniCursor, ReaderCases) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int frames;
    std::vector<uint32_t> rates, sequence;
    int decoded = -1;  // frames whose cursor decoded; -1: all of them
  };
  std::vector<Case> cases;
  {
    Riff r;  // an INFO list with an odd-sized name before the header
    r.Id("ACON");
    // INAM has 3 bytes and IART has 1, each followed by a pad byte. A reader that ignored the
    // padding inside the list would lose its place, yet the whole body is 26 bytes and needs no
    // pad of its own.
    std::vector<uint8_t> info = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0,   'a',
                                 'b', 'c', 0,   'I', 'A', 'R', 'T', 1,   0, 0, 0, 'x', 0};
    r.Chunk("LIST", info);
    r.Chunk("anih", Header(2, 2, 6));
    r.Chunk("rate", Words({5, 7}));
    r.Chunk("seq ", Words({1, 0}));
    std::vector<uint8_t> fram = {'f', 'r', 'a', 'm'};
    for (uint32_t c : {0xFF0000FFu, 0xFF00FF00u}) {
      const std::vector<uint8_t> f = Frame(c);
      fram.insert(fram.end(), {'i', 'c', 'o', 'n'});
      Put32(&fram, uint32_t(f.size()));
      fram.insert(fram.end(), f.begin(), f.end());
    }
    r.Chunk("LIST", fram);
    cases.push_back({"INFO with an odd INAM before anih", r.Done(), 2, {5, 7}, {1, 0}});
  }
  {
    Riff r;  // no "seq " and no "rate": defaults
    r.Id("ACON");
    r.Chunk("anih", Header(1, 3, 9));
    r.Chunk("icon", Frame(0xFF123456u));
    // The default sequence simply counts the steps, so it reaches 2 although there is only one
    // frame.
    cases.push_back({"missing seq and rate", r.Done(), 1, {9, 9, 9}, {0, 1, 2}});
  }
  {
    Riff r;  // a "rate" of the wrong size ends the walk there
    r.Id("ACON");
    r.Chunk("anih", Header(1, 3, 9));
    r.Chunk("rate", Words({1, 2}));
    r.Chunk("icon", Frame(0xFF123456u));
    // Two rates for three steps: the header's defaults stay in place, and the icon behind the bad
    // chunk is never reached, hence 0 frames.
    cases.push_back({"a bad rate size", r.Done(), 0, {9, 9, 9}, {0, 1, 2}});
  }
  {
    Riff r;
    r.Id("WAVE");
    r.Chunk("anih", Header(1, 1, 1));
    r.Chunk("icon", Frame(0xFF123456u));
    cases.push_back({"a WAVE file", r.Done(), 0, {}, {}});
  }
  {
    Riff r;  // an unknown chunk of odd size and its pad byte are skipped
    r.Id("ACON");
    r.Chunk("anih", Header(2, 1, 4));
    r.Chunk("abcd", {1, 2, 3});
    r.Chunk("icon", Frame(0xFF123456u));
    r.Chunk("icon", Frame(0xFF654321u));
    r.Chunk("icon", Frame(0xFF000001u));  // no slot left: ignored
    // The header promises two frames, so the third icon must neither grow the table nor replace an
    // earlier frame.
    cases.push_back({"an unknown chunk", r.Done(), 2, {4}, {0}});
  }
  {
    Riff r;  // an icon chunk of odd size is followed by its pad byte
    r.Id("ACON");
    r.Chunk("anih", Header(2, 1, 4));
    std::vector<uint8_t> odd = Frame(0xFF123456u);
    odd.push_back(0xEE);  // one trailing byte the cursor reader ignores
    r.Chunk("icon", odd);
    r.Chunk("icon", Frame(0xFF654321u));
    cases.push_back({"odd padding", r.Done(), 2, {4}, {0}});
  }
  {
    Riff r;  // counts far beyond the file
    r.Id("ACON");
    r.Chunk("anih", Header(0x7FFFFFFF, 0x7FFFFFFF, 1));
    r.Chunk("icon", Frame(0xFF123456u));
    // The counts have to be rejected before anything is allocated from them; neither frames nor
    // step arrays remain.
    cases.push_back({"hostile counts", r.Done(), 0, {}, {}});
  }
  {
    Riff r;  // an icon before the header, then a frame that does not decode
    r.Id("ACON");
    r.Chunk("icon", Frame(0xFF123456u));
    r.Chunk("anih", Header(1, 1, 2));
    r.Chunk("icon", {0, 0, 9, 0, 0, 0});
    // The first icon comes before the header has made any slots and is dropped. The second claims
    // type 9, so it takes the slot but does not count as decoded.
    cases.push_back({"an icon without a slot and one that does not decode", r.Done(), 1, {2}, {0}, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CAniCursor ani;
    ani.LoadFromMemory(c.file.data(), c.file.size());
    EXPECT_EQ(ani.frameCount, c.frames);
    EXPECT_EQ(ani.rates, c.rates);
    EXPECT_EQ(ani.sequence, c.sequence);
    EXPECT_EQ(ani.decodedFrames, c.decoded < 0 ? c.frames : c.decoded);
    for (int f = 0; f < ani.frameCount; ++f) {
      ASSERT_TRUE(ani.frameTable[size_t(f)]);
      ASSERT_FALSE(ani.frameTable[size_t(f)]->images.empty());
      const IconImage& img = ani.frameTable[size_t(f)]->images[0];
      EXPECT_EQ(img.pixels.size(), size_t(img.width) * img.height);
    }
  }
  // The frame that did not decode holds a transparent 32 x 32 image.
  CAniCursor ani;
  // Relies on the undecodable frame being the last case in the list; a case added after it would
  // break this check.
  ani.LoadFromMemory(cases.back().file.data(), cases.back().file.size());
  EXPECT_EQ(ani.frameTable[0]->images[0].pixels, std::vector<uint32_t>(32 * 32, 0));
  // The second case's colours came from the right chunks.
  ani.LoadFromMemory(cases[4].file.data(), cases[4].file.size());
  // Index 4 is the unknown chunk case, and this colour is its second icon's, so the surplus third
  // one did not overwrite it.
  EXPECT_EQ(ani.frameTable[1]->images[0].pixels[0], 0xFF654321u);
}

TEST(AniCursor, SaveFaults) {
  qxtest::ScratchDir dir("ani_cursor");
  CAniCursor ani = TwoFrames();
  // The folder "none" does not exist, so the file cannot be created.
  EXPECT_EQ(ani.Save(dir.File("none/a.ani")), -1);
  ani.header.steps = 4;  // more steps than the arrays hold
  EXPECT_EQ(ani.Save(dir.File("a.ani")), -1);
  ani.header.steps = 3;
  ani.SetFrameDepth(1, 0);  // a frame without a depth cannot be encoded
  EXPECT_EQ(ani.Save(dir.File("a.ani")), -1);
  // Neither of the two refused saves to this path may leave a file behind.
  std::ifstream none(dir.File("a.ani"));
  EXPECT_FALSE(none.good());
  ani.SetFrameDepth(7, 8);  // out of range: nothing happens
  ani.Clear();
  EXPECT_EQ(ani.frameCount, 0);
  EXPECT_FALSE(IsAniFile(dir.File("missing.ani")));
}

// Writes that fail part-way (a file size limit below the file): the Parts'
// codes, the file that was there keeps its bytes, nothing is left beside it.
TEST(AniCursor, FailedWritesKeepTheOldFiles) {
  qxtest::ScratchDir dir("ani_cursor");
  CIconFile icon;
  // Both files must exceed the 4096-byte limit used below: this icon takes 62 + 64 * 192 + 64 * 8
  // = 12862 bytes and the cursor 4600.
  icon.AddImage(64, 64, 24, std::vector<uint32_t>(64 * 64, 0xFF336699u).data(), nullptr);
  const CAniCursor ani = TwoFrames();
  struct Case {
    const char* what;
    std::function<int32_t(const std::string&)> write;
    int32_t code;
  };
  const Case cases[] = {
      {"icon", [&](const std::string& path) { return icon.Write(path); }, -2},
      {"animated cursor", [&](const std::string& path) { return ani.Save(path); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir.File("old");
    WriteBytes(target, {'o', 'l', 'd'});
    // The code is compared inside the callback, and only the resulting bool is checked out here.
    EXPECT_TRUE(qxtest::InChildUnderFileSizeLimit(4096, [&] { return c.write(target) == c.code; }))
        << "the failure is reported";
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1u) << "no partial file is left";
  }
}

}  // namespace
}  // namespace qx::picture
