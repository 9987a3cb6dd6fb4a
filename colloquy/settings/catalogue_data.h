// The tool catalogue's fixed records and the gate's fragments, the system's own
// words towards the model. Read once by catalogue.cpp and gate.cpp.
#pragma once
#include <string_view>

namespace colloquy::settings::data {
// Holds the tool records offered to the model as JSON text inside string literals, followed by a
// table that pairs tool names with pieces of wording. The functions in catalogue.cpp parse a list
// on its first request, keep the parsed value in a static, and hand out copies, so a caller's
// change to a record never reaches the next caller. The compiler sees these lists as plain text,
// so a missing comma or bracket still builds and only matters once that list is parsed. The memory
// list alone is altered after parsing: each call writes the caller's types into the copy of
// "remember", replacing the empty "enum".
inline constexpr std::string_view kChatTools = R"json([
  {
    "name": "read_reference",
    "description": "Read one of Orvane's reference topics in full -- detail kept out of your system prompt so you only load what a job needs. Topics: \"artifact\" (how the map fits together -- call flow vs data flow and where they join, the symbol kinds, the UID-keyed tables the tools query), \"uids\" (the UID scheme, code and markup alphabets, the C/C++ declaration-vs-definition wrinkle), \"languages\" (how deep the map goes per language, and where an empty result means 'not indexed' rather than 'nothing uses it'), \"markup\" (anchors, the three layers, the cascade, its tools).",
    "input_schema": {
      "type": "object",
      "properties": {
        "topic": {
          "type": "string",
          "enum": [
            "artifact",
            "uids",
            "languages",
            "markup"
          ],
          "description": "which reference topic to read"
        }
      },
      "required": [
        "topic"
      ]
    }
  },
  {
    "name": "list_files",
    "description": "ONE directory level of the map (like `ls`, not `ls -R`). Returns {dir, files, subdirs}: `files` are the analyzed files DIRECTLY in `path`, each with language, line count, docstring, top-level symbols (id + kind + line -- every id is accepted by every other tool) and constant names; `subdirs` are the immediate folders, each with a recursive file count so you see where the code mass is. Omit `path` for the root, then drill with list_files(\"src/foo\"). This is the project's OWN code; libraries are list_dependencies, non-code files list_unlisted_files.",
    "input_schema": {
      "type": "object",
      "properties": {
        "path": {
          "type": "string",
          "description": "a directory to open, project-root-relative (e.g. \"src/parser\"); omit or \"\" for the root"
        }
      }
    }
  },
  {
    "name": "list_dependencies",
    "description": "The LIBRARY surface, deduped to library roots with usage counts (`numpy.array`/`numpy.mean` both roll into one `numpy` entry) -- \"third_party\": external code leaned on but not owned, plus the raw import statements behind that evidence. OMIT name_or_id for THE WHOLE REPO; pass a file path or a scope id (function/class) to scope the same dedup to just that target. The always-deduped-roots view -- for raw call SITES (name/args/line) at any of the same granularities, use list_external_calls instead. A separate `unresolved_imports` field (sibling to third_party, NOT inside it) lists imports whose own syntax already proves in-repo intent (a relative import, require_relative, a quoted #include, rust's use crate/self/super) but still failed to resolve to a file -- a compiler gap, never counted as a dependency. Aggregated from references; no vendored code is parsed. Non-code repo files are list_unlisted_files, calls the compiler couldn't classify are list_unresolved_calls.",
    "input_schema": {
      "type": "object",
      "properties": {
        "name_or_id": {
          "type": "string",
          "description": "a repo-relative file path or a scope id (function/class); omit entirely for the whole repo"
        }
      }
    }
  },
  {
    "name": "list_unlisted_files",
    "description": "Repo files the map does NOT index, each with its reason: \"no_grammar\" (non-code assets -- images, data, configs, docs, lockfiles -- and any language without a grammar), \"data_blob\" (supported extension skipped as minified/base64), \"parse_error\" (a supported file that crashed analysis -- a defect worth flagging), \"not_downloaded\" (hosted demo only: listed by GitHub's tree, never fetched). Also excluded_dirs, the directories the walk deliberately skipped (vendored/build/VCS), so absence is never silent. Repo-relative paths: read_source opens any of these; orvane_grep searches only the markup ones (HTML, CSS, scripts), so use shell grep for the rest. An unlisted schema.sql, fixture json, or a whole language without a grammar can still hold the answer.",
    "input_schema": {
      "type": "object",
      "properties": {}
    }
  },
  {
    "name": "list_unresolved_calls",
    "description": "Call sites the compiler SAW but could not settle -- neither in-repo nor provably a library call. Each carries `supposed` (raw call text as a scope::name id, `ax::plot` -- a lead, NOT a verified symbol) and `reason`: \"opaque_receiver\" (receiver expression dropped -- a nested call's result, a dereferenced pointer) or \"untyped_local\" (known name, type never inferred -- a parameter's .method(), a called function pointer), neither naming a target; or \"name_collision\" / \"linkage_refused\", which DID name real in-repo targets in `candidates` (2+ with no evidence to choose, or the one file-local target another file cannot bind to) -- worth reading, not a dead end. OMIT name_or_id for THE WHOLE REPO (per-file counts, where the dark mass sits); pass a file path or a scope id (a function/class) for that target's entries with lines. Distinct from candidate_edges (dynamic dispatch, unresolvable statically) and list_dependencies (library evidence exists).",
    "input_schema": {
      "type": "object",
      "properties": {
        "name_or_id": {
          "type": "string",
          "description": "a repo-relative file path or a scope id (function/class); omit entirely for the whole-repo per-file summary"
        }
      }
    }
  },
  {
    "name": "orvane_grep",
    "description": "Find TEXT -- a literal, a comment, an error string, a CSS class, an HTML id, a partial token -- inside the analyzed code files plus the markup ones (HTML, CSS, scripts) among the UNINDEXED files, outside vendored/build folders. It does NOT reach the other unindexed files (list_unlisted_files inventories them): docs, configs, data, a .sql, a fixture, a language with no grammar. There, this returns \"no matches\" whether or not the text is present -- so use shell grep for the rest, which has no such limit. (In a tree with no analyzed code at all it searches every file.) The PATTERN IS A PYTHON REGEX, not a literal -- escape ( ) . * for literal characters (`\\.pipe\\(`). Each match carries its ENCLOSING SYMBOL (`in` -- a usable id), so it locates the handler, not just a line. Returns {path, line, in, text}; at most 1000 hits listed, the true total counted (a search cut off after 30s says how far it got). `context` gives N lines around each hit (like grep -C, skips a follow-up read_source); `multiline` for patterns spanning lines.",
    "input_schema": {
      "type": "object",
      "properties": {
        "pattern": {
          "type": "string",
          "description": "a PYTHON REGEX -- ( ) [ ] . * + ? | are metacharacters, so escape them for literal text: `\\.pipe\\(` not `.pipe(`. A pattern with no metacharacters is just a substring. If it doesn't compile the search still runs, reading the broken part as literal text, and the reply says so."
        },
        "path": {
          "type": "string",
          "description": "optional -- only files whose path contains this substring"
        },
        "context": {
          "type": "integer",
          "description": "optional -- lines of context to return around each hit (like grep -C); default 0"
        },
        "multiline": {
          "type": "boolean",
          "description": "optional -- search whole-file with . matching newlines, for a pattern that spans lines; default false"
        }
      },
      "required": [
        "pattern"
      ]
    }
  },
  {
    "name": "search_symbols",
    "description": "Turn a half-remembered NAME into the UIDs every other tool takes. Fuzzy case-insensitive SUBSTRING match over every symbol including nested methods ('pack' finds _skyline_pack, build_pack) AND every BINDING: function locals and class-body data (symbolKind \"Binding\", with its defining line and value). Each hit carries `id`, `symbolKind`, `path`, `line_span` and caller/reference counts, so you can usually tell which one you meant without a follow-up get_definition. Takes a LIST of names to resolve in one call.",
    "input_schema": {
      "type": "object",
      "properties": {
        "query": {
          "type": [
            "string",
            "array"
          ],
          "items": {
            "type": "string"
          },
          "description": "A name (or partial name) to search for, or a list of names to resolve in one call"
        }
      },
      "required": [
        "query"
      ]
    }
  },
  {
    "name": "get_definition",
    "description": "The declaration card -- what a symbol IS: file, line span, parent, children, signature verbatim (defaults, annotations, splats), return type, decorators (@app.route, [HttpGet] -- evidence of how it gets invoked), base classes, docstring, and \"fields\" (for a struct/enum the fields ARE the meaning). A module adds its imports and which resolve in-repo. Constants and VARIABLES get a binding card: the ordered assignment sequence, every line the value could have changed, each rhs classified. \"called_by\" is who PROVENLY calls this, with a count; \"referenced_by\" is who HOLDS or reads it WITHOUT calling -- attribute reads, registry values, Thread(target=...) wiring, aliases -- the half of blast radius get_callers can't see. Body: skim_source. Raw text: read_source.",
    "input_schema": {
      "type": "object",
      "properties": {
        "name_or_id": {
          "type": "string"
        }
      },
      "required": [
        "name_or_id"
      ]
    }
  },
  {
    "name": "profile",
    "description": "The full 360 on one symbol in ONE call -- its declaration (what it IS), the functions it calls + data it defines (what it DOES), who CALLS it + who HOLDS it (the full blast radius), and what each parameter is passed one hop back (what FEEDS it). Deeper on any dimension: skim_source, backflow, get_callers, read_source.",
    "input_schema": {
      "type": "object",
      "properties": {
        "name_or_id": {
          "type": "string"
        }
      },
      "required": [
        "name_or_id"
      ]
    }
  },
  {
    "name": "get_hierarchy",
    "description": "The class TREE for a type: resolved BASES (up) and direct SUBCLASSES (down) -- inheritance the compiler resolved at build time, which get_definition shows only as raw `extends` text. Returns \"bases\" (direct), \"ancestry\" (the whole chain, nearest first), \"subclasses\" (direct), each subclass tagged with the methods it OVERRIDES here and whether it has subclasses of its own. In-repo relations only (an external base like Thread won't appear).",
    "input_schema": {
      "type": "object",
      "properties": {
        "name_or_id": {
          "type": "string"
        }
      },
      "required": [
        "name_or_id"
      ]
    }
  },
  {
    "name": "list_external_calls",
    "description": "A FILE's, a SCOPE's, or (name_or_id omitted) THE WHOLE REPO's EXTERNAL (stdlib/third-party) call SITES, each with raw arguments and line -- the calls a skim tags [extrn] or [unrslvd]. profile flattens these to bare names and drops args/lines. A class returns the union across its methods, a file the union across every scope in it, no argument the union across the whole repo (capped -- narrow to a file/scope for the rest, or use list_dependencies for the already-deduped library-roots-with-counts view instead of raw sites). Each entry tagged with which file/scope makes the call. Entries of kind \"unresolved\" are the honest can't-settle case: `reason` names the wall -- opaque_receiver / untyped_local (no target named) or name_collision / linkage_refused (real in-repo targets in `candidates`: 2+ with no evidence to choose, or the one file-local target another file cannot bind to; NOT library calls) -- and `supposed` holds the raw text as scope::name, a lead, not a verified id. list_unresolved_calls collects these too; get_callers is the in-repo direction.",
    "input_schema": {
      "type": "object",
      "properties": {
        "name_or_id": {
          "type": "string",
          "description": "a repo-relative file path or a scope id (function/class); omit entirely for the whole repo"
        }
      }
    }
  },
  {
    "name": "get_callers",
    "description": "Every function that calls X -- the reverse direction a body's own outline can't show. Dynamic dispatch is covered honestly: an override also gets \"possible_callers_via_dispatch\" (callers of the base method whose call can land here at runtime -- possible, not proven), and a method with overrides gets \"overridden_by\" (its callers may dispatch there instead). Treat both as blast radius. This is half of it; the other half -- who HOLDS X without calling it (registries, callbacks, aliases) -- is \"referenced_by\" on get_definition.",
    "input_schema": {
      "type": "object",
      "properties": {
        "name_or_id": {
          "type": "string"
        }
      },
      "required": [
        "name_or_id"
      ]
    }
  },
  {
    "name": "call_tree",
    "description": "The TRANSITIVE call closure from one function, which get_callers (one hop) and trace_path (two endpoints) can't give. \"direction\": \"forward\" = everything this transitively CALLS (what does this route actually touch?); \"reverse\" = everything that transitively calls it (blast radius before a change). Each node carries \"depth\" (hops out) and a \"leaf\" flag where the chain ends. Proven edges only unless include_candidates also follows the speculative tier, whose nodes come back tagged \"via\":\"candidate\". Cycle-safe and capped -- a truncated closure says so.",
    "input_schema": {
      "type": "object",
      "properties": {
        "name_or_id": {
          "type": "string"
        },
        "direction": {
          "type": "string",
          "enum": [
            "forward",
            "reverse"
          ],
          "description": "forward = what it transitively calls (reachability); reverse = what transitively calls it (blast radius)"
        },
        "include_candidates": {
          "type": "boolean",
          "description": "optional: also follow speculative edges -- same-named ambiguity AND dynamic-dispatch candidates (an override reachable because its base method is called); such nodes come back tagged via:candidate (default false)"
        }
      },
      "required": [
        "name_or_id",
        "direction"
      ]
    }
  },
  {
    "name": "skim_source",
    "description": "Reach for this FIRST when you need to know what a body does; it tells you which lines are worth read_source. A one-level outline: calls (with the raw arguments at each site), assignments, return/yield/raise, LOOP exits (break/continue, with their label where they carry one -- so you can see whether a loop runs to completion), and condition headers verbatim (`if not data:`, `for row in cursor:`) -- in source order, line-numbered, INDENTED to mirror real nesting. A trailing [rslvd] marks a call landing in THIS codebase; skim that id to descend one level. [extrn] means external, [unrslvd: reason] not settled, [cand: ...] speculative targets. A class returns \"members\" instead (its calls live in its methods); a file returns both. It omits the computation BETWEEN these lines (arithmetic, expression bodies, comments). Long outlines page at 40 steps; a truncated tail names the offset for the next page.",
    "input_schema": {
      "type": "object",
      "properties": {
        "name_or_id": {
          "type": "string"
        },
        "offset": {
          "type": "integer",
          "description": "optional: skip this many steps (for paging long outlines; a truncated page tells you the offset to use)"
        }
      },
      "required": [
        "name_or_id"
      ]
    }
  },
  {
    "name": "read_source",
    "description": "The symbol's ACTUAL source, sliced to the exact span the map knows -- full fidelity: control flow, values, comments as written. Use when the answer hinges on real code ('what threshold', 'which branch'). Read the narrowest symbol that answers; start_line/end_line (absolute, the same lines skims/edges/callers report) fetch a window of a long body. Oversized spans truncate with a note.",
    "input_schema": {
      "type": "object",
      "properties": {
        "name_or_id": {
          "type": "string"
        },
        "start_line": {
          "type": "integer",
          "description": "optional: first line to read (absolute file line number)"
        },
        "end_line": {
          "type": "integer",
          "description": "optional: last line to read (absolute file line number)"
        }
      },
      "required": [
        "name_or_id"
      ]
    }
  },
  {
    "name": "trace_path",
    "description": "The call chain between two functions AND the data along it: each hop's call site (line + raw args) plus \"binds\", those args zipped to the callee's parameter names, so renames read step to step (`req.body` enters `validate` as `payload`). No direction argument -- it searches both ways and reports which in \"direction\": forward, reverse (hops still in real call order), or undirected (shared intermediates only -- noted, not a flow). RESOLVED sites only: a value stashed in a field or passed through an untraced method call won't appear; read_source that hop.",
    "input_schema": {
      "type": "object",
      "properties": {
        "from_name_or_id": {
          "type": "string"
        },
        "to_name_or_id": {
          "type": "string"
        }
      },
      "required": [
        "from_name_or_id",
        "to_name_or_id"
      ]
    }
  },
  {
    "name": "backflow",
    "description": "Where does this value come from? Reverse DATAFLOW (mirror: forwardflow) -- what FEEDS a function's parameters, in TWO tiers. TIER 1: per proven call site, the raw argument EXPRESSION bound to the parameter it lands on -- `data` is fed `req.body` from `handle` at app.py:40. TIER 2: each expression walked BACKWARD through the caller's assignments and up the call graph to where the value ORIGINATES (literal, constant, a call's return, an import) or an honest wall; depth-capped, exact or stopped, never guessed. With a run on record, also the REAL VALUES the tracer captured. A parameter a caller OMITTED comes back \"defaulted\" with the declared default and how many sites took it -- distinct from \"no_static_feed\" (nothing feeds it, no default). Best-effort on *args/**kwargs: a spread stays unresolved rather than guessed (as in trace_path).",
    "input_schema": {
      "type": "object",
      "properties": {
        "name_or_id": {
          "type": "string"
        }
      },
      "required": [
        "name_or_id"
      ]
    }
  },
  {
    "name": "forwardflow",
    "description": "I changed what this returns -- who consumes it, and how far does it reach? The MIRROR of backflow, in TWO tiers. TIER 1: for every proven caller, the variable that CATCHES the return (`data = load()`) or an inline use. TIER 2: each caught value walked FORWARD -- passed on as an argument (landing on a named callee parameter), stored in a self.x field, or returned onward up the call graph -- to where it LANDS or an honest wall; depth-capped, exact or stopped, never a guess. Same best-effort binding as backflow/trace_path.",
    "input_schema": {
      "type": "object",
      "properties": {
        "name_or_id": {
          "type": "string"
        }
      },
      "required": [
        "name_or_id"
      ]
    }
  },
  {
    "name": "set_selection",
    "description": "Set the page's shared on-screen selection -- the same one the user's clicks set; the graph highlights it immediately. How you direct attention in a big codebase: shortlist only what the reader should SEE ('did I mention it?' is not the test).",
    "input_schema": {
      "type": "object",
      "properties": {
        "names": {
          "type": "array",
          "items": {
            "type": "string"
          },
          "description": "symbol names, file paths, or ids from earlier tool results"
        }
      },
      "required": [
        "names"
      ]
    }
  },
  {
    "name": "markup_list_files",
    "description": "Markup-engine orientation: which files carry UI (HTML/CSS/JS, embedded or standalone) and how much, plus the total anchor count.",
    "input_schema": {
      "type": "object",
      "properties": {}
    }
  },
  {
    "name": "markup_find_anchor",
    "description": "Fuzzy-find an ANCHOR by name -- a handle the UI hangs on: id (#tree-panel), class (.panel), or tag. Each hit shows its declare/style/grab tallies. Turns 'the left panel' into a handle for markup_get_definition.",
    "input_schema": {
      "type": "object",
      "properties": {
        "query": {
          "type": "string",
          "description": "handle name or partial (e.g. 'tree', '.row')"
        }
      },
      "required": [
        "query"
      ]
    }
  },
  {
    "name": "markup_get_definition",
    "description": "The anchor card: where a handle is DECLARED (html element), STYLED (css rules + values + any @media), and GRABBED (js lookups), each with a layer-tagged uid (html::/css::/js::file:line). Those three lists ARE the blast radius. An id handle also gets `effective`: the WINNING rule per property (specificity + source order) as {prop:{uid,value}} -- to restyle, edit effective[prop].uid, since editing a non-winning styled rule does nothing on screen. Universal/@media/state/context rules appear in styled but aren't resolved into the winner.",
    "input_schema": {
      "type": "object",
      "properties": {
        "name_or_id": {
          "type": "string",
          "description": "a handle: name, #id, .class, or [attr]"
        }
      },
      "required": [
        "name_or_id"
      ]
    }
  },
  {
    "name": "in_flight_message",
    "description": "Send the user a short message WHILE you keep working -- distinct from your FINAL answer, which ends the turn. It appears in the chat immediately. Use it to say what you're about to do before a slow step (so the user isn't watching a blank pane), or to reply to a message they send MID-WORK -- which reaches you as \"the user said '...' while you were working\" -- acknowledging it before you continue or change course.",
    "input_schema": {
      "type": "object",
      "properties": {
        "message": {
          "type": "string",
          "description": "the short message to show the user right now"
        }
      },
      "required": [
        "message"
      ]
    }
  }
])json";

  // `remember`'s "enum" holds its place here and is filled from the note types at load.
