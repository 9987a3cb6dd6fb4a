// The refiner's face to the other modules: the node table, skims and the shared helpers.
#pragma once
#include "refiner/nodes.h"
#include "refiner/skims.h"
#include "refiner/utilities.h"
