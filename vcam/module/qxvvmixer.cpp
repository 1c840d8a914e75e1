// The camera module qxvvmixer64.ax: the component server entry points of the
// virtual camera. Everything else in the module stays hidden (the version
// script exports these four alone).
#include <dlfcn.h>

#include <string>

#include "engine/media/dshow/com.h"
#include "vcam/capture_source.h"

#define QX_EXPORT __attribute__((visibility("default")))

using qx::dshow::GUID;
using qx::dshow::HRESULT;

namespace {

// The module's own path, from the loader.
std::string ModulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
  char resolved[4096];
  return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string();
}

}  // namespace

extern "C" {

QX_EXPORT HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** out) {
  if (!out) return qx::dshow::E_POINTER;
  *out = nullptr;
  if (!(clsid == qx::vcam::CLSID_QXVVMixer)) return qx::dshow::CLASS_E_CLASSNOTAVAILABLE;
  qx::dshow::IClassFactory* factory = qx::dshow::NewClassFactory(&qx::vcam::CaptureSource::CreateInstance);
  const HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

QX_EXPORT HRESULT DllCanUnloadNow() {
  return qx::dshow::ModuleInUse() ? qx::dshow::S_FALSE : qx::dshow::S_OK;
}

QX_EXPORT HRESULT DllRegisterServer() {
  return qx::vcam::RegisterCaptureFilter(true, ModulePath());
}

QX_EXPORT HRESULT DllUnregisterServer() {
  return qx::vcam::RegisterCaptureFilter(false, ModulePath());
}

}  // extern "C"
