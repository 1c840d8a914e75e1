/*
 * Streams media samples from a source filter's pins to their receivers, one thread for each
 * running pin. The thread takes a free sample from the allocator, has the derived pin fill it and
 * hands it to the receiver; the sample's last Release puts it back on the free list. Connect must
 * come before Active, which commits the allocator before starting the thread. Stopping raises the
 * stop flag, decommits the allocator to wake a waiting thread, then joins it. Pins share the
 * filter's reference count, so holding a pin keeps the whole filter alive.
 */
#include "engine/media/dshow/source.h"

#include <memory>

namespace qx::dshow {
namespace {

class MemAllocator;

// A sample of the allocator: its buffer, lengths and times. Its last
// Release gives it back to the allocator.
class MediaSample : public IMediaSample {
 public:
  MediaSample(MemAllocator* owner, size_t size) : owner_(owner), buffer_(size) {}
  HRESULT QueryInterface(const GUID& iid, void** out) override { return QueryUnknownOnly(this, iid, out); }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  HRESULT GetPointer(uint8_t** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = buffer_.data();
    return S_OK;
  }
  int32_t GetSize() override { return static_cast<int32_t>(buffer_.size()); }
  HRESULT SetActualDataLength(int32_t length) override {
    if (length < 0 || static_cast<size_t>(length) > buffer_.size()) return VFW_E_BUFFER_OVERFLOW;
    length_ = length;
    return S_OK;
  }
  int32_t GetActualDataLength() override { return length_; }
  HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) override {
    // A null start clears the time, and GetTime then fails. A null stop takes the start, so a
    // start of 100 alone reads back as 100 to 100.
    hasTime_ = start != nullptr;
    if (start) start_ = *start;
    stop_ = stop ? *stop : start_;
    return S_OK;
  }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (!start || !stop) return E_POINTER;
    if (!hasTime_) return E_FAIL;
    *start = start_;
    *stop = stop_;
    return S_OK;
  }
  HRESULT SetMediaTime(const int64_t* start, const int64_t* stop) override {
    hasMediaTime_ = start != nullptr;
    if (start) mediaStart_ = *start;
    mediaStop_ = stop ? *stop : mediaStart_;
    return S_OK;
  }
  HRESULT GetMediaTime(int64_t* start, int64_t* stop) override {
    if (!start || !stop) return E_POINTER;
    if (!hasMediaTime_) return E_FAIL;
    *start = mediaStart_;
    *stop = mediaStop_;
    return S_OK;
  }
  // Readies a recycled sample for its next user, with one reference already held for the caller of
  // GetBuffer. The buffer's bytes are not cleared and still hold the previous content.
  void Reset() {
    refs_ = 1;
    length_ = 0;
    hasTime_ = hasMediaTime_ = false;
  }

 private:
  MemAllocator* owner_;
  std::vector<uint8_t> buffer_;
  std::atomic<uint32_t> refs_{0};
  int32_t length_ = 0;
  bool hasTime_ = false, hasMediaTime_ = false;
  REFERENCE_TIME start_ = 0, stop_ = 0;
  int64_t mediaStart_ = 0, mediaStop_ = 0;
};

