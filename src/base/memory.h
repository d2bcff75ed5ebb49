// The program's memory block and the one transfer buffer that a copy command
// obtains by growing it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velta {

// The block as the program keeps it: up to the top of its stack.
constexpr std::uint16_t keep_paragraphs = 0x420;
// The block grown until the data segment spans 64 KB.
constexpr std::uint16_t full_paragraphs = 0x12E0;
constexpr std::uint16_t TRANSFER_BUFFER_SIZE = (full_paragraphs - keep_paragraphs) * 16;
static_assert(TRANSFER_BUFFER_SIZE == 60416 && TRANSFER_BUFFER_SIZE % 512 == 0);

// Room for one scratch copy of a command text and its NUL.
constexpr std::size_t SCRATCH_AREA_SIZE = 128;
extern char scratch_area[SCRATCH_AREA_SIZE];

// Sets size to TRANSFER_BUFFER_SIZE and start to the buffer when the host
// grows the block; size 0 and start untouched when it refuses.
void grow_data_segment(std::uint8_t** start, std::uint16_t* size);
void shrink_data_segment();

}  // namespace velta
