// The resource icon reader on DLLs that llvm-rc and lld-link make: the icon
// groups in the order wrestool lists them, each size against what wrestool
// and icotool extract, the mask rules, the resize to a size the icon lacks,
// and a table of damaged files.
#include "picture/capture/resource_icons.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/picture_io/picture_io.h"
#include "picture/core/util/resize.h"
#include "platform/byte_order.h"
#include "tests/picture/capture/resource_icon_fixtures.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The group names wrestool lists, in its order.
std::vector<std::string> WrestoolGroups(const std::string& dll) {
  std::string out;
  qxtest::RunCommand("wrestool -l --type=group_icon '" + dll + "'", &out);
  std::vector<std::string> names;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("--name=");
    if (at == std::string::npos) continue;
    // The name runs from after the 7 characters of "--name=" to the next space. For
    // "--name='NAMED' " that is 14 - 7 = 7 characters, and the quotes are then stripped to leave
    // NAMED. A name holding a space would be cut short; the fixture has none.
    std::string name = line.substr(at + 7, line.find(' ', at) - at - 7);
    if (!name.empty() && name.front() == '\'') name = name.substr(1, name.size() - 2);
    names.push_back(name);
  }
  return names;
}

// wrestool -x of the group, then icotool -x of its image of that width (and
// bit depth, when given): the picture as icotool gives it.
bool ToolPicture(const std::string& dll, const std::string& group, int side, int bits, const std::string& dir,
                 DecodedPicture* out) {
  const std::string ico = dir + "/g.ico";
  // Both output names are reused from call to call. Removing them first means that a tool which
  // exits with 0 but writes nothing makes the call fail, instead of comparing the picture of an
  // earlier group.
  std::filesystem::remove(ico);
  if (qxtest::RunCommand("wrestool -x --type=group_icon --name='" + group + "' -o '" + ico + "' '" + dll + "'") != 0)
    return false;
  const std::string png = dir + "/x.png";
  std::filesystem::remove(png);
  // With bits at 0 the depth option is left out, and icotool selects by width alone.
  const std::string depth = bits > 0 ? " -b " + std::to_string(bits) : std::string();
  if (qxtest::RunCommand("icotool -x -w " + std::to_string(side) + depth + " -o '" + png + "' '" + ico + "'") != 0)
    return false;
  return DecodePicture(png, out) == kPictureOk;
}

// Alpha equal everywhere, colours equal where the pixel shows.
void ExpectSamePicture(const IconPixels& ours, const DecodedPicture& theirs) {
  // A failed ASSERT here leaves only this helper; the calling test goes on to its next case.
  ASSERT_EQ(ours.width, theirs.width);
  ASSERT_EQ(ours.height, theirs.height);
  int wrong = 0;
  for (size_t i = 0; i < ours.pixels.size() && wrong < 5; ++i) {
    const uint32_t p = ours.pixels[i];
    const uint8_t* q = theirs.pixels.get() + i * 4;
    const uint32_t a = p >> 24;
    bool same = a == q[3];
    // Our pixels are packed as 0xAARRGGBB, while the decoded picture holds the bytes blue, green,
    // red, alpha. So 0xFFFFA500 matches the bytes 00 A5 FF FF. Colour under zero alpha is not
    // compared, since it never shows. The loop ends after five differences to keep the output
    // short.
    if (a != 0) same = same && (p & 0xFF) == q[0] && ((p >> 8) & 0xFF) == q[1] && ((p >> 16) & 0xFF) == q[2];
    if (!same) {
      ADD_FAILURE() << "pixel " << i << ": ours " << std::hex << p << ", theirs " << int(q[0]) << " " << int(q[1])
                    << " " << int(q[2]) << " " << int(q[3]);
      ++wrong;
    }
  }
}

// The parameter is true for the x64 DLL (PE32+) and false for the x86 one (PE32), whose optional
// headers differ in length.
class ResourceIcons : public ::testing::TestWithParam<bool> {};

