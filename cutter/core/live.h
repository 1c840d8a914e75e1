// Live<T>: one settings field that worker threads read while the interface
// thread may change it. Each read and write is a single relaxed atomic
// access, so a reader sees either the old or the new value, never a torn one;
// a worker that needs several fields to agree copies them once (a snapshot).
// Copying a record of Live fields copies every value.
#pragma once

#include <atomic>

namespace qx::cutter {

template <class T>
class Live {
 public:
  Live(T v = T()) : v_(v) {}  // NOLINT: implicit, as a plain field
  Live(const Live& o) : v_(o.Get()) {}
  Live& operator=(const Live& o) {
    Set(o.Get());
    return *this;
  }
  Live& operator=(T v) {
    Set(v);
    return *this;
  }
  operator T() const { return Get(); }  // NOLINT: implicit, as a plain field
  T Get() const { return v_.load(std::memory_order_relaxed); }
  void Set(T v) { v_.store(v, std::memory_order_relaxed); }

 private:
  std::atomic<T> v_;
};

}  // namespace qx::cutter
