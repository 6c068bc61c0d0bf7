/* The replace patterns alone: what a break over existing files does to the
 * directory for each member, without the rest of a break, so that each file
 * system's cost of a pattern can be told from the tool's own.
 *   tar        unlink the old file, create the new one (GNU tar -xf)
 *   exchange   create under a hidden name, exchange it with the old file,
 *              unlink the hidden name (dazivari's checked replace)
 *   exchange-remover  the same, the hidden names handed in batches of 64 to
 *              one thread that unlinks them
 *   exchange-looked  the exchange with the looks dazivari's Linux backend
 *              makes for a guarantee: the old file's facts and its extended
 *              attributes counted before, what the exchange displaced after
 *   rename     create under a hidden name, rename it over the old file
 *   sub-exchange, sub-rename   the same, the hidden names in a private
 *              subdirectory of the directory
 * Each member is 1 KiB, written once. `make` makes the N old files.
 * Usage: replace make|tar|exchange|exchange-remover|exchange-looked|rename|sub-exchange|sub-rename DIR N
 * Prints the pattern and the seconds it took. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

enum { MEMBER = 1024 };
static const char stage_name[] = ".replace-stage";

static void fail(const char* what) {
    perror(what);
    exit(1);
}

/* The remover: hidden names handed over in batches, unlinked in turn. */
enum { BATCH = 64, QUEUED = 4096 };
static pthread_mutex_t queue_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t queue_work = PTHREAD_COND_INITIALIZER;
static int queue[QUEUED], queued, taken, stopping, remover_dir;

static void* remover(void* unused) {
    (void)unused;
    char hidden[32];
    pthread_mutex_lock(&queue_lock);
    for (;;) {
        while (taken == queued && !stopping) pthread_cond_wait(&queue_work, &queue_lock);
        if (taken == queued) break;
        const int i = queue[taken++ % QUEUED];
        pthread_mutex_unlock(&queue_lock);
        snprintf(hidden, sizeof hidden, ".hidden-%05d", i);
        if (unlinkat(remover_dir, hidden, 0) != 0) {
            perror("unlink");
            exit(1);
        }
        pthread_mutex_lock(&queue_lock);
    }
    pthread_mutex_unlock(&queue_lock);
    return NULL;
}

static void hand_over(int i) {
    pthread_mutex_lock(&queue_lock);
    while (queued - taken >= QUEUED) {
        pthread_mutex_unlock(&queue_lock);
        sched_yield();
        pthread_mutex_lock(&queue_lock);
    }
    queue[queued++ % QUEUED] = i;
    if (queued % BATCH == 0) pthread_cond_signal(&queue_work);
    pthread_mutex_unlock(&queue_lock);
}

static void write_member(int dir, const char* name, const char* bytes) {
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail(name);
    if (write(fd, bytes, MEMBER) != MEMBER) fail("write");
    if (close(fd) != 0) fail("close");
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: replace make|tar|exchange|exchange-remover|exchange-looked|rename|sub-exchange|sub-rename DIR N\n");
        return 2;
    }
    const char* mode = argv[1];
    const int n = atoi(argv[3]);
    char bytes[MEMBER];
    memset(bytes, 'k', sizeof bytes);
    int dir = open(argv[2], O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (dir < 0) fail(argv[2]);
    char name[32], hidden[32];
    if (strcmp(mode, "make") == 0) {
        for (int i = 0; i < n; i++) {
            snprintf(name, sizeof name, "m%05d.dat", i);
            write_member(dir, name, bytes);
        }
        return 0;
    }
    const int sub = strncmp(mode, "sub-", 4) == 0;
    const char* pattern = sub ? mode + 4 : mode;
    const int with_remover = strcmp(pattern, "exchange-remover") == 0;
    const int looked = strcmp(pattern, "exchange-looked") == 0;
    const int tar = strcmp(pattern, "tar") == 0;
    const int exchange = with_remover || looked || strcmp(pattern, "exchange") == 0;
    if (!tar && !exchange && strcmp(pattern, "rename") != 0) fail("unknown pattern");

    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int stage = dir;
    if (sub) {
        if (mkdirat(dir, stage_name, 0700) != 0) fail("mkdir");
        stage = openat(dir, stage_name, O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        if (stage < 0) fail("stage");
    }
    if (looked && fchdir(dir) != 0) fail("chdir");  /* the attributes are listed by name, as dazivari does */
    pthread_t thread;
    remover_dir = stage;
    if (with_remover && pthread_create(&thread, NULL, remover, NULL) != 0) fail("thread");
    for (int i = 0; i < n; i++) {
        snprintf(name, sizeof name, "m%05d.dat", i);
        if (tar) {
            if (unlinkat(dir, name, 0) != 0) fail("unlink");
            write_member(dir, name, bytes);
            continue;
        }
        snprintf(hidden, sizeof hidden, ".hidden-%05d", i);
        struct statx old;
        if (looked) {
            if (statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &old) != 0) fail("statx");
            if (llistxattr(name, NULL, 0) < 0 && errno != ENOTSUP) fail("llistxattr");
        }
        write_member(stage, hidden, bytes);
        if (exchange) {
            if (renameat2(stage, hidden, dir, name, RENAME_EXCHANGE) != 0) fail("exchange");
            struct stat displaced;
            if (looked && (fstatat(stage, hidden, &displaced, AT_SYMLINK_NOFOLLOW) != 0 || displaced.st_ino != old.stx_ino))
                fail("displaced");
            if (with_remover) {
                hand_over(i);
            } else if (unlinkat(stage, hidden, 0) != 0) {
                fail("unlink");
            }
        } else if (renameat(stage, hidden, dir, name) != 0) {
            fail("rename");
        }
    }
    if (with_remover) {
        pthread_mutex_lock(&queue_lock);
        stopping = 1;
        pthread_cond_signal(&queue_work);
        pthread_mutex_unlock(&queue_lock);
        pthread_join(thread, NULL);
    }
    if (sub) {
        close(stage);
        if (unlinkat(dir, stage_name, AT_REMOVEDIR) != 0) fail("rmdir");
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%s %.4f\n", mode, (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9);
    return 0;
}