TEST_P(ResourceIcons, GroupsInDirectoryOrderAndEachSizeAsTheToolsExtractIt) {
  if (!qxtest::HaveProgram("wrestool")) QX_SKIP_WITHOUT_TOOL("wrestool");
  const std::string dll = icontest::IconDll(GetParam());
  if (dll.empty()) QX_SKIP_WITHOUT_TOOL("convert, icotool, llvm-rc or lld-link");
  qxtest::ScratchDir dir("resource_icons");
  ResourceIconSet set;
  ASSERT_TRUE(set.ReadFile(dll));
  const std::vector<std::string> groups = WrestoolGroups(dll);
  // The order matters beyond this check: the cases below use one index both for the reader's icon
  // and for the group name handed to wrestool.
  ASSERT_EQ(groups, (std::vector<std::string>{"NAMED", "1", "2", "4"}));
  ASSERT_EQ(set.Count(), 4);
  EXPECT_EQ(set.Icon(1).images.size(), 3u);
  EXPECT_EQ(set.Icon(2).images.size(), 2u);

  // Exact sizes: group, side, bits as icotool names them.
  const struct {
    int icon;
    int side;
    int bits;
  } exact[] = {{0, 32, 24}, {1, 16, 32}, {1, 32, 32}, {1, 48, 32}, {2, 256, 0}};
  for (const auto& c : exact) {
    SCOPED_TRACE(groups[c.icon] + " at " + std::to_string(c.side));
    IconPixels ours;
    ASSERT_TRUE(set.IconToPixels(c.icon, c.side, &ours));
    DecodedPicture theirs;
    ASSERT_TRUE(ToolPicture(dll, groups[c.icon], c.side, c.bits, dir.path(), &theirs));
    ExpectSamePicture(ours, theirs);
  }
  // Group 2's 32 (icotool stumbles over the PNG entry beside it) is made of
  // the same picture as group 1's.
  IconPixels a, b;
  ASSERT_TRUE(set.IconToPixels(1, 32, &a));
  ASSERT_TRUE(set.IconToPixels(2, 32, &b));
  EXPECT_EQ(a.pixels, b.pixels);
}

INSTANTIATE_TEST_SUITE_P(Machines, ResourceIcons, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "x64" : "x86"; });

