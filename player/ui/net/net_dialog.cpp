/*
 * Edits the network settings in the dialog's own members: OnInitDialog copies them from
 * NetSettings, the handlers change them, and OnOK writes them back. A search runs on two threads.
 * OnSearch starts the transport and waits, while SearchThread takes the events from events_ and
 * keeps the latest peers in found_ under foundMutex_. Stopping the transport ends that thread, and
 * only after joining it does OnSearch merge the result into list_. After list_ changes, FillList
 * comes before UpdateEnabled to bring the controls into step.
 */
#include "player/ui/net/net_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/net/udp.h"
#include "platform/text.h"
#include "platform/time.h"
#include "player/ui/convert/convert_dialogs.h"
#include "player/ui/library/prompt_dialogs.h"
#include "ui/prompt.h"

namespace qx::player {

using qxui::Ctl;

uint32_t HostIpv4Address() {
  for (const qx::net::NetInterface& i : qx::net::ListInterfaces())
    if (i.up && !i.loopback && !i.ipv4.empty()) return i.ipv4.front();
  // No interface of our own: the host name's address (which may be a
  // loopback one, 127.0.1.1 on some systems).
  uint32_t address = 0;
  const std::string name = ComputerName();
  if (!name.empty() && qx::net::ResolveIpv4(name, &address)) return address;
  return 0;
}

std::string HostAddressText(uint32_t address) {
  if (address == 0) return std::string();
  // The address is in network byte order, so its bytes in memory are already in the order they are
  // printed, whatever the machine's endianness.
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  char text[64];
  std::snprintf(text, sizeof text, "( アドレス: %d.%d.%d.%d )", b[0], b[1], b[2], b[3]);
  return text;
}

// Passing the text through a field of 64 UTF-16 units cuts it just as storing it in such a field
// would.
std::string CutNetName(const std::string& text) {
  uint8_t field[64 * 2];
  WriteUtf16Field(field, 64, text);
  return ReadUtf16Field(field, 64);
}

// ---- the address list ----

ServerAddressList::AddResult ServerAddressList::AddTyped(uint32_t address) {
  // Duplicates are tested before room, so an address already in a full list reports
  // kAlreadyListed, not kFull.
  if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) return kAlreadyListed;
  if (addresses.size() >= kMaxServers) return kFull;
  addresses.push_back(address);
  return kAdded;
}

int ServerAddressList::AddFound(const std::vector<PeerDesc>& found, uint32_t ownAddress) {
  int added = 0;
  for (const PeerDesc& p : found) {
    if (p.player != 0 || p.address == ownAddress) continue;
    // Addresses added earlier in this loop are seen too, so a server found twice is added once.
    if (std::find(addresses.begin(), addresses.end(), p.address) != addresses.end()) continue;
    // With one place left and two new servers, the first is added and the count returned is 1.
    if (addresses.size() >= kMaxServers) break;
    addresses.push_back(p.address);
    ++added;
  }
  return added;
}

bool ServerAddressList::Remove(int index) {
  if (index < 0 || size_t(index) >= addresses.size()) return false;
  addresses.erase(addresses.begin() + index);
  return true;
}

// ---- 313 ----

const qxui::DialogTemplate& CDlgNet::Template() {
  // clang-format off
  static const qxui::DialogTemplate t{kIddNet, "ネットワーク設定", "MS UI Gothic", 9, 262, 236, 0, {
      {Ctl::Static, -1, "コミュニティ名", 7, 9, 60, 8},
      {Ctl::Edit, kIdcNetCommunity, "", 72, 7, 120, 13},
      {Ctl::Static, -1, "ポート番号", 7, 27, 60, 8},
      {Ctl::Edit, kIdcNetPort, "", 72, 25, 50, 13, qxui::kCsNumber},
      {Ctl::GroupBox, -1, "", 7, 42, 248, 42},
      {Ctl::CheckBox, kIdcNetPublish, "ライブラリを公開", 13, 50, 90, 10},
      {Ctl::Static, kIdcNetHostAddress, "", 108, 51, 140, 8},
      {Ctl::Static, -1, "公開名", 13, 67, 55, 8},
      {Ctl::Edit, kIdcNetPublicName, "", 72, 65, 120, 13},
      {Ctl::GroupBox, -1, "", 7, 88, 248, 122},
      {Ctl::CheckBox, kIdcNetMount, "転送先をマウント", 13, 96, 90, 10},
      {Ctl::PushButton, kIdcNetTranscode, "トランスコード設定", 175, 94, 74, 14},
      {Ctl::Static, -1, "接続先のアドレス", 13, 114, 80, 8},
      {Ctl::ListBox, kIdcNetList, "", 13, 125, 150, 79},
      {Ctl::PushButton, kIdcNetSearch, "検索で追加", 175, 125, 74, 14},
      {Ctl::PushButton, kIdcNetAddByHand, "手動で追加", 175, 143, 74, 14},
      {Ctl::PushButton, kIdcNetDelete, "削除", 175, 161, 74, 14},
      {Ctl::DefPushButton, qxui::kIdOk, "OK", 151, 216, 50, 14},
      {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 205, 216, 50, 14},
  }};
  // clang-format on
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgNet::Template);

