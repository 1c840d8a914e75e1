#include "player/core/rules/library_list.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "player/sources/net/lib_client.h"

namespace qx::player {

std::string MakeLinkDisplayName(const std::string& name, bool isLink) {
  if (!isLink) return name;
  static constexpr std::string_view kLinkEnd = ".qxlnk";
  std::string shown = name;
  if (shown.size() > kLinkEnd.size() && shown.compare(shown.size() - kLinkEnd.size(), kLinkEnd.size(), kLinkEnd) == 0)
    shown.resize(shown.size() - kLinkEnd.size());
  return "<" + shown + ">";
}

ListMetrics ComputeListMetrics(double s) {
  ListMetrics m;
  m.margin = int32_t(8 * s);
  m.headerHeight = int32_t(25 * s);
  m.scrollBarWidth = int32_t(16 * s);
  m.buttonHeight = int32_t(20 * s);
  m.bottomOffset = int32_t(30 * s);
  m.fontHeight = int32_t(12 * s);
  m.bigFontHeight = int32_t(20 * s);
  m.boxWidth = int32_t(128 * s);
  m.boxHeight = int32_t(128 * s);
  m.cellWidth = m.boxWidth + int32_t(20 * s);
  m.cellHeight = m.boxHeight + int32_t(30 * s);
  m.blankWidth = int32_t(0.8 * m.boxWidth);
  m.blankHeight = int32_t(0.6 * m.boxHeight);
  m.edgeScroll = int32_t(32 * s);
  return m;
}

void FitListPicture(int32_t pw, int32_t ph, int32_t bw, int32_t bh, int32_t* fw, int32_t* fh) {
  if (pw <= 0 || ph <= 0) {
    *fw = *fh = 0;
    return;
  }
  if (double(bw) / pw >= double(bh) / ph) {
    *fw = int32_t(double(pw) * bh / ph);
    *fh = bh;
  } else {
    *fw = bw;
    *fh = int32_t(double(ph) * bw / pw);
  }
}

namespace {

// The UTF-8 text cut after n characters.
std::string FirstChars(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += len;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

size_t CountChars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string PathOf(const CLibItem& item) {
  return item.IsLocal() ? item.GetPath() : item.libraryPath;
}

}  // namespace

LibraryList::LibraryList() : model(std::make_unique<CLibFolder>()) {
  breadcrumb_[0] = kLibraryRootLabel;
  SetScale(1.0);
}

LibraryList::~LibraryList() = default;

int32_t LibraryList::MeasureHeader(const std::string& s) const {
  if (measureHeader) return measureHeader(s);
  return int32_t(CountChars(s)) * std::max(1, metrics_.fontHeight / 2);
}

int32_t LibraryList::MeasureName(const std::string& s) const {
  if (measureName) return measureName(s);
  return int32_t(CountChars(s)) * std::max(1, metrics_.fontHeight / 2);
}

void LibraryList::SetScale(double s) {
  qx::MutexLock lock(listMutex);
  metrics_ = ComputeListMetrics(s);
  defaultThumbnail = std::make_unique<CThumbImage>();
  defaultThumbnail->CreateBlank(metrics_.blankWidth, metrics_.blankHeight);
  model->thumbBoxWidth = metrics_.boxWidth;
  model->thumbBoxHeight = metrics_.boxHeight;
  // The folder and peer pictures take the largest size of their aspect in the box.
  CThumbImage* const sources[3] = {model->folderPicture.get(), model->onlinePeerPicture.get(),
                                   model->offlinePeerPicture.get()};
  std::unique_ptr<CThumbImage>* const work[3] = {&model->folderPictureWork, &model->onlinePeerPictureWork,
                                                 &model->offlinePeerPictureWork};
  for (int i = 0; i < 3; ++i) {
    if (!sources[i]) continue;
    int32_t w = 0, h = 0;
    FitListPicture(sources[i]->width, sources[i]->height, metrics_.boxWidth, metrics_.boxHeight, &w, &h);
    if (w <= 0 || h <= 0) continue;
    auto copy = std::make_unique<CThumbImage>();
    copy->CopyFrom(*sources[i]);
    copy->Resize(w, h);
    *work[i] = std::move(copy);
  }
  Relayout();
}

void LibraryList::Layout(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  qx::MutexLock lock(listMutex);
  clientWidth = width;
  clientHeight = height;
  const ListMetrics& m = metrics_;
  columns = std::max(1, (width - 2 * m.margin) / m.cellWidth);
  const int32_t count = model->Count();
  rows = (count + columns - 1) / columns;
  const bool needBar = rows > 0 && double(height - m.headerHeight) / (double(rows) * m.cellHeight) < 1;
  gridLeft = (width - 2 * m.margin - columns * m.cellWidth - (needBar ? m.scrollBarWidth : 0)) / 2;
  const int32_t maximum = m.headerHeight + rows * m.cellHeight - height;
  int32_t s = std::max(0, scroll.load(std::memory_order_relaxed));
  s = maximum <= 0 ? 0 : std::min(s, maximum);
  scroll.store(s, std::memory_order_relaxed);
  scrollBarShown.store(needBar ? 1 : 0, std::memory_order_relaxed);
  Knob(&knobTop, &knobHeight);
}

int32_t LibraryList::BoxLeft(int32_t column) const {
  return gridLeft + metrics_.margin + column * metrics_.cellWidth + (metrics_.cellWidth - metrics_.boxWidth) / 2;
}

int32_t LibraryList::BoxTop(int32_t row) const {
  return metrics_.headerHeight + row * metrics_.cellHeight - scroll.load(std::memory_order_relaxed);
}

bool LibraryList::Knob(int32_t* top, int32_t* height) const {
  const int32_t h = clientHeight - metrics_.headerHeight;
  if (rows <= 0) return false;
  const double ratio = double(h) / (double(metrics_.cellHeight) * rows);
  if (!(ratio < 1)) return false;
  *top = int32_t(scroll.load(std::memory_order_relaxed) * ratio + metrics_.headerHeight);
  *height = int32_t(h * ratio);
  return true;
}

int32_t LibraryList::MaxScroll() const {
  return std::max(0, metrics_.headerHeight + rows * metrics_.cellHeight - clientHeight);
}

bool LibraryList::ScrollBy(int32_t delta) {
  qx::MutexLock lock(listMutex);
  if (!scrollBarShown.load(std::memory_order_relaxed)) return false;
  const int32_t before = scroll.load(std::memory_order_relaxed);
  const int32_t after = std::clamp(before + delta, 0, MaxScroll());
  scroll.store(after, std::memory_order_relaxed);
  return after != before;
}

int32_t LibraryList::HitTest(int32_t x, int32_t y) {
  if (busy.load(std::memory_order_relaxed)) return kListHitNothing;
  const ListMetrics& m = metrics_;
  if (y < m.headerHeight) return kListHitHeader;
  qx::MutexLock lock(listMutex);
  if (scrollBarShown.load(std::memory_order_relaxed) && x > clientWidth - m.scrollBarWidth) {
    int32_t top = 0, height = 0;
    Knob(&top, &height);
    if (y < top) return kListHitTrackUp;
    if (y <= top + height) return kListHitKnob;
    return kListHitTrackDown;
  }
  const int32_t column = (x - gridLeft - m.margin - (m.cellWidth - m.boxWidth) / 2) / m.cellWidth;
  const int32_t row = (y + scroll.load(std::memory_order_relaxed) - m.headerHeight) / m.cellHeight;
  if (column < 0 || column >= columns || row < 0) return kListHitNothing;
  const int32_t index = row * columns + column;
  if (index >= model->Count()) return kListHitNothing;
  const CThumbImage* picture = model->GetEntryThumbnail(index);
  if (!picture) picture = defaultThumbnail.get();
  int32_t fw = 0, fh = 0;
  FitListPicture(picture->width, picture->height, m.boxWidth, m.boxHeight, &fw, &fh);
  const int32_t left = BoxLeft(column) + (m.boxWidth - fw) / 2;
  const int32_t top = BoxTop(row) + (m.boxHeight - fh) / 2;
  if (x >= left && x < left + fw && y >= top && y < top + fh) return index;
  return kListHitNothing;
}

std::vector<std::string> LibraryList::HeaderTexts() const {
  std::vector<std::string> texts{breadcrumb_[0]};
  for (int32_t n = 1; n <= breadcrumbCount_; ++n) {
    const std::string& name = breadcrumb_[size_t(n)];
    const size_t mark = name.find('<');
    texts.push_back(mark == std::string::npos ? name : name.substr(0, mark));
  }
  return texts;
}

int32_t LibraryList::HitTestHeader(int32_t x) const {
  if (x < metrics_.margin) return -1;
  const std::vector<std::string> texts = HeaderTexts();
  int32_t end = metrics_.margin + MeasureHeader(texts[0]);
  if (x < end) return 0;
  for (size_t n = 1; n < texts.size(); ++n) {
    end += MeasureHeader(" - " + texts[n]);
    if (x < end) return int32_t(n);
  }
  return -1;
}

// ---- navigation ----

bool LibraryList::RelativeNames(const CLibItem& item, std::vector<std::string>* names) const {
  names->clear();
  if (!root_ || !item.IsUnder(*root_)) return false;
  const std::string rootPath = root_->GetPath();
  const std::string path = PathOf(item);
  if (path.size() <= rootPath.size()) return true;
  const std::string rel = path.substr(rootPath.size());
  // Local paths part at "/"; inside a peer's library "\" parts too, and the
  // peer's own name keeps its "<" and address.
  const size_t mark = FindPeerMark(path);
  const size_t relMark =
      mark == std::string::npos || mark < rootPath.size() ? std::string::npos : mark - rootPath.size();
  std::string current;
  for (size_t i = 0; i < rel.size(); ++i) {
    const char c = rel[i];
    if (c == '/' || (c == '\\' && relMark != std::string::npos && i > relMark)) {
      if (!current.empty()) names->push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) names->push_back(current);
  return true;
}

std::string LibraryList::LevelPath(int32_t level) const {
  if (!root_) return std::string();
  std::string path = root_->GetPath();
  bool insidePeer = false;
  for (int32_t n = 1; n <= level && n <= breadcrumbCount_; ++n) {
    path += insidePeer ? "\\" : "/";
    path += breadcrumb_[size_t(n)];
    if (breadcrumb_[size_t(n)].find('<') != std::string::npos) insidePeer = true;
  }
  return path;
}

bool LibraryList::OpenRelative(const std::vector<std::string>& names) {
  if (int32_t(names.size()) >= kBreadcrumbSlots) return false;
  for (size_t i = 0; i < names.size(); ++i) breadcrumb_[i + 1] = names[i];
  breadcrumbCount_ = int32_t(names.size());
  model->Open(LevelPath(breadcrumbCount_));
  scroll.store(0, std::memory_order_relaxed);
  Relayout();
  return true;
}

void LibraryList::SetLibraryRoot(std::unique_ptr<CLibItem> root) {
  qx::MutexLock lock(listMutex);
  root_ = std::move(root);
  breadcrumbCount_ = 0;
  scroll.store(0, std::memory_order_relaxed);
  if (!root_) {
    model->Clear();
    Relayout();
    return;
  }
  const std::string path = root_->GetPath();
  SetLibraryRootPath(path);
  auto copy = std::make_unique<CLibItem>();
  copy->CopyFrom(*root_);
  model->rootItem = std::move(copy);
  model->Clear();
  model->Open(path);
  Relayout();
}

int32_t LibraryList::ShowItemFolder(const CLibItem& item) {
  qx::MutexLock lock(listMutex);
  std::vector<std::string> names;
  if (!RelativeNames(item, &names) || names.empty()) return 0;
  names.pop_back();  // the item's own name
  return OpenRelative(names) ? 1 : 0;
}

int32_t LibraryList::OpenFolderPath(const CLibItem& folder) {
  qx::MutexLock lock(listMutex);
  std::vector<std::string> names;
  if (!RelativeNames(folder, &names) || !folder.Exists()) return 0;
  return OpenRelative(names) ? 1 : 0;
}

void LibraryList::EnterFolder(const CLibItem& folder) {
  qx::MutexLock lock(listMutex);
  // The breadcrumb has room for 127 names: a deeper folder is not entered.
  if (breadcrumbCount_ + 1 >= kBreadcrumbSlots) return;
  model->Open(folder.GetPath());
  std::string name;
  if (model->currentFolder && model->currentFolder->IsLocal()) {
    const std::string path = model->currentFolder->GetPath();
    const size_t slash = path.find_last_of('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
  } else {
    name = folder.name.empty() ? folder.GetFileName() : folder.name;
  }
  breadcrumb_[size_t(++breadcrumbCount_)] = name;
  scroll.store(0, std::memory_order_relaxed);
  Relayout();
}

void LibraryList::GoUp(int32_t level) {
  qx::MutexLock lock(listMutex);
  level = std::clamp(level, 0, breadcrumbCount_);
  const std::string path = LevelPath(level);
  breadcrumbCount_ = level;
  model->Open(path);
  selection.clear();
  Relayout();
}

std::string LibraryList::ShownFolderPath() const {
  return model->currentFolder ? PathOf(*model->currentFolder) : std::string();
}

bool LibraryList::ShowsRemoteFolder() const {
  return model->currentFolder && !model->currentFolder->IsLocal() &&
         model->currentFolder->libraryPath.find('<') != std::string::npos;
}

bool LibraryList::IsPeerRoot(int32_t index) const {
  if (index < 0 || index >= model->Count()) return false;
  const CLibItem* item = model->entries[size_t(index)]->item.get();
  if (!item || item->IsLocal()) return false;
  const std::string& path = item->libraryPath;
  return path.size() >= 14 && path[path.size() - 14] == '<';
}

int32_t PeerVersionOf(const CLibItem& item) {
  if (item.IsLocal()) return 0;
  PeerDesc record = item.peer;
  if (CLibClient* client = ProcessLibClient()) client->FindPeer(item.peer, &record);
  return PeerProtocolVersion(record.secondName);
}

ListMenuState LibraryList::ContextMenuState(int32_t index) {
  qx::MutexLock lock(listMutex);
  ListMenuState s;
  s.clipboardFilled = !clipboard.empty();
  s.remoteFolder = ShowsRemoteFolder();
  if (index < 0 || index >= model->Count()) return s;
  const CLibEntry& e = *model->entries[size_t(index)];
  if (IsNowPlaying(index)) {
    s.place = ListMenuState::kNowPlaying;
    s.splittable = nowPlayingLocalQxv != 0 || nowPlayingWindowsMedia != 0;
  } else if (IsPeerRoot(index)) {
    s.place = ListMenuState::kPeerRoot;
    s.peerOffline = e.item->serverEntry != nullptr;
    s.peerVersion = PeerVersionOf(*e.item);
  } else if (e.isFolder) {
    s.place = ListMenuState::kFolder;
  } else {
    s.place = ListMenuState::kFile;
    s.isLink = e.item && e.item->isLink != 0;
    s.localItem = !e.item || e.item->IsLocal();
    if (e.item && !e.item->IsLocal()) s.peerVersion = PeerVersionOf(*e.item);
    s.needsRepair = !s.remoteFolder && model->ProbeEntryMovie(index);
  }
  return s;
}

// ---- selection and clipboard ----

bool LibraryList::IsSelected(int32_t index) const {
  return std::find(selection.begin(), selection.end(), index) != selection.end();
}

bool LibraryList::IsNowPlaying(int32_t index) const {
  if (nowPlayingPath.empty() || index < 0 || index >= model->Count()) return false;
  const CLibEntry& e = *model->entries[size_t(index)];
  return e.item && PathOf(*e.item) == nowPlayingPath;
}

void LibraryList::AddToSelection(int32_t index) {
  qx::MutexLock lock(listMutex);
  if (index < 0 || IsNowPlaying(index) || IsSelected(index)) return;
  selection.push_back(index);
}

void LibraryList::SelectRange(int32_t end) {
  qx::MutexLock lock(listMutex);
  const int32_t start = selection.empty() ? 0 : selection.back();
  if (start < end) {
    for (int32_t i = start; i <= end; ++i) AddToSelection(i);
  } else {
    for (int32_t i = end; i <= start - 1; ++i) AddToSelection(i);
  }
}

void LibraryList::ToggleSelection(int32_t index) {
  qx::MutexLock lock(listMutex);
  const auto at = std::find(selection.begin(), selection.end(), index);
  if (at != selection.end())
    selection.erase(at);
  else
    AddToSelection(index);
}

void LibraryList::ClearClipboard() {
  qx::MutexLock lock(listMutex);
  clipboard.clear();
}

void LibraryList::AddToClipboard(int32_t index) {
  qx::MutexLock lock(listMutex);
  if (index < 0 || index >= model->Count() || !model->entries[size_t(index)]->item) return;
  const std::string path = PathOf(*model->entries[size_t(index)]->item);
  for (const auto& e : clipboard)
    if (e->item && PathOf(*e->item) == path) return;
  auto copy = std::make_unique<CLibEntry>();
  copy->Assign(*model->entries[size_t(index)]);
  clipboard.push_back(std::move(copy));
}

void LibraryList::CutOrCopy(int32_t mode) {
  qx::MutexLock lock(listMutex);
  ClearClipboard();
  for (int32_t i : selection) AddToClipboard(i);
  AddToClipboard(hover.load(std::memory_order_relaxed));
  selection.clear();
  clipboardMode = mode;
}

bool LibraryList::IsCutMarked(int32_t index) const {
  if (clipboardMode != 1 || index < 0 || index >= model->Count() || !model->entries[size_t(index)]->item) return false;
  const std::string path = PathOf(*model->entries[size_t(index)]->item);
  for (const auto& e : clipboard)
    if (e->item && PathOf(*e->item) == path) return true;
  return false;
}

// ---- drawing decisions ----

uint32_t LibraryList::Background() const {
  return ShowsRemoteFolder() ? kListRemoteBackground : kListLocalBackground;
}

std::string LibraryList::EntryDisplayName(int32_t index) const {
  const std::string name = model->GetEntryName(index);
  if (name.empty()) return name;
  const CLibEntry& e = *model->entries[size_t(index)];
  return MakeLinkDisplayName(name, e.item && e.item->isLink);
}

std::string LibraryList::FitName(const std::string& text, int32_t* x) const {
  const int32_t box = metrics_.boxWidth;
  *x = (box - MeasureName(text)) / 2;
  if (*x >= 0) return text;
  for (size_t j = CountChars(text); j >= 2; --j) {
    const std::string shortened = FirstChars(text, j) + "...";
    *x = (box - MeasureName(shortened)) / 2;
    if (*x > 0) return shortened;
  }
  const std::string two = FirstChars(text, 2) + "...";
  *x = (box - MeasureName(two)) / 2;
  return two;
}

ListEntryLook LibraryList::DecideEntry(int32_t index, int32_t column, int32_t row) {
  ListEntryLook look;
  if (index < 0 || index >= model->Count()) return look;
  const ListMetrics& m = metrics_;
  CLibEntry& e = *model->entries[size_t(index)];
  const bool cut = IsCutMarked(index);
  const bool hovered = hover.load(std::memory_order_relaxed) == index;
  const bool down = buttonDown.load(std::memory_order_relaxed) != 0;
  const bool control = controlHeld.load(std::memory_order_relaxed) != 0;
  const int32_t x0 = BoxLeft(column), y0 = BoxTop(row);
  const bool nowPlaying = IsNowPlaying(index);

  CThumbImage* picture = model->GetEntryThumbnail(index);
  if (e.isFolder) {
    look.picture = picture;
  } else if (e.movieKind > 0) {
    if (!picture) {
      picture = defaultThumbnail.get();
      look.missingThumbnail = true;
    }
    look.picture = picture;
  }
  if (look.picture) {
    int32_t fw = 0, fh = 0;
    FitListPicture(look.picture->width, look.picture->height, m.boxWidth, m.boxHeight, &fw, &fh);
    const int32_t dx = (m.boxWidth - fw) / 2, dy = (m.boxHeight - fh) / 2;
    auto put = [&](int32_t x, int32_t y, double opacity) {
      look.draws[look.drawCount++] = ListPictureDraw{x, y, fw, fh, opacity};
    };
    auto shadow = [&](int32_t offset, uint32_t alpha) {
      look.shadow = true;
      look.shadowX = x0 + dx + offset;
      look.shadowY = y0 + dy + offset;
      look.shadowW = fw;
      look.shadowH = fh;
      look.shadowAlpha = alpha;
    };
    if (e.isFolder) {
      if (hovered && !down) {
        put(x0 + dx + 2, y0 + dy + 2, 0.5);
        put(x0 + dx - 2, y0 + dy - 2, 1.0);
      } else {
        put(x0 + dx, y0 + dy, 1.0);
      }
    } else if (!hovered) {
      if (cut) {
        put(x0 + dx - 2, y0 + dy - 2, 0.5);
      } else {
        shadow(6, 0x80);
        put(x0 + dx, y0 + dy, 1.0);
      }
    } else if (!down || control) {
      if (cut) {
        put(x0 + dx - 2, y0 + dy - 2, 0.5);
      } else {
        shadow(8, 0x40);
        put(x0 + dx - 2, y0 + dy - 2, 1.0);
      }
    } else {
      put(x0 + dx + 2, y0 + dy + 2, 1.0);
    }
  }

  // The name's colour: the first rule that applies.
  const bool resume = e.resumeTime >= 0;
  if (cut)
    look.textColour = 0x808080;
  else if (IsSelected(index))
    look.textColour = 0xFF0000;
  else if (!hovered && nowPlaying)
    look.textColour = 0xD0D000;
  else if (!hovered && resume)
    look.textColour = 0x00D0D0;
  else if (!hovered && (e.isFolder || e.movieKind == 1))
    look.textColour = 0xD0D0D0;
  else if (!hovered)
    look.textColour = 0x40C040;
  else if (down)
    look.textColour = 0x00FF00;
  else if (nowPlaying)
    look.textColour = 0xFFFF00;
  else if (!resume)
    look.textColour = 0xFFFFFF;
  else
    look.textColour = 0x00FFFF;

  std::string text = EntryDisplayName(index);
  if (text.empty()) return look;
  if (nowPlaying) text = kNowPlayingPrefix + text;
  int32_t tx = 0;
  look.text = FitName(text, &tx);
  look.hasText = true;
  look.textX = x0 + tx;
  look.textY = y0 + m.boxHeight;
  return look;
}

// ---- mouse ----

ListMouseResult LibraryList::MouseMove(int32_t x, int32_t y, bool fullScreen, bool toolTips) {
  ListMouseResult r;
  cursorX.store(x, std::memory_order_relaxed);
  cursorY.store(y, std::memory_order_relaxed);
  if (opening.load(std::memory_order_relaxed)) return r;
  // In the file selector entries are not dragged (the scroll bar is).
  const bool selector = selectorOpen.load(std::memory_order_relaxed) != 0;
  if (buttonDown.load(std::memory_order_relaxed) &&
      (std::abs(x - pressX.load(std::memory_order_relaxed)) > 2 ||
       std::abs(y - pressY.load(std::memory_order_relaxed)) > 2) &&
      (!selector || pressIndex.load(std::memory_order_relaxed) < 0))
    dragging.store(1, std::memory_order_relaxed);
  if (dragging.load(std::memory_order_relaxed)) {
    if (busy.load(std::memory_order_relaxed)) return r;
    if (pressIndex.load(std::memory_order_relaxed) == kListHitKnob) DragKnob(y);
    dropPending.store(1, std::memory_order_relaxed);
    if (!dragScrollRunning.load(std::memory_order_relaxed)) {
      dragScrollStop.store(0, std::memory_order_relaxed);
      dragScrollRunning.store(1, std::memory_order_relaxed);
      r.startDragScroll = true;
    }
    r.invalidate = true;
    return r;
  }
  if (fullScreen) {
    if (y == 0) {
      r.showFullScreenMenu = true;
      r.fullScreenMenu = 1;
    } else if (y > 20) {
      r.showFullScreenMenu = true;
      r.fullScreenMenu = 0;
    }
  }
  if (busy.load(std::memory_order_relaxed)) {
    r.setCursor = true;
    r.cursor = InCancelButton(x, y) ? ListCursor::Hand : ListCursor::Wait;
    r.updateTip = true;  // no tip while busy
    return r;
  }
  const int32_t hit = HitTest(x, y);
  if (hit == hover.load(std::memory_order_relaxed) && hit != kListHitHeader) return r;
  r.setCursor = true;
  r.invalidate = true;
  r.updateTip = true;
  hover.store(hit, std::memory_order_relaxed);
  if (hit == kListHitNothing) {
    r.cursor = ListCursor::Arrow;
    return r;
  }
  r.cursor = ListCursor::Hand;
  if (hit >= 0 && toolTips) {
    qx::MutexLock lock(listMutex);
    r.tipText = EntryDisplayName(hit);
  }
  return r;
}

ListMouseResult LibraryList::LButtonDown(int32_t x, int32_t y) {
  ListMouseResult r;
  buttonDown.store(1, std::memory_order_relaxed);
  if (opening.load(std::memory_order_relaxed)) return r;
  cursorX.store(x, std::memory_order_relaxed);
  cursorY.store(y, std::memory_order_relaxed);
  r.invalidate = true;
  if (busy.load(std::memory_order_relaxed)) return r;
  if (!controlHeld.load(std::memory_order_relaxed) && !shiftHeld.load(std::memory_order_relaxed)) {
    qx::MutexLock lock(listMutex);
    selection.clear();
  }
  const int32_t hit = HitTest(x, y);
  hover.store(hit, std::memory_order_relaxed);
  pressIndex.store(hit, std::memory_order_relaxed);
  pressX.store(x, std::memory_order_relaxed);
  pressY.store(y, std::memory_order_relaxed);
  pressScroll.store(scroll.load(std::memory_order_relaxed), std::memory_order_relaxed);
  dropPending.store(0, std::memory_order_relaxed);
  if (hit == kListHitTrackUp || hit == kListHitTrackDown) {
    pageScrollStop.store(0, std::memory_order_relaxed);
    pageScrollRunning.store(1, std::memory_order_relaxed);
    r.startPageScroll = true;
  }
  return r;
}

ListMouseResult LibraryList::LButtonUp(int32_t x, int32_t y) {
  ListMouseResult r;
  buttonDown.store(0, std::memory_order_relaxed);
  if (opening.load(std::memory_order_relaxed)) return r;
  if (busy.load(std::memory_order_relaxed)) {
    if (InCancelButton(x, y)) {
      abortRequested.store(1, std::memory_order_relaxed);
    } else {
      r.setCursor = true;
      r.cursor = ListCursor::Wait;
    }
    return r;
  }
  const int32_t hit = HitTest(x, y);
  if (pageScrollRunning.load(std::memory_order_relaxed)) {
    pageScrollStop.store(1, std::memory_order_relaxed);
    r.stopPageScroll = true;
  }
  if (dropPending.exchange(0, std::memory_order_relaxed)) {
    dragScrollStop.store(1, std::memory_order_relaxed);
    r.stopDragScroll = true;
    const int32_t from = pressIndex.load(std::memory_order_relaxed);
    if (from >= 0 && hit >= 0) {
      qx::MutexLock lock(listMutex);
      const int32_t count = model->Count();
      if (from < count && hit < count) {
        const bool intoFolder = model->entries[size_t(hit)]->isFolder && !model->entries[size_t(from)]->isFolder;
        if (intoFolder) {
          r.moveInto[0] = from;
          r.moveInto[1] = hit;
          model->SaveInfoFile();
          r.saveInfoFile = true;
        } else {
          // The dragged entry moves to the drop's place; those between shift by one.
          auto moved = std::move(model->entries[size_t(from)]);
          model->entries.erase(model->entries.begin() + from);
          model->entries.insert(model->entries.begin() + hit, std::move(moved));
          model->SaveInfoFile();
          r.saveInfoFile = true;
        }
      }
    }
    dragging.store(0, std::memory_order_relaxed);
    r.invalidate = true;
    return r;
  }
  hover.store(hit, std::memory_order_relaxed);
  if (dragging.load(std::memory_order_relaxed)) {
    dragging.store(0, std::memory_order_relaxed);
    r.invalidate = true;
    return r;
  }
  if (hit == kListHitHeader) {
    r.upLevel = HitTestHeader(x);
    return r;
  }
  r.invalidate = true;
  if (hit == kListHitTrackUp || hit == kListHitTrackDown) {
    ScrollBy(hit == kListHitTrackUp ? -32 : 32);
    return r;
  }
  qx::MutexLock lock(listMutex);
  // The file selector picks one movie: no selection with Shift or Ctrl.
  const bool selector = selectorOpen.load(std::memory_order_relaxed) != 0;
  if (shiftHeld.load(std::memory_order_relaxed) && !selector) {
    SelectRange(hit);
    return r;
  }
  if (controlHeld.load(std::memory_order_relaxed) && !selector) {
    ToggleSelection(hit);
    return r;
  }
  selection.clear();
  if (hit < 0 || hit >= model->Count() || !model->entries[size_t(hit)]->item) return r;
  const CLibEntry& e = *model->entries[size_t(hit)];
  const bool folder = e.item->IsLocal() ? e.item->localPath->IsFolder() : e.item->isFolder != 0;
  if (folder) {
    if (e.item->serverEntry && !e.item->IsLocal()) {
      r.offlinePeer = true;
      return r;
    }
    r.enterFolder = std::make_unique<CLibItem>();
    r.enterFolder->CopyFrom(*e.item);
  } else if (!opening.load(std::memory_order_relaxed)) {
    opening.store(1, std::memory_order_relaxed);
    r.openClicked = true;
  }
  return r;
}

// ---- busy mode ----

BusyOverlayLook LibraryList::DecideBusyOverlay(int32_t labelWidth) {
  BusyOverlayLook look;
  const int64_t ticks = animationCounter.load(std::memory_order_relaxed);
  look.showMessage = ticks >= 1 && ticks % 8 != 0;
  const int32_t percent = progress.load(std::memory_order_relaxed);
  look.label = percent < 0 ? kBusyEndLabel : kBusyAbortLabel;
  look.buttonLeft = clientWidth - labelWidth - 24;
  look.buttonTop = clientHeight - metrics_.bottomOffset;
  look.buttonWidth = labelWidth + 16;
  look.buttonHeight = metrics_.buttonHeight;
  cancelLeft.store(look.buttonLeft, std::memory_order_relaxed);
  cancelTop.store(look.buttonTop, std::memory_order_relaxed);
  cancelWidth.store(look.buttonWidth, std::memory_order_relaxed);
  cancelHeight.store(look.buttonHeight, std::memory_order_relaxed);
  if (InCancelButton(cursorX.load(std::memory_order_relaxed), cursorY.load(std::memory_order_relaxed)))
    look.buttonColour = buttonDown.load(std::memory_order_relaxed) ? 0xC000C0 : 0xC00000;
  if (percent >= 0) {
    look.bar = true;
    look.barWidth = look.buttonLeft - 32;
    look.barFilled = int32_t(std::min(percent, 100) * look.barWidth * 0.01);
  }
  return look;
}

bool LibraryList::InCancelButton(int32_t x, int32_t y) const {
  const int32_t left = cancelLeft.load(std::memory_order_relaxed), top = cancelTop.load(std::memory_order_relaxed);
  return x >= left && x <= left + cancelWidth.load(std::memory_order_relaxed) && y >= top &&
         y <= top + cancelHeight.load(std::memory_order_relaxed);
}

void LibraryList::SetBusyMessage(const std::string& text) {
  qx::MutexLock lock(busyMessageMutex_);
  busyMessage_ = text;
}

std::string LibraryList::BusyMessage() const {
  qx::MutexLock lock(busyMessageMutex_);
  return busyMessage_;
}

void LibraryList::DragKnob(int32_t y) {
  qx::MutexLock lock(listMutex);
  const int32_t track = clientHeight - metrics_.headerHeight;
  // A list no taller than its header has no track to drag along.
  if (track <= 0) return;
  const int64_t moved = int64_t(pressY.load(std::memory_order_relaxed) - y) * rows * metrics_.cellHeight / track;
  const int64_t s = pressScroll.load(std::memory_order_relaxed) - moved;
  scroll.store(int32_t(std::clamp<int64_t>(s, 0, MaxScroll())), std::memory_order_relaxed);
}

bool LibraryList::EdgeScrollStep() {
  const int32_t y = cursorY.load(std::memory_order_relaxed);
  const int32_t band = metrics_.edgeScroll;
  if (y < band) return ScrollBy(-band);
  if (y >= clientHeight - band) return ScrollBy(band);
  return false;
}

bool LibraryList::PageScrollStep() {
  if (!buttonDown.load(std::memory_order_relaxed)) return false;
  const int32_t h = hover.load(std::memory_order_relaxed);
  if (h == kListHitTrackUp) return ScrollBy(-32);
  if (h == kListHitTrackDown) return ScrollBy(32);
  return false;
}

bool LibraryList::Wheel(int32_t delta) {
  if (delta == 0) return false;
  return ScrollBy(delta < 0 ? 32 : -32);
}

}  // namespace qx::player
