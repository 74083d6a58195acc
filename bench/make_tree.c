/* Builds a deterministic tree for the benchmark: N empty files spread over
 * directories three levels deep, half last written 100 to 400 days ago and
 * half within the last 10 days, at every time of day.
 *   make_tree ROOT FILES SEED */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static uint64_t state;

static uint64_t next_random(void) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: make_tree ROOT FILES SEED\n");
        return 2;
    }
    const char *root = argv[1];
    const long files = atol(argv[2]);
    state = strtoull(argv[3], NULL, 10) * 2654435761u + 1;
    /* About 1000 files a leaf directory, fan-out the same at each level. */
    long leaves = files / 1000 > 0 ? files / 1000 : 1;
    int fanout = (int)ceil(cbrt((double)leaves));
    if (fanout < 1) fanout = 1;
    leaves = (long)fanout * fanout * fanout;
    const time_t now = time(NULL);
    char path[4096];
    if (mkdir(root, 0755) != 0 && errno != EEXIST) {
        perror(root);
        return 1;
    }
    for (int a = 0; a < fanout; ++a) {
        snprintf(path, sizeof path, "%s/a%02d", root, a);
        mkdir(path, 0755);
        for (int b = 0; b < fanout; ++b) {
            snprintf(path, sizeof path, "%s/a%02d/b%02d", root, a, b);
            mkdir(path, 0755);
            for (int c = 0; c < fanout; ++c) {
                snprintf(path, sizeof path, "%s/a%02d/b%02d/c%02d", root, a, b, c);
                mkdir(path, 0755);
            }
        }
    }
    for (long i = 0; i < files; ++i) {
        const long leaf = i % leaves;
        const int a = (int)(leaf / (fanout * fanout)), b = (int)(leaf / fanout % fanout),
                  c = (int)(leaf % fanout);
        snprintf(path, sizeof path, "%s/a%02d/b%02d/c%02d/file%08ld.dat", root, a, b, c, i);
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            perror(path);
            return 1;
        }
        const uint64_t r = next_random();
        const long days = (r & 1) ? 100 + (long)((r >> 1) % 301) : (long)((r >> 1) % 10);
        const time_t when = now - days * 86400 - (time_t)((r >> 20) % 86400);
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        futimens(fd, times);
        close(fd);
    }
    return 0;
}
