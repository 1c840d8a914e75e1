/*
 * Both name builders finish in JoinFolder, so the rule for the separating slash is kept in one
 * place.
 */
#include "picture/core/util/save_names.h"

#include "picture/core/util/utility.h"

namespace qx::picture {

std::string NumberedFileName(const std::string& folder, const std::string& base, int32_t number, int digits,
                             const std::string& extension) {
  return JoinFolder(folder, base + FormatZeroPadded(number, digits) + "." + extension);
}

std::string UnnumberedFileName(const std::string& folder, const std::string& path, const std::string& extension) {
  std::string name = path.find('/') == std::string::npos ? path : GetFileNamePart(path);
  const size_t dot = name.rfind('.');
  // Cuts at the last dot alone: "a.b.png" saved as "jpg" becomes "a.b.jpg".
  if (dot != std::string::npos) name.resize(dot);
  return JoinFolder(folder, name + "." + extension);
}

std::string JoinFolder(const std::string& parent, const std::string& name) {
  // An empty parent adds no slash, which would turn a relative name absolute.
  if (parent.empty() || parent.back() == '/') return parent + name;
  return parent + "/" + name;
}

}  // namespace qx::picture