inline constexpr std::string_view kMemoryTools = R"json([
  {
    "name": "remember",
    "description": "Save a DURABLE fact about this codebase so a FUTURE session opens knowing it (the memory index is pinned into your prompt). Use it the moment you learn something worth keeping: a convention, a gotcha ('X is load-bearing, don't touch'), a decision + why, a hard-won finding (a bug's real origin), or a user preference for this repo. NOT for what the code/map already says, and NOT for one-off scratch -- durable, non-obvious, reusable facts only. One fact per memory; saving a same-named one updates it.",
    "input_schema": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string",
          "description": "short title (becomes the slug)"
        },
        "description": {
          "type": "string",
          "description": "one line -- shown in the index, used to judge relevance later"
        },
        "body": {
          "type": "string",
          "description": "the fact itself; for a decision/gotcha include the WHY"
        },
        "type": {
          "type": "string",
          "enum": [],
          "description": "convention | gotcha | decision | finding | preference"
        }
      },
      "required": [
        "name",
        "description",
        "body"
      ]
    }
  },
  {
    "name": "recall",
    "description": "Read the full text of one memory by name (the index in your prompt lists what exists -- reach here for the detail behind an index line when it's relevant to the task).",
    "input_schema": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string"
        }
      },
      "required": [
        "name"
      ]
    }
  },
  {
    "name": "forget",
    "description": "Delete a memory that turned out wrong or stale, and refresh the index. Keep memory honest -- a wrong remembered fact misleads every future session.",
    "input_schema": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string"
        }
      },
      "required": [
        "name"
      ]
    }
  }
])json";

