/*
 * Checks the text form of GUIDs and the device registry file built on it. Each registry line holds
 * five tab-separated fields: category, class id, merit, module path and name. The tests go from
 * single GUIDs to whole lines and then to a file on disk, where entries are added, replaced,
 * listed by category and removed. The last step tries to create a filter from a listed entry,
 * which must fail cleanly when the module cannot serve.
 */
#include "engine/media/dshow/device_registry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_support.h"

namespace {

using namespace qx::dshow;

TEST(Guids, FormatAndParse) {
  GUID id;
  ASSERT_TRUE(ParseGuid("{89da37c1-F6C4-4208-B83C-75D9632A4057}", &id));
  EXPECT_EQ(id.data1, 0x89DA37C1u);
  EXPECT_EQ(id.data4[0], 0xB8);
  // The last eight bytes keep their written order: B8 3C from the fourth group, then 75 to 57 from
  // the fifth.
  EXPECT_EQ(id.data4[7], 0x57);
  // Lower-case digits are accepted on input, but the output is upper case.
  EXPECT_EQ(FormatGuid(id), "{89DA37C1-F6C4-4208-B83C-75D9632A4057}");
  EXPECT_EQ(FormatGuid(CLSID_VideoInputDeviceCategory), "{860BB310-5D01-11D0-BD3B-00A0C911CE86}");
  // In turn: empty, one digit short, no braces, a misplaced hyphen, a digit that is not
  // hexadecimal, and text after the closing brace.
  for (const char* bad : {"", "{89DA37C1-F6C4-4208-B83C-75D9632A405}", "89DA37C1-F6C4-4208-B83C-75D9632A4057",
                          "{89DA37C1F-6C4-4208-B83C-75D9632A4057}", "{89DA37C1-F6C4-4208-B83C-75D9632A40G7}",
                          "{89DA37C1-F6C4-4208-B83C-75D9632A4057}x"})
    EXPECT_FALSE(ParseGuid(bad, &id)) << bad;
}

TEST(DeviceRegistry, LinesRoundTripAndFoulLinesAreSkipped) {
  DeviceEntry a{
      CLSID_VideoInputDeviceCategory, {}, 0x200000, "/opt/qx/bin/qxvvmixer64.ax", "ビデオミキサー (QXV Video Mixer)"};
  ParseGuid("{89DA37C1-F6C4-4208-B83C-75D9632A4057}", &a.clsid);
  const std::string line = FormatDeviceRegistry({a});
  EXPECT_EQ(line,
            "{860BB310-5D01-11D0-BD3B-00A0C911CE86}\t{89DA37C1-F6C4-4208-B83C-75D9632A4057}\t00200000\t"
            "/opt/qx/bin/qxvvmixer64.ax\tビデオミキサー (QXV Video Mixer)\n");
  const std::string text =
      "garbage\n" + line + "{860BB310-5D01-11D0-BD3B-00A0C911CE86}\tnot-a-guid\t00200000\t/a\tn\n" +
      "{860BB310-5D01-11D0-BD3B-00A0C911CE86}\t{89DA37C1-F6C4-4208-B83C-75D9632A4057}\t200000\t/a\tn\n" +
      "{860BB310-5D01-11D0-BD3B-00A0C911CE86}\t{89DA37C1-F6C4-4208-B83C-75D9632A4057}\t00200000\trelative\tn\n" +
      "{860BB310-5D01-11D0-BD3B-00A0C911CE86}\t{89DA37C1-F6C4-4208-B83C-75D9632A4057}\t00200000\t/a\tn\textra\n" +
      "{860BB310-5D01-11D0-BD3B-00A0C911CE86}\t{89DA37C1-F6C4-4208-B83C-75D9632A4057}\t00200000\t/a\t\xff\n" +
      "{860BB310-5D01-11D0-BD3B-00A0C911CE86}\t{89DA37C1-F6C4-4208-B83C-75D9632A4057}\t0000000a\t/b\tlast\r\n";
  const std::vector<DeviceEntry> got = ParseDeviceRegistry(text);
  // Only the formatted line and the last one survive. The others fail on a bad GUID, a merit of
  // six digits instead of eight, a relative path, a sixth field or a name that is not UTF-8. The
  // last line shows that a CR before the newline is dropped.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, a.name);
  EXPECT_EQ(got[0].merit, 0x200000u);
  EXPECT_EQ(got[1].modulePath, "/b");
  EXPECT_EQ(got[1].name, "last");
  // Merit is written in hexadecimal, so 0000000a is 10.
  EXPECT_EQ(got[1].merit, 10u);
}

TEST(DeviceRegistry, RegisterReplaceUnregisterAndBind) {
  qxtest::ScratchDir dir("dshow-registry");
  const std::string path = dir.File("Dreampaintbox/devices");
  DeviceEntry a{CLSID_VideoInputDeviceCategory, {}, 1, "/x/a.ax", "A"}, b = a;
  ParseGuid("{00000000-0000-0000-0000-0000000000AA}", &a.clsid);
  ParseGuid("{00000000-0000-0000-0000-0000000000BB}", &b.clsid);
  b.name = "B";
  ASSERT_EQ(RegisterDevice(a, path), S_OK);
  ASSERT_EQ(RegisterDevice(b, path), S_OK);
  a.name = "A2";
  // The category and class id are the same as in the first call, so this replaces that entry and
  // adds none.
  ASSERT_EQ(RegisterDevice(a, path), S_OK);
  std::vector<DeviceEntry> list = ListDevices(CLSID_VideoInputDeviceCategory, path);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "A2") << "replaced where it stood";
  EXPECT_TRUE(ListDevices(MEDIATYPE_Video, path).empty());
  DeviceEntry tab = a;
  tab.name = "bad\tname";
  // A tab separates the fields of a line, so a name containing one is refused.
  EXPECT_EQ(RegisterDevice(tab, path), E_INVALIDARG);
  EXPECT_EQ(UnregisterDevice(CLSID_VideoInputDeviceCategory, a.clsid, path), S_OK);
  // S_FALSE is also a success code, so the exact value is compared to tell "nothing to remove"
  // from "removed".
  EXPECT_EQ(UnregisterDevice(CLSID_VideoInputDeviceCategory, a.clsid, path), S_FALSE);
  list = ListDevices(CLSID_VideoInputDeviceCategory, path);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "B");

  // A module that is not there, or not a filter module, binds nothing.
  HRESULT hr = S_OK;
  EXPECT_EQ(CreateDeviceFilter(list[0], &hr), nullptr);
  EXPECT_TRUE(Failed(hr));
  // This is a real shared library, but it is no filter module, so a file that exists is not
  // enough.
  list[0].modulePath = "/lib/x86_64-linux-gnu/libc.so.6";
  EXPECT_EQ(CreateDeviceFilter(list[0], &hr), nullptr);
  EXPECT_TRUE(Failed(hr));
}

}  // namespace
