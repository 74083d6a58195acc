/* The least moving old files to a trash can cost: the walk of floor_walk,
 * and for each old file an info file written and one rename into files/.
 *   floor_trash ROOT DAYS TRASH */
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
static long moved;
static int files_fd, info_fd;
/* One buffer serves the whole recursion: each level writes only from its own path_length on, so
   the prefix of the level above survives. */
static char path[8192];

/* Expects the first path_length bytes of path to name the directory open as dirfd, trailing slash
   included. */
static void walk(int dirfd, size_t path_length) {
    char buffer[32768];
    long length;
    while ((length = syscall(SYS_getdents64, dirfd, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < length;) {
            struct dirent64 *entry = (struct dirent64 *)(buffer + at);
            /* Records differ in length; stepping on before the entry is examined lets each
               continue below reach the next one. */
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
            struct stat status;
            if (fstatat(dirfd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const size_t name_length = strlen(name);
            /* The terminator is copied too, so path is a complete string when the info file is
               written from it. */
            memcpy(path + path_length, name, name_length + 1);
            if (S_ISDIR(status.st_mode)) {
                const int child = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
                if (child >= 0) {
                    /* The slash replaces the terminator, and the child's names are copied in after
                       it. With prefix "r/" and name "sub", it lands at index 5 and the child's
                       prefix is 6 long. */
                    path[path_length + name_length] = '/';
                    walk(child, path_length + name_length + 1);
                    close(child);
                }
            } else if (S_ISREG(status.st_mode) && status.st_mtime < cutoff) {
                char info_name[300], info[8400];
                snprintf(info_name, sizeof info_name, "%s.trashinfo", name);
                /* O_EXCL makes this fail when the trash already has an info file of that name; the
                   file then stays where it is instead of replacing the earlier one. */
                const int fd = openat(info_fd, info_name, O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (fd < 0) continue;
                const int info_length =
                    snprintf(info, sizeof info,
                             "[Trash Info]\nPath=%s\nDeletionDate=2026-01-01T00:00:00\n", path);
                if (write(fd, info, info_length) != info_length) return;
                close(fd);
                if (renameat(dirfd, name, files_fd, name) == 0) ++moved;
            }
        }
    }
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: floor_trash ROOT DAYS TRASH\n");
        return 2;
    }
    time_t now = time(NULL);
    struct tm midnight;
    localtime_r(&now, &midnight);
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    /* The day may drop to zero or below, which mktime carries into earlier months: 3 March less 5
       days is day -2, or 26 February in a common year. */
    midnight.tm_mday -= atoi(argv[2]);
    /* Leaves mktime to find whether summer time applies on the resulting day, which may differ
       from today. */
    midnight.tm_isdst = -1;
    cutoff = mktime(&midnight);
    char trash[4096];
    snprintf(trash, sizeof trash, "%s/files", argv[3]);
    /* The results of mkdir are not needed, since the directories may exist already; the opens show
       whether they are usable. */
    mkdir(argv[3], 0700);
    mkdir(trash, 0700);
    files_fd = open(trash, O_RDONLY | O_DIRECTORY);
    snprintf(trash, sizeof trash, "%s/info", argv[3]);
    mkdir(trash, 0700);
    info_fd = open(trash, O_RDONLY | O_DIRECTORY);
    const int root = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (root < 0 || files_fd < 0 || info_fd < 0) {
        perror("open");
        return 1;
    }
    snprintf(path, sizeof path, "%s/", argv[1]);
    walk(root, strlen(path));
    printf("%ld\n", moved);
    return 0;
}