inline constexpr std::string_view kEditTools = R"json([
  {
    "name": "edit_lines",
    "description": "WRITE a block into a file, addressed EITHER by line (replace start_line..end_line inclusive with `content`) OR by anchor (a unique snippet of the file's CURRENT text; the edit spans its lines, errors say how many times it matched). insert_before/insert_after add without removing. Line numbers are absolute; every receipt's lines_shifted says how far the lines below the edit moved. Anchoring pays when changing a line or two inside a larger block. The receipt echoes exactly what you removed (wrong echo = wrong spot; rollback_edit undoes it), plus the touched symbol, its callers, call-graph and value deltas, and the step's number in rollback_ledger.json.",
    "input_schema": {
      "type": "object",
      "properties": {
        "path": {
          "type": "string",
          "description": "file path (the map's path, a basename, or relative to the project root)"
        },
        "start_line": {
          "type": "integer",
          "description": "first line (1-based, absolute) -- or use anchor instead"
        },
        "end_line": {
          "type": "integer",
          "description": "last line to replace, inclusive (default: start_line; ignored for inserts and when anchor is given)"
        },
        "anchor": {
          "type": "string",
          "description": "alternative addressing: a unique snippet of the file's current text; the edit targets the line(s) it spans"
        },
        "content": {
          "type": "string",
          "description": "the block to put in (multi-line welcome)"
        },
        "mode": {
          "type": "string",
          "enum": [
            "replace",
            "insert_before",
            "insert_after"
          ],
          "description": "default replace"
        }
      },
      "required": [
        "path",
        "content"
      ]
    }
  },
  {
    "name": "create_file",
    "description": "Create a NEW file under the project root (refuses to overwrite -- that's edit_lines' job). Recorded like any write, so rolling it back deletes it; the map re-indexes and its symbols are immediately queryable. A scratch or repro file you create here is yours to delete_file before you finish.",
    "input_schema": {
      "type": "object",
      "properties": {
        "path": {
          "type": "string",
          "description": "path relative to the project root"
        },
        "content": {
          "type": "string"
        }
      },
      "required": [
        "path",
        "content"
      ]
    }
  },
  {
    "name": "delete_file",
    "description": "Delete a file (or a directory, recursively) under the project root. Use this rather than shelling out to `rm` -- it is the supported path, and the map re-indexes so the removed symbols stop showing. NOT undoable: rollback_edit does not bring it back.",
    "input_schema": {
      "type": "object",
      "properties": {
        "path": {
          "type": "string",
          "description": "path relative to the project root"
        }
      },
      "required": [
        "path"
      ]
    }
  },
  {
    "name": "rollback_edit",
    "description": "Undo your last `steps` write(s) by SNAPSHOT RELOAD: each touched file restored to its exact pre-write text (a created file is deleted) and the live map reverted with it -- instant and total, no partial states. Default steps=1. rollback_ledger.json keeps the readable record.",
    "input_schema": {
      "type": "object",
      "properties": {
        "steps": {
          "type": "integer",
          "description": "how many recent writes to undo (default 1)"
        }
      }
    }
  },
  {
    "name": "update_plan",
    "description": "Your working checklist for a MULTI-STEP change. Send the WHOLE list every call (it REPLACES the stored plan), each {step, status}. Keep EXACTLY ONE step in_progress; flip it to done and the next to in_progress as you go -- the user watches it tick over live beside your work. Lay it out BEFORE a change that takes several edits or spans files, and REVISE it when a tool result changes the shape of the job (a plan you don't update is a lie). Make VERIFY the last step -- run it or re-read the edited region, never mark work done on hope. A one-line fix needs NO plan.",
    "input_schema": {
      "type": "object",
      "properties": {
        "steps": {
          "type": "array",
          "items": {
            "type": "object",
            "properties": {
              "step": {
                "type": "string",
                "description": "one concrete action, imperative ('read Handler.process', 'edit the retry loop', 'run it')"
              },
              "status": {
                "type": "string",
                "enum": [
                  "pending",
                  "in_progress",
                  "done"
                ]
              }
            },
            "required": [
              "step",
              "status"
            ]
          },
          "description": "the full ordered checklist -- replaces the previous one every call"
        }
      },
      "required": [
        "steps"
      ]
    }
  }
])json";

