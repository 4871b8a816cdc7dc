#!/usr/bin/env bash
# InstallTest.sh BUILD_DIR SOURCE_DIR GENERATOR CXX
set -euo pipefail
build=$1 source=$2 generator=$3 cxx=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/install-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
moved=$work/moved
export TMPDIR=$work

fail() { echo "FAILED: $*" >&2; exit 1; }
expect_in() { # expect_in FILE TEXT
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no \"$2\" in the output"; }
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# The libraries, with the helper modules beside libImage.so.
for library in Twk Image ImageSiblings; do
  [ -f "$prefix/lib/lib$library.so" ] || fail "lib/lib$library.so not installed"
done
for helper in "$source"/helpers/*/CMakeLists.txt; do
  name=$(basename "$(dirname "$helper")")
  [ -f "$prefix/lib/lib$name.so" ] || fail "helper module lib/lib$name.so not installed"
done
# Run paths are relative: nothing installed points into the build or source tree.
for library in "$prefix"/lib/*.so; do
  paths=$(readelf -d "$library" | grep -E 'R(UN)?PATH' || true)
  case "$paths" in
    *"$build"* | *"$source"*) fail "$library keeps a run path into the tree: $paths" ;;
  esac
done
for library in Image ImageSiblings; do
  readelf -d "$prefix/lib/lib$library.so" | grep -qF '[$ORIGIN]' || fail "lib$library.so has no \$ORIGIN run path"
done

# Every header of the tree is installed in its folder, and every header it
# includes by a quoted path is installed too.
(cd "$source" && find framework core platform image -name '*.h' && find helpers -name '*Api.h') | while read -r header; do
  cmp -s "$source/$header" "$prefix/include/$header" || fail "include/$header not installed"
done
grep -rhoE '^#include "[^"]+"' "$prefix/include" | sort -u | sed 's/#include "\(.*\)"/\1/' | while read -r included; do
  [ -f "$prefix/include/$included" ] || fail "an installed header includes $included, which is not installed"
done
[ -d "$prefix/share/image" ] || fail "share/image not installed"
# The text-size road's and the page classifiers' fitted models, in the shared
# folder package.
for model in Image.ConnectedComponentsClassifier.imodel Image.TextSizeFinder.MergeDirectionClassifier.imodel \
  TranslucentTextPageClassifier.cnnmodel CheckmarkClassifier.cnnmodel TypographicRasterClassifier.imodel; do
  cmp -s "$source/examples/models/fitted/$model" "$prefix/share/image/Image.Patterns/$model" || fail "share/image/Image.Patterns/$model not installed"
done
[ -f "$prefix/lib/cmake/ImageServices/ImageServicesConfig.cmake" ] || fail "no CMake package"

# The host example as a project of its own, found through find_package.
cmake -S "$source/examples/host" -B "$work/host-build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/configure.log" \
  || { cat "$work/configure.log" >&2; fail "the host does not configure"; }
cmake --build "$work/host-build" >"$work/build.log" || { cat "$work/build.log" >&2; fail "the host does not build"; }

run_host() { # run_host PROGRAM PREFIX: a sample page converted, binarized and measured, and the module list
  local program=$1 from=$2
  "$program" >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; fail "$program fails on the sample page"; }
  expect_in "$work/run.log" "sample-page.tif: TIFF, 1 page"
  expect_in "$work/run.log" "page 1: 2480 x 3508 pixels, 300 x 300 dpi, gray"
  expect_in "$work/run.log" "sample-page.converted.png: PNG, 1 page"
  "$program" --binarize --output "$work/binarized.tif" >"$work/road.log" 2>&1 || { cat "$work/road.log" >&2; fail "$program --binarize fails"; }
  expect_in "$work/road.log" "binarize: 2480 x 3508 pixels, 300 x 300 dpi, black-white"
  expect_in "$work/road.log" "write:    $work/binarized.tif, TIFF"
  # "Image.TextSizeFinder" made by name takes its models from the prefix: the
  # x-height of the sample page (10 points at 300 dpi) is 22 pixels.
  "$program" --text-size >"$work/text.log" 2>&1 || { cat "$work/text.log" >&2; fail "$program --text-size fails"; }
  local height
  height=$(sed -n 's/^letter height: \([0-9]*\) pixels$/\1/p' "$work/text.log")
  if [ -z "$height" ] || [ "$height" -lt 20 ] || [ "$height" -gt 24 ]; then
    cat "$work/text.log" >&2
    fail "the letter height of the sample page is not its x-height of 22 pixels: ${height:-none}"
  fi
  expect_in "$work/text.log" "line spacing: "
  expect_in "$work/text.log" "text lines: "
  "$program" --list >"$work/list.log" 2>&1 || { cat "$work/list.log" >&2; fail "$program --list fails"; }
  expect_in "$work/list.log" "Image library ($from/lib/libImage.so)"
  expect_in "$work/list.log" "Sibling modules ($from/lib/libImageSiblings.so)"
}
run_host "$work/host-build/image-host" "$(cd "$prefix" && pwd -P)"

# Installed beside the library, then moved with it.
cmake --install "$work/host-build" >"$work/install-host.log"
mv "$prefix" "$moved"
run_host "$moved/bin/image-host" "$(cd "$moved" && pwd -P)"

# The moved package still configures, and the pkg-config file follows it.
cmake -S "$source/examples/host" -B "$work/host-moved" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$moved" >"$work/configure-moved.log" \
  || { cat "$work/configure-moved.log" >&2; fail "the host does not configure against the moved prefix"; }
export PKG_CONFIG_PATH=$moved/lib/pkgconfig
libdir=$(pkg-config --variable=libdir image-services)
[ "$(cd "$libdir" && pwd -P)" = "$(cd "$moved/lib" && pwd -P)" ] || fail "pkg-config libdir is $libdir"
cat >"$work/probe.cpp" <<'PROBE'
#include "framework/Module.h"
#include <cstdio>
int main() { std::printf( "framework %d\n", Twk::GetFrameworkVersion() ); }
PROBE
# shellcheck disable=SC2046
"$cxx" "$work/probe.cpp" -o "$work/probe" $(pkg-config --cflags --libs image-services) -Wl,-rpath,"$libdir"
[ "$("$work/probe")" = "framework 12014" ] || fail "the pkg-config probe does not run"
echo "installed, built against, moved and run again: $moved"
