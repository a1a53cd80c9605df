/* faultfs: a FUSE file system that serves one image file read-only, as a
 * failing disk would: reads that touch chosen sector ranges fail with EIO,
 * reads that touch other ranges are slow. Tests put a loop device over the
 * served file, so the program under test meets the errors through pread on a
 * real block device.
 *
 *   faultfs IMAGE MOUNTPOINT [--faults FILE] [--log FILE] [FUSE options, e.g. -f]
 *
 * The mount holds one file, named as IMAGE is, of IMAGE's size. FILE holds one
 * range a line, in 512-byte sectors:
 *
 *   bad FIRST COUNT        reads touching these sectors fail with EIO
 *   slow FIRST COUNT MS    reads touching these sectors wait MS milliseconds
 *
 * FILE is read again whenever it changes (its inode, size or modification
 * time: replace it by renaming a new file over it), so a test can make sectors
 * fail after a clean pass. With --log, every failed read is
 * appended to the log as "eio OFFSET LENGTH". The served file bypasses the page
 * cache (direct I/O), so each read the kernel passes on meets the current
 * ranges. */
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <inttypes.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct range {
  uint64_t first, count; /* sectors */
  unsigned delay_ms;     /* 0: a bad range */
};

static struct {
  int image_fd;
  off_t image_size;
  char name[NAME_MAX + 1];
  const char *faults_path;
  int log_fd;
  pthread_mutex_t lock;
  struct timespec faults_mtime;
  off_t faults_size;
  ino_t faults_ino;
  struct range *ranges;
  size_t n_ranges;
} g = {.image_fd = -1, .log_fd = -1, .lock = PTHREAD_MUTEX_INITIALIZER};

/* Reads the faults file again when it changed; the lock is held. A file that
 * cannot be read leaves the ranges as they were. */
static void reload_faults(void) {
  struct stat st;
  if (!g.faults_path || stat(g.faults_path, &st) != 0) return;
  if (st.st_mtim.tv_sec == g.faults_mtime.tv_sec && st.st_mtim.tv_nsec == g.faults_mtime.tv_nsec &&
      st.st_size == g.faults_size && st.st_ino == g.faults_ino)
    return;
  FILE *f = fopen(g.faults_path, "r");
  if (!f) return;
  struct range *ranges = NULL;
  size_t n = 0, cap = 0;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    struct range r = {0, 0, 0};
    char kind[8];
    int fields = sscanf(line, "%7s %" SCNu64 " %" SCNu64 " %u", kind, &r.first, &r.count, &r.delay_ms);
    if (fields < 3) continue;
    if (strcmp(kind, "bad") == 0) {
      r.delay_ms = 0;
    } else if (strcmp(kind, "slow") != 0 || fields < 4 || r.delay_ms == 0) {
      continue;
    }
    if (n == cap) {
      cap = cap ? 2 * cap : 64;
      struct range *more = realloc(ranges, cap * sizeof *ranges);
      if (!more) break;
      ranges = more;
    }
    ranges[n++] = r;
  }
  fclose(f);
  free(g.ranges);
  g.ranges = ranges;
  g.n_ranges = n;
  g.faults_mtime = st.st_mtim;
  g.faults_size = st.st_size;
  g.faults_ino = st.st_ino;
}

/* What a read of [offset, offset + size) meets: -1 for a bad sector, else the
 * longest delay of the slow ranges it touches. */
static long classify(off_t offset, size_t size) {
  if (size == 0) return 0;
  const uint64_t first = (uint64_t)offset / 512, last = ((uint64_t)offset + size - 1) / 512;
  long delay = 0;
  pthread_mutex_lock(&g.lock);
  reload_faults();
  for (size_t i = 0; i < g.n_ranges; ++i) {
    const struct range *r = &g.ranges[i];
    if (r->count == 0 || r->first > last || r->first + r->count - 1 < first) continue;
    if (r->delay_ms == 0) {
      delay = -1;
      break;
    }
    if ((long)r->delay_ms > delay) delay = (long)r->delay_ms;
  }
  pthread_mutex_unlock(&g.lock);
  return delay;
}

