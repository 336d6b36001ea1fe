/* The floor of the bridge's start and answers: the least a server can do to answer the page's
 * requests with the same bytes. It reads a file whole, listens on loopback, prints its address
 * as kivo does, and answers every request of a kept-alive connection with the file's bytes,
 * head and body prepared once. Plain C on the C library alone, so that its start is the start
 * of a process and nothing more. Usage: floor_server <file>. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

static char *read_whole(const char *path, size_t *size) {
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  size_t cap = 1 << 16, len = 0;
  char *buf = malloc(cap);
  for (size_t n; buf && (n = fread(buf + len, 1, cap - len, f)) > 0;) {
    len += n;
    if (len == cap) buf = realloc(buf, cap *= 2);
  }
  fclose(f);
  *size = len;
  return buf;
}

/* The value of Content-Length in a request head of `len` bytes, 0 when it has none. */
static size_t content_length(const char *head, size_t len) {
  static const char key[] = "\r\ncontent-length:";
  for (size_t i = 0; i + sizeof key - 1 <= len; ++i)
    if (strncasecmp(head + i, key, sizeof key - 1) == 0)
      return strtoul(head + i + sizeof key - 1, NULL, 10);
  return 0;
}

static void serve(int fd, const char *head, size_t head_len, const char *body, size_t body_len) {
  static char buf[1 << 16];
  size_t have = 0;
  for (;;) {
    char *end = NULL;
    while (!(end = memmem(buf, have, "\r\n\r\n", 4))) {
      if (have == sizeof buf) return;
      const ssize_t n = recv(fd, buf + have, sizeof buf - have, 0);
      if (n <= 0) return;
      have += (size_t)n;
    }
    size_t used = (size_t)(end - buf) + 4;
    size_t skip = content_length(buf, used);
    /* The request's body is read and dropped. */
    if (have - used >= skip) {
      used += skip;
      skip = 0;
    } else {
      skip -= have - used;
      used = have;
    }
    memmove(buf, buf + used, have - used);
    have -= used;
    while (skip > 0) {
      const ssize_t n = recv(fd, buf, skip < sizeof buf ? skip : sizeof buf, 0);
      if (n <= 0) return;
      skip -= (size_t)n;
    }
    struct iovec parts[2] = {{(void *)head, head_len}, {(void *)body, body_len}};
    size_t left = head_len + body_len;
    while (left > 0) {
      const ssize_t n = writev(fd, parts, 2);
      if (n <= 0) return;
      left -= (size_t)n;
      for (size_t k = (size_t)n, i = 0; i < 2 && k > 0; ++i) {
        const size_t take = k < parts[i].iov_len ? k : parts[i].iov_len;
        parts[i].iov_base = (char *)parts[i].iov_base + take;
        parts[i].iov_len -= take;
        k -= take;
      }
    }
  }
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  size_t body_len = 0;
  char *body = read_whole(argv[1], &body_len);
  if (!body) return 1;
  char head[256];
  const int head_len = snprintf(head, sizeof head,
                                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                "Content-Length: %zu\r\n\r\n",
                                body_len);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr = {0};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, (struct sockaddr *)&addr, &len) != 0)
    return 1;
  printf("http://127.0.0.1:%u/#t=floor\n", ntohs(addr.sin_port));
  fflush(stdout);
  for (;;) {
    const int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    serve(fd, head, (size_t)head_len, body, body_len);
    close(fd);
  }
}
