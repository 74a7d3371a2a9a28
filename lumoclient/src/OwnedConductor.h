#pragma once
// The one conductor of a run, from the factory to its deletion.
#include <functional>

#include "ConductorIntf.h"

namespace lumoclient {

// createConductor in the program, a fake in tests. May return null.
using ConductorFactory = std::function<ConductorIntf*(ConductorNotify*)>;

// Owns the conductor and, before deleting it, stops what would otherwise outlive it or use
// it: the stream (when stopsMirror) and the discovery receive thread, which runs from
// creation on. Main thread.
class OwnedConductor {
 public:
  OwnedConductor(const ConductorFactory& factory, ConductorNotify& notify, bool stopsMirror);
  ~OwnedConductor();
  OwnedConductor(const OwnedConductor&) = delete;
  OwnedConductor& operator=(const OwnedConductor&) = delete;

  explicit operator bool() const { return conductor_ != nullptr; }
  ConductorIntf* operator->() const { return conductor_; }

 private:
  ConductorIntf* conductor_;
  bool stopsMirror_;
};

}  // namespace lumoclient
