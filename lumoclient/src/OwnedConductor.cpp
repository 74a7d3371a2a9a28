#include "OwnedConductor.h"

namespace lumoclient {

OwnedConductor::OwnedConductor(const ConductorFactory& factory, ConductorNotify& notify,
                               bool stopsMirror)
    : conductor_(factory ? factory(&notify) : nullptr), stopsMirror_(stopsMirror) {}

OwnedConductor::~OwnedConductor() {
  if (conductor_ == nullptr) return;
  // stopMirror returns at once when nothing streams, so it needs no state of ours.
  if (stopsMirror_) conductor_->stopMirror();
  conductor_->stopServerDetecting();
  delete conductor_;
}

}  // namespace lumoclient
