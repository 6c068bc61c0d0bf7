/* SPDX-License-Identifier: MIT
 * The limit: the floor's work (floor.c) done with the fastest paths the
 * kernel offers, to show how far below the floor a tool could go if it gave
 * up doing one file at a time. The outputs are the floor's: a build writes the
 * listed files' bytes one after another (no header), a break writes each
 * member of a container to its file, holes stay holes where the source has
 * them, and the -unlink modes first unlink what stands at each name.
 *
 * Two engines:
 *   threads  pread/pwrite on N threads (-j N, default 8). Each file of up to
 *            1 MiB is one job (open, read, write, close); a larger one is
 *            opened once and copied in 1 MiB pieces that any thread takes.
 *   uring    one thread submitting io_uring batches (-j N chains in flight,
 *            default 64): each small file is one linked chain
 *            (open into a fixed slot, read, write, close; a break reads the
 *            member first and unlinks the old file in the chain), a large
 *            one goes in linked read-write pairs of 1 MiB. Built only where
 *            liburing is (cc -DHAVE_LIBURING ... -luring).
 *
 * A build first learns every size (stat, in parallel or batched), as it
 * must to place each file. Only the large files stay open, so the work fits
 * in any descriptor limit.
 *
 * Usage: limit [-j N] threads|uring build|build-unlink OUT LIST
 *        limit [-j N] threads|uring break|break-unlink CONTAINER
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef HAVE_LIBURING
#include <liburing.h>
#endif

enum { CHUNK = 1 << 20, ALIGN = 4096 };

static void fail(const char* what, const char* name) {
    fprintf(stderr, "limit: %s %s: %s\n", what, name ? name : "", strerror(errno));
    exit(1);
}

static char* buffer(void) {
    void* p = NULL;
    if (posix_memalign(&p, ALIGN, CHUNK) != 0) fail("out of memory", NULL);
    return p;
}

static void* grow(void* p, size_t count, size_t size) {
    p = realloc(p, count * size);
    if (!p) fail("out of memory", NULL);
    return p;
}

/* One file of the work: a listed file (build) or a member (break). `at` is
 * its place in the output (build) or the container (break). A large one
 * (`fd` >= 0) is open for the whole run and copied in pieces. */
struct item {
    char* name;
    off_t at, size;
    int sparse, large, fd;
};

/* A range of a large file: [from_at, from_at + length) of `from` goes to `to`
 * at `to_at`. */
struct piece {
    int from, to;
    off_t from_at, to_at, length;
};

struct work {
    int building, unlink_first, jobs;
    int out, container;  /* the build's output; the break's container */
    const char* out_name;
    struct item* items;
    size_t count;
    struct piece* pieces;
    size_t piece_count;
};

static int sparse_file(const struct stat* st) { return (off_t)st->st_blocks * 512 < st->st_size; }
static int is_large(const struct item* it) { return it->large; }

static char* copy_of(const char* s) {
    char* c = strdup(s);
    if (!c) fail("out of memory", NULL);
    return c;
}

/* As in floor.c: an ftruncate that changes nothing still costs on xfs. */
static void settle_size(int fd, off_t size, const char* name) {
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_size != size && ftruncate(fd, size) != 0)) fail("cannot size", name);
}

static void unlink_old(const char* name) {
    if (unlink(name) != 0 && errno != ENOENT) fail("cannot unlink", name);
}

/* Cuts [from_at, from_at + length) of `from` into pieces of at most CHUNK,
 * leaving out its holes if it may have any. */
static void add_pieces(struct work* w, int from, off_t from_at, off_t length, int sparse, int to, off_t to_at) {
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
        for (; pos < stop; pos += CHUNK) {
            w->pieces = grow(w->pieces, w->piece_count + 1, sizeof *w->pieces);
            off_t k = stop - pos < CHUNK ? stop - pos : CHUNK;
            w->pieces[w->piece_count++] = (struct piece){from, to, pos, to_at + (pos - from_at), k};
        }
    }
}

static void read_list(struct work* w, const char* list_name) {
    FILE* list = fopen(list_name, "r");
    char line[4096];
    if (!list || !fgets(line, sizeof line, list)) fail("cannot read", list_name);  /* the count */
    while (fgets(line, sizeof line, list)) {
        line[strcspn(line, "\n")] = 0;
        if (!*line) continue;
        w->items = grow(w->items, w->count + 1, sizeof *w->items);
        struct item* it = &w->items[w->count++];
        *it = (struct item){.name = copy_of(line), .fd = -1};
    }
    fclose(list);
}

