// The camera module as a program loads it: its exports, its registration in
// the device registry, the filter it makes, and what it links.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "common/mixer_settings/video_mixer_settings.h"
#include "engine/media/dshow/device_registry.h"
#include "engine/media/dshow/source.h"
#include "platform/time.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "vcam/capture_source.h"

namespace {

using namespace qx::dshow;

// Counts the frames that reach it and keeps the last one's first bytes.
class Receiver : public IMemInputPin {
 public:
  // Called on the filter's streaming thread while the test reads from its own, hence the atomics.
  // The frame count is raised last, so whoever sees a frame counted also sees its pixel and
  // length. The first pixel is packed as 0xRRGGBB.
  HRESULT Receive(IMediaSample* sample) override {
    uint8_t* p = nullptr;
    sample->GetPointer(&p);
    first.store(p[0] | p[1] << 8 | p[2] << 16);
    length.store(sample->GetActualDataLength());
    frames.fetch_add(1);
    return S_OK;
  }
  std::atomic<int> frames{0};
  std::atomic<int> first{0};
  std::atomic<int> length{0};
};

TEST(CameraModule, RegistersListsCreatesStreamsAndUnregisters) {
  qxtest::ScratchDir dir("vcam-module");
  qxtest::IpcNamespace ipc;
  const char* old = getenv("XDG_DATA_HOME");
  // The value is copied because setenv may invalidate the pointer; old itself is used later only
  // to tell whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  setenv("QX_IPC_NAME_PREFIX", ipc.prefix().c_str(), 1);  // for the module's own copy of the platform layer

  // RTLD_NOW resolves every function at load, so a missing one fails here and not in the middle of
  // the test. RTLD_LOCAL keeps the module's symbols apart from the test's own.
  void* module = dlopen(QX_VCAM_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(module, "DllRegisterServer"));
  auto unreg = reinterpret_cast<DllRegisterServerFn>(dlsym(module, "DllUnregisterServer"));
  auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(module, "DllCanUnloadNow"));
  ASSERT_TRUE(reg && unreg && canUnload && dlsym(module, "DllGetClassObject"));

  // The data home is new, so the registry starts empty and the counts below are exact.
  EXPECT_TRUE(ListDevices(CLSID_VideoInputDeviceCategory).empty());
  ASSERT_EQ(reg(), S_OK);
  ASSERT_EQ(reg(), S_OK) << "registering again replaces the entry";
  std::vector<DeviceEntry> devices = ListDevices(CLSID_VideoInputDeviceCategory);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "ビデオミキサー (QXV Video Mixer)");
  EXPECT_EQ(FormatGuid(devices[0].clsid), "{89DA37C1-F6C4-4208-B83C-75D9632A4057}");
  EXPECT_EQ(devices[0].merit, 0x200000u);
  char resolved[4096];
  // The registry holds the resolved path, so the entry does not depend on the working directory of
  // the program that loads it.
  EXPECT_EQ(devices[0].modulePath, realpath(QX_VCAM_MODULE, resolved));

  // No settings anywhere: black 640 x 480 at 30 frames per second.
  HRESULT hr = E_FAIL;
  IBaseFilter* filter = CreateDeviceFilter(devices[0], &hr);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(hr, S_OK);
  // The filter keeps the module in use; the same call must give S_OK once the last reference is
  // released.
  EXPECT_EQ(canUnload(), S_FALSE);
  EXPECT_EQ(filter->Name(), u"Source");
  ASSERT_EQ(filter->PinCount(), 1);
  IPin* pin = filter->GetPin(0);
  IAMStreamConfig* config = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config)), S_OK);
  MediaType* type = nullptr;
  ASSERT_EQ(config->GetFormat(&type), S_OK);
  EXPECT_EQ(type->VideoInfo()->bmiHeader.biWidth, 640);
  EXPECT_EQ(type->VideoInfo()->bmiHeader.biHeight, 480);
  EXPECT_EQ(type->VideoInfo()->AvgTimePerFrame, 333333);
  delete type;
  config->Release();

  // Connected and run: the streaming thread delivers paced frames.
  Receiver receiver;
  IMemAllocator* allocator = NewMemAllocator();
  ASSERT_EQ(pin->Connect(&receiver, allocator), S_OK);
  // Only the test's own reference is dropped: the connected pin goes on using the allocator.
  allocator->Release();
  // Read before Run, so the measured time is never shorter than the streaming itself, and a slow
  // machine can't fail the check; only frames delivered too early can.
  const double started = qx::MonotonicSeconds();
  ASSERT_EQ(filter->Run(), S_OK);
  qxtest::WaitUntil([&] { return receiver.frames.load() >= 4; });
  ASSERT_EQ(filter->Stop(), S_OK);
  // More than four are allowed, as frames may still arrive between the wait and Stop.
  EXPECT_GE(receiver.frames.load(), 4);
  EXPECT_GE(qx::MonotonicSeconds() - started, 0.09) << "frame 4 is not due before 99 ms";
  // Rows of 1920 bytes are already a multiple of 4, so there is no padding in the 921,600 bytes.
  EXPECT_EQ(receiver.length.load(), 640 * 3 * 480);
  EXPECT_EQ(receiver.first.load(), 0) << "opaque black";
  // The receiver is a local object, so the pin lets go of it before the test ends.
  pin->Disconnect();
  filter->Release();
  EXPECT_EQ(canUnload(), S_OK);

  ASSERT_EQ(unreg(), S_OK);
  EXPECT_TRUE(ListDevices(CLSID_VideoInputDeviceCategory).empty());
  EXPECT_EQ(unreg(), S_OK) << "nothing left to remove is no failure";

  unsetenv("QX_IPC_NAME_PREFIX");
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST(CameraModule, ExportsFourEntryPointsAndLinksNeitherQtNorFfmpeg) {
  std::string symbols;
  // The third column of nm is the symbol's name, and sorting makes the order fixed. The text is
  // compared as a whole below, so one extra exported symbol fails the test just as a missing one
  // does.
  ASSERT_EQ(qxtest::RunCommand(std::string("nm -D --defined-only ") + QX_VCAM_MODULE + " | awk '{print $3}' | sort",
                               &symbols),
            0);
  EXPECT_EQ(symbols, "DllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\n");
  std::string out;
  // ldd also lists libraries that are needed only indirectly, so a dependency brought in by
  // another library is found too.
  ASSERT_EQ(qxtest::RunCommand(std::string("ldd ") + QX_VCAM_MODULE, &out), 0);
  EXPECT_EQ(out.find("libQt"), std::string::npos) << out;
  // The prefix covers libavcodec, libavformat and libavutil, as the next one covers libswscale and
  // libswresample.
  EXPECT_EQ(out.find("libav"), std::string::npos) << out;
  EXPECT_EQ(out.find("libsw"), std::string::npos) << out;
}

}  // namespace
