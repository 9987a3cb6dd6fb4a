// The analyzer's face to the other modules: unique-id tags of qualified names.
#pragma once
#include "terrain2/structure/tags.h"
