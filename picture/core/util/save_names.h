// The names the batch saves give their files: "<folder>/<base><number>.<ext>"
// with the number padded with zeros to the minimum digits, or
// "<folder>/<title>.<ext>" keeping the file's own name; and a folder under a
// parent without a doubled "/".
#pragma once

#include <cstdint>
#include <string>

namespace qx::picture {

std::string NumberedFileName(const std::string& folder, const std::string& base, int32_t number, int digits,
                             const std::string& extension);
// The file's name without its extension, in folder, with extension.
std::string UnnumberedFileName(const std::string& folder, const std::string& path, const std::string& extension);
// parent + name, with one "/" between them.
std::string JoinFolder(const std::string& parent, const std::string& name);

}  // namespace qx::picture
