// The document's table of modules the core does not link (the editing
// commands): added once at start, run by every document after its own
// commands are registered.
#include <algorithm>
#include <vector>

#include "picture/ui/document.h"

namespace qx::picture {

namespace {

std::vector<CDreampaintboxDoc::Extension>& Extensions() {
  static std::vector<CDreampaintboxDoc::Extension> extensions;
  return extensions;
}

}  // namespace

void CDreampaintboxDoc::AddExtension(Extension extension) {
  auto& all = Extensions();
  if (extension && std::find(all.begin(), all.end(), extension) == all.end()) all.push_back(extension);
}

void CDreampaintboxDoc::Adopt(std::unique_ptr<DocumentExtension> extension) {
  if (extension) extensions_.push_back(std::move(extension));
}

void CDreampaintboxDoc::RunExtensions() {
  for (Extension extension : Extensions()) extension(*this);
}

}  // namespace qx::picture
