// Shell links (".lnk" files): our own bounded reader of the published
// layout, and the resolution a picture list gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::picture {

// The parts of a shell link the list uses; texts in UTF-8 as stored (with
// "\" separators). Empty when the link does not carry them.
struct ShellLinkData {
  std::string localBasePath;  // LinkInfo's local base path (+ common path suffix)
  std::string name;           // the description string
  std::string relativePath;   // the relative path string
  std::string workingDir;
};

// Largest link file read.
inline constexpr size_t kMaxShellLinkBytes = 1 << 20;

// Reads a link's bytes: false when the header is not a shell link's or a
// structure it declares does not lie within the bytes.
bool ParseShellLink(const uint8_t* data, size_t size, ShellLinkData* out);

// The target of the link file at linkPath: its relative path resolved
// against the link's folder, else its local base path, each with "\" made
// "/" and taken only when that file exists. 0 and *target (and the
// description) on success; a negative code when the file is not a readable
// link or no target exists (*target is then left alone).
int32_t ResolveShortcut(const std::string& linkPath, std::string* target, std::string* description);

// True when the path's extension is "lnk" in any case.
bool IsShortcutPath(const std::string& path);

}  // namespace qx::picture