TEST(ResourceIconRules, MasksAlphaAndTheSizeAnIconLacks) {
  const std::string dll = icontest::IconDll(true);
  if (dll.empty()) QX_SKIP_WITHOUT_TOOL("convert, icotool, llvm-rc or lld-link");
  ResourceIconSet set;
  ASSERT_TRUE(set.ReadFile(dll));
  ASSERT_EQ(set.Count(), 4);

  // The 24-bit disc: opaque orange inside, transparent outside.
  IconPixels disc;
  ASSERT_TRUE(set.IconToPixels(0, 32, &disc));
  // Pixel (16, 16) is the middle of the disc. A 24-bit image stores no alpha, so the opaque 0xFF
  // here and the 0 in the corner both come from the mask.
  EXPECT_EQ(disc.pixels[16 * 32 + 16], 0xFFFFA500u);
  EXPECT_EQ(disc.pixels[0] >> 24, 0u);

  // All alpha bytes 0: the mask decides, colours stay as stored.
  IconPixels zero;
  ASSERT_TRUE(set.IconToPixels(3, 32, &zero));
  // Columns 15 and 16 sit on either side of the mask's edge, and rows 0, 13 and 31 would show a
  // picture read upside down. At (31, 13) the colour is 248, 104, 200, that is 0xF868C8.
  for (int y : {0, 13, 31})
    for (int x : {0, 15, 16, 31}) {
      const uint32_t p = zero.pixels[size_t(y) * 32 + x];
      EXPECT_EQ(p >> 24, x < 16 ? 0u : 255u) << x << "," << y;
      if (x >= 16) {
        EXPECT_EQ(p & 0xFFFFFF, uint32_t(x * 8) << 16 | uint32_t(y * 8) << 8 | 200u) << x << "," << y;
      }
    }

  // The radial fades keep their partial alpha.
  IconPixels fade;
  ASSERT_TRUE(set.IconToPixels(1, 48, &fade));
  // The fade runs from opaque in the middle to clear at the rim, so the corner must stay low and
  // the centre high. A reader that ignored stored alpha would give the same value at both.
  const uint32_t edge = fade.pixels[0] >> 24;
  EXPECT_GT(fade.pixels[24 * 48 + 24] >> 24, 200u);
  EXPECT_LT(edge, 60u);

  // 48 from group 2 (256 PNG and 32): the smallest larger image, resized.
  IconPixels small;
  ASSERT_TRUE(set.IconToPixels(2, 48, &small));
  DecodedPicture png;
  ASSERT_EQ(DecodePicture(icontest::IconFixtureFolder() + "/p256.png", &png), kPictureOk);
  std::vector<uint32_t> expected(48 * 48);
  // The expected picture is made with ResizePixels from the 256 source, so equality shows both
  // that the 256 image was chosen over enlarging the 32 and that the same resize was applied.
  ASSERT_EQ(ResizePixels(reinterpret_cast<const uint32_t*>(png.pixels.get()), 256, 256, expected.data(), 48, 48, 0), 1);
  EXPECT_EQ(small.pixels, expected);
  // 16 from group 1 is its own; 256 from group 1 (largest 48) is the 48 enlarged.
  IconPixels big;
  ASSERT_TRUE(set.IconToPixels(1, 256, &big));
  EXPECT_EQ(big.width, 256);
  IconPixels icon16;
  ASSERT_TRUE(set.IconToPixels(1, 16, &icon16));
  DecodedPicture p16;
  ASSERT_EQ(DecodePicture(icontest::IconFixtureFolder() + "/p16.png", &p16), kPictureOk);
  // Pixel (8, 8) has index 136, and its alpha is byte 136 x 4 + 3 = 547 of the decoded picture.
  EXPECT_EQ(icon16.pixels[8 * 16 + 8] >> 24, p16.pixels[(8 * 16 + 8) * 4 + 3]);

  // A plain icon file is one icon; a file of another kind has none.
  ResourceIconSet ico;
  const std::vector<uint8_t> zeroIco = icontest::ZeroAlphaIcoBytes();
  ASSERT_TRUE(ico.Read(zeroIco.data(), zeroIco.size()));
  EXPECT_EQ(ico.Count(), 1);
  ResourceIconSet elf;
  // On Linux this path is the running test program itself, an ELF file that holds no PE resources.
  EXPECT_FALSE(elf.ReadFile("/proc/self/exe"));
  EXPECT_EQ(elf.Count(), 0);
  std::vector<uint8_t> ne = ReadBytes(dll);
  // The field at 0x3C of the DOS header gives the offset of the header that follows. It is pointed
  // at 0x80, where "NE" is written, so the file still starts as a DOS program but leads to a
  // signature that is not PE.
  StoreLe32(ne.data() + 0x3C, 0x80);
  ne[0x80] = 'N';
  ne[0x81] = 'E';
  EXPECT_FALSE(ico.Read(ne.data(), ne.size()));
}

// ---- damaged files ----

struct Pe {
  // A program file's bytes with the places that the damage cases overwrite. Rva and Offset read
  // the section headers from b on each call, so they need table and sections as Parse sets them.
  std::vector<uint8_t> b;
  // These are offsets from the start of the file, except sections, which is the number of section
  // headers.
  uint32_t pe = 0, optional = 0, directories = 0, table = 0, sections = 0;
  // resourceRva is an address in the loaded image, resourceOffset is the same place in the file,
  // and resourceSection is the offset of the section header that covers it.
  uint32_t resourceRva = 0, resourceOffset = 0, resourceSection = 0;
  // Turns a file offset into an address in the loaded image. A section header is 40 bytes, with
  // the address at 12, the size in the file at 16 and the file offset at 20. With address 0x1000
  // and file offset 0x400, offset 0x420 becomes 0x1020. An offset in no section gives 0.
  uint32_t Rva(uint32_t offset) const {
    for (uint32_t i = 0; i < sections; ++i) {
      const uint8_t* s = b.data() + table + i * 40;
      if (offset >= Le32(s + 20) && offset < Le32(s + 20) + Le32(s + 16)) return offset - Le32(s + 20) + Le32(s + 12);
    }
    return 0;
  }
  // The reverse of Rva, again 0 when no section holds the address. Only the part of a section
  // stored in the file counts.
  uint32_t Offset(uint32_t rva) const {
    for (uint32_t i = 0; i < sections; ++i) {
      const uint8_t* s = b.data() + table + i * 40;
      if (rva >= Le32(s + 12) && rva < Le32(s + 12) + Le32(s + 16)) return rva - Le32(s + 12) + Le32(s + 20);
    }
    return 0;
  }
};

