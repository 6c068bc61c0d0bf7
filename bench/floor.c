/* The floor: only what any tool must do, as cheaply as it can be done.
 * A build opens, measures (fstat), reads and closes each listed file and
 * writes large blocks; a break opens, writes and closes each member, reading
 * the container in large blocks. Holes are skipped where a file may hold
 * them. No checks beyond what keeps it from writing garbage.
 * The replace modes do the least a tool must do when old files stand where
 * it writes: build-unlink unlinks the old output before building anew, and
 * break-unlink unlinks each member's old file before creating it anew (as
 * GNU tar -xf does over existing files, without first trying to create it).
 * Usage: floor build|build-unlink OUT LIST | floor break|break-unlink CONTAINER */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { CHUNK = 1 << 20, ALIGN = 4096 };

static char* buffer(void) {
    void* p = NULL;
    if (posix_memalign(&p, ALIGN, CHUNK) != 0) exit(1);
    return p;
}

/* Copies [from_at, from_at + length) of `from` to `to` at `to_at`. */
static void copy(int from, off_t from_at, off_t length, int sparse, int to, off_t to_at, char* buf) {
    off_t end = from_at + length, pos = from_at;
    while (pos < end) {
        off_t stop = end;
        if (sparse) {
            off_t data = lseek(from, pos, SEEK_DATA);
            if (data < 0 || data >= end) break;
            off_t hole = lseek(from, data, SEEK_HOLE);
            pos = data;
            stop = hole < end ? hole : end;
        }
        while (pos < stop) {
            size_t k = (size_t)(stop - pos) < CHUNK ? (size_t)(stop - pos) : CHUNK;
            ssize_t got = pread(from, buf, k, pos);
            if (got <= 0 || pwrite(to, buf, (size_t)got, to_at + (pos - from_at)) != got) exit(1);
            pos += got;
        }
    }
}

static int sparse_file(const struct stat* st) { return (off_t)st->st_blocks * 512 < st->st_size; }

/* Sets fd's size to `size` only where it is not that already: a file that
 * ends in a hole needs it, but on xfs an ftruncate that changes nothing
 * still writes out what is not yet on disk, which no other row pays. */
static int settle_size(int fd, off_t size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 1;
    return st.st_size != size && ftruncate(fd, size) != 0;
}

/* Unlinks `name` if it stands; a name that is not there is no failure. */
static int unlink_old(const char* name) { return unlink(name) != 0 && errno != ENOENT; }

static int build(const char* out_name, const char* list_name, int unlink_first) {
    if (unlink_first && unlink_old(out_name)) return 1;
    int list = open(list_name, O_RDONLY), out = open(out_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    struct stat st;
    if (list < 0 || out < 0 || fstat(list, &st) != 0) return 1;
    char* names = malloc((size_t)st.st_size + 1);
    if (!names || read(list, names, (size_t)st.st_size) != st.st_size) return 1;
    names[st.st_size] = 0;
    char* buf = buffer();
    off_t at = 0;
    char* name = strtok(names, "\n");  /* the count */
    while ((name = strtok(NULL, "\n"))) {
        int fd = open(name, O_RDONLY);
        if (fd < 0 || fstat(fd, &st) != 0) return 1;
        copy(fd, 0, st.st_size, sparse_file(&st), out, at, buf);
        at += st.st_size;
        close(fd);
    }
    return settle_size(out, at) || close(out) != 0;
}

static uint32_t le(const unsigned char* p, int n) {
    uint32_t v = 0;
    while (n--) v = v << 8 | p[n];
    return v;
}

static int break_container(const char* name, int unlink_first) {
    int fd = open(name, O_RDONLY);
    struct stat st;
    unsigned char head[11];
    if (fd < 0 || fstat(fd, &st) != 0 || pread(fd, head, 11, 0) != 11) return 1;
    uint32_t count = le(head + 9, 2);
    size_t dir_length = 20 * (size_t)count;
    unsigned char* dir = malloc(dir_length + 1);
    if (!dir || pread(fd, dir, dir_length, 11) != (ssize_t)dir_length) return 1;
    off_t data = 11 + (off_t)dir_length;
    char* buf = buffer();
    off_t window = 0, window_length = 0;  /* what buf holds of the container */
    int sparse = sparse_file(&st);
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = dir + 20 * (size_t)i;
        char member[13] = {0};
        memcpy(member, e, 12);
        off_t at = data + le(e + 12, 4), size = le(e + 16, 4);
        if (unlink_first && unlink_old(member)) return 1;
        int out = open(member, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (out < 0) return 1;
        if (!sparse && size <= CHUNK) {
            if (at < window || at + size > window + window_length) {
                window = at;
                window_length = pread(fd, buf, CHUNK, at);
            }
            if (size && write(out, buf + (at - window), (size_t)size) != size) return 1;
        } else {
            copy(fd, at, size, sparse, out, 0, buf);
            window_length = 0;
            if (settle_size(out, size)) return 1;
        }
        if (close(out) != 0) return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "build") == 0) return build(argv[2], argv[3], 0);
    if (argc == 4 && strcmp(argv[1], "build-unlink") == 0) return build(argv[2], argv[3], 1);
    if (argc == 3 && strcmp(argv[1], "break") == 0) return break_container(argv[2], 0);
    if (argc == 3 && strcmp(argv[1], "break-unlink") == 0) return break_container(argv[2], 1);
    fputs("usage: floor build|build-unlink OUT LIST | floor break|break-unlink CONTAINER\n", stderr);
    return 2;
}
