/*
 * Keeps a list of filters as lines of text and turns an entry into a live filter through the
 * exports of its module. Registering and unregistering share one path: the file is parsed into
 * entries, the entries are changed in memory, and the whole text is formatted and written again.
 * Lines the parser rejects therefore vanish at the next write. Parsing and formatting must stay in
 * step, since each write is read back by the other side.
 */
#include "engine/media/dshow/device_registry.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "platform/file.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace qx::dshow {
namespace {

constexpr size_t kMaxRegistryBytes = 1 << 20;
constexpr size_t kMaxLineBytes = 4096;

// Tabs and line breaks are the format's own separators, so a field holding one would split into
// false fields or lines when read back.
bool CleanField(const std::string& s) {
  return !s.empty() && s.find_first_of("\t\r\n") == std::string::npos && IsValidUtf8(s);
}

// Gives one field more than there are tabs, empty ones included: "a", tab, tab, "b" yields "a", ""
// and "b". The caller's count of five thus rejects missing and surplus fields alike.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

bool ParseMerit(const std::string& s, uint32_t* merit) {
  // Exactly eight digits fill 32 bits, so the shifts below cannot lose a digit. "0000001F" gives 1
  // * 16 + 15 = 31.
  if (s.size() != 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *merit = v;
  return true;
}

HRESULT WriteRegistry(const std::string& path, const std::vector<DeviceEntry>& entries) {
  const size_t slash = path.rfind('/');
  // A bare file name, or a file directly under the root (slash at 0), has no folder to make.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return E_FAIL;
  const std::string text = FormatDeviceRegistry(entries);
  return ReplaceFile(path, text.data(), text.size()) ? S_OK : E_FAIL;
}

}  // namespace

std::string DeviceRegistryPath() {
  return DataHome() + "/Dreampaintbox/devices";
}

std::vector<DeviceEntry> ParseDeviceRegistry(const std::string& text) {
  std::vector<DeviceEntry> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Accepts lines ending in CR LF; otherwise the CR would stay in the name and CleanField would
    // refuse it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLineBytes) continue;
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() != 5) continue;
    DeviceEntry e;
    if (!ParseGuid(f[0], &e.category) || !ParseGuid(f[1], &e.clsid) || !ParseMerit(f[2], &e.merit)) continue;
    // CleanField comes first because it rules out an empty string, which makes reading f[3][0]
    // valid.
    if (!CleanField(f[3]) || f[3][0] != '/' || !CleanField(f[4])) continue;
    e.modulePath = f[3];
    e.name = f[4];
    out.push_back(std::move(e));
  }
  return out;
}

std::string FormatDeviceRegistry(const std::vector<DeviceEntry>& entries) {
  std::string text;
  for (const DeviceEntry& e : entries) {
    // Eight digits and the terminating null; the zero padding gives the fixed width that
    // ParseMerit insists on.
    char merit[9];
    std::snprintf(merit, sizeof merit, "%08X", e.merit);
    text +=
        FormatGuid(e.category) + "\t" + FormatGuid(e.clsid) + "\t" + merit + "\t" + e.modulePath + "\t" + e.name + "\n";
  }
  return text;
}

std::vector<DeviceEntry> ReadDeviceRegistry(const std::string& path) {
  std::string text;
  if (!ReadFileHead(path, kMaxRegistryBytes, &text)) return {};
  return ParseDeviceRegistry(text);
}

std::vector<DeviceEntry> ListDevices(const GUID& category, const std::string& path) {
  std::vector<DeviceEntry> out;
  for (DeviceEntry& e : ReadDeviceRegistry(path))
    if (e.category == category) out.push_back(std::move(e));
  return out;
}

HRESULT RegisterDevice(const DeviceEntry& entry, const std::string& path) {
  if (!CleanField(entry.modulePath) || entry.modulePath[0] != '/' || !CleanField(entry.name)) return E_INVALIDARG;
  std::vector<DeviceEntry> entries = ReadDeviceRegistry(path);
  bool replaced = false;
  // A match is overwritten in place, so it keeps its position in the file; a new entry goes to the
  // end.
  for (DeviceEntry& e : entries)
    if (e.category == entry.category && e.clsid == entry.clsid) e = entry, replaced = true;
  if (!replaced) entries.push_back(entry);
  return WriteRegistry(path, entries);
}

HRESULT UnregisterDevice(const GUID& category, const GUID& clsid, const std::string& path) {
  std::vector<DeviceEntry> entries = ReadDeviceRegistry(path), kept;
  for (DeviceEntry& e : entries)
    if (!(e.category == category && e.clsid == clsid)) kept.push_back(std::move(e));
  // Moved-from entries still count in entries, so equal sizes mean nothing matched, and the file
  // is left unwritten.
  if (kept.size() == entries.size()) return S_FALSE;
  return WriteRegistry(path, kept);
}

IBaseFilter* CreateDeviceFilter(const DeviceEntry& entry, HRESULT* hr) {
  HRESULT result = E_FAIL;
  IBaseFilter* filter = nullptr;
  if (void* module = dlopen(entry.modulePath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(module, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    if (!get) {
      result = E_FAIL;
    } else if (!Failed(result = get(entry.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
      result = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
      // The factory is needed only for the one creation; the filter's own reference passes to the
      // caller.
      factory->Release();
    }
    // The module stays loaded: objects made by it may outlive this call.
  }
  if (hr) *hr = result;
  return filter;
}

HRESULT RegisterModule(const std::string& path, bool unregister, std::string* error) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    if (error) {
      const char* why = dlerror();
      *error = why ? why : path;
    }
    return E_FAIL;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(module, entry));
  HRESULT result = E_FAIL;
  if (fn) {
    result = fn();
  } else if (error) {
    *error = path + ": " + entry + " not found";
  }
  // Runs only after the entry point has returned, as its code lives in the module.
  dlclose(module);
  return result;
}

}  // namespace qx::dshow
