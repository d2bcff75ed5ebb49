#include "base/memory.h"

#include "host/host.h"

namespace velta {

char scratch_area[SCRATCH_AREA_SIZE];

namespace {
// Part of the program's fixed data: nothing is allocated while it copies.
alignas(4096) std::uint8_t transfer_area[TRANSFER_BUFFER_SIZE];
}  // namespace

void grow_data_segment(std::uint8_t** start, std::uint16_t* size) {
  *size = 0;
  if (sys_resize_memory(full_paragraphs) < 0) return;
  *size = static_cast<std::uint16_t>((full_paragraphs - keep_paragraphs) * 16);
  *start = transfer_area;
}

void shrink_data_segment() { sys_resize_memory(keep_paragraphs); }

}  // namespace velta
