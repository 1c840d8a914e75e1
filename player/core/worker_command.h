// The command records every window of the player posts to the command
// worker, and the worker's queue. A record owns its argument; whoever pops
// a record owns it, and destroying it frees the argument. A barrier record
// (code 600) carries an event it does not own and sets it when the record
// goes, carried out or dropped, so a waiter is never left hanging. A null
// record ends the worker.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "engine/queue/que.h"
#include "platform/sync.h"
#include "player/sources/library/lib_item.h"

namespace qx::player {

// The codes the view and its windows post (the worker's table has more).
enum WorkerCode : int32_t {
  kCmdPlayView = 100,
  kCmdLibraryView = 101,
  kCmdLayout = 102,
  kCmdShowBar = 200,
  kCmdHideBar = 201,
  kCmdMenuShow = 202,
  kCmdMenuHide = 203,
  kCmdBarOn = 204,
  kCmdBarOff = 205,
  kCmdFullScreenOn = 206,
  kCmdFullScreenOff = 207,
  kCmdMuteOn = 300,
  kCmdMuteOff = 301,
  kCmdVolume = 302,
  kCmdFrameStep = 303,  // int32: > 0 forward, <= 0 back
  kCmdSpeedNormal = 304,
  kCmdFaster = 305,
  kCmdSlower = 306,
  kCmdOpen = 400,     // the item
  kCmdSeek = 401,     // double: seconds
  kCmdSeekEnd = 402,  // double: seconds, < 0 none
  kCmdPlayNew = 403,
  kCmdPlayEntry = 404,  // int32: entry index
  kCmdNextEntry = 405,
  kCmdPlay = 406,
  kCmdPause = 407,
  kCmdClose = 408,
  kCmdTogglePlay = 410,
  kCmdBarrier = 600,
  kCmdVideoRect = 900,
  kCmdRedraw = 1201,
  kCmdNextFile = 1302,
  kCmdPreviousFile = 1303,
  kCmdStreamClosed = 502,
  kCmdStreamPlay = 1100,  // int32: the stream number
  kCmdStreamRecord = 1101,
  kCmdStreamStopRecording = 1102,
  kCmdStreamRealTime = 1103,
  kCmdStreamLivePlayback = 1104,
};

// The items of a file job (501, 1300, 1301), owned by the record.
using WorkerItemList = std::vector<std::unique_ptr<CLibItem>>;
// Two entry indices (806: the dragged entry and the folder entry).
using WorkerIndexPair = std::array<int32_t, 2>;

struct WorkerCommand {
  WorkerCommand() = default;
  explicit WorkerCommand(int32_t c) : code(c) {}
  ~WorkerCommand();  // sets the barrier's event
  WorkerCommand(const WorkerCommand&) = delete;
  WorkerCommand& operator=(const WorkerCommand&) = delete;

  int32_t code = 0;
  std::variant<std::monostate, int32_t, double, std::unique_ptr<CLibItem>, WorkerItemList, WorkerIndexPair> argument;
  qx::Event* barrier = nullptr;  // code 600 (not owned)

  int32_t IntArgument(int32_t fallback = 0) const;
  double DoubleArgument(double fallback = 0) const;
};

class WorkerQueue {
 public:
  WorkerQueue() = default;
  ~WorkerQueue();  // what is left is dropped
  WorkerQueue(const WorkerQueue&) = delete;
  WorkerQueue& operator=(const WorkerQueue&) = delete;

  // Posting, from any thread; records posted by one thread are carried out
  // in posting order.
  void Post(std::unique_ptr<WorkerCommand> command);
  void Post(int32_t code);
  void PostInt(int32_t code, int32_t value);
  void PostDouble(int32_t code, double value);
  void PostItem(int32_t code, std::unique_ptr<CLibItem> item);
  void PostItems(int32_t code, WorkerItemList items);
  void PostPair(int32_t code, WorkerIndexPair pair);
  // A seek: 401 then 402 with the same time.
  void PostSeekPair(double seconds);
  // Code 600 with the event set once the worker has reached it.
  void PostBarrier(qx::Event* done);
  // The null record that ends the worker.
  void PostEnd();

  // The worker's side: the next record (waits without limit); null is the
  // end record.
  std::unique_ptr<WorkerCommand> Take();
  // Takes without waiting: false when nothing is queued.
  bool TryTake(std::unique_ptr<WorkerCommand>* out);
  // Records waiting.
  int32_t Waiting() const { return queue_.GetCount(); }
  // Drops every waiting record (arguments freed, barriers released); an end
  // record among them stays queued. Returns how many were dropped.
  int32_t Discard();

 private:
  CQue queue_;
};

}  // namespace qx::player