static uint32_t le(const unsigned char* p, int n) {
    uint32_t v = 0;
    while (n--) v = v << 8 | p[n];
    return v;
}

static void read_directory(struct work* w, const char* container_name) {
    struct stat st;
    unsigned char head[11];
    w->container = open(container_name, O_RDONLY);
    if (w->container < 0 || fstat(w->container, &st) != 0 || pread(w->container, head, 11, 0) != 11)
        fail("cannot read", container_name);
    w->count = le(head + 9, 2);
    size_t length = 20 * w->count;
    unsigned char* dir = malloc(length + 1);
    if (!dir || pread(w->container, dir, length, 11) != (ssize_t)length) fail("cannot read", container_name);
    w->items = grow(NULL, w->count + 1, sizeof *w->items);
    for (size_t i = 0; i < w->count; ++i) {
        const unsigned char* e = dir + 20 * i;
        char name[13] = {0};
        memcpy(name, e, 12);
        off_t size = le(e + 16, 4);
        /* A member of a sparse container may hold holes; only a large one
         * is copied around them (a small one is written whole). */
        w->items[i] = (struct item){.name = copy_of(name), .at = 11 + (off_t)length + le(e + 12, 4), .size = size,
                                    .sparse = sparse_file(&st), .large = size > CHUNK, .fd = -1};
    }
    free(dir);
}

/* Places every listed file in the output; the large ones are opened and cut
 * into pieces. */
static void plan_build(struct work* w) {
    off_t at = 0;
    for (size_t i = 0; i < w->count; ++i) {
        struct item* it = &w->items[i];
        it->at = at;
        at += it->size;
        it->large = it->size > CHUNK || it->sparse;  /* a small file with holes keeps them too */
    }
    for (size_t i = 0; i < w->count; ++i) {
        struct item* it = &w->items[i];
        if (!is_large(it)) continue;
        if ((it->fd = open(it->name, O_RDONLY)) < 0) fail("cannot open", it->name);
        add_pieces(w, it->fd, 0, it->size, it->sparse, w->out, it->at);
    }
}

static void plan_break(struct work* w) {
    for (size_t i = 0; i < w->count; ++i) {
        struct item* it = &w->items[i];
        if (is_large(it)) add_pieces(w, w->container, it->at, it->size, it->sparse, it->fd, 0);
    }
}

static void open_output(struct work* w) {
    if (w->unlink_first) unlink_old(w->out_name);
    if ((w->out = open(w->out_name, O_WRONLY | O_CREAT | O_TRUNC, 0644)) < 0) fail("cannot create", w->out_name);
}

static void finish(struct work* w) {
    for (size_t i = 0; i < w->count; ++i) {
        struct item* it = &w->items[i];
        if (it->fd < 0) continue;
        if (!w->building) settle_size(it->fd, it->size, it->name);
        if (close(it->fd) != 0) fail("cannot close", it->name);
    }
    if (w->building) {
        off_t total = w->count ? w->items[w->count - 1].at + w->items[w->count - 1].size : 0;
        settle_size(w->out, total, w->out_name);
        if (close(w->out) != 0) fail("cannot close", w->out_name);
    }
}

/* ---- pread/pwrite on N threads ---- */

struct pool {
    struct work* w;
    void (*job)(struct work*, size_t, char*);
    size_t count;
    atomic_size_t next;
};

static void* worker(void* arg) {
    struct pool* p = arg;
    char* buf = buffer();
    for (size_t i; (i = atomic_fetch_add(&p->next, 1)) < p->count;) p->job(p->w, i, buf);
    free(buf);
    return NULL;
}

/* Runs job(w, i, buf) for every i below count on w->jobs threads, each with a
 * buffer of its own, taking the next i as it comes free. */
static void parallel(struct work* w, size_t count, void (*job)(struct work*, size_t, char*)) {
    struct pool p = {w, job, count, 0};
    pthread_t threads[256];
    int n = w->jobs < 256 ? w->jobs : 256;
    for (int t = 0; t < n; ++t)
        if (pthread_create(&threads[t], NULL, worker, &p) != 0) fail("cannot make a thread", NULL);
    for (int t = 0; t < n; ++t) pthread_join(threads[t], NULL);
}

