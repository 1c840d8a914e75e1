// Our icon and cursor files as icoutils, Pillow and ImageMagick read them,
// and their files as we read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "picture/core/icon/icon_file.h"
#include "tests/picture/core/icon/icon_test_util.h"

namespace qx::picture {
namespace {

using namespace qx::picture::testing;

// Checks icon and cursor files in both directions against outside tools. Each image is reduced to
// one line of text, its size and its RGBA pixels in hex, so that our reader's images, Pillow's
// frames and the PNGs icotool extracts compare as sorted strings. One test builds an icon in
// memory, writes it, loads it back and holds the result against the tools and the pixels put in.
// The other has the tools make files from known PNGs and loads those. Both tests work in a scratch
// folder and are skipped when a tool is missing.
const char* kPython = "/usr/bin/python3";

// Pillow's view of an icon or cursor: per image "W H" and its RGBA pixels
// in hex, fully transparent pixels written as 00000000.
const char* kPillowDump = R"(import sys
from PIL import Image
im = Image.open(sys.argv[1])
frames = [im.ico.frame(i) for i in range(len(im.ico.entry))] if hasattr(im, 'ico') else [im]
for f in frames:
    f = f.convert('RGBA')
    w, h = f.size
    out = []
    for p in f.getdata():
        out.append('00000000' if p[3] == 0 else '%02x%02x%02x%02x' % p)
    print(w, h, ''.join(out))
)";

// Pixels are held as 0xAARRGGBB but printed in the order R, G, B, A to match the Pillow script:
// 0xFF2050A0 becomes "2050a0ff". The line must keep the script's exact form, size first and a
// newline last, because the dumps are compared as text.
std::string Dump(const IconImage& img) {
  std::string out = std::to_string(img.width) + " " + std::to_string(img.height) + " ";
  char hex[9];
  for (uint32_t p : img.pixels) {
    // A pixel of alpha 0 can still carry a colour. The script blanks such pixels too, so a hidden
    // colour cannot make two dumps differ.
    if ((p >> 24) == 0) p = 0;
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, p >> 24);
    out += hex;
  }
  return out + "\n";
}

std::string Dump(const CIconFile& f) {
  std::string out;
  for (const IconImage& img : f.images) out += Dump(img);
  return out;
}

// The lines in order, so that readers that list images in another order
// compare alike.
std::string Sorted(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Each line is kept with its newline, so joining the sorted lines needs no separator. Text after
  // the last newline is dropped, which is why Dump ends every image with one.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start + 1));
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l;
  return out;
}

std::string PillowDump(const std::string& path, const std::string& scratch) {
  const std::string script = scratch + "/dump.py";
  std::ofstream(script) << kPillowDump;
  std::string out;
  // EXPECT is used because ASSERT cannot return from a function that yields a value. After a
  // failed run the dump is still returned, and the comparison in the caller reports as well.
  EXPECT_EQ(qxtest::RunCommand(std::string(kPython) + " " + script + " '" + path + "'", &out), 0);
  return Sorted(out);
}

// icotool's view: every image extracted as a PNG, read back, dumped.
std::string IcotoolDump(const std::string& path, const std::string& scratch) {
  const std::string out = scratch + "/x";
  std::string names;
  // The folder is emptied first because the fixtures call this repeatedly with the same scratch
  // folder. PNGs left from the file before would otherwise be listed and dumped as images of this
  // one.
  EXPECT_EQ(qxtest::RunCommand("rm -rf '" + out + "' && mkdir '" + out + "' && icotool -x -o '" + out + "' '" + path +
                                   "' && ls '" + out + "'",
                               &names),
            0);
  std::string dump;
  size_t start = 0;
  for (size_t nl; (nl = names.find('\n', start)) != std::string::npos; start = nl + 1) {
    DecodedPicture png;
    EXPECT_EQ(DecodePicture(out + "/" + names.substr(start, nl - start), &png), kPictureOk);
    IconImage img;
    img.width = png.width;
    img.height = png.height;
    // The decoded bytes are taken as 32-bit pixels in the layout Dump expects, width times height
    // of them. The depth is left alone, as Dump does not print it.
    img.pixels.assign(reinterpret_cast<const uint32_t*>(png.pixels.get()),
                      reinterpret_cast<const uint32_t*>(png.pixels.get()) + size_t(png.width) * png.height);
    dump += Dump(img);
  }
  return Sorted(dump);
}

bool HaveTools() {
  return qxtest::HaveProgram("icotool") && qxtest::HaveProgram(kPython) && qxtest::HaveProgram("identify-im6.q16");
}

