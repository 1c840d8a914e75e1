// A camera module stand-in for the registration tests: its two entry points
// append "register" or "unregister" to the file QX_STUB_LOG names.
#include <cstdio>
#include <cstdlib>

namespace {

int Note(const char* line) {
  const char* path = std::getenv("QX_STUB_LOG");
  if (!path) return 0;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int DllRegisterServer() {
  return Note("register");
}

extern "C" __attribute__((visibility("default"))) int DllUnregisterServer() {
  return Note("unregister");
}
