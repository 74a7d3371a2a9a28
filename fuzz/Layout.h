#pragma once
// Literal bytes at their offsets in a zero-filled record, for the seeds.
#include <cstddef>
#include <initializer_list>
#include <string>

namespace fuzzing {

struct Piece {
  std::size_t offset;
  std::string bytes;
};

inline std::string layout(std::size_t length, std::initializer_list<Piece> pieces) {
  std::string record(length, '\0');
  for (const Piece& piece : pieces) {
    if (piece.offset + piece.bytes.size() > record.size()) record.resize(piece.offset + piece.bytes.size());
    record.replace(piece.offset, piece.bytes.size(), piece.bytes);
  }
  return record;
}

}  // namespace fuzzing
