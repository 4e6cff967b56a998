/* The protocol floor: the least a router can do for each message of a
 * *.MSG area while keeping the per-message protocol of korvane -- the busy
 * flag taken and dropped, the packet opened and closed, the log line
 * opened and closed, the sharing locks on every open, nothing held open
 * between messages. It reads each message once, appends it to one of four
 * packets and marks it sent (deletes it when it has Kill/Sent). What
 * korvane costs above this is its own.
 *
 * With -b N it is the batch floor instead: the same end state (the
 * messages in order in the one packet of their route, 2:5020/100, the same
 * marks and deletions, a log line each) committed the way a batching
 * router can: N messages at a time, each packet of a batch under one busy
 * flag and opened once, synced once before the marks, the log open for the
 * whole run -- about nine calls per message.
 *
 *   floor [-b N] NETMAIL_DIR OUTBOUND_DIR LOGFILE
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define SHARE_BASE 0x7FFFFFFF00000000LL

/* Announces and tests the sharing of an open, as korvane does: bytes for
 * may read, may write, denies writing, denies reading. */
static int claim(int fd, int first, int count) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = SHARE_BASE + first;
  fl.l_len = count;
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) return -1;
  fl.l_type = F_WRLCK;
  fl.l_start = SHARE_BASE;
  fl.l_len = 4;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : -1;
}

static int by_number(const void* a, const void* b) {
  long x = *(const long*)a, y = *(const long*)b;
  return x < y ? -1 : x > y;
}

static void packet_header(int fd) {
  unsigned char h[58];
  memset(h, 0, sizeof h);
  h[18] = 2;
  if (write(fd, h, sizeof h) != (ssize_t)sizeof h || write(fd, "\0\0", 2) != 2) exit(1);
}

#define KILL_SENT 0x0080

/* Builds the packed form of stored message `text` (`got` bytes) at `packed`,
 * ending with the packet's closing zero word; returns its length. */
static size_t pack(const char* text, ssize_t got, char* packed) {
  size_t at = 0;
  packed[at++] = 2;
  packed[at++] = 0;
  memcpy(packed + at, text + 166, 12);
  at += 12;
  memcpy(packed + at, text + 144, 20);
  at += 20;
  for (int field = 0; field < 3; ++field) {
    static const int offsets[] = {36, 0, 72};
    static const int sizes[] = {36, 36, 72};
    size_t len = strnlen(text + offsets[field], sizes[field] - 1);
    memcpy(packed + at, text + offsets[field], len);
    at += len;
    packed[at++] = 0;
  }
  size_t body = strnlen(text + 190, (size_t)got - 190);
  memcpy(packed + at, text + 190, body);
  at += body;
  packed[at++] = 0;
  packed[at++] = 0;
  packed[at++] = 0;
  return at;
}

static int log_line(int fd, long number) {
  char line[256];
  time_t now = time(NULL);
  struct tm tm;
  localtime_r(&now, &tm);
  int len = snprintf(line, sizeof line, ": %02d %02d:%02d:%02d FLR  Packed %ld\r\n", tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, number);
  return write(fd, line, len) == len ? 0 : -1;
}

/* One message of a batch: still open, its packed form appended to the
 * batch's buffer. */
struct held {
  int fd;
  long number;
  unsigned attr;
};

static int batch_floor(const char* area, const char* out, const char* log, long* numbers,
                       size_t count, size_t batch) {
  static char text[1 << 16];
  static char packed[(1 << 16) + 256];
  char path[4096], temp[4096], busy[4096], packet[4096];
  struct held* held = malloc(batch * sizeof *held);
  size_t room = 1 << 20, used = 0;
  char* appended = malloc(room);
  int l = open(log, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (held == NULL || appended == NULL || l < 0 || claim(l, 0, 3) != 0) return 1;
  snprintf(temp, sizeof temp, "%s/%08x.$$$", out, 0x139c0064);
  snprintf(busy, sizeof busy, "%s/%08x.bsy", out, 0x139c0064);
  snprintf(packet, sizeof packet, "%s/%08x.out", out, 0x139c0064);
  for (size_t first = 0; first < count; first += batch) {
    size_t n = 0;
    used = 0;
    for (size_t i = first; i < count && i < first + batch; ++i) {
      snprintf(path, sizeof path, "%s/%ld.msg", area, numbers[i]);
      int m = open(path, O_RDWR | O_CLOEXEC);
      if (m < 0) continue;
      ssize_t got = claim(m, 0, 3) == 0 ? read(m, text, sizeof text) : -1;
      unsigned attr = got >= 190 ? ((unsigned char)text[186] | (unsigned char)text[187] << 8) : 0;
      if (got < 190 || (attr & 0x0008) != 0) {
        close(m);
        continue;
      }
      if (used + sizeof packed > room) appended = realloc(appended, room *= 2);
      if (appended == NULL) return 1;
      used += pack(text, got, appended + used) - 2; /* the closing word once, at the end */
      held[n].fd = m;
      held[n].number = numbers[i];
      held[n].attr = attr;
      ++n;
    }
    if (n == 0) continue;
    appended[used++] = 0;
    appended[used++] = 0;
    int b = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (b < 0 || claim(b, 0, 4) != 0 || write(b, "1\r\n", 3) != 3) return 1;
    close(b);
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, busy, RENAME_NOREPLACE) != 0) return 1;
    int p = open(packet, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct stat st;
    if (p < 0 || fstat(p, &st) != 0 || claim(p, 0, 4) != 0) return 1;
    if (st.st_size < 60) {
      packet_header(p);
      st.st_size = 60;
    }
    if (pwrite(p, appended, used, st.st_size - 2) != (ssize_t)used || fdatasync(p) != 0) return 1;
    close(p);
    unlink(busy);
    for (size_t k = 0; k < n; ++k) {
      if (log_line(l, held[k].number) != 0) return 1;
      if ((held[k].attr & KILL_SENT) != 0) {
        close(held[k].fd);
        snprintf(path, sizeof path, "%s/%ld.msg", area, held[k].number);
        unlink(path);
        continue;
      }
      unsigned attr = held[k].attr | 0x0008;
      unsigned char word[2] = {attr & 0xFF, attr >> 8};
      if (pwrite(held[k].fd, word, 2, 186) != 2) return 1;
      close(held[k].fd);
    }
  }
  close(l);
  free(appended);
  free(held);
  return 0;
}

