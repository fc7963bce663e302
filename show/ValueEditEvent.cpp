/*
 * Copies edit events by hand, because the mutex that guards the fade timing cannot be copied; a
 * new field must be added to the assignment too.
 */
#include "show/ValueEditEvent.h"

ValueEditEvent::ValueEditEvent(const ValueEditEvent& other) {
  *this = other;
}

ValueEditEvent& ValueEditEvent::operator=(const ValueEditEvent& other) {
  if (this == &other) return *this;
  flags_ = other.flags_;
  pbmode_ = other.pbmode_;
  absoluteValue_ = other.absoluteValue_;
  // Each side locks its own mutex in turn, never both at once, so crossed assignments cannot
  // deadlock.
  setFadeTiming(other.fadeTiming());
  delta_ = other.delta_;
  fanFactor_ = other.fanFactor_;
  preEditFlags_ = other.preEditFlags_;
  presetID_ = other.presetID_;
  zvFixId_ = other.zvFixId_;
  controlIdent_ = other.controlIdent_;
  vmsg_ = other.vmsg_;
  return *this;
}

FadeTiming ValueEditEvent::fadeTiming() const {
  std::lock_guard<std::mutex> lock(timingMutex_);
  return fadeTiming_;
}

void ValueEditEvent::setFadeTiming(const FadeTiming& timing) {
  std::lock_guard<std::mutex> lock(timingMutex_);
  fadeTiming_ = timing;
}