// Nothing is checked against the length of the bytes, so this is for an intact file only; the
// damage is done to copies afterwards. resourceOffset and resourceSection stay 0 when no section
// covers the resource address.
Pe Parse(std::vector<uint8_t> bytes) {
  Pe p;
  p.b = std::move(bytes);
  p.pe = Le32(p.b.data() + 0x3C);
  // The signature takes 4 bytes and the file header 20.
  p.optional = p.pe + 24;
  // 0x20B marks PE32+, whose fields before the data directories take 112 bytes instead of 96.
  p.directories = p.optional + (Le16(p.b.data() + p.optional) == 0x20B ? 112 : 96);
  p.sections = Le16(p.b.data() + p.pe + 6);
  p.table = p.optional + Le16(p.b.data() + p.pe + 20);
  // Directory entries are 8 bytes each, and the resource table is the third, hence 16.
  p.resourceRva = Le32(p.b.data() + p.directories + 16);
  for (uint32_t i = 0; i < p.sections; ++i) {
    const uint8_t* s = p.b.data() + p.table + i * 40;
    if (p.resourceRva >= Le32(s + 12) && p.resourceRva < Le32(s + 12) + Le32(s + 16)) {
      p.resourceSection = p.table + i * 40;
      p.resourceOffset = p.resourceRva - Le32(s + 12) + Le32(s + 20);
    }
  }
  return p;
}

// The data entry of the resource whose bytes lie at offset with size.
uint32_t DataEntryOf(const Pe& p, size_t offset, uint32_t size) {
  // A data entry starts with the address and the size of its bytes, so the search looks for that
  // pair in steps of four bytes from the root of the resource tree. No match gives 0, which the
  // caller treats as a failure.
  const uint32_t rva = p.Rva(static_cast<uint32_t>(offset));
  for (size_t at = p.resourceOffset; at + 8 <= p.b.size(); at += 4)
    if (Le32(p.b.data() + at) == rva && Le32(p.b.data() + at + 4) == size) return static_cast<uint32_t>(at);
  return 0;
}