int main(int argc, char** argv) {
  size_t batch = 0;
  if (argc == 6 && strcmp(argv[1], "-b") == 0) {
    batch = (size_t)atol(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc != 4) {
    fprintf(stderr, "usage: floor [-b N] NETMAIL OUTBOUND LOGFILE\n");
    return 2;
  }
  const char* area = argv[1];
  const char* out = argv[2];
  const char* log = argv[3];
  DIR* d = opendir(area);
  if (d == NULL) return 1;
  size_t count = 0, cap = 1024;
  long* numbers = malloc(cap * sizeof *numbers);
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    char* end;
    long n = strtol(e->d_name, &end, 10);
    if (n <= 0 || strcasecmp(end, ".msg") != 0) continue;
    if (count == cap) numbers = realloc(numbers, (cap *= 2) * sizeof *numbers);
    numbers[count++] = n;
  }
  closedir(d);
  qsort(numbers, count, sizeof *numbers, by_number);
  if (batch > 0) {
    int rc = batch_floor(area, out, log, numbers, count, batch);
    free(numbers);
    return rc;
  }
  static char text[1 << 16];
  static char packed[(1 << 16) + 256];
  char path[4096], temp[4096], busy[4096], packet[4096];
  for (size_t i = 0; i < count; ++i) {
    snprintf(path, sizeof path, "%s/%ld.msg", area, numbers[i]);
    int m = open(path, O_RDWR | O_CLOEXEC);
    if (m < 0) continue;
    struct stat st;
    if (fstat(m, &st) != 0 || claim(m, 0, 3) != 0) {
      close(m);
      continue;
    }
    ssize_t got = read(m, text, st.st_size < (off_t)sizeof text ? st.st_size : (off_t)sizeof text);
    if (got < 190) {
      close(m);
      continue;
    }
    unsigned attr = (unsigned char)text[186] | (unsigned char)text[187] << 8;
    if (attr & 0x0008) { /* sent already */
      close(m);
      continue;
    }
    unsigned dest_net = (unsigned char)text[174] | (unsigned char)text[175] << 8;
    int which = dest_net % 4;
    snprintf(temp, sizeof temp, "%s/%08x.$$$", out, 0x139c0064 + which);
    snprintf(busy, sizeof busy, "%s/%08x.bsy", out, 0x139c0064 + which);
    snprintf(packet, sizeof packet, "%s/%08x.out", out, 0x139c0064 + which);
    int b = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (b < 0 || claim(b, 0, 4) != 0 || write(b, "1\r\n", 3) != 3) return 1;
    close(b);
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, busy, RENAME_NOREPLACE) != 0) return 1;
    int p = open(packet, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (p < 0 || fstat(p, &st) != 0 || claim(p, 0, 4) != 0) return 1;
    if (st.st_size < 60) {
      packet_header(p);
      st.st_size = 60;
    }
    /* Packed message: type, addresses, attribute, cost, date, the three
     * strings and the text, then the packet's closing zero word. */
    size_t at = pack(text, got, packed);
    if (pwrite(p, packed, at, st.st_size - 2) != (ssize_t)at) return 1;
    close(p);
    unlink(busy);
    char line[256];
    time_t now = time(NULL);
    struct tm tm;
    localtime_r(&now, &tm);
    int len = snprintf(line, sizeof line, ": %02d %02d:%02d:%02d FLR  Packed %ld\r\n", tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, numbers[i]);
    int l = open(log, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (l < 0 || claim(l, 0, 3) != 0 || write(l, line, len) != len)
      return 1;
    close(l);
    if ((attr & KILL_SENT) != 0) {
      close(m);
      unlink(path);
      continue;
    }
    attr |= 0x0008;
    unsigned char word[2] = {attr & 0xFF, attr >> 8};
    if (pwrite(m, word, 2, 186) != 2) return 1;
    close(m);
  }
  free(numbers);
  return 0;
}
