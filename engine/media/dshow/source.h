// The base of a capture source filter: a memory allocator with its samples,
// the source filter that owns its output pins, and the source stream pin
// whose streaming thread asks the derived pin for each frame (FillBuffer)
// and delivers it downstream.
//
// Streaming thread: OnThreadCreate, OnThreadStartPlay, then until stopped:
// a free sample from the allocator, FillBuffer, Receive downstream; a
// failing FillBuffer or Receive ends the loop; OnThreadDestroy last. Active
// starts the thread of a connected pin, Inactive stops it (decommitting the
// allocator wakes a thread waiting for a sample) and waits for its end.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "engine/media/dshow/com.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace qx::dshow {

// A new allocator with one reference.
IMemAllocator* NewMemAllocator();

class SourceFilter;

class SourceStream : public IPin {
 public:
  // Added to the filter's pins; *hr is left alone on success.
  SourceStream(HRESULT* hr, SourceFilter* filter, std::u16string name);
  ~SourceStream() override;

  // IUnknown: the pin lives and dies with its filter.
  HRESULT QueryInterface(const GUID& iid, void** out) override { return NonDelegatingQueryInterface(iid, out); }
  uint32_t AddRef() override;
  uint32_t Release() override;
  virtual HRESULT NonDelegatingQueryInterface(const GUID& iid, void** out);

  // IPin
  std::u16string Name() override { return name_; }
  HRESULT Connect(IMemInputPin* receiver, IMemAllocator* allocator) override;
  HRESULT Disconnect() override;
  HRESULT ConnectionMediaType(MediaType* type) override;

  // What a derived pin provides.
  virtual HRESULT GetMediaType(MediaType* type) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, AllocatorProperties* request) = 0;
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  virtual HRESULT Active();
  virtual HRESULT Inactive();

  bool IsConnected() const { return receiver_ != nullptr; }
  const MediaType& ConnectedType() const { return connectedType_; }
  SourceFilter* Filter() const { return filter_; }

 protected:
  // The loop of the streaming thread; returns when stopped or on a failure.
  HRESULT DoBufferProcessingLoop();
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }

 private:
  static uint32_t ThreadProc(void* self);

  SourceFilter* filter_;
  std::u16string name_;
  IMemInputPin* receiver_ = nullptr;
  IMemAllocator* allocator_ = nullptr;
  MediaType connectedType_;
  Thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
};

class SourceFilter : public IBaseFilter {
 public:
  SourceFilter(std::u16string name, const GUID& clsid);
  ~SourceFilter() override;

  HRESULT QueryInterface(const GUID& iid, void** out) override { return NonDelegatingQueryInterface(iid, out); }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  virtual HRESULT NonDelegatingQueryInterface(const GUID& iid, void** out);

  std::u16string Name() override { return name_; }
  int32_t PinCount() override { return static_cast<int32_t>(pins_.size()); }
  IPin* GetPin(int32_t index) override;
  HRESULT Run() override;
  HRESULT Stop() override;

  const GUID& Clsid() const { return clsid_; }
  void AddPin(SourceStream* pin) { pins_.push_back(pin); }

 protected:
  std::vector<SourceStream*> pins_;  // owned, deleted with the filter

 private:
  std::u16string name_;
  GUID clsid_;
  std::atomic<uint32_t> refs_{1};
  bool running_ = false;
};

}  // namespace qx::dshow
