// The box of a build that has no decoder for its system: it offers media ports as numbers
// only, and refuses to start when asked to receive the stream.
#include "boxemu/MediaEndpoint.h"

namespace boxemu {

std::unique_ptr<MediaEndpoint> makeMediaReceiver(MediaReceiverOptions, MediaEndpoint::LineSink,
                                                 MediaEndpoint::LineSink) {
  return nullptr;
}

}  // namespace boxemu
