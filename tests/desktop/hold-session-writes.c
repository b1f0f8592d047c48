// Preloaded into the program by the window tests: before a session file's
// temporary is flushed to disk, it notes which thread writes it (process and
// thread id into $OXD_HOLD_DIR/writer) and, while $OXD_HOLD_DIR/hold exists,
// keeps that write waiting, as a slow or stalled disk would.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int is_session_temporary(int fd) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    const char* name = strrchr(target, '/');
    name = name ? name + 1 : target;
    size_t length = strlen(name);
    return strncmp(name, "session.json.", 13) == 0 && length > 4 && strcmp(name + length - 4, ".tmp") == 0;
}

int fsync(int fd) {
    static int (*real_fsync)(int);
    if (!real_fsync) real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const char* dir = getenv("OXD_HOLD_DIR");
    if (dir && is_session_temporary(fd)) {
        char path[PATH_MAX], part[PATH_MAX];
        snprintf(part, sizeof part, "%s/writer.part", dir);
        snprintf(path, sizeof path, "%s/writer", dir);
        FILE* out = fopen(part, "w");
        if (out) {
            fprintf(out, "%ld %ld\n", (long)getpid(), (long)syscall(SYS_gettid));
            fclose(out);
            rename(part, path);
        }
        snprintf(path, sizeof path, "%s/hold", dir);
        while (access(path, F_OK) == 0) usleep(5000);
    }
    return real_fsync(fd);
}
