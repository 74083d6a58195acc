/* The least putting every file of a trash back can cost: for each info file,
 * its Path read, one rename of the file back there, the info file removed.
 *   floor_restore TRASH */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor_restore TRASH\n");
        return 2;
    }
    char path[4096];
    snprintf(path, sizeof path, "%s/files", argv[1]);
    const int files_fd = open(path, O_RDONLY | O_DIRECTORY);
    snprintf(path, sizeof path, "%s/info", argv[1]);
    const int info_fd = open(path, O_RDONLY | O_DIRECTORY);
    /* fdopendir takes over the descriptor it is given, so it gets a duplicate and info_fd stays
       usable for openat and unlinkat below. */
    DIR *info = fdopendir(dup(info_fd));
    if (files_fd < 0 || info_fd < 0 || info == NULL) {
        perror("open");
        return 1;
    }
    long restored = 0;
    struct dirent *entry;
    while ((entry = readdir(info)) != NULL) {
        const size_t length = strlen(entry->d_name);
        /* The ten characters of ".trashinfo" must follow at least one other, which also drops "."
           and "..". */
        if (length <= 10 || strcmp(entry->d_name + length - 10, ".trashinfo") != 0) continue;
        char text[8400];
        const int fd = openat(info_fd, entry->d_name, O_RDONLY);
        if (fd < 0) continue;
        /* One byte is held back for the terminator that strstr and strchr rely on. */
        const ssize_t read_length = read(fd, text, sizeof text - 1);
        close(fd);
        if (read_length <= 0) continue;
        text[read_length] = '\0';
        char *start = strstr(text, "Path="), *end;
        if (start == NULL || (end = strchr(start, '\n')) == NULL) continue;
        *end = '\0';
        char name[300];
        /* For "a.txt.trashinfo" the length is 15, so five bytes are copied and name becomes
           "a.txt", the entry to look for in files/. */
        memcpy(name, entry->d_name, length - 10);
        name[length - 10] = '\0';
        /* start + 5 steps over "Path=". The info file is removed only once the rename has
           succeeded, so a failed rename leaves it in place. */
        if (renameat(files_fd, name, AT_FDCWD, start + 5) == 0 &&
            unlinkat(info_fd, entry->d_name, 0) == 0)
            ++restored;
    }
    printf("%ld\n", restored);
    return 0;
}
