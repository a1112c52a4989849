/* What C stdio with a 128-byte buffer does with the console benchmarks' lines:
 *   stdio_lines println N   writes "Hello, world" and CR LF N times
 *   stdio_lines readstr     reads lines to the end of standard input, each line's bytes pushed
 *                           onto a stack of 32-bit values as READSTR pushes them
 *   stdio_lines readint     reads lines to the end and converts each to an integer
 * The interpreter's console streams have buffers of the same size. */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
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
    uint32_t* stack = NULL;
    size_t depth = 0;
    size_t room = 0;
    while ((length = getline(&line, &capacity, stdin)) > 0) {
      if (numbers) {
        sum += (unsigned long)strtol(line, NULL, 10);
        continue;
      }
      if (line[length - 1] == '\n') --length;
      if (depth + (size_t)length > room) {
        room = room ? room * 2 : 1024;
        while (room < depth + (size_t)length) room *= 2;
        stack = realloc(stack, room * sizeof *stack);
        if (!stack) return 1;
      }
      for (ssize_t i = length; i > 0; --i) stack[depth++] = (unsigned char)line[i - 1];
      sum += (unsigned long)length;
    }
    free(stack);
    free(line);
    fprintf(stderr, "%lu\n", sum);
    return 0;
  }
  fprintf(stderr, "usage: stdio_lines println N | readstr | readint\n");
  return 2;
}
