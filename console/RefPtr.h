#pragma once
// An owning handle to a RefCount object: holds one reference and drops it
// when it goes. Adopt() takes over a reference the caller already holds.
#include <utility>

template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  // Adds a reference of its own.
  explicit RefPtr(T* object) : p_(object) {
    if (p_) p_->AddRef();
  }
  static RefPtr Adopt(T* object) {
    RefPtr r;
    r.p_ = object;
    return r;
  }
  RefPtr(const RefPtr& o) : RefPtr(o.p_) {}
  RefPtr(RefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  RefPtr& operator=(RefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~RefPtr() {
    if (p_) p_->Release();
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const RefPtr& o) const { return p_ == o.p_; }

 private:
  T* p_ = nullptr;
};