// Names here are lookup keys as well as labels. tools_named compares the whole name exactly, so
// asking this list for "shell" gives a list of one record, and renaming that record would give an
// empty list without any error. The name execute_generated_testcase is also repeated in the strip
// table below, and the descriptions of execute_from and check_last_execution mention each other,
// so a rename has to cover those places too. The 600 and 60 second timeouts are stated only as
// description text; the schemas carry no "default" value for a reader of the parsed record to pick
// up.
inline constexpr std::string_view kExecTools = R"json([
  {
    "name": "execute_from",
    "description": "Run a .py file under the call tracer and record what ACTUALLY happened: observed calls classified against the static map, saved as lastExecutionParsedIR.json (replacing the previous run) and overlaid on the graph. Pass `path`, the project-relative .py file. The receipt gives clean exit or not, how many ambiguous sites resolved, how many runtime-only calls appeared, and -- with a prior run on record -- WHICH resolutions changed. Per-call facts and values: check_last_execution.",
    "input_schema": {
      "type": "object",
      "properties": {
        "path": {
          "type": "string",
          "description": "project-relative .py file to run, e.g. \"star_strike.py\""
        }
      }
    }
  },
  {
    "name": "check_last_execution",
    "description": "Read the LAST recorded execution's facts from lastExecutionParsedIR.json (nothing runs here), whether the user triggered the run or you did via execute_from. Two kinds: each statically-ambiguous call's actual observed target, and runtime-only calls static analysis has no edge for (callbacks, thread targets, reflection) -- both with REAL example values captured at the call: arguments, return, wall-time. Filter with \"about\" (matches caller scopes and callee names); omit for all facts. A path the run didn't take is not disproven, just not observed.",
    "input_schema": {
      "type": "object",
      "properties": {
        "about": {
          "type": "array",
          "items": {
            "type": "string"
          },
          "description": "optional filter: caller scopes and/or callee names/ids"
        }
      }
    }
  },
  {
    "name": "shell",
    "description": "Run a shell COMMAND in the project root; returns stdout, stderr, exit code. Your hands for what the index can't answer by reading: RUN THE TESTS to verify a fix, build, lint, check git status/diff, install a dep, execute a repro. Real execution catches what static checks can't -- compile, template and link errors, real test failures. After an edit this is how you PROVE the change works: find the test command from the repo itself (package.json scripts, a Makefile, .github/workflows, Cargo.toml / go.mod / pom.xml, the README), run it, read the failures, fix forward until green. Output is tail-capped.",
    "input_schema": {
      "type": "object",
      "properties": {
        "command": {
          "type": "string",
          "description": "the shell command line (pipes / && / quotes are fine)"
        },
        "timeout": {
          "type": "integer",
          "description": "seconds before it's killed (default 600); pass a larger value for a long test suite or build"
        }
      },
      "required": [
        "command"
      ]
    }
  },
  {
    "name": "execute_generated_testcase",
    "description": "Python only. DEBUG YOUR OWN CHANGE: write a short self-contained repro -- realistic inputs (you know the types; build a proper object, never a bare None), importing and calling the code you just edited -- and this runs it under the call tracer and hands back what ACTUALLY happened: whether it raised (with the real traceback) and the real argument/return VALUES observed along the way. Your repro's own assertions aren't the point (they echo what you already believe); the OBSERVED values and any crash are.",
    "input_schema": {
      "type": "object",
      "properties": {
        "code": {
          "type": "string",
          "description": "a self-contained Python script; the project root is on sys.path so `import yourmodule` works. Keep it small, focused on the change."
        },
        "timeout": {
          "type": "integer",
          "description": "seconds before it's killed (default 60)"
        }
      },
      "required": [
        "code"
      ]
    }
  }
])json";

