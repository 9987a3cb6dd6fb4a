// The editor's face to the other modules: text diffs and symbol location.
#pragma once
#include "editor/diff.h"
#include "editor/locate.h"
