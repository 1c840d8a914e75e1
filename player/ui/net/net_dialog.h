// CDlgNet (313, "ネットワーク設定"): the network part of the player's
// settings: the community, the port, publishing the library under a public
// name, mounting the listed servers and their addresses. Addresses are
// typed in (315) or found by a one-second search with a peer transport of
// the dialog's own, whose events a search thread of its own takes. OK
// writes NetSettings and brings the server list up to date; the document
// then restarts the server and the client (504).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "player/sources/net/net_client.h"
#include "player/sources/player_settings.h"
#include "ui/dialog.h"

namespace qx::player {

inline constexpr int kIddNet = 313;
inline constexpr int kIdcNetCommunity = 1027;
inline constexpr int kIdcNetPort = 1028;
inline constexpr int kIdcNetPublish = 1022;
inline constexpr int kIdcNetHostAddress = 1093;
inline constexpr int kIdcNetPublicName = 1026;
inline constexpr int kIdcNetMount = 1024;
inline constexpr int kIdcNetTranscode = 1032;
inline constexpr int kIdcNetList = 1025;
inline constexpr int kIdcNetSearch = 1029;
inline constexpr int kIdcNetAddByHand = 1030;
inline constexpr int kIdcNetDelete = 1013;

inline constexpr const char* kBadAddressMessage = "正しいアドレスを入力して下さい";

// The host's own IPv4 address (network byte order): the first address of
// an interface that is up and not the loopback, else the host name's; 0
// when there is none.
uint32_t HostIpv4Address();
// "( アドレス: a.b.c.d )" for an address, empty for 0.
std::string HostAddressText(uint32_t address);

// The server addresses the dialog edits (network byte order), at most
// kMaxServers.
class ServerAddressList {
 public:
  enum AddResult { kAdded, kAlreadyListed, kFull, kOwnAddress };
  std::vector<uint32_t> addresses;
  // Appends an address typed by hand (not the own-address rule: a user may
  // mount the host's own server on purpose).
  AddResult AddTyped(uint32_t address);
  // Appends the answering servers of a search: player 0 only, never the
  // host's own address, each once, while there is room. The count added.
  int AddFound(const std::vector<PeerDesc>& found, uint32_t ownAddress);
  // Removes the line at index (later ones move up); false when none.
  bool Remove(int index);
};

// NetSettings' text fields hold at most 63 characters.
std::string CutNetName(const std::string& text);

class CDlgNet : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  explicit CDlgNet(NetSettings* settings, qxui::Window* parent = nullptr);
  ~CDlgNet() override;

  // Where the search's hello goes ("255.255.255.255": every host of the
  // segment), at the dialog's port; tests aim it at loopback addresses.
  std::vector<std::string> searchTargets{"255.255.255.255"};
  // The address the search transport binds to (0: any).
  uint32_t searchBindAddress = 0;
  // The host's own address, looked up at opening and at each search.
  std::function<uint32_t()> hostAddressOf = HostIpv4Address;
  // The search's wait for answers (one second on the program clock).
  std::function<void(CDlgNet&)> searchWait;
  // After OK: what brings the server list up to date with the addresses
  // and the port (the application's UpdateServerList).
  std::function<void()> updateServerList;

  // The servers the running search has heard (any thread).
  int FoundCount();
  std::vector<PeerDesc> Found();
  const ServerAddressList& Addresses() const { return list_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  static uint32_t SearchThreadMain(void* self);
  void SearchThread();
  void OnCheckBox();
  void OnSearch();
  void OnAddByHand();
  void OnDelete();
  void OnTranscode();
  void FillList();
  void UpdateEnabled();

  NetSettings* settings_;
  std::string community_, publicName_, hostText_;
  int port_ = 0, publish_ = 0, mount_ = 0;
  ServerAddressList list_;
  // The search transport and its events; the found peers (found mutex).
  CQue events_;
  std::unique_ptr<CNetClient> search_;
  qx::Thread searchThread_;
  qx::Mutex foundMutex_;
  std::vector<PeerDesc> found_;
};

}  // namespace qx::player
