/* The least emptying a trash can cost: for each file, one unlink of the file
 * and one of its info file.
 *   floor_purge TRASH */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor_purge TRASH\n");
        return 2;
    }
    char path[4096];
    snprintf(path, sizeof path, "%s/files", argv[1]);
    const int files_fd = open(path, O_RDONLY | O_DIRECTORY);
    snprintf(path, sizeof path, "%s/info", argv[1]);
    const int info_fd = open(path, O_RDONLY | O_DIRECTORY);
    DIR *files = fdopendir(dup(files_fd));
    if (files_fd < 0 || info_fd < 0 || files == NULL) {
        perror("open");
        return 1;
    }
    long purged = 0;
    struct dirent *entry;
    while ((entry = readdir(files)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        char info_name[300];
        snprintf(info_name, sizeof info_name, "%s.trashinfo", entry->d_name);
        if (unlinkat(files_fd, entry->d_name, 0) == 0 && unlinkat(info_fd, info_name, 0) == 0)
            ++purged;
    }
    printf("%ld\n", purged);
    return 0;
}
