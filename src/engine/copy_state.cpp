#include "engine/copy_state.h"

namespace velta {

CopyState copy_state;

}  // namespace velta