// A 32 x 32 picture with transparent corners and few colours (n of them),
// so that every depth holds it exactly.
std::vector<uint32_t> Picture(int size, int colours) {
  std::vector<uint32_t> px(size_t(size) * size);
  const uint32_t palette[] = {0xFF000000u, 0xFFFFFFFFu, 0xFF2050A0u, 0xFFC03010u,
                              0xFF10A040u, 0xFFF0D000u, 0xFF808080u, 0xFF6000C0u};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // The corners are squares a quarter of the side long: at size 32 they cover x and y below 8
      // or from 24 up.
      const bool corner = (x < size / 4 || x >= size - size / 4) && (y < size / 4 || y >= size - size / 4);
      // Bands 3 wide and 5 high step through the palette. At (10, 5) the sum is 3 + 1 = 4, which
      // gives entry 4 with 8 colours and entry 0 with 2. The palette has 8 entries, so colours
      // must lie in 1..8.
      px[size_t(y) * size + x] = corner ? 0 : palette[size_t((x / 3 + y / 5) % colours)];
    }
  return px;
}

TEST(IconInterop, OurFilesAsOthersReadThem) {
  if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("icotool, /usr/bin/python3 with Pillow, identify-im6.q16");
  qxtest::ScratchDir dir("icon_interop");
  CIconFile icon;
  std::vector<uint32_t> big(256 * 256);
  // Alpha runs through 0..250 and the odd multiplier gives each of the 65536 pixels its own 24-bit
  // colour, so a swapped row or channel shows. Pixel 251 has alpha 0 but a colour that is not
  // zero, which the file must keep too.
  for (size_t i = 0; i < big.size(); ++i) big[i] = (uint32_t(i % 251) << 24) | uint32_t(i * 2654435761u & 0xFFFFFF);
  icon.AddImage(256, 256, 32, big.data(), nullptr);
  // The picture is a temporary, so its data is valid just until this call ends. Two colours fit a
  // 1-bit palette, while the eight of the later images need at least 3 bits.
  icon.AddImage(32, 32, 1, Picture(32, 2).data(), nullptr);
  icon.AddImage(32, 32, 4, Picture(32, 8).data(), nullptr);
  icon.AddImage(32, 32, 8, Picture(32, 8).data(), nullptr);
  icon.AddImage(32, 32, 24, Picture(32, 8).data(), nullptr);
  std::vector<uint32_t> alpha = Picture(32, 8);
  // Corner pixels stay 0 and the rest get an alpha of 64..255, so transparent and partly opaque
  // pixels stay distinct. The first pixel past the corner, i = 8, gets 72.
  for (size_t i = 0; i < alpha.size(); ++i)
    if (alpha[i]) alpha[i] = (alpha[i] & 0xFFFFFF) | (uint32_t(64 + i % 192) << 24);
  icon.AddImage(32, 32, 32, alpha.data(), nullptr);
  const std::string path = IconArtifacts() + "all-depths.ico";
  ASSERT_EQ(icon.Write(path), 0);

  std::string list;
  ASSERT_EQ(qxtest::RunCommand("icotool -l '" + path + "'", &list), 0);
  EXPECT_EQ(list,
            "--icon --index=1 --width=256 --height=256 --bit-depth=32 --palette-size=0\n"
            "--icon --index=2 --width=32 --height=32 --bit-depth=1 --palette-size=2\n"
            "--icon --index=3 --width=32 --height=32 --bit-depth=4 --palette-size=16\n"
            "--icon --index=4 --width=32 --height=32 --bit-depth=8 --palette-size=256\n"
            "--icon --index=5 --width=32 --height=32 --bit-depth=24 --palette-size=0\n"
            "--icon --index=6 --width=32 --height=32 --bit-depth=32 --palette-size=0\n");

  // What we read back is what Pillow reads: the pictures, transparency by
  // the AND mask below 32 bits and by alpha at 32.
  CIconFile back;
  ASSERT_EQ(back.Load(path), 0);
  ASSERT_EQ(back.images.size(), 6u);
  // These comparisons are on raw pixels, not dumps, so the colours under alpha 0 count here.
  EXPECT_EQ(back.images[0].pixels, big);
  EXPECT_EQ(back.images[5].pixels, alpha);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(back.images[size_t(i)].pixels, icon.images[size_t(i)].pixels) << i;
  EXPECT_EQ(PillowDump(path, dir.path()), Sorted(Dump(back)));
  // icotool extracts each image as a PNG with the same pixels.
  EXPECT_EQ(IcotoolDump(path, dir.path()), Sorted(Dump(back)));

  std::string info;
  // The doubled backslash hands identify a literal \n, which it turns into a line end after each
  // image.
  ASSERT_EQ(qxtest::RunCommand("identify-im6.q16 -format '%w %h\\n' '" + path + "'", &info), 0);
  EXPECT_EQ(info, "256 256\n32 32\n32 32\n32 32\n32 32\n32 32\n");

  // The 1-bit cursor: its hotspot and palette as icotool lists them.
  CIconFile cur;
  cur.kind = kCursorKind;
  cur.AddImage(32, 32, 1, Picture(32, 2).data(), nullptr);
  // The hotspot belongs to the image, not the file, so it can be set once AddImage has made the
  // entry, and it must be set before Write.
  cur.images[0].hotspotX = 5;
  cur.images[0].hotspotY = 7;
  const std::string curPath = dir.File("c.cur");
  ASSERT_EQ(cur.Write(curPath), 0);
  list.clear();
  ASSERT_EQ(qxtest::RunCommand("icotool -l '" + curPath + "'", &list), 0);
  EXPECT_EQ(list,
            "--cursor --index=1 --width=32 --height=32 --bit-depth=1 --palette-size=2 --hotspot-x=5 --hotspot-y=7\n");
}

