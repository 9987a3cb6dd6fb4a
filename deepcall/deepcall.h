// The deepcall module's face to the other modules: big-stack runs and the parallel pool.
#pragma once
#include "deepcall/parallel.h"
#include "deepcall/runner.h"