// The single record still sits inside an array, so escalate_tools returns the same shape as the
// other lists and tools_named can walk it in the same way. Dropping the outer brackets would make
// the parsed value an object whose members are name, description and input_schema, not a list of
// tools. "reason" is required, so a call with an empty object does not fit the schema.
inline constexpr std::string_view kEscalateTools = R"json([
  {
    "name": "upgrade_to_pro",
    "description": "Switch to a model with a larger reasoning budget for the remainder of this task -- slower and more expensive. Your full context carries over; you do not restart, and nothing you've already read or done is lost. Reverts when the task ends. Use it if you judge that more reasoning would change your answer.",
    "input_schema": {
      "type": "object",
      "properties": {
        "reason": {
          "type": "string",
          "description": "one line: what you're stuck on and why more reasoning would help"
        }
      },
      "required": [
        "reason"
      ]
    }
  }
])json";

// One row of the table below: a piece of wording and the tool it belongs to. It is an aggregate of
// two views, which lets the table be written as plain braces and built at compile time. The views
// own nothing; the rows here point at string literals, which live as long as the program, whereas
// a row made from a temporary string would be left dangling.
struct Strip {
  // Matches a record's "name" in the lists above, and is not unique: skim_source has four rows,
  // while profile, call_tree and trace_path have two each, so the 23 rows cover 17 tools. A lookup
  // that stopped at the first match would see one of skim_source's four fragments. The names come
  // from more than one list: recall is a memory tool, execute_generated_testcase an execution
  // tool, and the others are reading tools. A misspelt name still compiles, since nothing here
  // ties a row to a record.
  std::string_view tool;
  // Literal text in which spaces at either end count: some fragments end with a space, and "
  // instead of skimming every hop" begins with one, so trimming them changes what an exact
  // comparison finds. Unlike the lists above, these are ordinary C++ literals, so the \" around
  // "who feels this change" is a bare quote in the value. That is the form a description has after
  // parsing; in the raw JSON text the same quote would still have a backslash before it. The
  // recall fragment shows an exact match, standing word for word in that tool's description
  // between "-- " and the closing parenthesis.
  std::string_view fragment;
};

