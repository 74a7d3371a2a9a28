#pragma once
// Files built into the running program itself, each under a number.
#include <cstddef>

namespace platform {

struct ResourceBytes {
  const unsigned char* data;
  std::size_t size;
};

// true and `bytes` set to the resource's contents, which live as long as the program; false
// when the program carries no resource `id`. A program that calls this must be built with
// its resources (see cmake/Resources.cmake).
bool findResource(int id, ResourceBytes& bytes);

}  // namespace platform
