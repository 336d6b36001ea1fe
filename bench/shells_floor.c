/* The floor of an exit with open terminals: the least a program can do to hold shells in
 * pseudo terminals and end them all together. It starts <count> copies of a program, each in a
 * bare pseudo terminal of its own (a session of its own, the terminal its controlling one),
 * reads from each until it printed something (its prompt), prints "ready" and waits for SIGTERM;
 * then it kills every program's process group, reaps them all and exits. Plain C on the C
 * library alone. Usage: shells_floor <count> <program> [args...]. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static pid_t start_in_pty(char** argv, int* master_out) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0)
    return -1;
  struct winsize size = {.ws_row = 24, .ws_col = 80};
  ioctl(master, TIOCSWINSZ, &size);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(name, O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    execvp(argv[0], argv);
    _exit(127);
  }
  *master_out = master;
  return pid;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: shells_floor <count> <program> [args...]\n");
    return 2;
  }
  const int count = atoi(argv[1]);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, NULL);
  pid_t* pids = calloc((size_t)count, sizeof *pids);
  struct pollfd* fds = calloc((size_t)count, sizeof *fds);
  for (int i = 0; i < count; ++i) {
    pids[i] = start_in_pty(argv + 2, &fds[i].fd);
    if (pids[i] < 0) {
      fprintf(stderr, "shells_floor: cannot open a pseudo terminal\n");
      return 1;
    }
    fds[i].events = POLLIN;
  }
  /* Every program printed something: each is up and waiting at its prompt. */
  for (int left = count; left > 0;) {
    if (poll(fds, (nfds_t)count, 30000) <= 0) {
      fprintf(stderr, "shells_floor: %d programs printed nothing\n", left);
      return 1;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      (void)read(fds[i].fd, buf, sizeof buf);
      fds[i].fd = ~fds[i].fd; /* ignored by poll from now on, kept open */
      --left;
    }
  }
  printf("ready\n");
  fflush(stdout);
  int sig = 0;
  sigwait(&term, &sig);
  for (int i = 0; i < count; ++i) kill(-pids[i], SIGKILL);
  for (int i = 0; i < count; ++i) waitpid(pids[i], NULL, 0);
  for (int i = 0; i < count; ++i) close(~fds[i].fd);
  return 0;
}
