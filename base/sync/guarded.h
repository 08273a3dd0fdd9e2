#pragma once

#include <mutex>
#include <utility>

namespace tovak {

// A value that can be reached only with its mutex held.
//
//   Guarded<Status> status_;
//   status_.Lock()->attempts++;
//   Status copy = status_.Get();
template <typename T>
class Guarded {
 public:
  template <typename U>
  class Access {
   public:
    Access(std::mutex& mutex, U& value) : lock_(mutex), value_(value) {}
    U* operator->() const { return &value_; }
    U& operator*() const { return value_; }

   private:
    std::lock_guard<std::mutex> lock_;
    U& value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Access<T> Lock() { return {mutex_, value_}; }
  Access<const T> Lock() const { return {mutex_, value_}; }

  T Get() const { return *Lock(); }
  // Returns the old value, which is thus destroyed outside the lock.
  T Set(T value) { return std::exchange(*Lock(), std::move(value)); }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tovak
