#!/usr/bin/env bash
# The fence check itself: a Qt include in a module not marked QT is caught,
# in its sources and its tests; the same include in a QT module passes.
set -euo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/engine/core" "$tmp/tests/engine/core" "$tmp/shell"
echo 'qx_module(qx_core DEPS qx_platform)' > "$tmp/engine/core/CMakeLists.txt"
printf 'qx_module(qx_shell\n  QT DEPS Qt6::Widgets)\n' > "$tmp/shell/CMakeLists.txt"
echo '#include <vector>' > "$tmp/engine/core/core.cpp"
echo '#include <QWidget>' > "$tmp/shell/shell.cpp"
echo '#include "ui/window.h"' >> "$tmp/shell/shell.cpp"
python3 "$check" "$tmp" >/dev/null || { echo "clean tree refused"; exit 1; }

expect_caught() {  # file, line
  echo "$2" >> "$1"
  if python3 "$check" "$tmp" > "$tmp/out"; then
    echo "not caught: $2 in $1"; exit 1
  fi
  grep -q "$(basename "$1")" "$tmp/out" || { echo "wrong report"; cat "$tmp/out"; exit 1; }
  sed -i '$d' "$1"
}
expect_caught "$tmp/engine/core/core.cpp" '#include <QString>'
expect_caught "$tmp/engine/core/core.cpp" '  #  include <QtCore/QObject>'
expect_caught "$tmp/engine/core/core.cpp" '#include "ui/app.h"'
expect_caught "$tmp/engine/core/core.cpp" '#include <qglobal.h>'
echo '#include <gtest/gtest.h>' > "$tmp/tests/engine/core/core_test.cpp"
expect_caught "$tmp/tests/engine/core/core_test.cpp" '#include "tests/ui/support/ui_test.h"'
# <queue> and a header named like a Qt one in a folder are not Qt.
echo '#include <queue>' >> "$tmp/engine/core/core.cpp"
echo '#include "engine/core/QxvInfo.h"' >> "$tmp/engine/core/core.cpp"
python3 "$check" "$tmp" >/dev/null || { echo "standard include refused"; exit 1; }
# A module in a folder named core is a program's window-free part: marked QT,
# or made by qx_program (which marks it QT), it is refused.
mkdir -p "$tmp/prog/core"
for call in 'qx_module(qx_prog_core QT DEPS Qt6::Widgets)' 'qx_program(qx_prog_core EXE Prog)'; do
  echo "$call" > "$tmp/prog/core/CMakeLists.txt"
  if python3 "$check" "$tmp" > "$tmp/out"; then
    echo "core module marked QT not caught: $call"; exit 1
  fi
  grep -q "prog/core" "$tmp/out" || { echo "wrong report"; cat "$tmp/out"; exit 1; }
done
echo 'qx_module(qx_prog_core DEPS qx_platform)' > "$tmp/prog/core/CMakeLists.txt"
python3 "$check" "$tmp" >/dev/null || { echo "Qt-free core refused"; exit 1; }
echo "fence check ok"
