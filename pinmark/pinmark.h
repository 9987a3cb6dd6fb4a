// The markup indexer's face to the other modules: script regions and CSS shapes.
#pragma once
#include "pinmark/css_shape.h"
#include "pinmark/regions.h"
