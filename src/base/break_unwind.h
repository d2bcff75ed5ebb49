// How a break leaves whatever runs when it arrives.
#pragma once

namespace velta {

// The top of the program's break_resume switches break checking off and
// throws it; the top catches it and ends the process. Only the copy command
// catches it on the way, to handle the destination it was writing as
// failed, and throws it on.
struct BreakUnwind {};

}  // namespace velta