class MemAllocator : public IMemAllocator, public RefCounted {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override { return QueryUnknownOnly(this, iid, out); }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(this); }

  HRESULT SetProperties(const AllocatorProperties& request, AllocatorProperties* actual) override {
    if (!actual) return E_POINTER;
    MutexLock lock(mutex_);
    // The sizes are fixed while committed, because samples of those sizes may be in use.
    if (committed_) return VFW_E_WRONG_STATE;
    if (request.buffers < 1 || request.buffers > 64 || request.bufferSize < 0) return E_INVALIDARG;
    props_ = request;
    // Alignment and prefix requests are not honoured; the caller learns the values in force from
    // *actual.
    props_.align = 1;
    props_.prefix = 0;
    *actual = props_;
    return S_OK;
  }
  HRESULT GetProperties(AllocatorProperties* actual) override {
    if (!actual) return E_POINTER;
    MutexLock lock(mutex_);
    *actual = props_;
    return S_OK;
  }
  HRESULT Commit() override {
    MutexLock lock(mutex_);
    if (committed_) return S_OK;
    if (props_.buffers < 1) return VFW_E_WRONG_STATE;
    // Samples are made at the first commit and kept through later decommits, so a restart
    // allocates nothing.
    if (samples_.empty()) {
      for (int32_t i = 0; i < props_.buffers; ++i) {
        samples_.push_back(std::make_unique<MediaSample>(this, static_cast<size_t>(props_.bufferSize)));
        free_.push_back(samples_.back().get());
      }
    }
    committed_ = true;
    return S_OK;
  }
  HRESULT Decommit() override {
    {
      MutexLock lock(mutex_);
      // Samples still out are unaffected: they come back through GiveBack whether or not the
      // allocator is committed.
      committed_ = false;
    }
    freed_.Set();  // wakes a waiting GetBuffer
    return S_OK;
  }
  HRESULT GetBuffer(IMediaSample** sample) override {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    for (;;) {
      {
        MutexLock lock(mutex_);
        // Checked before the free list, and again after each wake, so a decommitted allocator
        // hands out nothing even when samples are free.
        if (!committed_) return VFW_E_NOT_CONNECTED;
        if (!free_.empty()) {
          MediaSample* s = free_.back();
          free_.pop_back();
          s->Reset();
          AddRefImpl();  // a sample out keeps its allocator
          *sample = s;
          return S_OK;
        }
      }
      // Waits with the mutex released; holding it would keep GiveBack and Decommit from ever
      // getting in to set the event.
      freed_.Wait(kInfinite);
    }
  }
  void GiveBack(MediaSample* s) {
    {
      MutexLock lock(mutex_);
      free_.push_back(s);
    }
    freed_.Set();
    // Drops the reference GetBuffer took. It must come last and outside the lock, since it may
    // delete the allocator together with its mutex and this sample.
    ReleaseImpl(this);
  }

 private:
  Mutex mutex_;
  Event freed_;
  AllocatorProperties props_;
  bool committed_ = false;
  std::vector<std::unique_ptr<MediaSample>> samples_;
  // The samples not in use, as plain pointers to objects that samples_ owns.
  std::vector<MediaSample*> free_;
};

uint32_t MediaSample::Release() {
  const uint32_t left = --refs_;
  // After this call the sample may already be in another user's hands or deleted, so only the
  // local count is read.
  if (left == 0) owner_->GiveBack(this);
  return left;
}

}  // namespace

IMemAllocator* NewMemAllocator() {
  return new MemAllocator;
}

// ---------------------------------------------------------------- the pin

SourceStream::SourceStream(HRESULT*, SourceFilter* filter, std::u16string name)
    : filter_(filter), name_(std::move(name)) {
  // The filter deletes its pins in its destructor, so a pin must be created with new and not
  // deleted elsewhere.
  filter_->AddPin(this);
}

SourceStream::~SourceStream() {
  Inactive();
  Disconnect();
}

uint32_t SourceStream::AddRef() {
  return filter_->AddRef();
}
uint32_t SourceStream::Release() {
  return filter_->Release();
}

