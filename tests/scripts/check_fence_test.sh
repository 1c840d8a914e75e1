#!/usr/bin/env bash
# The fence check itself: a Qt include in a module not marked QT is caught,
# in its sources and its tests, and so is a header of a module marked QT;
# the same includes in a QT module pass. And the programs' shape: a program
# that includes another, a Qt-free module in a shell's folder, a program
# without its core, shell or main, a long main, a shared layer that includes
# a program, each is caught once.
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
mkdir -p "$tmp/shell/logic" "$tmp/tests/shell" "$tmp/bench/engine/core" "$tmp/scripts"
# (A Qt-free module in a QT module's folder is refused by itself, below.)
echo 'shell/logic' > "$tmp/scripts/fence_pending.txt"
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

# The programs' shape, on two programs of the suite's table: the cutter (a
# shell program) and the converter (a console program).
mkdir -p "$tmp/cutter/core" "$tmp/cutter/ui" "$tmp/cutter/app" "$tmp/converter/app" "$tmp/tests/cutter/core" \
  "$tmp/common/shared"
echo 'qx_module(qx_cutter_core DEPS qx_platform)' > "$tmp/cutter/core/CMakeLists.txt"
echo 'qx_program(qx_cutter_ui EXE QXVCut DEPS qx_cutter_core)' > "$tmp/cutter/ui/CMakeLists.txt"
printf '#include "cutter/ui/app.h"\n\nint main(int argc, char** argv) {\n  return Run(argc, argv);\n}\n' \
  > "$tmp/cutter/app/main.cpp"
echo 'qx_module(qx_converter DEPS qx_platform)' > "$tmp/converter/CMakeLists.txt"
printf '// the console converter\nint main(int argc, char** argv) { return ConverterMain(argc, argv); }\n' \
  > "$tmp/converter/app/main.cpp"
echo 'qx_module(qx_shared DEPS qx_platform)' > "$tmp/common/shared/CMakeLists.txt"
echo '#include "common/shared/shared.h"' > "$tmp/cutter/core/cut_list.cpp"
echo '#include "common/shared/shared.h"' > "$tmp/converter/convert.cpp"
echo '#include "converter/convert.h"' > "$tmp/tests/converter_test.cpp"   # outside every program
"$python" "$check" "$tmp" > "$tmp/out" || { echo "programs in shape refused"; cat "$tmp/out"; exit 1; }

fails_with() {  # what was planted, what the report says
  if "$python" "$check" "$tmp" > "$tmp/out"; then echo "not caught: $1"; exit 1; fi
  grep -qF "$2" "$tmp/out" || { echo "wrong report for $1"; cat "$tmp/out"; exit 1; }
  echo "caught: $1"; grep -F "$2" "$tmp/out" | sed 's/^/  /'
}
# A program includes another: from its sources, its tests or its benchmarks.
for file in cutter/core/cut_list.cpp tests/cutter/core/cut_list_test.cpp bench/cutter/core/cut_bench.cpp; do
  mkdir -p "$(dirname "$tmp/$file")"
  echo '#include "converter/convert.h"' >> "$tmp/$file"
  fails_with "$file includes the converter" "$file:"
  sed -i '$d' "$tmp/$file"
done
# A shared layer includes a program: from its sources or its tests.
for file in common/shared/shared.cpp tests/common/shared/shared_test.cpp; do
  mkdir -p "$(dirname "$tmp/$file")"
  echo '#include "cutter/core/cut_list.h"' >> "$tmp/$file"
  fails_with "$file includes the cutter" "$file:1: the shared layer common includes a header of the program cutter"
  sed -i '$d' "$tmp/$file"
done
# A Qt-free module in the folder of a module marked QT.
mkdir -p "$tmp/cutter/ui/rules"
echo 'qx_module(qx_cutter_rules DEPS qx_platform)' > "$tmp/cutter/ui/rules/CMakeLists.txt"
fails_with "a Qt-free module in the shell's folder" \
  'module cutter/ui/rules is not marked QT but lies in the folder of the QT module cutter/ui'
rm -r "$tmp/cutter/ui/rules"
# A shell program without its core, its shell or its main; a long main.
for part in cutter/core cutter/ui cutter/app/main.cpp; do
  mv "$tmp/$part" "$tmp/saved"
  fails_with "the cutter without $part" "cutter: program without"
  mv "$tmp/saved" "$tmp/$part"
done
cp "$tmp/cutter/app/main.cpp" "$tmp/saved"
for i in $(seq 10); do echo "int unused$i = $i;" >> "$tmp/cutter/app/main.cpp"; done
fails_with "a main of 14 lines" 'cutter/app/main.cpp: 14 lines of code, more than 12'
cp "$tmp/saved" "$tmp/cutter/app/main.cpp"
# A console program's core marked QT.
echo 'qx_module(qx_converter QT DEPS Qt6::Core)' > "$tmp/converter/CMakeLists.txt"
fails_with "the converter marked QT" 'converter: its core converter is marked QT'
echo 'qx_module(qx_converter DEPS qx_platform)' > "$tmp/converter/CMakeLists.txt"
# A problem listed as not mended yet passes; listed once mended, it fails.
echo 'cutter -> converter  # planted' >> "$tmp/scripts/fence_pending.txt"
echo '#include "converter/convert.h"' >> "$tmp/cutter/core/cut_list.cpp"
"$python" "$check" "$tmp" > "$tmp/out" || { echo "a listed problem refused"; cat "$tmp/out"; exit 1; }
sed -i '$d' "$tmp/cutter/core/cut_list.cpp"
fails_with "a mended problem still listed" 'cutter -> converter is in shape now: take it off the list'
echo 'shell/logic' > "$tmp/scripts/fence_pending.txt"
"$python" "$check" "$tmp" > /dev/null || { echo "the tree in shape refused"; exit 1; }
rm "$tmp/scripts/fence_pending.txt"
fails_with "the nested module no longer listed" "module shell/logic is not marked QT but lies in the folder"
echo "fence check ok"
