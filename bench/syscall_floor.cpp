// The floor under the interpreter's cycle: the three requests every instruction fetch makes
// (position, size, a 10-byte read), timed alone over the same file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: syscall_floor FILE CYCLES\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  const long cycles = std::atol(argv[2]);
  unsigned char record[10];
  struct stat st {};
  long checksum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < cycles; ++i) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    ::fstat(fd, &st);
    if (at + 10 > st.st_size) ::lseek(fd, 0, SEEK_SET);
    checksum += ::read(fd, record, sizeof record);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.6f %ld\n", took.count(), checksum);
  return 0;
}
