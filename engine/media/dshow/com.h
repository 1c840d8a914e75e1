// The least of a component object model that a capture filter needs, in
// place of the platform's: interface ids, reference counting and
// QueryInterface, result codes, media types with the video format blocks,
// and the interfaces of a filter, its output pin, samples, allocators and
// class factories. A filter lives in a shared object (".ax") that exports
// DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer; the device registry (device_registry.h) tells which
// module holds which filter.
//
// Platform only: no FFmpeg and no Qt, so a filter module links neither.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/queue/media_format.h"  // the bitmap header (a header alone: nothing is linked)

namespace qx::dshow {

// ---------------------------------------------------------------- results

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020Fu);
// A Win32 error code carried as a result.
inline HRESULT FromWin32(uint32_t error) {
  return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}
inline bool Failed(HRESULT hr) {
  return hr < 0;
}

// ---------------------------------------------------------------- ids

struct GUID {
  uint32_t data1 = 0;
  uint16_t data2 = 0, data3 = 0;
  uint8_t data4[8] = {};
  bool operator==(const GUID&) const = default;
};
static_assert(sizeof(GUID) == 16, "GUID");

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case) and back; parsing
// takes either case and refuses anything else.
std::string FormatGuid(const GUID& id);
bool ParseGuid(const std::string& text, GUID* id);

extern const GUID IID_IUnknown;
extern const GUID IID_IClassFactory;
extern const GUID IID_IBaseFilter;
extern const GUID IID_IPin;
extern const GUID IID_IKsPropertySet;
extern const GUID IID_IAMStreamConfig;
extern const GUID IID_IQualityControl;
extern const GUID CLSID_VideoInputDeviceCategory;
extern const GUID PIN_CATEGORY_CAPTURE;
extern const GUID AMPROPSETID_Pin;
extern const GUID MEDIATYPE_Video;
extern const GUID MEDIASUBTYPE_RGB24;
extern const GUID FORMAT_VideoInfo;
inline constexpr uint32_t AMPROPERTY_PIN_CATEGORY = 0;
inline constexpr uint32_t KSPROPERTY_SUPPORT_GET = 1;

// ---------------------------------------------------------------- media types

using REFERENCE_TIME = int64_t;  // 100 ns units

struct RECT {
  int32_t left, top, right, bottom;
};
// The bitmap header of AVI streams (a positive height: rows bottom-up).
using BITMAPINFOHEADER = ::BitmapInfoHeader;
inline constexpr uint32_t BI_RGB = 0;

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  uint32_t dwBitRate;
  uint32_t dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER");
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40, "AvgTimePerFrame");

// VIDEOINFOHEADER followed by room for 256 palette entries and the three
// bit masks.
struct VIDEOINFO {
  VIDEOINFOHEADER header;
  uint32_t colours[259];
};
static_assert(sizeof(VIDEOINFO) == 1128, "VIDEOINFO");

struct SIZE {
  int32_t cx, cy;
};
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  uint32_t VideoStandard;
  SIZE InputSize, MinCroppingSize, MaxCroppingSize;
  int32_t CropGranularityX, CropGranularityY, CropAlignX, CropAlignY;
  SIZE MinOutputSize, MaxOutputSize;
  int32_t OutputGranularityX, OutputGranularityY;
  int32_t StretchTapsX, StretchTapsY, ShrinkTapsX, ShrinkTapsY;
  int64_t MinFrameInterval, MaxFrameInterval;
  int32_t MinBitsPerSecond, MaxBitsPerSecond;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "VIDEO_STREAM_CONFIG_CAPS");

struct MediaType {
  GUID majortype, subtype;
  bool fixedSizeSamples = false;
  bool temporalCompression = false;
  uint32_t sampleSize = 0;
  GUID formattype;
  std::vector<uint8_t> format;  // the format block (a VIDEOINFO for FORMAT_VideoInfo)

  // The format block as a VIDEOINFOHEADER when it is FORMAT_VideoInfo and
  // large enough, else null.
  const VIDEOINFOHEADER* VideoInfo() const;
};

// ---------------------------------------------------------------- interfaces

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};

