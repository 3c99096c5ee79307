/* Links one controller library directly and prints its version. */
#include <stdio.h>

#include "tarn/labelprinter/TarnLabelPrinterExports.h"

int main(void) {
  for (const char16_t* c = getSDKVersion(); *c != 0; ++c) putchar(*c < 0x80 ? (char)*c : '?');
  putchar('\n');
  return 0;
}