static void stat_job(struct work* w, size_t i, char* buf) {
    (void)buf;
    struct stat st;
    struct item* it = &w->items[i];
    if (stat(it->name, &st) != 0) fail("cannot stat", it->name);
    it->size = st.st_size;
    it->sparse = sparse_file(&st);
}

/* A large member's file, made before its pieces are written. */
static void create_job(struct work* w, size_t i, char* buf) {
    (void)buf;
    struct item* it = &w->items[i];
    if (!is_large(it)) return;
    if (w->unlink_first) unlink_old(it->name);
    if ((it->fd = open(it->name, O_WRONLY | O_CREAT | O_EXCL, 0666)) < 0) fail("cannot create", it->name);
}

static void write_all(int fd, const char* buf, off_t length, off_t at, const char* name) {
    if (length && pwrite(fd, buf, (size_t)length, at) != length) fail("cannot write", name);
}

/* Jobs below w->count are small files, the rest the large files' pieces. */
static void copy_job(struct work* w, size_t i, char* buf) {
    if (i >= w->count) {
        const struct piece* p = &w->pieces[i - w->count];
        if (pread(p->from, buf, (size_t)p->length, p->from_at) != p->length) fail("cannot read", "a piece");
        write_all(p->to, buf, p->length, p->to_at, "a piece");
        return;
    }
    struct item* it = &w->items[i];
    if (is_large(it)) return;
    if (w->building) {
        int fd = open(it->name, O_RDONLY);
        if (fd < 0 || pread(fd, buf, (size_t)it->size, 0) != it->size) fail("cannot read", it->name);
        write_all(w->out, buf, it->size, it->at, w->out_name);
        close(fd);
    } else {
        if (pread(w->container, buf, (size_t)it->size, it->at) != it->size) fail("cannot read the container at", it->name);
        if (w->unlink_first) unlink_old(it->name);
        int fd = open(it->name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) fail("cannot create", it->name);
        write_all(fd, buf, it->size, 0, it->name);
        if (close(fd) != 0) fail("cannot close", it->name);
    }
}

static void run_threads(struct work* w) {
    if (w->building) {
        parallel(w, w->count, stat_job);
        open_output(w);
        plan_build(w);
    } else {
        parallel(w, w->count, create_job);
        plan_break(w);
    }
    parallel(w, w->count + w->piece_count, copy_job);
    finish(w);
}

/* ---- io_uring batches ---- */
#ifdef HAVE_LIBURING

/* What a completion is, for its check. */
enum kind { STATX, UNLINK, OPEN, OPEN_FD, READ, WRITE, CLOSE };

/* One chain in flight: its buffer, its fixed-file slot (the same number), the
 * work it does and the completions still due. */
struct chain {
    char* buf;
    size_t job;
    unsigned pending;
    unsigned length;  /* of its read and write */
    struct statx stx;
};

struct ring {
    struct io_uring ring;
    struct chain* chains;
    unsigned depth;
    struct work* w;
};

static struct io_uring_sqe* next_sqe(struct ring* r) {
    struct io_uring_sqe* sqe = io_uring_get_sqe(&r->ring);
    if (!sqe) fail("io_uring: no submission entry", NULL);
    return sqe;
}

/* Tags a prepared entry (a prep call clears flags and data, so this comes
 * after it) and counts it as due in its chain. */
static void mark(struct ring* r, struct io_uring_sqe* sqe, unsigned slot, enum kind kind, unsigned flags) {
    io_uring_sqe_set_data64(sqe, (uint64_t)slot << 8 | kind);
    sqe->flags |= (unsigned char)flags;
    r->chains[slot].pending++;
}

#define QUEUE(r, slot, kind, flags, prep, ...)      \
    do {                                            \
        struct io_uring_sqe* q_ = next_sqe(r);      \
        prep(q_, __VA_ARGS__);                      \
        mark(r, q_, slot, kind, flags);             \
    } while (0)

/* Queues the chain of job `job` in `slot`; its buffer is the slot's. */
typedef void (*prep_fn)(struct ring*, unsigned slot, size_t job);

