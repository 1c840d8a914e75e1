// The document's table of modules the core does not link (doc_extensions.h):
// added once at start, run by every document after its own commands are
// registered.
#include <algorithm>
#include <vector>

#include "picture/ui/doc_extensions.h"

#include "picture/ui/document.h"

namespace qx::picture {

namespace {

std::vector<DocumentExtensions::Extension>& Added() {
  static std::vector<DocumentExtensions::Extension> extensions;
  return extensions;
}

}  // namespace

void DocumentExtensions::Add(Extension extension) {
  auto& all = Added();
  if (extension && std::find(all.begin(), all.end(), extension) == all.end()) all.push_back(extension);
}

void DocumentExtensions::Adopt(std::unique_ptr<DocumentExtension> extension) {
  if (extension) adopted_.push_back(std::move(extension));
}

void DocumentExtensions::RunAll() {
  for (Extension extension : Added()) extension(doc_);
}

}  // namespace qx::picture
