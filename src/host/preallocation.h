// Blocks of a kernel copy's destination reserved before the copy writes
// them. Where the file system gives a file its blocks only when it writes
// the file out, the copy otherwise books each page on its own as it writes
// it; reserved in one step beforehand, the pages land on blocks already
// there, and the copy takes about a fifth less time.
#pragma once

#include <cstdint>

namespace velta::host {

// The reservations of one kernel copy from the file at from to the file at
// to. A reservation changes neither the destination's size nor its bytes;
// what the copy did not write into goes back when the copy is done.
class BlockReservation {
 public:
  BlockReservation(int from, int to);
  ~BlockReservation();
  BlockReservation(const BlockReservation&) = delete;
  BlockReservation& operator=(const BlockReservation&) = delete;

  // Reserves the blocks under the next length bytes at the destination's
  // position, as many as the source still holds from its position. Nothing
  // where the file system gains nothing by it, or refuses (a full disk
  // included: the copy then meets that itself).
  void ahead(std::int64_t length);

 private:
  int from_;
  int to_;
  bool gains_ = false;
  std::int64_t end_ = 0;  // the end of the blocks reserved so far
};

}  // namespace velta::host