// search_ holds an idle transport from the start, so the destructor can ask Running() without a
// null test even if no search was made.
CDlgNet::CDlgNet(NetSettings* settings, qxui::Window* parent)
    : Dialog(Template(), parent), settings_(settings), search_(std::make_unique<CNetClient>()) {
  OnCommand(kIdcNetPublish, [this] { OnCheckBox(); });
  OnCommand(kIdcNetMount, [this] { OnCheckBox(); });
  OnCommand(kIdcNetTranscode, [this] { OnTranscode(); });
  OnCommand(kIdcNetSearch, [this] { OnSearch(); });
  OnCommand(kIdcNetAddByHand, [this] { OnAddByHand(); });
  OnCommand(kIdcNetDelete, [this] { OnDelete(); });
  searchWait = [](CDlgNet&) { qx::ClockSleep(1000); };
}

CDlgNet::~CDlgNet() {
  // A search never outlives its handler; this only covers a failed one.
  if (search_->Running()) search_->Stop();
  // The thread uses events_, search_ and found_, so it must be over before these members are
  // destroyed.
  if (searchThread_.Started()) searchThread_.Wait(qx::kInfinite);
}

bool CDlgNet::OnInitDialog() {
  hostText_ = HostAddressText(hostAddressOf ? hostAddressOf() : 0);
  const NetSettings& s = *settings_;
  community_ = s.Community;
  port_ = int(s.Port);
  publicName_ = s.PublicName;
  publish_ = s.PublishLibrary ? 1 : 0;
  mount_ = s.MountServers ? 1 : 0;
  // A stored count above kMaxServers is cut to it, which bounds the read from the address array.
  const uint32_t count = std::min<uint32_t>(s.ServerCount, kMaxServers);
  list_.addresses.assign(s.ServerAddresses.begin(), s.ServerAddresses.begin() + count);
  FillList();
  UpdateData(false);
  // Comes after UpdateData because it reads the check boxes themselves, not publish_ and mount_.
  UpdateEnabled();
  return true;
}

void CDlgNet::DoDataExchange(qxui::DataExchange& dx) {
  dx.Text(kIdcNetCommunity, community_);
  dx.Int(kIdcNetPort, port_, 1, 65535);
  dx.Text(kIdcNetHostAddress, hostText_);
  dx.Text(kIdcNetPublicName, publicName_);
  dx.Check(kIdcNetPublish, publish_);
  dx.Check(kIdcNetMount, mount_);
}

// Rows are added in the order of list_.addresses, since OnDelete uses the selected row as an index
// into it. The selection returns to the first row on each refill.
void CDlgNet::FillList() {
  qxui::Control list = Item(kIdcNetList);
  list.ResetContent();
  for (uint32_t a : list_.addresses) list.AddString(qx::net::Ipv4Text(a));
  list.SetCurSel(list_.addresses.empty() ? -1 : 0);
}

void CDlgNet::UpdateEnabled() {
  const bool mount = Item(kIdcNetMount).Check() != 0;
  Item(kIdcNetPublicName).Enable(Item(kIdcNetPublish).Check() != 0);
  Item(kIdcNetList).Enable(mount);
  Item(kIdcNetTranscode).Enable(mount);
  Item(kIdcNetSearch).Enable(mount);
  Item(kIdcNetAddByHand).Enable(mount);
  Item(kIdcNetDelete).Enable(mount && !list_.addresses.empty());
}

void CDlgNet::OnCheckBox() {
  publish_ = Item(kIdcNetPublish).Check();
  mount_ = Item(kIdcNetMount).Check();
  UpdateEnabled();
}

void CDlgNet::OnTranscode() {
  // This dialog gets the NetSettings object itself, so changes it makes there do not wait for OnOK
  // here.
  CDlgTrans dialog(settings_, this);
  dialog.DoModal();
}

int CDlgNet::FoundCount() {
  qx::MutexLock lock(foundMutex_);
  return int(found_.size());
}

// Returns a copy made under the lock, so the caller can walk it while the search thread replaces
// found_.
std::vector<PeerDesc> CDlgNet::Found() {
  qx::MutexLock lock(foundMutex_);
  return found_;
}

uint32_t CDlgNet::SearchThreadMain(void* self) {
  static_cast<CDlgNet*>(self)->SearchThread();
  return 0;
}

