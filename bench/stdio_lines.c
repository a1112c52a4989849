/* What C stdio with a 128-byte buffer does with the console benchmarks' lines:
 *   stdio_lines println N   writes "Hello, world" and CR LF N times
 *   stdio_lines readstr     reads lines to the end of standard input
 *   stdio_lines readint     reads lines to the end and converts each to an integer
 * The interpreter's console streams have buffers of the same size. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char inputBuffer[128];
static char outputBuffer[128];

int main(int argc, char** argv) {
  setvbuf(stdin, inputBuffer, _IOFBF, sizeof inputBuffer);
  setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  if (argc == 3 && strcmp(argv[1], "println") == 0) {
    for (long n = atol(argv[2]); n > 0; --n) fputs("Hello, world\r\n", stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && (strcmp(argv[1], "readstr") == 0 || strcmp(argv[1], "readint") == 0)) {
    const int numbers = strcmp(argv[1], "readint") == 0;
    char* line = NULL;
    size_t capacity = 0;
    ssize_t length;
    unsigned long sum = 0;
    while ((length = getline(&line, &capacity, stdin)) > 0) {
      sum += numbers ? (unsigned long)strtol(line, NULL, 10) : (unsigned long)length;
    }
    free(line);
    fprintf(stderr, "%lu\n", sum);
    return 0;
  }
  fprintf(stderr, "usage: stdio_lines println N | readstr | readint\n");
  return 2;
}
