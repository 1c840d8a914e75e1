// QXVConv32: the console converter.
#include "converter/convert_options.h"

int main(int argc, char** argv) {
  return ConverterMain(argc, argv);
}
