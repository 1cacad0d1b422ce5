#pragma once
// Thin RAII layer over the Firebird client's object interface; private to
// the database classes.
#include <firebird/Interface.h>

#include <utility>

#include "common/errors.h"

namespace zv::fb {

Firebird::IMaster* Master();
Firebird::IUtil* Util();

// A status object of the client, disposed with the wrapper.
class TStatus {
public:
  TStatus();
  ~TStatus();
  TStatus(const TStatus&) = delete;
  TStatus& operator=(const TStatus&) = delete;
  Firebird::CheckStatusWrapper* operator&() { return &FWrap; }
  bool Failed() const { return (FWrap.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }
  void Clear() { FWrap.init(); }
  // The error in the status vector, with its SQL code and Firebird number.
  EIBCError ToError() const;

private:
  Firebird::IStatus* FStatus;
  Firebird::CheckStatusWrapper FWrap;
};

// Owns one reference of a client interface (release() on destruction).
// Operations that end an object (commit, close, detach, free) release it
// themselves on success: call Forget() after them.
template <class T>
class TRef {
public:
  TRef() = default;
  explicit TRef(T* p) : FPtr(p) {}
  ~TRef() { Reset(); }
  TRef(TRef&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  TRef& operator=(TRef&& o) noexcept {
    if (this != &o) {
      Reset();
      FPtr = std::exchange(o.FPtr, nullptr);
    }
    return *this;
  }
  TRef(const TRef&) = delete;
  TRef& operator=(const TRef&) = delete;

  T* get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  void Reset(T* p = nullptr) {
    if (FPtr) FPtr->release();
    FPtr = p;
  }
  void Forget() { FPtr = nullptr; }

private:
  T* FPtr = nullptr;
};

// Firebird character set numbers used here.
inline constexpr unsigned csNone = 0;
inline constexpr unsigned csOctets = 1;
inline constexpr unsigned csUnicodeFss = 3;
inline constexpr unsigned csUtf8 = 4;
inline constexpr unsigned csWin1251 = 52;

}  // namespace zv::fb
