// The editor's face to the other modules: text diffs, symbol location, block
// writes, the graph diff and the ledger.
#pragma once
#include "editor/apply.h"
#include "editor/diff.h"
#include "editor/graph_diff.h"
#include "editor/ledger.h"
#include "editor/locate.h"