TEST(ResourceIconRules, DamagedFilesGiveFewerIconsOrNoneAndNeverAFault) {
  const std::string dll = icontest::IconDll(true);
  if (dll.empty()) QX_SKIP_WITHOUT_TOOL("convert, icotool, llvm-rc or lld-link");
  const std::vector<uint8_t> good = ReadBytes(dll);
  ResourceIconSet whole;
  ASSERT_TRUE(whole.Read(good.data(), good.size()));
  const Pe base = Parse(good);
  ASSERT_NE(base.resourceOffset, 0u);
  // Icon 1 is the group with id 1, as NAMED is icon 0. Its first image is the one whose data entry
  // two of the cases damage.
  const ResourceIconImage first = whole.Icon(1).images.front();
  const uint32_t firstEntry = DataEntryOf(base, first.offset, first.size);
  ASSERT_NE(firstEntry, 0u);
  // Group 1's records: at the group's data (wrestool gives its RVA), 6 bytes
  // in.
  uint32_t groupData = 0;
  {
    std::string out;
    // sed keeps only the hexadecimal number after "offset=", which stoul then reads in base 16.
    qxtest::RunCommand(
        "wrestool -l --type=group_icon --name=1 '" + dll + "' | sed 's/.*offset=\\(0x[0-9a-f]*\\).*/\\1/'", &out);
    groupData = base.Offset(static_cast<uint32_t>(std::stoul(out, nullptr, 16)));
    ASSERT_NE(groupData, 0u);
    // The record count lies 4 bytes into the group; finding 3 there confirms that the address was
    // converted correctly before anything is overwritten.
    ASSERT_EQ(Le16(good.data() + groupData + 4), 3);
  }

  const struct {
    const char* what;
    std::function<void(Pe&)> damage;
    // An upper bound, not an exact count: 0 where the resources can no longer be reached, more
    // where the reader may still find some icons.
    int most;  // icons that may be left
  } cases[] = {
      {"cut in the DOS header", [](Pe& p) { p.b.resize(0x30); }, 0},
      {"cut in the PE signature", [](Pe& p) { p.b.resize(p.pe + 2); }, 0},
      {"cut in the optional header", [](Pe& p) { p.b.resize(p.optional + 40); }, 0},
      {"cut in the section table", [](Pe& p) { p.b.resize(p.table + 20); }, 0},
      {"cut in the resource tree", [](Pe& p) { p.b.resize(p.resourceOffset + 20); }, 0},
      {"cut in half", [](Pe& p) { p.b.resize(p.b.size() / 2); }, 4},
      {"PE header outside the file", [](Pe& p) { StoreLe32(p.b.data() + 0x3C, 0xFFFFFFF0u); }, 0},
      {"resource RVA outside every section", [](Pe& p) { StoreLe32(p.b.data() + p.directories + 16, 0x7FFFFFF0u); }, 0},
      {"resource section outside the file",
       [](Pe& p) { StoreLe32(p.b.data() + p.resourceSection + 20, uint32_t(p.b.size()) + 100); }, 0},
      {"raw size past the end", [](Pe& p) { StoreLe32(p.b.data() + p.resourceSection + 16, 0xFFFFFF00u); }, 4},
      {"root pointing at itself",
       [](Pe& p) {
         // The counts of named and numbered entries lie at 12 and 14, and the 8-byte entries start
         // at 16. In an entry's second half the top bit means a subdirectory and the rest is its
         // offset from the root, so 0x80000000 leads back to the root. A reader must not follow
         // this without end.
         const uint32_t n = Le16(p.b.data() + p.resourceOffset + 12) + Le16(p.b.data() + p.resourceOffset + 14);
         for (uint32_t i = 0; i < n; ++i) StoreLe32(p.b.data() + p.resourceOffset + 16 + i * 8 + 4, 0x80000000u);
       },
       0},
      {"65535 root entries",
       [](Pe& p) {
         StoreLe16(p.b.data() + p.resourceOffset + 12, 0);
         StoreLe16(p.b.data() + p.resourceOffset + 14, 65535);
       },
       4},
      {"a group of 65535 records", [groupData](Pe& p) { StoreLe16(p.b.data() + groupData + 4, 65535); }, 4},
      {"a group naming missing icons",
       [groupData](Pe& p) {
         // Records are 14 bytes after a 6-byte header, with the icon id in the last two. For the
         // third record that is 6 + 28 + 12 = 46.
         for (int i = 0; i < 3; ++i) StoreLe16(p.b.data() + groupData + 6 + i * 14 + 12, 999);
       },
       3},
      {"an icon of 0 bytes", [firstEntry](Pe& p) { StoreLe32(p.b.data() + firstEntry + 4, 0); }, 4},
      {"an icon whose data lies outside", [firstEntry](Pe& p) { StoreLe32(p.b.data() + firstEntry, 0x7FFFFF00u); }, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a fresh copy. The offsets in it are still those of the intact file, which
    // is what the damage functions rely on even after cutting the bytes.
    Pe p = base;
    c.damage(p);
    ResourceIconSet set;
    // The result is not checked, because some kinds of damage still leave readable icons. What
    // must hold is the bound on the count and the size of each picture that is returned.
    set.Read(p.b.data(), p.b.size());
    EXPECT_LE(set.Count(), c.most);
    for (int32_t i = 0; i < set.Count(); ++i)
      for (int32_t side : {256, 48, 32, 16}) {
        IconPixels px;
        if (set.IconToPixels(i, side, &px)) {
          // An icon may fail to give a picture, but one that succeeds must fill the whole square,
          // for example 48 x 48 = 2304 pixels.
          EXPECT_EQ(px.pixels.size(), size_t(side) * side);
        }
      }
  }
  // A group whose every record names a missing icon is left out: 3 icons.
  Pe missing = base;
  for (int i = 0; i < 3; ++i) StoreLe16(missing.b.data() + groupData + 6 + i * 14 + 12, 999);
  ResourceIconSet set;
  ASSERT_TRUE(set.Read(missing.b.data(), missing.b.size()));
  // NAMED, 2 and 4 remain; unlike the table's bound, this count is exact.
  EXPECT_EQ(set.Count(), 3);
  // The group of 0-byte and outside icons keeps its other images.
  Pe empty = base;
  StoreLe32(empty.b.data() + firstEntry + 4, 0);
  ASSERT_TRUE(set.Read(empty.b.data(), empty.b.size()));
  // Group 1 had three images and only the first one's size was set to 0, so two are left and the
  // group itself stays.
  EXPECT_EQ(set.Icon(1).images.size(), 2u);
}

}  // namespace
}  // namespace qx::picture
