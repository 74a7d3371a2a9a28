/*
 * Sets and reads the calling thread's name within Linux's limit of 16 bytes, terminator included.
 */
#include "platform/ThreadName.h"

#include <pthread.h>

#include <cstring>

namespace platform {

void nameCurrentThread(const char* name) {
  char shortName[16] = {};
  // Cut to 15 characters, since pthread_setname_np refuses a longer name outright.
  std::strncpy(shortName, name, sizeof shortName - 1);
  pthread_setname_np(pthread_self(), shortName);
}

std::string currentThreadName() {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

}  // namespace platform
