# Sourced by the scripts: where a build lives and which interpreter it was made for.

# build_dir VAR DEFAULT: the build folder that the variable VAR names (else DEFAULT),
# made absolute against the checkout (the scripts run from there).
build_dir() {
  local dir=${!1:-$2}
  case "$dir" in /*) ;; *) dir="$PWD/$dir" ;; esac
  printf '%s\n' "$dir"
}

# build_python BUILD: the interpreter CMake found for that build.
build_python() {
  sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$1/CMakeCache.txt"
}

# configure BUILD [cmake option...]: configures a new build folder, and an existing one
# again when ORVANE_WERROR or ORVANE_UNITY is set, so that CI's choice reaches every build.
configure() {
  local build=$1
  shift
  local ci=()
  [ -z "${ORVANE_WERROR:-}" ] || ci=("-DORVANE_WERROR=$ORVANE_WERROR")
  [ -z "${ORVANE_UNITY:-}" ] || ci+=("-DORVANE_UNITY=$ORVANE_UNITY")
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=/usr/bin/python3 \
      "$@" "${ci[@]+"${ci[@]}"}"
  elif [ "${#ci[@]}" -gt 0 ]; then
    cmake -S . -B "$build" "${ci[@]}" >/dev/null
  fi
}
