/*
 * Supplies the shared parts of the object model: the interface and media ids, their text form,
 * access to a media type's video header, the module's use counts and a generic class factory. A
 * factory counts itself among the module's objects, so ModuleInUse stays true while a factory, a
 * counted object or a server lock remains. Objects made through a factory are counted only if they
 * report their own creation and destruction.
 */
#include "engine/media/dshow/com.h"

#include <cstdio>
#include <cstring>

namespace qx::dshow {

namespace {
constexpr GUID MakeGuid(uint32_t a, uint16_t b, uint16_t c, uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3, uint8_t d4,
                        uint8_t d5, uint8_t d6, uint8_t d7) {
  return GUID{a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}};
}
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Atomic, since objects may be created and released on different threads.
std::atomic<int32_t> g_objects{0};
std::atomic<int32_t> g_locks{0};
}  // namespace

const GUID IID_IUnknown = MakeGuid(0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const GUID IID_IClassFactory = MakeGuid(0x00000001, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const GUID IID_IBaseFilter = MakeGuid(0x56a86895, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
const GUID IID_IPin = MakeGuid(0x56a86891, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
const GUID IID_IKsPropertySet = MakeGuid(0x31efac30, 0x515c, 0x11d0, 0xa9, 0xaa, 0x00, 0xaa, 0x00, 0x61, 0xbe, 0x93);
const GUID IID_IAMStreamConfig = MakeGuid(0xc6e13340, 0x30ac, 0x11d0, 0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56);
const GUID IID_IQualityControl = MakeGuid(0x56a868a5, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
const GUID CLSID_VideoInputDeviceCategory =
    MakeGuid(0x860BB310, 0x5D01, 0x11d0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
const GUID PIN_CATEGORY_CAPTURE = MakeGuid(0xfb6c4281, 0x0353, 0x11d1, 0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba);
const GUID AMPROPSETID_Pin = MakeGuid(0x9b00f101, 0x1567, 0x11d1, 0xb3, 0xf1, 0x00, 0xaa, 0x00, 0x37, 0x61, 0xc5);
const GUID MEDIATYPE_Video = MakeGuid(0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
const GUID MEDIASUBTYPE_RGB24 = MakeGuid(0xe436eb7d, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
const GUID FORMAT_VideoInfo = MakeGuid(0x05589f80, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);

std::string FormatGuid(const GUID& id) {
  // The text takes 38 characters and a NUL, which fits.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.data1, id.data2, id.data3,
                id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
  return text;
}

bool ParseGuid(const std::string& text, GUID* id) {
  // Fixes the frame first: 38 characters, braces at both ends and dashes after 8, 4, 4 and 4
  // digits. This also keeps the indexing below within the text.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
      text[24] != '-')
    return false;
  uint8_t bytes[16];
  size_t at = 1;
  for (int i = 0; i < 16; ++i) {
    // Steps over the dash between groups. A dash where a digit belongs uses up a place, so the 16
    // bytes cannot be completed and parsing fails.
    if (text[at] == '-') ++at;
    const int hi = HexDigit(text[at]), lo = HexDigit(text[at + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    at += 2;
  }
  if (at != 37) return false;
  // The first three fields are numbers written highest digit first, so "12345678" becomes
  // 0x12345678 on any machine; the last eight bytes are kept in written order. *id is touched only
  // from here on, so a refused text leaves it unchanged.
  id->data1 = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  id->data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  id->data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(id->data4, bytes + 8, 8);
  return true;
}

const VIDEOINFOHEADER* MediaType::VideoInfo() const {
  // The block may be longer than the header: a VIDEOINFO of 1128 bytes passes the 88-byte minimum.
  // The pointer returned leads into format and is valid only while that vector is unchanged.
  if (!(formattype == FORMAT_VideoInfo) || format.size() < sizeof(VIDEOINFOHEADER)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(format.data());
}

void ModuleObjectCreated() {
  ++g_objects;
}
void ModuleObjectDestroyed() {
  --g_objects;
}
void ModuleLock(bool lock) {
  lock ? ++g_locks : --g_locks;
}
bool ModuleInUse() {
  // Either count alone keeps the module in use, so a server lock holds it even with no object
  // alive.
  return g_objects.load() > 0 || g_locks.load() > 0;
}

namespace {

class ClassFactory : public IClassFactory, public RefCounted {
 public:
  explicit ClassFactory(CreateFunction create) : create_(create) { ModuleObjectCreated(); }
  ~ClassFactory() override { ModuleObjectDestroyed(); }
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      // The cast matters: the class has two bases, and the caller will treat the untyped pointer
      // as an IClassFactory.
      return HandOut(static_cast<IClassFactory*>(this), out);
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  // Passes the full type, so that the last release deletes the whole ClassFactory.
  uint32_t Release() override { return ReleaseImpl(this); }
  HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    IUnknown* object = create_(nullptr, &hr);
    // A null object never comes back with a success code: if the creator left hr at S_OK, the
    // result is E_OUTOFMEMORY.
    if (!object) return Failed(hr) ? hr : E_OUTOFMEMORY;
    hr = object->QueryInterface(iid, out);
    // Gives up the creation reference. On success the count goes 1, 2, 1 and the caller holds the
    // one left; if the interface is refused it goes from 1 to 0 and the object is gone.
    object->Release();
    return hr;
  }
  HRESULT LockServer(bool lock) override {
    ModuleLock(lock);
    return S_OK;
  }

 private:
  CreateFunction create_;
};

}  // namespace

IClassFactory* NewClassFactory(CreateFunction create) {
  // The factory starts with one reference, which belongs to the caller.
  return new ClassFactory(create);
}

}  // namespace qx::dshow