TEST(IconInterop, TheirFilesAsWeReadThem) {
  if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("icotool, /usr/bin/python3 with Pillow, identify-im6.q16");
  qxtest::ScratchDir dir("icon_interop");
  // Source pictures with transparent black corners, few colours, a PNG each.
  struct Source {
    const char* name;
    int size, colours;
  };
  // The check at the end of this test tells the sources apart by width: 16 means 2 colours, other
  // widths 8. A new source has to keep to that or extend the check.
  const Source sources[] = {{"two.png", 16, 2}, {"eight.png", 24, 8}, {"many.png", 48, 8}};
  for (const Source& s : sources) {
    const std::vector<uint32_t> px = Picture(s.size, s.colours);
    ASSERT_EQ(SavePng(dir.File(s.name), PixelsView{reinterpret_cast<const uint8_t*>(px.data()), s.size, s.size},
                      PngColor::kRgba),
              kPictureOk);
  }
  struct Fixture {
    const char* what;
    std::string command;  // {d}: the scratch folder
    const char* file;
  };
  // Transparent corners are black and black is in both palettes, so transparency adds no colour:
  // two.png still fits 1 bit, with the mask telling a clear corner from an opaque black pixel.
  const Fixture fixtures[] = {
      {"icotool 1 bit", "icotool -c -b 1 -o {d}/b1.ico {d}/two.png", "b1.ico"},
      {"icotool 4 bits", "icotool -c -b 4 -o {d}/b4.ico {d}/eight.png", "b4.ico"},
      {"icotool 8 bits", "icotool -c -b 8 -o {d}/b8.ico {d}/eight.png {d}/two.png", "b8.ico"},
      {"icotool 24 bits", "icotool -c -b 24 -o {d}/b24.ico {d}/many.png", "b24.ico"},
      {"icotool 32 bits", "icotool -c -b 32 -o {d}/b32.ico {d}/many.png {d}/two.png", "b32.ico"},
      {"icotool raw PNG", "icotool -c -r {d}/many.png -o {d}/raw.ico", "raw.ico"},
      {"icotool cursor", "icotool -c --cursor --hotspot-x=3 --hotspot-y=4 -b 8 -o {d}/c8.cur {d}/eight.png", "c8.cur"},
      {"Pillow",
       std::string(kPython) + " -c \"from PIL import Image; Image.open('{d}/many.png').save('{d}/pil.ico', "
                              "sizes=[(16, 16), (48, 48)])\"",
       "pil.ico"},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.what);
    std::string command = f.command;
    // The search starts over after each replacement, so this ends provided that the scratch path
    // does not itself contain {d}.
    for (size_t at; (at = command.find("{d}")) != std::string::npos;) command.replace(at, 3, dir.path());
    ASSERT_EQ(qxtest::RunCommand(command), 0) << command;
    CIconFile read;
    ASSERT_EQ(read.Load(dir.File(f.file)), 0);
    // An empty list would make images[0] below invalid and let the loop over the pictures pass
    // without checking a thing.
    ASSERT_FALSE(read.images.empty());
    // Pillow reads cursors without their AND mask: icotool tells for them.
    if (std::string(f.file) == "c8.cur") {
      EXPECT_EQ(read.kind, kCursorKind);
      EXPECT_EQ(read.images[0].hotspotX, 3);
      EXPECT_EQ(read.images[0].hotspotY, 4);
    } else {
      EXPECT_EQ(PillowDump(dir.File(f.file), dir.path()), Sorted(Dump(read)));
    }
    EXPECT_EQ(IcotoolDump(dir.File(f.file), dir.path()), Sorted(Dump(read)));
    // The pictures the tools were given come back (Pillow scales its own).
    if (std::string(f.file) != "pil.ico") {
      // Whole pixels are compared here, so transparent ones must come back as 0, not just with
      // alpha 0.
      for (const IconImage& img : read.images)
        EXPECT_EQ(img.pixels, Picture(img.width, img.width == 16 ? 2 : 8)) << img.width << "x" << img.depth;
    }
  }
}

}  // namespace
}  // namespace qx::picture