// Runs until EventStopped, its only way out, so whoever waits for this thread must have stopped
// the transport first.
void CDlgNet::SearchThread() {
  for (;;) {
    // Popped events belong to this thread; the unique_ptr frees each one on every path.
    std::unique_ptr<TransportEvent> e(static_cast<TransportEvent*>(events_.Pop(qx::kInfinite)));
    if (!e) continue;
    if (e->number == EventStopped) return;
    // Only an answer refreshes found_. The removals that Stop causes do not touch it, so the peers
    // are still there when OnSearch reads them.
    if (e->number == EventPeerAnswered) {
      std::vector<PeerDesc> peers(CNetClient::kMaxPeerDescs);
      // GetPeers is given no buffer size, hence the full kMaxPeerDescs entries above. The count is
      // then held between 0 and that maximum, so a result of -1 leaves an empty list.
      const int n = std::min(search_->GetPeers(peers.data()), CNetClient::kMaxPeerDescs);
      peers.resize(size_t(std::max(n, 0)));
      // Locked only for the move; the transport is queried without holding the mutex.
      qx::MutexLock lock(foundMutex_);
      found_ = std::move(peers);
    }
    // 130 carries the removed record, freed with the event.
  }
}

void CDlgNet::OnSearch() {
  // The port and community as they stand in the dialog now.
  const std::string community = Item(kIdcNetCommunity).Text();
  // Text that is not a number gives 0, which fails the range test below and leaves the search
  // without target addresses.
  const int port = std::atoi(Item(kIdcNetPort).Text().c_str());
  {
    qx::MutexLock lock(foundMutex_);
    // Drops the previous search's peers, which would otherwise be merged again if nobody answers.
    found_.clear();
  }
  search_ = std::make_unique<CNetClient>();
  search_->SetBindAddress(searchBindAddress);
  search_->AddLocalPlayers("", "", community, 1);
  search_->SetMaxPeers(200);
  CPlayerHuman start;
  start.community = community;
  if (port >= 1 && port <= 65535)
    for (const std::string& target : searchTargets) start.addresses.push_back({target, uint16_t(port), ""});
  search_->SetStartDescription(start);
  const bool started = search_->Start(0, &events_, 500, 2) == 1;
  // Without a thread to take the events the search is useless, so the transport is stopped and the
  // queue emptied.
  if (started && !searchThread_.Start(&CDlgNet::SearchThreadMain, this, qx::ThreadPriority::Normal)) {
    search_->Stop();
    events_.Clear();
  }
  // Blocks this handler while answers gather on the search thread; an empty searchWait goes
  // straight on to stopping.
  if (searchWait) searchWait(*this);
  if (search_->Running()) {
    // Stop says goodbye to every peer found, removes them and ends the
    // search thread with event 13.
    search_->Stop();
    // After the join no event is still being handled, so the copy below is the final result.
    if (searchThread_.Started()) searchThread_.Wait(qx::kInfinite);
  }
  std::vector<PeerDesc> found;
  {
    qx::MutexLock lock(foundMutex_);
    found = found_;
  }
  list_.AddFound(found, hostAddressOf ? hostAddressOf() : 0);
  FillList();
  UpdateEnabled();
}

void CDlgNet::OnAddByHand() {
  for (;;) {
    CDlgAdrInput input(this);
    input.caption = "接続先アドレスの追加";
    input.label = "アドレス";
    if (input.DoModal() != qxui::kIdOk) return;
    uint32_t address = 0;
    // HostIpv4Address passes a computer name to the same resolver, so a host name can be typed
    // here too. Text that does not resolve brings the warning and then a new input dialog; Cancel
    // ends the loop.
    if (qx::net::ResolveIpv4(input.input, &address)) {
      // Past the 128 addresses the settings hold nothing is added, and an
      // address already listed is not listed twice.
      list_.AddTyped(address);
      FillList();
      UpdateEnabled();
      return;
    }
    qxui::MessageBox(kBadAddressMessage, qxui::kMbOk | qxui::kMbIconWarning);
  }
}

void CDlgNet::OnDelete() {
  if (!list_.Remove(Item(kIdcNetList).CurSel())) return;
  FillList();
  UpdateEnabled();
}

void CDlgNet::OnOK() {
  // When the exchange fails, for instance on a port outside 1 to 65535, the dialog stays open and
  // no setting is written.
  if (!UpdateData(true)) return;
  NetSettings& s = *settings_;
  s.Community = CutNetName(community_);
  s.Port = uint32_t(port_);
  s.PublicName = CutNetName(publicName_);
  s.PublishLibrary = publish_ ? 1 : 0;
  s.MountServers = mount_ ? 1 : 0;
  s.ServerCount = uint32_t(list_.addresses.size());
  // Clears old entries past the new count: with three addresses, slots 0 to 2 are filled and the
  // rest are 0. The copy fits because loading and both ways of adding stop at kMaxServers.
  s.ServerAddresses.fill(0);
  std::copy(list_.addresses.begin(), list_.addresses.end(), s.ServerAddresses.begin());
  // Called once all the settings are written, so the callback finds the new addresses and port.
  if (updateServerList) updateServerList();
  EndDialog(qxui::kIdOk);
}

}  // namespace qx::player
