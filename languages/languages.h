// The languages module's face to the other modules: the per-language tables.
#pragma once
#include "languages/tables.h"
