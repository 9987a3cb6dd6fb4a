/*
 * Holds the reference texts that explain the code map and the markup index to the model, and hands
 * them out by topic name. The texts are compile-time constants private to this source;
 * REFERENCE_TOPICS pairs each with its name, and reference_topic_map() copies those pairs into a
 * JSON map. Data flows one way, from literal to table to map, with no state that changes and no
 * order of calls to respect. The texts send the reader from one to another by topic name, as in
 * read_reference("uids"), so renaming a topic in the table also means changing the prose that
 * mentions it.
 */
#include "colloquy/dispatch/reference.h"

#include <string>

namespace colloquy::dispatch {

namespace {

// Every word here is fixed prose: the table names, tool names and cut lengths of about 120 and 100
// characters are not taken from constants, so a change to any of them elsewhere has to be repeated
// by hand. execution_facts() reads two of the listed tables, symbols and candidate_edges, under
// these same names. The order of the four reasons for an unresolved call matters, because the
// paragraph after them speaks of "the first two" and "the last two"; a reason added or moved needs
// that paragraph changed too. The text begins directly after the opening parenthesis, which avoids
// a blank first line.
constexpr std::string_view kArtifact =
    R"TXT(ARTIFACT DETAILS -- how the map fits together, and the tables your tools query.

ONE ID SCHEME, TWO FLOWS
Every symbol has one id (see read_reference("uids")), and every table below is keyed
by those ids. Two flows hang off them:
  - CALL FLOW: the edges. A proven edge says "this scope calls that symbol", with the
    call sites (line, indent, argument text) that prove it.
  - DATA FLOW: for each scope, its assignments in source order (defs) and its ordered
    statements (flow). Every assigned value is classified by what it is: a literal, a
    name, an attribute, a call, a subscript, an operation...
The two flows meet at CALL SITES: an argument at a call site is the value a
parameter of the callee receives. backflow walks that join backwards -- from a
parameter or a name to the assignments, call sites and literals it came from, hop by
hop through the callers -- and forwardflow walks it forwards, from a value to the
names, parameters and returns it lands in.

SYMBOL KINDS (symbolKind)
Function, Method, Class, Struct, Enum, Interface, Trait, Record, Module, CssRule, and
"Binding" for everything that is assigned rather than declared: locals, fields and
module constants. C and C++ add Union and Macro; they behave like Struct and
Function.
  - An edge that lands on a type (Class, Struct, Record...) means INSTANTIATION: the
    caller constructs it (Loader("p"), new Dog(), Shop::Cart.new). get_callers of a
    class therefore lists where it is built, not where its methods are called.
  - Bindings have assignment history (every line that writes them, with the value
    text) and no call flow: they never call and are never called. Ask backflow or
    forwardflow about them, not get_callers.
  - Module is the file itself; calls made at the top level of a file belong to its
    module id (path::<module>).

THE TABLES, AND THE TOOLS THAT READ THEM
  symbols          every declared symbol: id, label, kind, path, line span, parent,
                   parameters, signature, docstring.
                   -> search_symbols, get_definition, read_source, skim_source, profile
  edges            proven calls, caller -> callee, with their sites.
                   -> get_callers, call_tree, trace_path, profile
  candidate_edges  calls that MAY run a method: dynamic-dispatch candidates (a call
                   of a base method can reach each override), never proven.
                   -> get_callers (possible callers via dispatch) and call_tree,
                   always apart from the proven edges
  external_calls   per scope, the calls that did not land on a project symbol: known
                   library calls, and kind "unresolved" entries with a reason.
                   -> list_external_calls, list_unresolved_calls
  inheritance      subclass -> base pairs (extends, implements, mixins, embedding).
                   -> get_hierarchy
  defs             per scope, per name: every assignment (line, value text, value
                   kind). -> backflow, forwardflow, profile, search_symbols (Bindings)
  flow             per scope, its statements in order (conditions, loops, returns,
                   assignments) with indentation. -> skim_source
  references       non-call uses of a symbol: a type named in a signature or a
                   declaration, a class read as a value, a component used as a tag.
                   -> get_definition and search_symbols count them (refs)
  third_party      import lines that name nothing in the project, and the library
                   roots that calls go to. -> list_dependencies
  other_files      files in the project that are not in the code map (no grammar,
                   data, docs). -> list_unlisted_files; read_source reads them by path
Start broad (list_files, search_symbols), then narrow: get_definition for the
shape, read_source for the lines, get_callers / call_tree for who runs it.
Texts inside the tables are cut: an argument text at a call site stops at about 120
characters and a value text in defs at about 100, each ending in an ellipsis;
read_source shows the whole line.

WHY A DOTTED CALL RESOLVES -- AND WHY ONE DOES NOT
A bare call (helper(x)) resolves by where the name is defined: the enclosing scopes,
the file's own imports, the same file, then a name unique in the whole codebase.
A dotted call (obj.method()) resolves only when the receiver's type is PROVEN:
self / this / cls, super / base, a variable or a field whose type is the constructor
assigned to it (self.loader = Loader(...) makes self.loader.load() land on
Loader.load), a class name (Type.method), or a module imported as a whole
(module.function). A receiver with no such evidence is never guessed. Such a call
is kept under external_calls with kind "unresolved", a `supposed` lead (the call text
as scope::name, not an id) and one of four reasons:
  - opaque_receiver: the receiver is computed (a call result, a subscript, an
    expression), so nothing names it.
  - untyped_local: the receiver is a name (a parameter, a local, a global) whose type
    no constructor assignment proves.
  - name_collision: the callee name matched two or more symbols and nothing decided
    between them; the contenders are listed under `candidates`.
  - linkage_refused: the one symbol of that name is file-local (a C static
    function) in another file, so the call cannot reach it; that one symbol is
    listed under `candidates`.
For the first two, backflow on the receiver's assignment, or running the code
(execute_from), is how they resolve. For the last two no receiver is involved: read
the candidates, or check the imports.
These are NOT dynamic-dispatch candidates. A candidate edge starts from a PROVEN call
of a base method and says that an override may run instead; an unresolved call has
no proven target at all. An empty get_callers answer on a method that is only ever
called through an untyped receiver means "not proven", not "unused": check
list_unresolved_calls for the file, or orvane_grep for the name.)TXT";

// The "::" separator described here is also relied on in code: symbol_key() and display_name()
// both cut an id at its last "::". For app/store.py::Loader#Class.load#Method the first gives the
// file app/store.py and the name Loader#Class.load#Method, and the second shows that same name
// when the symbol has no label. A new separator would have to reach those functions as well as
// this text. The two alphabets differ in what stands before the first "::", a file path for code
// and a layer such as css for markup. The layer form is explained again in the markup text, so
// both descriptions must stay in step.
constexpr std::string_view kUids =
    R"TXT(UID NAMING CONVENTIONS -- the addressing scheme, both alphabets.

CODE IDS
An id is file::scope::name, built from the path relative to the project root and the
chain of containers, each tagged with its kind:
  app/store.py::Loader#Class.load#Method
  app/store.py::read#Function
  app/store.py::<module>            (the file itself)
  app/store.py::MAX                 (a module constant, kind Binding)
In Java, C# and C++ a function or method tag also carries its signature's short
hash (#Method$a1b2c3) or, without a typed signature, its parameter count
(#Method0), so overloads keep apart. An id is valid
unchanged in every tool that takes a name_or_id. Copy ids from tool results rather
than writing them by hand; a short name also works wherever it is unique, and an
ambiguous one answers with the matching ids to choose from.

MARKUP IDS
The markup engine uses a second alphabet: layer::file:line, with the layers html,
css and js, as in html::web/index.html:12, css::web/site.css:40 and
js::web/app.js:7. The tail after the layer (file:line) names the file and the line:
read_source("web/site.css", start_line=38, end_line=44) reads the lines of that
rule, and for a script file of the code map the tail itself is a locator
(read_source("web/app.js:7") reads the function that holds line 7).

C AND C++: DECLARATION VERSUS DEFINITION
A method declared inside a class in a header and defined out of line has two ids:
  shape.hpp::Shape#Class.area#Method0     the declaration (a dot under the class)
  shape.cpp::Shape::area#Method0          the definition (the owner inside the name)
Call edges land on the DEFINITION, where the body is. Read the definition for
behaviour and the header for the declared interface.

CONSTRUCTORS
A constructor is named as its language names it: __init__ in Python, initialize in
Ruby, the class name in Java, C# and C++ (Dog#Class.Dog#Method0), constructor in
JavaScript and TypeScript, new in Rust (an ordinary associated function). A call
that constructs a type lands on the type itself, or on its constructor where the
language routes construction through one (Ruby's .new lands on initialize, a Java
super(...) on the base class constructor).

RUBY MODULES
A Ruby class inside a module keeps the module in its id
(shop.rb::Shop#Module.Cart#Class), while the bare name Cart is accepted wherever it
is unique.

WRITING ABOUT IDS
Ids are for tools. In answers to the user, use short names (Loader.load, build_cart)
and file paths; quote an id only when the user needs it to find something.)TXT";

// The TXT delimiter is needed: this text contains a closing parenthesis followed by a quote, in
// the "(+N more)" marker, and a raw string without a delimiter would end there. Both ladders are
// numbered because the first deciding rung wins, so their order is part of the meaning. The stated
// caps are prose, not computed values. By them a scope of 55 statements shows 40 lines and then
// "... (+15 more)", while external calls stop at 40 with no marker, so a list of exactly 40 may be
// incomplete. The cross-references name the topics artifact, uids and markup, which must exist in
// the table below.
constexpr std::string_view kLanguages =
    R"TXT(LANGUAGE GOTCHAS -- how deep the map goes, per language, and where it stops.

WHAT IS INDEXED
Code files of Python, JavaScript (.js .jsx .mjs), TypeScript, TSX, Go, Rust, Java, C
(.c .h), C++ (.cpp .cc .hpp), Ruby and C# are compiled into the map; HTML and CSS go
to the markup engine (read_reference("markup")). Files without a grammar (text,
Markdown, YAML, templates, shell scripts, SQL...) are not indexed: they appear under
list_unlisted_files, orvane_grep cannot see them, and only the shell and read_source
(by path) reach them. Vendored, build and VCS folders are skipped entirely.

THE RESOLUTION LADDER (bare names)
A call without a receiver, helper(x), is tried rung by rung; the first rung that
decides wins, and a rung that needs a unique answer refuses two or more candidates
rather than guess:
  1. local: a function nested in the caller, then in each enclosing scope outward
     (sibling functions of the caller, and the caller itself for recursion);
  2. sibling and inherited, in Java, C#, C++ and Ruby only, met while climbing: a
     member of the enclosing class, then of its bases (those languages call their
     own members without a receiver);
  3. import: the file's own named import of that name (from store import read);
  4. same file: a top-level function or class of that name in the caller's file;
  5. unique: the one function or class of that name in the whole codebase.
A class found by a rung is a constructor call: the edge lands on the class, an
instantiation.
In Python, JavaScript, TypeScript and Go a function and a class of one name contest
one namespace: when both qualify, the call is a name_collision. Two or more
functions of one name in other files, with no import to pick one, are a collision
too; a file-local function (C static) elsewhere is linkage_refused.
In Python, JavaScript and TypeScript a bare name inside a method never resolves to a
member of the method's own class: those languages need self / this.

THE RECEIVER LADDER (dotted calls)
obj.method() resolves only on evidence about obj, tried in order:
  1. super / base: the member on the enclosing class's bases;
  2. self, this, cls, Self: the member on the enclosing class and its bases, also one
     typed field deep (self.loader.load() when self.loader = Loader(...));
  3. a local variable typed per line range by the constructor assigned to it: d =
     Dog() on line 10 and d = Cat() on line 20 make d.speak() land on Dog before
     line 20 and on Cat from there;
  4. Type.method: a class the file imports, or a class name unique in the codebase or
     defined in the same file;
  5. module.function: a module imported as a whole (import store as st; st.read()).
Paths with two qualifiers (a.b.c()), receivers that are computed (f().g(),
items[0].run()), parameters and globals of unknown type stay external, with the
reasons of read_reference("artifact"). Nothing infers a type from annotations,
return types or usage.

PER LANGUAGE
Python: the deepest data flow. Classes, methods, nested functions, decorators,
  from-imports and module imports resolve as above; fields are the self.x writes in
  methods; class-body assignments are class fields. super().run() has a computed
  receiver (the call super()) and stays opaque_receiver: find the base with
  get_hierarchy and read its method. Type annotations are not references. A relative,
  bare-stem or dotted import (from store import load, from pkg.util import load)
  resolves to the project file its path names; one that names no project file
  (from vendor.util import fetch) is a library import.
  Dynamic tricks (getattr, registries of callables, monkeypatching) are invisible
  until a run records them.
JavaScript: functions, classes, methods, arrow functions bound to names, ES imports
  and require() (also destructured: const { tot } = require('./b')) resolve; this.x
  writes in methods are fields. Object-literal methods and callbacks passed around
  resolve only where a name binds them. DOM lookups (getElementById,
  querySelector...) stay external calls and are also recorded by the markup engine
  as grabs.
TypeScript and TSX: as JavaScript, plus interfaces, type aliases and enums as
  symbols. Type positions (a parameter's type, a return type, a generic argument)
  are references, not calls, and implements / extends are bases. Types are never
  used to resolve a receiver: a parameter typed Loader is still untyped_local. In
  TSX a capitalized component used as a tag (<Badge />) is a reference to the
  component; lowercase tags are plain HTML and give nothing.
Java: classes, interfaces, records, enums, constructors and overloads (tagged ids);
  bare calls of own and inherited members resolve (implicit this); super(...) lands
  on the base constructor; new Type() is an instantiation. A call of a base method
  that subclasses override gets the overrides as dispatch candidates.
C#: as Java; properties and fields are Bindings of their class, named arguments
  (count: n) bind to the parameter of that name, and namespaces are not part of
  ids.
C++: classes, structs, unions and enums; methods declared in the class and defined
  out of line get two ids and calls land on the definition (read_reference("uids"));
  bare member calls resolve through the class and its bases; a constructor call,
  including a declaration like Shape s;, is an instantiation. Overloaded operators
  and calls through function pointers are not modeled.
Go: functions, methods with receivers (grouped under their struct), structs and
  interfaces. Embedding counts as a base: an embedded struct or interface is listed
  in inheritance (get_hierarchy). Package imports are not resolved to project
  folders: a call into another package (util.Twice()) stays an external call, so
  read that package by path. A value built by a composite literal (d := &Dog{}) is
  not a constructor proof, so d.Speak() stays untyped_local.
C: functions, structs, unions, enums and typedefs; function-like macros are symbols
  of kind Function (object-like macros are Macro) and calls of them resolve like
  calls of functions. A static function is file-local: a call of it from another
  file is linkage_refused. Calls through function pointers stay external.
Ruby: modules, classes, methods; Type.new lands on initialize; bare calls of own and
  inherited methods WITH parentheses or arguments resolve (implicit self, also
  cart.add 1 on a typed local), and include / extend / prepend make the module a
  base, so its methods resolve too. A paren-less call without arguments (recount)
  parses as a plain name and is not modeled: an empty result there means "not
  modeled", not "unused"; orvane_grep the name.
Rust: structs, enums, traits, impl blocks (methods under their type) and free
  functions; impl Trait for Type makes the trait a base; Type::new(...) and
  Type::method(...) resolve, and a local typed by them resolves its method calls.
  Trait-object calls (dyn Trait), generic bounds and
  calls inside macro arguments (println!, vec!) are not modeled; macro names are not
  recorded.

FIELD DATA FLOW PER LANGUAGE
Field writes are recorded with their writer for self.x (Python, Rust), this.x
(JavaScript, TypeScript, TSX, Java, C#, C++), @x (Ruby) and for assignments in
class bodies. Go and C have no field data flow: a write through a named receiver
or a struct pointer is not a field write. backflow on a field walks every recorded
writer, and names the writer when there are several.

IMPORTS ACROSS FILES
  Python      from store import load, import store as st and from pkg.util
              import load resolve to store.py and pkg/util.py when those files
              are in the project; anything else is a library import.
  JS, TS, TSX relative specifiers ('./cart', '../lib/badge') resolve to the file,
              with its extension found; bare package names are libraries.
  C, C++      #include "shape.hpp" joins the header, so a call in shape.cpp can
              land on a class declared there; <stdio.h> is a library.
  Go          package imports are libraries for the map (see Go above).
Whatever names nothing in the project is listed by list_dependencies with the
library roots that calls go to, so "which libraries does this use" is one call.

DYNAMIC DISPATCH
A proven call of a method that subclasses override (found through inheritance:
extends, implements, mixins, embedding, trait impls) gets candidate edges to each
override. get_callers of an override lists them as possible callers via dispatch,
and get_hierarchy shows the subclasses. Which override really runs is decided only
at run time: for Python, execute_from and check_last_execution show it.

CAPS THAT SHORTEN WHAT YOU SEE
A scope's ordered statements stop at 40 lines, followed by one marker line
"... (+N more)"; a scope's external calls stop at 40 without a marker; argument and
value texts are cut (read_reference("artifact")). Long generated functions are
therefore only partly described: read_source the rest before concluding that
something is not there.

TYPE POSITIONS AS REFERENCES
In TypeScript, TSX, Java, C#, Go, Rust, C and C++ a type named in a signature, a
field or a local declaration is a reference of the scope that names it: the refs
count of search_symbols and get_definition includes them, so a struct that is
never constructed but used as a parameter type still shows its users. A
capitalized JSX tag counts the same way for the component it names.

WHEN A RESULT IS EMPTY
An empty get_callers, call_tree or forwardflow answer means "nothing proven", which
is not the same as "unused": calls through untyped receivers, callbacks, registries,
reflection and macro arguments leave no edge. Before deleting or renaming,
confirm with orvane_grep for the name and list_unresolved_calls for the files that
might call it.

VERIFYING A CHANGE
Interpreted languages (Python, JavaScript, Ruby): run the code -- the tests, or a
small script through the shell. For Python, execute_generated_testcase runs a repro
you write against the project and reports the values the calls really saw, and
execute_from runs a project entry point traced, so check_last_execution can show
which calls happened, including calls the map could not prove (an untyped receiver,
a callback taken from a dict, a thread's target). Compiled languages (Go, Rust,
Java, C#, C, C++): build with the project's own tool (go build, cargo check, mvn -q
compile, dotnet build, make) and run its tests; the edits are checked for syntax
when written, and Python edits also get a static check at the end of the turn, but
only a build proves a compiled change. Typical commands, from the project root:
  Python      python3 -m pytest -q; python3 -m package.module
  JavaScript  node file.js; npm test
  TypeScript  npx tsc --noEmit; npm test
  Ruby        ruby -c file.rb (syntax); bundle exec rspec or rake test
  Go          go build ./... ; go vet ./... ; go test ./...
  Rust        cargo check; cargo test
  Java        mvn -q compile or gradle build; javac for a single file
  C#          dotnet build; dotnet test
  C, C++      the project's make or cmake --build; cc -fsyntax-only file.c
Look for the project's own scripts first (a Makefile, package.json scripts, a CI
file): they know the flags.

THE MARKUP ENGINE, AND ITS BLIND SPOT
HTML, CSS and the DOM lookups of script files (JavaScript, TypeScript) form the
second index (read_reference("markup")); Python files that hold whole stylesheets
or <style> blocks in string literals have that CSS indexed too. Script code
embedded in Python string literals (inline <script> text, JavaScript built as
strings) is invisible to both engines: orvane_grep is the only way to find it.)TXT";

constexpr std::string_view kMarkup =
    R"TXT(THE MARKUP ENGINE (pinmark) -- the second index, for what RENDERS.

The code map answers "what calls what". The markup index answers "what does the user
see": it is keyed by ANCHORS -- an id (#cart), a class (.panel) or a tag (button).
Each anchor gathers three kinds of facts, each with a layer-tagged id:
  DECLARED  the HTML elements that carry it            html::file:line
  STYLED    the CSS rules whose selectors name it       css::file:line
  GRABBED   the script lookups that fetch it            js::file:line
            (getElementById, querySelector, closest...)
The tail of every id (file:line) names the file and the line: read_source that path
with start_line and end_line around it (a script file of the code map also takes
the tail itself as a locator).

PAGES ARE ASSEMBLED
Pages are often built from fragments, templates and separate style and script files,
so the element, its rules and the script that grabs it usually sit in different
files. Start from the anchor, not from a file.

ONE LOOKUP, TWO INDEXES
A lookup in a standalone script file (document.getElementById('cart') in app.js) is
both a call in the code map (an external call of that scope) and a grab in the markup
index. The code tools find who runs the script; the markup tools find what it grabs.

THE THREE MARKUP TOOLS, AND THEIR CODE COUNTERPARTS
  markup_list_files      files of the markup index with their counts of elements,
                         rules and script lookups     (like list_files)
  markup_find_anchor     anchors whose name matches a query
                                                      (like search_symbols)
  markup_get_definition  one anchor: declared, styled, grabbed and the cascade
                                                      (like get_definition)
Then read_source on a fact's file and line, and edit_lines to change them.

A VISUAL CHANGE, STEP BY STEP
  1. markup_find_anchor for the id or class the user names (or that read_source
     shows on the element);
  2. markup_get_definition of that anchor: where it is declared, every rule that
     styles it, every script that grabs it, and the winner of each property;
  3. edit the winning rule, or the element, or the script, as the request needs;
     when a script grabs the anchor, check it still finds it after a rename.
Stylesheets held in Python string literals are indexed too, with the lines of the
Python file.

THE CASCADE: effective
markup_get_definition answers `effective`: for each CSS property, the rule that wins
for that anchor, as {prop: {uid, value}} -- the winner by specificity, then by source
order. Edit the winning rule: editing a rule that loses changes nothing on screen.
Rules that depend on context are listed under styled but never resolved into
effective: the universal selector (*), rules inside media queries, state
pseudo-classes (:hover, :focus...) and descendant-context selectors (.nav a). When a
property seems to come from nowhere, read those rules too.)TXT";

}  // namespace

// The names on the left are the keys that reference_topic_map() produces and that the texts cite
// in read_reference(...). The size is part of the array's type: a fifth entry does not compile
// until the 4 is raised, in any declaration of the array too, whereas removing an entry and
// keeping the 4 compiles and leaves a last topic with an empty name and text. The double braces
// are required because std::array wraps a plain array; with a single pair, the first topic's
// braces would be taken as the list for the whole inner array.
const std::array<ReferenceTopic, 4> REFERENCE_TOPICS = {{
    {"artifact", kArtifact},
    {"uids", kUids},
    {"languages", kLanguages},
    {"markup", kMarkup},
}};

// Builds a new map on each call from the constant table, so a caller may change or extend its
// result without affecting the table or later calls. It takes no input and has no missing-topic
// case: looking up a name, and deciding what to answer for an unknown one, is left to the caller.
// A topic added to REFERENCE_TOPICS appears here without further changes.
core::Json reference_topic_map() {
  // Starting from an explicit object fixes the result's type as a map even if the table were ever
  // emptied; a default-constructed Json would then be returned as null.
  core::Json out = core::Json::object();
  // Assigning through the key means that two topics with the same name would not raise an error:
  // the later text would replace the earlier one and the map would hold one entry fewer than the
  // table. Names therefore have to be distinct. The name is turned into a std::string to serve as
  // the key, and the text is stored whole, with its line breaks and no length limit applied.
  for (const ReferenceTopic& topic : REFERENCE_TOPICS) out[std::string(topic.name)] = topic.text;
  return out;
}

}  // namespace colloquy::dispatch
