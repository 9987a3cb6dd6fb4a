// Running independent per-record work on several big-stack threads (the
// big-stack runner's pool, under the assemble layer's names).
#pragma once
#include "deepcall/deepcall.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

using deepcall::parallel_for;
using deepcall::start_big_stack_thread;

}  // namespace terrain2::assemble