static void prep_statx(struct ring* r, unsigned slot, size_t job) {
    struct chain* c = &r->chains[slot];
    QUEUE(r, slot, STATX, 0, io_uring_prep_statx, AT_FDCWD, r->w->items[job].name, 0, STATX_SIZE | STATX_BLOCKS, &c->stx);
}

/* A large member's file: unlink (its failure does not cut the chain), open. */
static void prep_create(struct ring* r, unsigned slot, size_t job) {
    const struct item* it = &r->w->items[job];
    if (r->w->unlink_first) QUEUE(r, slot, UNLINK, IOSQE_IO_HARDLINK, io_uring_prep_unlinkat, AT_FDCWD, it->name, 0);
    QUEUE(r, slot, OPEN_FD, 0, io_uring_prep_openat, AT_FDCWD, it->name, O_WRONLY | O_CREAT | O_EXCL, 0666);
}

static void prep_copy(struct ring* r, unsigned slot, size_t job) {
    struct work* w = r->w;
    struct chain* c = &r->chains[slot];
    if (job >= w->count) {
        const struct piece* p = &w->pieces[job - w->count];
        c->length = (unsigned)p->length;
        QUEUE(r, slot, READ, IOSQE_IO_LINK, io_uring_prep_read, p->from, c->buf, c->length, (uint64_t)p->from_at);
        QUEUE(r, slot, WRITE, 0, io_uring_prep_write, p->to, c->buf, c->length, (uint64_t)p->to_at);
        return;
    }
    const struct item* it = &w->items[job];
    c->length = (unsigned)it->size;
    if (w->building) {
        QUEUE(r, slot, OPEN, IOSQE_IO_LINK, io_uring_prep_openat_direct, AT_FDCWD, it->name, O_RDONLY, 0, slot);
        QUEUE(r, slot, READ, IOSQE_IO_LINK | IOSQE_FIXED_FILE, io_uring_prep_read, (int)slot, c->buf, c->length, 0);
        QUEUE(r, slot, WRITE, IOSQE_IO_LINK, io_uring_prep_write, w->out, c->buf, c->length, (uint64_t)it->at);
    } else {
        QUEUE(r, slot, READ, IOSQE_IO_LINK, io_uring_prep_read, w->container, c->buf, c->length, (uint64_t)it->at);
        if (w->unlink_first) QUEUE(r, slot, UNLINK, IOSQE_IO_HARDLINK, io_uring_prep_unlinkat, AT_FDCWD, it->name, 0);
        QUEUE(r, slot, OPEN, IOSQE_IO_LINK, io_uring_prep_openat_direct, AT_FDCWD, it->name, O_WRONLY | O_CREAT | O_EXCL, 0666, slot);
        QUEUE(r, slot, WRITE, IOSQE_IO_LINK | IOSQE_FIXED_FILE, io_uring_prep_write, (int)slot, c->buf, c->length, 0);
    }
    QUEUE(r, slot, CLOSE, 0, io_uring_prep_close_direct, slot);
}

static void complete(struct ring* r, uint64_t data, int res) {
    unsigned slot = (unsigned)(data >> 8);
    struct chain* c = &r->chains[slot];
    struct item* it = c->job < r->w->count ? &r->w->items[c->job] : NULL;
    const char* name = it ? it->name : "a piece";
    int ok = res >= 0;
    switch ((enum kind)(data & 0xff)) {
    case STATX:
        if (ok) {
            it->size = (off_t)c->stx.stx_size;
            it->sparse = (off_t)c->stx.stx_blocks * 512 < it->size;
        }
        break;
    case UNLINK: ok = ok || res == -ENOENT; break;
    case OPEN_FD: if (ok) it->fd = res; break;
    case READ: case WRITE: ok = res == (int)c->length; break;
    case OPEN: case CLOSE: break;
    }
    if (!ok) {
        errno = res < 0 ? -res : EIO;  /* a short read or write says EIO */
        fail("io_uring: cannot do the work of", name);
    }
    c->pending--;
}

/* Runs prep for every job below count (skipping those `skip` says), as many
 * chains in flight as there are slots, each batch in one submission. */