static void log_eio(off_t offset, size_t size) {
  if (g.log_fd < 0) return;
  char line[64];
  int n = snprintf(line, sizeof line, "eio %lld %zu\n", (long long)offset, size);
  if (n > 0 && write(g.log_fd, line, (size_t)n) < 0) { /* nothing to do: the log is best effort */
  }
}

static int ffs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
    return 0;
  }
  if (path[0] == '/' && strcmp(path + 1, g.name) == 0) {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = g.image_size;
    st->st_blocks = (g.image_size + 511) / 512;
    return 0;
  }
  return -ENOENT;
}

static int ffs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info *fi,
                       enum fuse_readdir_flags flags) {
  (void)offset, (void)fi, (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  fill(buf, g.name, NULL, 0, 0);
  return 0;
}

static int ffs_open(const char *path, struct fuse_file_info *fi) {
  if (path[0] != '/' || strcmp(path + 1, g.name) != 0) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  fi->direct_io = 1;
  return 0;
}

static int ffs_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi) {
  (void)path, (void)fi;
  if (offset >= g.image_size) return 0;
  if ((off_t)size > g.image_size - offset) size = (size_t)(g.image_size - offset);
  const long delay = classify(offset, size);
  if (delay < 0) {
    log_eio(offset, size);
    return -EIO;
  }
  if (delay > 0) {
    struct timespec ts = {delay / 1000, (delay % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(g.image_fd, buf + done, size - done, offset + (off_t)done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -errno;
    if (got == 0) break;
    done += (size_t)got;
  }
  return (int)done;
}

static void *ffs_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  (void)conn;
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  return NULL;
}

static const struct fuse_operations ops = {
    .init = ffs_init,
    .getattr = ffs_getattr,
    .readdir = ffs_readdir,
    .open = ffs_open,
    .read = ffs_read,
};

static int usage(void) {
  fprintf(stderr, "usage: faultfs IMAGE MOUNTPOINT [--faults FILE] [--log FILE] [FUSE options]\n");
  return 2;
}

int main(int argc, char *argv[]) {
  const char *image = NULL, *mountpoint = NULL, *log_path = NULL;
  char **fuse_argv = calloc((size_t)argc + 4, sizeof *fuse_argv);
  if (!fuse_argv) return 1;
  int fuse_argc = 0;
  fuse_argv[fuse_argc++] = argv[0];
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--faults") == 0 && i + 1 < argc) {
      g.faults_path = argv[++i];
    } else if (strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      log_path = argv[++i];
    } else if (argv[i][0] == '-') {
      fuse_argv[fuse_argc++] = argv[i];
    } else if (!image) {
      image = argv[i];
    } else if (!mountpoint) {
      mountpoint = argv[i];
    } else {
      return usage();
    }
  }
  if (!image || !mountpoint) return usage();

  g.image_fd = open(image, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (g.image_fd < 0 || fstat(g.image_fd, &st) != 0) {
    fprintf(stderr, "faultfs: %s: %s\n", image, strerror(errno));
    return 1;
  }
  g.image_size = st.st_size;
  const char *slash = strrchr(image, '/');
  snprintf(g.name, sizeof g.name, "%s", slash ? slash + 1 : image);
  if (g.faults_path) {
    /* The faults file must be there from the start: a typo would otherwise
     * serve a disk without faults. */
    if (access(g.faults_path, R_OK) != 0) {
      fprintf(stderr, "faultfs: %s: %s\n", g.faults_path, strerror(errno));
      return 1;
    }
    /* A relative path would no longer resolve once the daemon moved to /. */
    char *abs = realpath(g.faults_path, NULL);
    if (abs) g.faults_path = abs;
  }
  if (log_path) {
    g.log_fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g.log_fd < 0) {
      fprintf(stderr, "faultfs: %s: %s\n", log_path, strerror(errno));
      return 1;
    }
  }
  fuse_argv[fuse_argc++] = (char *)mountpoint;
  fuse_argv[fuse_argc++] = "-oro,fsname=faultfs,subtype=faultfs";
  const int rc = fuse_main(fuse_argc, fuse_argv, &ops, NULL);
  free(fuse_argv);
  return rc;
}