HRESULT SourceStream::NonDelegatingQueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPin) {
    return HandOut(static_cast<IPin*>(this), out);
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT SourceStream::Connect(IMemInputPin* receiver, IMemAllocator* allocator) {
  if (!receiver || !allocator) return E_POINTER;
  if (receiver_) return VFW_E_WRONG_STATE;
  MediaType type;
  HRESULT hr = GetMediaType(&type);
  if (Failed(hr)) return hr;
  // Stored before DecideBufferSize so that a derived pin can size its buffers from
  // ConnectedType(); cleared again if that call fails.
  connectedType_ = type;
  AllocatorProperties request;
  hr = DecideBufferSize(allocator, &request);
  if (Failed(hr)) {
    connectedType_ = MediaType{};
    return hr;
  }
  allocator->AddRef();
  allocator_ = allocator;
  // Set last, because a non-null receiver_ is what marks the pin as connected. No reference is
  // taken here, so the receiver must outlast the connection.
  receiver_ = receiver;
  return S_OK;
}

HRESULT SourceStream::Disconnect() {
  if (!receiver_) return S_FALSE;
  // The streaming thread uses both the allocator and the receiver, so it has to end before they
  // are let go.
  Inactive();
  allocator_->Release();
  allocator_ = nullptr;
  receiver_ = nullptr;
  connectedType_ = MediaType{};
  return S_OK;
}

HRESULT SourceStream::ConnectionMediaType(MediaType* type) {
  if (!type) return E_POINTER;
  if (!receiver_) return VFW_E_NOT_CONNECTED;
  *type = connectedType_;
  return S_OK;
}

HRESULT SourceStream::Active() {
  if (!receiver_) return S_OK;  // an unconnected pin does not stream
  // running_ stays true when the loop ends by itself, so a pin that reached the end of its stream
  // starts again only after Inactive.
  if (running_.load()) return S_OK;
  HRESULT hr = allocator_->Commit();
  if (Failed(hr)) return hr;
  // Clears the flag left by an earlier stop before the thread starts; otherwise the new loop would
  // end at once.
  stop_.store(false, std::memory_order_release);
  running_.store(true);
  if (!thread_.Start(&SourceStream::ThreadProc, this)) {
    running_.store(false);
    allocator_->Decommit();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT SourceStream::Inactive() {
  if (!running_.load()) return S_OK;
  // Raised before the decommit, so that the thread woken with a failing GetBuffer sees a requested
  // stop and not an error.
  stop_.store(true, std::memory_order_release);
  allocator_->Decommit();
  // Waits without a limit, so this must not be called from the streaming thread, for example from
  // FillBuffer.
  thread_.Wait(kInfinite);
  running_.store(false);
  return S_OK;
}

uint32_t SourceStream::ThreadProc(void* self) {
  auto* pin = static_cast<SourceStream*>(self);
  HRESULT hr = pin->OnThreadCreate();
  if (!Failed(hr)) {
    hr = pin->OnThreadStartPlay();
    if (!Failed(hr)) hr = pin->DoBufferProcessingLoop();
  }
  // Runs even when OnThreadCreate or OnThreadStartPlay failed, so an override must cope with a
  // partial setup.
  pin->OnThreadDestroy();
  return static_cast<uint32_t>(hr);
}

HRESULT SourceStream::DoBufferProcessingLoop() {
  while (!StopRequested()) {
    IMediaSample* sample = nullptr;
    HRESULT hr = allocator_->GetBuffer(&sample);
    if (Failed(hr)) return StopRequested() ? S_OK : hr;
    hr = FillBuffer(sample);
    // Only S_OK delivers the sample. S_FALSE from FillBuffer skips Receive and ends the stream,
    // and S_FALSE from Receive ends it too.
    if (hr == S_OK) hr = receiver_->Receive(sample);
    sample->Release();
    if (Failed(hr)) return hr;
    if (hr == S_FALSE) return S_OK;  // the end of the stream
  }
  return S_OK;
}

// ---------------------------------------------------------------- the filter

SourceFilter::SourceFilter(std::u16string name, const GUID& clsid) : name_(std::move(name)), clsid_(clsid) {
  ModuleObjectCreated();
}

SourceFilter::~SourceFilter() {
  for (SourceStream* pin : pins_) delete pin;
  ModuleObjectDestroyed();
}

uint32_t SourceFilter::Release() {
  const uint32_t left = --refs_;
  if (left == 0) {
    // Stops the threads while the filter and its derived pins are still whole; in the pin's
    // destructor the derived FillBuffer is already gone.
    Stop();
    delete this;
  }
  return left;
}

HRESULT SourceFilter::NonDelegatingQueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IBaseFilter) {
    return HandOut(static_cast<IBaseFilter*>(this), out);
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// Returns null for an index out of range, and adds no reference to the pin it returns.
IPin* SourceFilter::GetPin(int32_t index) {
  return index >= 0 && index < PinCount() ? pins_[index] : nullptr;
}

HRESULT SourceFilter::Run() {
  if (running_) return S_OK;
  for (SourceStream* pin : pins_) {
    const HRESULT hr = pin->Active();
    if (Failed(hr)) {
      // One failure stops the pins already started, so the filter does not stay half running; for
      // an idle pin, the base Inactive does nothing.
      for (SourceStream* p : pins_) p->Inactive();
      return hr;
    }
  }
  running_ = true;
  return S_OK;
}

HRESULT SourceFilter::Stop() {
  if (!running_) return S_OK;
  HRESULT result = S_OK;
  for (SourceStream* pin : pins_) {
    const HRESULT hr = pin->Inactive();
    // A failure does not cut the loop short: the remaining pins are still stopped, and the last
    // failure is reported.
    if (Failed(hr)) result = hr;
  }
  running_ = false;
  return result;
}

}  // namespace qx::dshow