class IMediaSample : public IUnknown {
 public:
  virtual HRESULT GetPointer(uint8_t** buffer) = 0;
  virtual int32_t GetSize() = 0;
  virtual HRESULT SetActualDataLength(int32_t length) = 0;
  virtual int32_t GetActualDataLength() = 0;
  virtual HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  virtual HRESULT SetMediaTime(const int64_t* start, const int64_t* stop) = 0;
  virtual HRESULT GetMediaTime(int64_t* start, int64_t* stop) = 0;
};

struct AllocatorProperties {
  int32_t buffers = 0;
  int32_t bufferSize = 0;
  int32_t align = 1;
  int32_t prefix = 0;
};

class IMemAllocator : public IUnknown {
 public:
  virtual HRESULT SetProperties(const AllocatorProperties& request, AllocatorProperties* actual) = 0;
  virtual HRESULT GetProperties(AllocatorProperties* actual) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT Decommit() = 0;
  // Waits for a free sample; fails once decommitted.
  virtual HRESULT GetBuffer(IMediaSample** sample) = 0;
};

// What a connected output pin delivers to (the downstream input pin).
class IMemInputPin {
 public:
  virtual HRESULT Receive(IMediaSample* sample) = 0;

 protected:
  virtual ~IMemInputPin() = default;
};

class IKsPropertySet : public IUnknown {
 public:
  virtual HRESULT Set(const GUID& set, uint32_t id, void* instanceData, uint32_t instanceLength, void* data,
                      uint32_t dataLength) = 0;
  virtual HRESULT Get(const GUID& set, uint32_t id, void* instanceData, uint32_t instanceLength, void* data,
                      uint32_t dataLength, uint32_t* returned) = 0;
  virtual HRESULT QuerySupported(const GUID& set, uint32_t id, uint32_t* support) = 0;
};

class IAMStreamConfig : public IUnknown {
 public:
  virtual HRESULT SetFormat(const MediaType* type) = 0;
  // *type is a new media type the caller deletes.
  virtual HRESULT GetFormat(MediaType** type) = 0;
  virtual HRESULT GetNumberOfCapabilities(int32_t* count, int32_t* size) = 0;
  virtual HRESULT GetStreamCaps(int32_t index, MediaType** type, uint8_t* caps) = 0;
};

class IQualityControl : public IUnknown {
 public:
  virtual HRESULT Notify(IUnknown* sender, int64_t quality) = 0;
  virtual HRESULT SetSink(IQualityControl* sink) = 0;
};

class IPin : public IUnknown {
 public:
  virtual std::u16string Name() = 0;
  // Connects to a downstream pin with the pin's media type and an allocator
  // the pin sizes in DecideBufferSize.
  virtual HRESULT Connect(IMemInputPin* receiver, IMemAllocator* allocator) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectionMediaType(MediaType* type) = 0;
};

class IBaseFilter : public IUnknown {
 public:
  virtual std::u16string Name() = 0;
  virtual int32_t PinCount() = 0;
  virtual IPin* GetPin(int32_t index) = 0;  // not AddRef'ed: lives as long as the filter
  virtual HRESULT Run() = 0;                // starts the streaming threads of connected pins
  virtual HRESULT Stop() = 0;
};

// ---------------------------------------------------------------- helpers

// Hands out one of an object's interfaces with a new reference.
template <class I>
HRESULT HandOut(I* itf, void** out) {
  itf->AddRef();
  *out = itf;
  return S_OK;
}

// QueryInterface of an object that answers IUnknown alone.
inline HRESULT QueryUnknownOnly(IUnknown* self, const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) return HandOut(self, out);
  *out = nullptr;
  return E_NOINTERFACE;
}

// A reference count for objects that implement their interfaces by
// inheritance; the last Release deletes the object.
class RefCounted {
 public:
  uint32_t AddRefImpl() { return ++refs_; }
  template <class T>
  static uint32_t ReleaseImpl(T* self) {
    const uint32_t left = --self->refs_;
    if (left == 0) delete self;
    return left;
  }

 protected:
  std::atomic<uint32_t> refs_{1};
};

// Objects alive in a module and its server locks, for DllCanUnloadNow.
void ModuleObjectCreated();
void ModuleObjectDestroyed();
void ModuleLock(bool lock);
bool ModuleInUse();

// A class factory of one class: create(outer, hr) makes the object with one
// reference, or null with *hr set.
using CreateFunction = IUnknown* (*)(IUnknown* outer, HRESULT* hr);
IClassFactory* NewClassFactory(CreateFunction create);

}  // namespace qx::dshow
