// Holds an exclusive flock on the lock file given as argument until its standard input
// closes, after printing "locked" once the lock is held.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = ::open(argv[1], O_RDWR | O_CREAT | O_APPEND, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
  std::printf("locked\n");
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