static void batches(struct ring* r, size_t count, prep_fn prep, int (*skip)(struct work*, size_t)) {
    unsigned* free_slots = malloc(r->depth * sizeof *free_slots);
    unsigned free_count = r->depth, busy = 0;
    if (!free_slots) fail("out of memory", NULL);
    for (unsigned s = 0; s < r->depth; ++s) free_slots[s] = r->depth - 1 - s;
    size_t next = 0;
    while (next < count || busy) {
        while (next < count && free_count) {
            if (skip && skip(r->w, next)) { ++next; continue; }
            unsigned slot = free_slots[--free_count];
            r->chains[slot].job = next++;
            prep(r, slot, r->chains[slot].job);
            ++busy;
        }
        if (!busy) break;
        int rc = io_uring_submit_and_wait(&r->ring, 1);
        if (rc < 0) { errno = -rc; fail("io_uring: cannot submit", NULL); }
        struct io_uring_cqe* cqe;
        unsigned head, seen = 0;
        io_uring_for_each_cqe(&r->ring, head, cqe) {
            unsigned slot = (unsigned)(cqe->user_data >> 8);
            complete(r, cqe->user_data, cqe->res);
            ++seen;
            if (r->chains[slot].pending == 0) {
                free_slots[free_count++] = slot;
                --busy;
            }
        }
        io_uring_cq_advance(&r->ring, seen);
    }
    free(free_slots);
}

static int small_item(struct work* w, size_t job) { return job < w->count && !is_large(&w->items[job]); }
static int large_item(struct work* w, size_t job) { return job < w->count && is_large(&w->items[job]); }
static int not_small_item(struct work* w, size_t job) { return !small_item(w, job) && job < w->count; }
static int not_large_item(struct work* w, size_t job) { return !large_item(w, job); }

static void run_uring(struct work* w) {
    struct ring r = {.depth = (unsigned)w->jobs, .w = w};
    /* Each chain has at most five entries, and no more chains are in flight
     * than slots, so neither queue can fill. */
    struct io_uring_params params = {.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN};
    int rc = io_uring_queue_init_params(5 * r.depth, &r.ring, &params);
    if (rc == -EINVAL) rc = io_uring_queue_init(5 * r.depth, &r.ring, 0);  /* an older kernel */
    if (rc < 0 || (rc = io_uring_register_files_sparse(&r.ring, r.depth)) < 0) {
        errno = -rc;
        fail("io_uring: cannot set up", NULL);
    }
    r.chains = calloc(r.depth, sizeof *r.chains);
    if (!r.chains) fail("out of memory", NULL);
    for (unsigned s = 0; s < r.depth; ++s) r.chains[s].buf = buffer();
    if (w->building) {
        batches(&r, w->count, prep_statx, NULL);
        open_output(w);
        plan_build(w);
    } else {
        batches(&r, w->count, prep_create, not_large_item);
        plan_break(w);
    }
    batches(&r, w->count + w->piece_count, prep_copy, not_small_item);
    finish(w);
    io_uring_queue_exit(&r.ring);
}
#endif

int main(int argc, char** argv) {
    struct work w = {.jobs = 0, .out = -1, .container = -1};
    int opt;
    while ((opt = getopt(argc, argv, "j:")) != -1) {
        if (opt != 'j' || (w.jobs = atoi(optarg)) < 1) goto usage;
    }
    argv += optind;
    argc -= optind;
    if (argc < 3) goto usage;
    int uring = strcmp(argv[0], "uring") == 0;
    if (!uring && strcmp(argv[0], "threads") != 0) goto usage;
    if (!w.jobs) w.jobs = uring ? 64 : 8;
    const char* mode = argv[1];
    w.unlink_first = strcmp(mode, "build-unlink") == 0 || strcmp(mode, "break-unlink") == 0;
    if (argc == 4 && (strcmp(mode, "build") == 0 || strcmp(mode, "build-unlink") == 0)) {
        w.building = 1;
        w.out_name = argv[2];
        read_list(&w, argv[3]);
    } else if (argc == 3 && (strcmp(mode, "break") == 0 || strcmp(mode, "break-unlink") == 0)) {
        read_directory(&w, argv[2]);
    } else {
        goto usage;
    }
    if (uring) {
#ifdef HAVE_LIBURING
        run_uring(&w);
#else
        fputs("limit: built without liburing; no uring engine\n", stderr);
        return 3;
#endif
    } else {
        run_threads(&w);
    }
    return 0;
usage:
    fputs("usage: limit [-j N] threads|uring build|build-unlink OUT LIST\n"
          "       limit [-j N] threads|uring break|break-unlink CONTAINER\n", stderr);
    return 2;
}
