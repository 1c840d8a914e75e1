/*
 * Decides, without drawing anything itself, what one list entry looks like and which facts its
 * context menu depends on. DecideEntry combines the model entry, the clipboard's cut mark, the
 * selection and the mouse flags into a ListEntryLook: picture draws, shadow, colour, and a name
 * fitted by FitName. ContextMenuState sorts the same entry into one kind of place. Both go through
 * IsNowPlaying, so the highlight and the menu agree on what is playing. ContextMenuState takes
 * listMutex itself, while the drawing functions rely on the caller holding it.
 */
#include "player/core/rules/library_list.h"

#include <algorithm>
#include <string_view>

#include "player/sources/net/lib_client.h"

namespace qx::player {

// Strips the suffix only when something precedes it: "a.qxlnk" shows as "<a>", but a link named
// just ".qxlnk" shows as "<.qxlnk>" rather than "<>".
std::string MakeLinkDisplayName(const std::string& name, bool isLink) {
  if (!isLink) return name;
  static constexpr std::string_view kLinkEnd = ".qxlnk";
  std::string shown = name;
  if (shown.size() > kLinkEnd.size() && shown.compare(shown.size() - kLinkEnd.size(), kLinkEnd.size(), kLinkEnd) == 0)
    shown.resize(shown.size() - kLinkEnd.size());
  return "<" + shown + ">";
}

namespace {

// The UTF-8 text cut after n characters.
std::string FirstChars(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length. A stray continuation or invalid byte counts as one,
    // so the loop still advances.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += len;
    ++count;
  }
  // A sequence cut off at the end of the string can push i past its size, hence the min.
  return s.substr(0, std::min(i, s.size()));
}

// Counts every byte that is not a UTF-8 continuation byte, which for valid text matches the
// characters FirstChars steps over.
size_t CountChars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::string ListItemPath(const CLibItem& item) {
  return item.IsLocal() ? item.GetPath() : item.libraryPath;
}

LibraryList::LibraryList() : model(std::make_unique<CLibFolder>()) {
  grid_.SetScale(1.0);
}

LibraryList::~LibraryList() = default;

int32_t LibraryList::MeasureHeader(const std::string& s) const {
  if (measureHeader) return measureHeader(s);
  // At least one pixel per character, so a tiny font cannot make text measure as zero wide.
  return int32_t(CountChars(s)) * std::max(1, grid_.Metrics().fontHeight / 2);
}

int32_t LibraryList::MeasureName(const std::string& s) const {
  if (measureName) return measureName(s);
  return int32_t(CountChars(s)) * std::max(1, grid_.Metrics().fontHeight / 2);
}

bool LibraryList::IsPeerRoot(int32_t index) const {
  if (index < 0 || index >= model->Count()) return false;
  const CLibItem* item = model->entries[size_t(index)]->item.get();
  if (!item || item->IsLocal()) return false;
  const std::string& path = item->libraryPath;
  // The size test comes first because size() - 14 would wrap around on a shorter path.
  return path.size() >= 14 && path[path.size() - 14] == '<';
}

int32_t PeerVersionOf(const CLibItem& item) {
  if (item.IsLocal()) return 0;
  // The item's own peer record is the starting value and serves as it is when there is no client.
  PeerDesc record = item.peer;
  if (CLibClient* client = ProcessLibClient()) client->FindPeer(item.peer, &record);
  return PeerProtocolVersion(record.secondName);
}

ListMenuState LibraryList::ContextMenuState(int32_t index) {
  qx::MutexLock lock(listMutex);
  ListMenuState s;
  s.clipboardFilled = !clipboard_.entries.empty();
  s.remoteFolder = navigation_.ShowsRemoteFolder();
  // With no entry under the mouse, only the clipboard and remote-folder facts are filled in.
  if (index < 0 || index >= model->Count()) return s;
  const CLibEntry& e = *model->entries[size_t(index)];
  // The order matters: a playing entry gets the now-playing menu whatever else it is, and a peer
  // root is caught before the plain folder test.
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

bool LibraryList::IsNowPlaying(int32_t index) const {
  // An empty path means nothing is playing; without this test an item whose own path is empty
  // would match.
  if (nowPlayingPath.empty() || index < 0 || index >= model->Count()) return false;
  const CLibEntry& e = *model->entries[size_t(index)];
  return e.item && ListItemPath(*e.item) == nowPlayingPath;
}

// ---- drawing decisions ----

uint32_t LibraryList::Background() const {
  return navigation_.ShowsRemoteFolder() ? kListRemoteBackground : kListLocalBackground;
}

std::string LibraryList::EntryDisplayName(int32_t index) const {
  const std::string name = model->GetEntryName(index);
  // Returning here also keeps an index without a name from reaching the entries access below.
  if (name.empty()) return name;
  const CLibEntry& e = *model->entries[size_t(index)];
  return MakeLinkDisplayName(name, e.item && e.item->isLink);
}

// Drops characters from the end until the text with "..." fits, and sets x to the centring offset.
// With a box of 100 and 10 pixels per character, 12 characters give x = -10; 7 plus the dots give
// exactly 0, which is refused, and 6 plus the dots give 5. If nothing fits, two characters are
// kept and x may be zero or negative.
std::string LibraryList::FitName(const std::string& text, int32_t* x) const {
  const int32_t box = grid_.Metrics().boxWidth;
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
  const ListMetrics& m = grid_.Metrics();
  CLibEntry& e = *model->entries[size_t(index)];
  const bool cut = clipboard_.IsCutMarked(index);
  // Each mouse flag is loaded once, so the picture and the colour follow the same values even if
  // the interface thread changes them meanwhile.
  const bool hovered = mouse_.hover.load(std::memory_order_relaxed) == index;
  const bool down = mouse_.buttonDown.load(std::memory_order_relaxed) != 0;
  const bool control = mouse_.controlHeld.load(std::memory_order_relaxed) != 0;
  const int32_t x0 = grid_.BoxLeft(column), y0 = grid_.BoxTop(row);
  const bool nowPlaying = IsNowPlaying(index);

  CThumbImage* picture = model->GetEntryThumbnail(index);
  if (e.isFolder) {
    look.picture = picture;
  } else if (e.movieKind > 0) {
    if (!picture) {
      picture = grid_.defaultThumbnail.get();
      look.missingThumbnail = true;
    }
    look.picture = picture;
  }
  if (look.picture) {
    int32_t fw = 0, fh = 0;
    FitListPicture(look.picture->width, look.picture->height, m.boxWidth, m.boxHeight, &fw, &fh);
    // Centres the fitted picture: 160x90 in a 160x120 box gives dx 0 and dy 15.
    const int32_t dx = (m.boxWidth - fw) / 2, dy = (m.boxHeight - fh) / 2;
    auto put = [&](int32_t x, int32_t y, double opacity) {
      // draws holds two elements, and the hovered folder is the one case that uses both; a state
      // needing a third draw must enlarge the array.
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
  // Cut and selected override hover, so those two colours stay the same under the mouse.
  if (cut)
    look.textColour = 0x808080;
  else if (selection_.IsSelected(index))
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
  // The prefix goes on before fitting, so a long name loses its end and not the playing mark.
  if (nowPlaying) text = kNowPlayingPrefix + text;
  int32_t tx = 0;
  look.text = FitName(text, &tx);
  look.hasText = true;
  look.textX = x0 + tx;
  look.textY = y0 + m.boxHeight;
  return look;
}

}  // namespace qx::player
