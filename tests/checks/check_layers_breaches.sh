#!/usr/bin/env bash
# scripts/check-layers can fail: on a copy of the project's sources it passes,
# and each breach of the table below, planted alone into a fresh copy, makes it
# fail with status 1 and name the file of the breach.
#   check_layers_breaches.sh SOURCE_DIR
set -uo pipefail
src=$1
check=$src/scripts/check-layers
work=$(mktemp -d "${TMPDIR:-/tmp}/check-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# The sources and CMake files of every folder, as the check reads them.
mkdir "$work/clean"
(cd "$src" && find CMakeLists.txt tools core link grid app sim tests bench fuzz -type f \
   \( -name '*.h' -o -name '*.cpp' -o -name CMakeLists.txt \) -print0 |
   tar --null -T - -cf -) | tar -C "$work/clean" -xf - || { echo "FAIL: could not copy the sources"; exit 1; }

out=$("$check" "$work/clean" 2>&1)
status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL clean copy: status $status, want 0; said: $out"
  failures=$((failures + 1))
else
  echo "ok   clean copy: $out"
fi

# breach NAME FILE LINE: FILE (from the root; made when missing) gets LINE as
# its first line in a fresh copy; the check must fail with status 1 and name
# FILE (and its line 1, where it gives a line).
breach() {
  local name=$1 file=$2 line=$3 tree=$work/$1 got
  cp -a "$work/clean" "$tree"
  if [ ! -f "$tree/$file" ]; then
    mkdir -p "$(dirname "$tree/$file")"
    : >"$tree/$file"
  fi
  { printf '%s\n' "$line"; cat "$tree/$file"; } >"$tree/$file.new" && mv "$tree/$file.new" "$tree/$file"
  out=$("$check" "$tree" 2>&1)
  got=$?
  if [ "$got" -ne 1 ]; then
    echo "FAIL $name: status $got, want 1; said: $out"
    failures=$((failures + 1))
  elif ! grep -qE "^$file:(1:)? " <<<"$out"; then
    echo "FAIL $name: $file not named; said: $out"
    failures=$((failures + 1))
  else
    echo "ok   $name: $(grep -E "^$file:(1:)? " <<<"$out")"
  fi
  rm -rf "$tree"
}

breach core_includes_link        core/workbook.cpp    '#include "link/com_port.h"'
breach core_includes_qserialport core/workbook.h      '#include <QSerialPort>'
breach tools_includes_core       tools/files.cpp      '#include "core/workbook.h"'
breach link_includes_up_to_app   link/com_port.cpp    '#include "../app/form1.h"'
breach grid_includes_app         grid/tf2book.cpp     '#include "app/form1.h"'
breach core_cmake_links_widgets  core/CMakeLists.txt  'target_link_libraries(tessaly_core PUBLIC Qt6::Widgets)'
breach app_includes_dot_path     app/form1.cpp        '#include "./form1.h"'
breach app_includes_sibling      app/form1.cpp        '#include "form1.h"'
breach app_includes_up_path      app/form1.cpp        '#include "../app/form1.h"'
breach tests_include_up_path     tests/core/test_workbook.cpp '#include "../../core/workbook.h"'
breach tools_includes_qt_core    tools/files.cpp      '#include <QString>'
breach link_includes_widgets     link/com_port.h      '#include <QWidget>'
breach link_includes_gui_module  link/com_port.h      '#include <QtGui/qfont.h>'
breach core_includes_network     core/journal.cpp     '#include <QUdpSocket>'
breach core_sub_includes_link    core/xls/xls_read.cpp '#include "link/port_names.h"'
breach core_includes_app_angle   core/workbook.cpp    '#include <app/form1.h>'
breach grid_includes_link        grid/tf2book.cpp     '#include "link/com_port.h"'
breach sim_includes_tools        sim/telegram.cpp     '#include "tools/nvstring.h"'
breach app_includes_tests        app/form1.cpp        '#include "tests/support/pty_pair.h"'
breach include_by_macro          core/workbook.cpp    '#include TESSALY_HEADER'
breach core_cmake_links_link     core/CMakeLists.txt  'target_link_libraries(tessaly_core PUBLIC tessaly_link)'
breach link_cmake_links_gui      link/CMakeLists.txt  'target_link_libraries(tessaly_link PUBLIC Qt6::Gui)'
breach tools_cmake_links_grid    tools/CMakeLists.txt 'link_libraries(tessaly_grid)'
breach top_cmake_links_widgets   CMakeLists.txt       'link_libraries(Qt6::Widgets)'
breach grid_cmake_links_app      grid/CMakeLists.txt  'target_link_libraries(tessaly_grid PUBLIC tessaly_app)'
# shellcheck disable=SC2016 # a CMake variable, planted as written
breach core_cmake_links_variable core/CMakeLists.txt  'target_link_libraries(tessaly_core PUBLIC ${EXTRA_LIBS})'
breach source_outside_the_table  extra/helper.cpp     '#include "core/workbook.h"'

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "every breach found"
