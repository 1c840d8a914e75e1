/*
 * Builds the icon files and the resource-only DLLs that the icon reader's tests read, and keeps
 * them in one fixture folder for later runs. One icon file is written byte by byte, since its
 * all-zero alpha must be exact; the others come from shell scripts run through MakeFixture.
 * IconDll ties the steps together: the hand-made icon first, then the pictures and icon files,
 * then the resource script that names them all and is linked for the machine asked for.
 */
#include "tests/picture/capture/resource_icon_fixtures.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/byte_order.h"
#include "tests/support/test_support.h"

namespace qx::picture::icontest {
namespace {

constexpr char kFolder[] = "resource-icons-1";

// Low byte first, as icon files store their numbers; bits above 16 are dropped.
void Put16(std::vector<uint8_t>* v, uint32_t x) {
  v->push_back(uint8_t(x));
  v->push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>* v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// The zero-alpha icon file, written under a name of this process and then
// renamed, so that no other test process reads it half written.
std::string ZeroAlphaIco() {
  const std::string dir = qxtest::FixtureDir() + "/" + kFolder;
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/g4.ico";
  // An existing file is returned as it is, so a change to ZeroAlphaIcoBytes has no effect in a
  // folder that already holds g4.ico.
  if (std::filesystem::exists(path)) return path;
  const std::vector<uint8_t> bytes = ZeroAlphaIcoBytes();
  const std::string temp = path + "." + std::to_string(getpid());
  std::ofstream(temp, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The temporary name lies in the same folder, so the rename stays on one file system and swaps
  // the whole file in at once.
  std::filesystem::rename(temp, path);
  return path;
}

}  // namespace

std::vector<uint8_t> ZeroAlphaIcoBytes() {
  const int32_t n = kZeroAlphaSide;
  const uint32_t andStride = (n + 31) / 32 * 4;
  // A 40-byte header, 32 x 32 x 4 = 4096 bytes of pixels and 4 x 32 = 128 bytes of mask make 4264.
  // Mask rows are padded to four bytes.
  const uint32_t image = 40 + n * n * 4 + andStride * n;
  std::vector<uint8_t> v;
  Put16(&v, 0);
  Put16(&v, 1);
  Put16(&v, 1);
  v.push_back(uint8_t(n));
  v.push_back(uint8_t(n));
  v.push_back(0);
  v.push_back(0);
  Put16(&v, 1);
  Put16(&v, 32);
  Put32(&v, image);
  // The image starts after the 6-byte file header and one 16-byte entry.
  Put32(&v, 22);
  Put32(&v, 40);
  Put32(&v, n);
  // The header's height covers the colour rows and the mask rows together, so it is twice the
  // side.
  Put32(&v, 2 * n);
  Put16(&v, 1);
  Put16(&v, 32);
  for (int i = 0; i < 6; ++i) Put32(&v, 0);
  for (int32_t row = n - 1; row >= 0; --row)  // bottom-up
    for (int32_t x = 0; x < n; ++x) {
      // Bytes go blue, green, red, alpha. The largest product is 31 x 8 = 248, so no colour wraps.
      v.push_back(200);
      v.push_back(uint8_t(row * 8));
      v.push_back(uint8_t(x * 8));
      v.push_back(0);
    }
  for (int32_t row = 0; row < n; ++row) {
    // Bits of x < 16 set: the first two bytes.
    v.push_back(0xFF);
    v.push_back(0xFF);
    for (uint32_t i = 2; i < andStride; ++i) v.push_back(0);
  }
  return v;
}

std::string IconFixtureFolder() {
  return qxtest::FixtureDir() + "/" + kFolder;
}

std::string IconDll(bool x64) {
  for (const char* tool : {"convert", "icotool", "llvm-rc", "lld-link"})
    if (!qxtest::HaveProgram(tool)) return std::string();
  const std::string dir = IconFixtureFolder();
  // This also creates the folder that both scripts below change into.
  const std::string g4 = ZeroAlphaIco();
  // The pictures and icon files first (one fixture: the last file made).
  const std::string made =
      qxtest::MakeFixture(kFolder, "g3.ico",
                          "cd '" + dir +
                              "' && for s in 16 32 48; do convert -size ${s}x${s} "
                              "radial-gradient:'rgba(255,0,0,1)'-'rgba(0,0,255,0)' p$s.png || exit 1; done"
                              " && convert -size 256x256 gradient:'rgba(0,255,0,1)'-'rgba(255,255,0,0.3)' p256.png"
                              " && convert -size 32x32 xc:none -fill orange -draw 'circle 16,16 16,5' disc.png"
                              " && icotool -c -o g1.ico p16.png p32.png p48.png"
                              " && icotool -c -o g2.ico -r p256.png p32.png"
                              " && icotool -c -b 24 -o \"$OUT\" disc.png");
  if (made.empty() || !std::filesystem::exists(made)) return std::string();
  const std::string name = x64 ? "icons64.dll" : "icons32.dll";
  // The DLL is linked in a temporary folder and moved to its final name only on success, and R
  // keeps the exit status past the clean-up. NAMED stands third in the script, yet it comes first
  // in the DLL because a resource directory puts names before ids.
  const std::string out = qxtest::MakeFixture(
      kFolder, name,
      "T=$(mktemp -d) && cd '" + dir +
          "' && printf '1 ICON \"g1.ico\"\\n2 ICON \"g2.ico\"\\nNAMED ICON \"g3.ico\"\\n4 " + "ICON \"" + g4 +
          "\"\\n' > $T/r.rc && llvm-rc -I '" + dir + "' -FO $T/r.res $T/r.rc && lld-link /dll " +
          "/noentry /machine:" + (x64 ? "x64" : "x86") +
          " /out:$T/o.dll $T/r.res >/dev/null && mv $T/o.dll \"$OUT\"; " + "R=$?; rm -rf $T; exit $R");
  return std::filesystem::exists(out) ? out : std::string();
}

}  // namespace qx::picture::icontest
