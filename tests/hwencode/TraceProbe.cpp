// Makes and deletes one encoder without installing a trace function, so that the plug-in's
// default trace function prints its lines on standard output. Exit status 0 when an encoder
// was made.
#include <memory>

#include "H264Encoder.h"

int main() {
  std::unique_ptr<H264Encoder> encoder(createIntelH264Encoder());
  return encoder ? 0 : 1;
}
