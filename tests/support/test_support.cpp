#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace qxtest {

std::string SourceDir() {
  const char* s = std::getenv("QX_SOURCE_DIR");
  return s ? s : QX_DEFAULT_SOURCE_DIR;
}

std::string BuildDir() {
  const char* s = std::getenv("QX_BUILD_DIR");
  return s ? s : QX_DEFAULT_BUILD_DIR;
}

ScratchDir::ScratchDir(const std::string& tag) {
  std::random_device rd;
  const std::filesystem::path root = std::filesystem::path(BuildDir()) / "scratch";
  for (;;) {
    auto p = root / (tag + "-" + std::to_string(rd()));
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool HaveProgram(const std::string& name) {
  return RunCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

}  // namespace qxtest
