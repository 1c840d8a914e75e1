/*
 * Works out where the user's and the program's folders are from the environment, the XDG
 * user-dirs.dirs file, the password database and /proc. Documents and desktop lookups try the
 * user's configuration first and fall back to a fixed name under HomeFolder, which the
 * configuration lookup itself also uses to expand "$HOME". No result is cached, so there is no
 * shared state and no order of calls to keep.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qx {

namespace {

std::string AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return v;
  return std::string();
}

// Stops at one character so that the root "/" survives: "/home/u//" becomes "/home/u".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The value of one XDG_<key>_DIR entry of user-dirs.dirs, expanded; empty
// when the file or the entry is missing or malformed.
std::string UserDir(const char* key) {
  std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
  if (config.empty()) config = HomeFolder() + "/.config";
  std::FILE* f = std::fopen((StripTrailingSlashes(config) + "/user-dirs.dirs").c_str(), "r");
  if (!f) return std::string();
  const std::string want = std::string("XDG_") + key + "_DIR";
  std::string found;
  char line[4096];
  // The scan does not stop at a match, so the last valid entry for a key wins; a malformed later
  // one leaves the earlier value in place.
  while (std::fgets(line, sizeof(line), f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    size_t i = s.find_first_not_of(" \t");
    if (i == std::string::npos || s[i] == '#') continue;
    if (s.compare(i, want.size(), want) != 0) continue;
    i += want.size();
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    // Requiring "=" here also rejects longer keys that merely begin with the wanted one.
    if (i >= s.size() || s[i] != '=') continue;
    ++i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size() || s[i] != '"') continue;
    // The quoted value, with \" and \\ escapes.
    std::string value;
    bool closed = false;
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) {
        value += s[++i];
      } else if (s[i] == '"') {
        closed = true;
        break;
      } else {
        value += s[i];
      }
    }
    if (!closed) continue;
    // "$HOME" counts only as a whole component: with a home of /home/u, "$HOME/Docs" gives
    // /home/u/Docs, while "$HOMEX/Docs" is skipped.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
      found = HomeFolder() + value.substr(5);
    } else if (!value.empty() && value[0] == '/') {
      found = value;
    } else {
      continue;  // relative paths are not allowed
    }
  }
  std::fclose(f);
  return found.empty() ? found : StripTrailingSlashes(found);
}

}  // namespace

std::string ProgramFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "/";
    // readlink cuts a long path without an error and adds no terminator, so a completely filled
    // buffer may hold a truncated path and is retried at twice the size.
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      const size_t slash = path.rfind('/');
      return slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0]) return StripTrailingSlashes(home);
  // The reentrant lookup: workers ask for the folders too, and getpwuid's
  // record is shared by every caller.
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A user without an entry yields 0 with a null result, hence both tests. pw_dir points into
  // buffer and must be copied before returning.
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0])
    return StripTrailingSlashes(found->pw_dir);
  return "/";
}

std::string DocumentsFolder() {
  std::string dir = UserDir("DOCUMENTS");
  return dir.empty() ? StripTrailingSlashes(HomeFolder() + "/Documents") : dir;
}

std::string DesktopFolder() {
  std::string dir = UserDir("DESKTOP");
  return dir.empty() ? StripTrailingSlashes(HomeFolder() + "/Desktop") : dir;
}

std::string DataHome() {
  std::string dir = AbsoluteEnv("XDG_DATA_HOME");
  return dir.empty() ? StripTrailingSlashes(HomeFolder() + "/.local/share") : StripTrailingSlashes(dir);
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  size_t i = 0;
  while (i <= path.size()) {
    const size_t slash = path.find('/', i);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    partial = path.substr(0, end);
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one is skipped. EEXIST is also
    // reported for a plain file, so the closing stat decides whether the path really is a folder.
    if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace qx
