// Asks the encoder plug-in for an encoder; without a hardware runtime it answers null.
#include <H264Encoder.h>

#include <cstdio>

int main() {
  SetTraceFun(nullptr);
  H264Encoder* encoder = createIntelH264Encoder();
  std::printf("encoder plug-in loaded, %s\n", encoder != nullptr ? "hardware encoder" : "no hardware encoder");
  delete encoder;
  return 0;
}
