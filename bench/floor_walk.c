/* The least a report of old files can cost: walk the tree with openat,
 * getdents64 and fstatat, and count the files older than the cutoff.
 *   floor_walk ROOT DAYS */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static time_t cutoff;
static long old_files;

/* Goes depth first and leaves dirfd open for its caller to close. Each level holds one descriptor
   and its own buffer, so a parent's unread records survive the recursion. */
static void walk(int dirfd) {
    char buffer[32768];
    long length;
    /* A call fills the buffer with as many whole records as fit; zero marks the end of the
       directory, and a negative result ends the loop as well. */
    while ((length = syscall(SYS_getdents64, dirfd, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < length;) {
            struct dirent64 *entry = (struct dirent64 *)(buffer + at);
            at += entry->d_reclen;
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            struct stat status;
            /* Links are not followed, so a symbolic link is neither entered nor counted, and
               cannot lead the walk into a loop. */
            if (fstatat(dirfd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(status.st_mode)) {
                const int child = openat(dirfd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
                if (child >= 0) {
                    walk(child);
                    close(child);
                }
            } else if (S_ISREG(status.st_mode) && status.st_mtime < cutoff) {
                ++old_files;
            }
        }
    }
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor_walk ROOT DAYS\n");
        return 2;
    }
    time_t now = time(NULL);
    struct tm midnight;
    localtime_r(&now, &midnight);
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    midnight.tm_mday -= atoi(argv[2]);
    midnight.tm_isdst = -1;
    /* The cutoff is the local midnight that began the day DAYS days ago. With 0 it is today's
       midnight, and a file written exactly at the cutoff does not count as old. */
    cutoff = mktime(&midnight);
    const int root = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (root < 0) {
        perror(argv[1]);
        return 1;
    }
    walk(root);
    printf("%ld\n", old_files);
    return 0;
}
