/* The floor for the interpreter's first prompt: a C program that only prints it. */
#include <stdio.h>

int main(void) {
  fputs("Enter ZELK-Filename: ", stdout);
  fflush(stdout);
  return 0;
}
