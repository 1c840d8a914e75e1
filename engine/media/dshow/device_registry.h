// The device registry in place of the platform's filter mapper: a text file
// <data home>/Dreampaintbox/devices, one registered filter a line, fields
// separated by tabs:
//
//   <category CLSID> TAB <filter CLSID> TAB <merit, 8 hex digits> TAB <module path> TAB <friendly name>
//
// written UTF-8 through ReplaceFile. Reading is bounded (1 MiB, 4096-byte
// lines); a line that does not hold five well-formed fields is skipped.
// Binding an entry loads its module, asks its DllGetClassObject for the
// filter's class factory and creates the filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/media/dshow/com.h"

namespace qx::dshow {

struct DeviceEntry {
  GUID category;
  GUID clsid;
  uint32_t merit = 0;
  std::string modulePath;
  std::string name;  // UTF-8
};

std::string DeviceRegistryPath();

// The entries of the registry text (lines as above).
std::vector<DeviceEntry> ParseDeviceRegistry(const std::string& text);
std::string FormatDeviceRegistry(const std::vector<DeviceEntry>& entries);

// The registry file's entries, empty when it is missing or unreadable.
std::vector<DeviceEntry> ReadDeviceRegistry(const std::string& path = DeviceRegistryPath());
// The entries of one category, in file order.
std::vector<DeviceEntry> ListDevices(const GUID& category, const std::string& path = DeviceRegistryPath());

// Adds the entry, replacing one of the same category and CLSID; removes the
// entry of that category and CLSID. Both create the folder and replace the
// file whole; an entry whose fields hold a tab or line break is refused.
HRESULT RegisterDevice(const DeviceEntry& entry, const std::string& path = DeviceRegistryPath());
HRESULT UnregisterDevice(const GUID& category, const GUID& clsid, const std::string& path = DeviceRegistryPath());

// Loads the entry's module and creates its filter; null when the module,
// its DllGetClassObject or the filter cannot be had. The module stays
// loaded for the life of the process.
IBaseFilter* CreateDeviceFilter(const DeviceEntry& entry, HRESULT* hr = nullptr);

// Loads a filter module and runs its DllRegisterServer (or, with
// unregister, DllUnregisterServer), as the platform's registration tool
// would; the module is let go afterwards. E_FAIL when it cannot be loaded or
// lacks the entry point (*error then says why), else the entry point's
// result.
HRESULT RegisterModule(const std::string& path, bool unregister, std::string* error = nullptr);

// The exports a filter module provides.
using DllGetClassObjectFn = HRESULT (*)(const GUID& clsid, const GUID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

}  // namespace qx::dshow
