// The grammar pack's face to the other modules: grammars and per-file extraction.
#pragma once
#include "platform/langpack/grammars.h"
#include "platform/langpack/extract.h"
