#!/usr/bin/env bash
# The fence check itself: a Qt include in a module not marked QT is caught,
# in its sources and its tests, and so is a header of a module marked QT;
# the same includes in a QT module pass.
set -euo pipefail
check=$1
python=${2:-python3}  # the interpreter (the build passes its own)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/engine/core" "$tmp/tests/engine/core" "$tmp/shell"
echo 'qx_module(qx_core DEPS qx_platform)' > "$tmp/engine/core/CMakeLists.txt"
printf 'qx_module(qx_shell\n  QT DEPS Qt6::Widgets)\n' > "$tmp/shell/CMakeLists.txt"
echo '#include <vector>' > "$tmp/engine/core/core.cpp"
echo '#include <QWidget>' > "$tmp/shell/shell.cpp"
echo '#include "ui/window.h"' >> "$tmp/shell/shell.cpp"
"$python" "$check" "$tmp" >/dev/null || { echo "clean tree refused"; exit 1; }

expect_caught() {  # file, line
  echo "$2" >> "$1"
  if "$python" "$check" "$tmp" > "$tmp/out"; then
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
"$python" "$check" "$tmp" >/dev/null || { echo "standard include refused"; exit 1; }
# A header of a QT module, from a window-free module's sources, tests and
# benchmarks; also from a window-free module nested inside the QT module.
mkdir -p "$tmp/shell/logic" "$tmp/tests/shell" "$tmp/bench/engine/core"
echo 'qx_module(qx_logic DEPS qx_core)' > "$tmp/shell/logic/CMakeLists.txt"
echo '// the shell'"'"'s own header' > "$tmp/shell/shell.h"
echo '#include <vector>' > "$tmp/shell/logic/logic.cpp"
echo '#include <vector>' > "$tmp/bench/engine/core/core_bench.cpp"
echo '#include "shell/logic/logic.h"' >> "$tmp/shell/shell.cpp"       # QT on window-free: fine
echo '#include "engine/core/core.h"' >> "$tmp/shell/logic/logic.cpp"  # window-free on window-free
echo '#include "tests/shell/shell_test_util.h"' >> "$tmp/shell/shell.cpp"
"$python" "$check" "$tmp" >/dev/null || { echo "includes of window-free modules refused"; exit 1; }
expect_caught "$tmp/engine/core/core.cpp" '#include "shell/shell.h"'
expect_caught "$tmp/engine/core/core.cpp" '#include "shell/widgets/panel.h"'
expect_caught "$tmp/shell/logic/logic.cpp" '#include "shell/shell.h"'
expect_caught "$tmp/tests/engine/core/core_test.cpp" '#include "tests/shell/shell_test_util.h"'
expect_caught "$tmp/bench/engine/core/core_bench.cpp" '#  include "shell/shell.h"'
# A module in a folder named core is a program's window-free part: marked QT,
# or made by qx_program (which marks it QT), it is refused.
mkdir -p "$tmp/prog/core"
for call in 'qx_module(qx_prog_core QT DEPS Qt6::Widgets)' 'qx_program(qx_prog_core EXE Prog)'; do
  echo "$call" > "$tmp/prog/core/CMakeLists.txt"
  if "$python" "$check" "$tmp" > "$tmp/out"; then
    echo "core module marked QT not caught: $call"; exit 1
  fi
  grep -q "prog/core" "$tmp/out" || { echo "wrong report"; cat "$tmp/out"; exit 1; }
done
echo 'qx_module(qx_prog_core DEPS qx_platform)' > "$tmp/prog/core/CMakeLists.txt"
"$python" "$check" "$tmp" >/dev/null || { echo "Qt-free core refused"; exit 1; }
echo "fence check ok"