// Tool and fragment, in table order (a tool's fragments stay in their order).
inline constexpr Strip kPhilosophyStrips[23] = {
    {"read_reference",
     "Cheap and self-contained -- reading the relevant one early usually saves more calls than it costs."},
    {"orvane_grep",
     "Reach for it for what search_symbols can't find because it isn't a code symbol at all: a literal, a comment, an error string, a CSS class, an HTML id, a partial token, or just not knowing yet what to call the thing. "},
    {"search_symbols",
     "Every tool accepts a bare name and reports matches itself when ambiguous -- reach for this when guessing at spellings, or hunting a VARIABLE by name."},
    {"get_definition",
     "settle \"who feels this change\" before you edit. "},
    {"profile",
     "Call this BEFORE you edit any symbol -- it is the one call that shows what the edit will break. "},
    {"profile",
     "The editing dossier: reach for it BEFORE changing a symbol, so a local-looking edit doesn't silently break a caller, a holder, or an input it never saw. "},
    {"get_hierarchy",
     "Reach for this before editing a method that might be overridden, or a base others inherit. "},
    {"list_external_calls",
     "Reach for this to see which libraries a scope or file depends on and how they are called. "},
    {"get_callers",
     "Call this BEFORE changing what a function does, returns, or accepts -- it is the list of code that will feel the change. "},
    {"call_tree",
     "Reach for this when one hop is not enough: everything an entry point reaches (forward), or everything that would break from a change (reverse). "},
    {"call_tree",
     "Use it instead of chaining get_callers by hand; drop to get_callers/skim_source when you only need the immediate neighbors."},
    {"skim_source",
     "Reach for this FIRST when you need to know what a body does -- it is the outline, and it tells you which lines are worth read_source. "},
    {"skim_source",
     "-- when the answer turns on exact logic, read_source. "},
    {"skim_source",
     "Use it for TRIAGE: a long function's shape in a fraction of the tokens of reading it. "},
    {"skim_source",
     "About to EDIT a region? Read it instead -- edits need verbatim text. "},
    {"read_source",
     " -- usually after a skim showed where to look"},
    {"trace_path",
     "Reach for this when you know both ends and need what connects them. "},
    {"trace_path",
     " instead of skimming every hop"},
    {"backflow",
     "Reach for this when a value arriving somewhere is WRONG and you need where it came from -- it answers that without opening every caller. "},
    {"forwardflow",
     "Reach for this before changing WHAT a function returns -- it shows every place that value ends up, so you see who must change with it. "},
    {"markup_list_files",
     "Reach here first for a question about how the UI looks or is wired."},
    {"execute_generated_testcase",
     "Facts from a real run, not reasoning about source. Reach for it when you're unsure an edit behaves -- same spirit as using shell/execute_from to check yourself. "},
    {"recall",
     "reach here for the detail behind an index line when it's relevant to the task"},
};

}  // namespace colloquy::settings::data
