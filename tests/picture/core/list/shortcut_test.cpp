// Shell links written by the test from the published layout (header, item
// id list, link info with a local base path, counted strings) resolve to
// their JPEG; a link whose target is gone, or whose structures run past its
// end, does not.
#include "picture/core/list/shortcut.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

void Put16(std::string* b, uint32_t v) {
  b->push_back(static_cast<char>(v & 0xFF));
  b->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

struct LinkSpec {
  std::string relative;   // "" for none; stored as UTF-16LE
  std::string localBase;  // "" for none; stored as 8-bit text in the link info
  std::string name;
};

std::string MakeLink(const LinkSpec& s) {
  uint32_t flags = 0x1 | 0x80;  // an item id list; strings in UTF-16
  if (!s.localBase.empty()) flags |= 0x2;
  if (!s.name.empty()) flags |= 0x4;
  if (!s.relative.empty()) flags |= 0x8;
  std::string b;
  Put32(&b, 0x4C);
  const uint8_t clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  b.append(reinterpret_cast<const char*>(clsid), 16);
  Put32(&b, flags);
  Put32(&b, 0x20);                        // file attributes: archive
  b.append(24, '\0');                     // three times
  Put32(&b, 1234);                        // file size
  b.append(4 + 4 + 2 + 2 + 4 + 4, '\0');  // icon, show, hot key, reserved
  EXPECT_EQ(b.size(), 0x4Cu);
  // An item id list of one 6-byte item and the terminator.
  Put16(&b, 8);
  Put16(&b, 6);
  b.append("\x1f\x50", 2);
  b.append(2, '\0');
  Put16(&b, 0);
  if (!s.localBase.empty()) {
    const uint32_t headerSize = 0x1C, volumeSize = 0x11;
    const uint32_t volumeOffset = headerSize, baseOffset = volumeOffset + volumeSize;
    const uint32_t suffixOffset = baseOffset + static_cast<uint32_t>(s.localBase.size()) + 1;
    const uint32_t total = suffixOffset + 1;
    Put32(&b, total);
    Put32(&b, headerSize);
    Put32(&b, 1);  // volume id and local base path
    Put32(&b, volumeOffset);
    Put32(&b, baseOffset);
    Put32(&b, 0);
    Put32(&b, suffixOffset);
    Put32(&b, volumeSize);  // the volume id: size, type, serial, label offset, label
    Put32(&b, 3);
    Put32(&b, 0x1234);
    Put32(&b, 0x10);
    b.push_back('\0');
    b += s.localBase;
    b.push_back('\0');
    b.push_back('\0');  // empty common path suffix
  }
  auto counted = [&](const std::string& text) {
    Put16(&b, static_cast<uint32_t>(text.size()));
    for (char c : text) Put16(&b, static_cast<uint8_t>(c));
  };
  if (!s.name.empty()) counted(s.name);
  if (!s.relative.empty()) counted(s.relative);
  Put32(&b, 0);  // no extra data
  return b;
}

std::string Backslashed(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Shortcut, ResolvesToItsJpeg) {
  qxtest::ScratchDir dir("shortcut");
  WriteBytes(dir.File("pic.jpg"), "\xff\xd8\xff");
  struct Case {
    const char* what;
    LinkSpec spec;
    int32_t result;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"relative path", {".\\pic.jpg", "", "a picture"}, 0, dir.File("pic.jpg")},
      {"local base path", {"", Backslashed(dir.File("pic.jpg")), ""}, 0, dir.File("pic.jpg")},
      {"relative path gone, local base path kept",
       {".\\gone.jpg", Backslashed(dir.File("pic.jpg")), ""},
       0,
       dir.File("pic.jpg")},
      {"no target exists", {".\\gone.jpg", "\\nowhere\\gone.jpg", ""}, -3, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(dir.File("pic.lnk"), MakeLink(c.spec));
    std::string target = "unchanged", description;
    EXPECT_EQ(ResolveShortcut(dir.File("pic.lnk"), &target, &description), c.result);
    EXPECT_EQ(target, c.target);
    if (c.result == 0) {
      EXPECT_EQ(description, c.spec.name);
    }
  }
  EXPECT_TRUE(IsShortcutPath("/a/b.LnK"));
  EXPECT_FALSE(IsShortcutPath("/a.lnk/b"));
}

TEST(Shortcut, EveryCutOfALinkIsReadWithinItsBytes) {
  const std::string whole = MakeLink({".\\pic.jpg", "C:\\pics\\pic.jpg", "name"});
  ShellLinkData d;
  ASSERT_TRUE(ParseShellLink(reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), &d));
  EXPECT_EQ(d.relativePath, ".\\pic.jpg");
  EXPECT_EQ(d.localBasePath, "C:\\pics\\pic.jpg");
  EXPECT_EQ(d.name, "name");
  // Cut before its last structure ends, a link is refused (the 4-byte
  // terminal block is optional); wrong sizes inside are refused too.
  for (size_t n = 0; n + 4 < whole.size(); ++n) {
    const std::string cut = whole.substr(0, n);
    EXPECT_FALSE(ParseShellLink(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), &d)) << n;
  }
  std::string bad = whole;
  bad[0x4C + 10 + 0] = '\x7f';  // link info size far past the end
  EXPECT_FALSE(ParseShellLink(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), &d));
}

}  // namespace
}  // namespace qx::picture
