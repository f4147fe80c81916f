// runstat: runs a command and prints what it cost, as getrusage reports it
// for the finished child, with microsecond resolution (finer than
// /usr/bin/time's hundredths, which the smallest levels need).
//
//   runstat <output_file> <command> [args...]
//
// The command's stdout and stderr go to output_file. Prints one line:
//   wall_s cpu_s user_s sys_s peak_kb
// (wall from a monotonic clock around fork and wait; cpu = user + sys; peak
// = the child's maximum resident set in KiB). Exit code: the command's own,
// or 127 when it could not be started, 128 + signal when a signal ended it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: runstat <output_file> <command> [args...]\n");
        return 2;
    }
    const int output = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0) {
        std::fprintf(stderr, "runstat: cannot write %s\n", argv[1]);
        return 2;
    }
    std::fflush(stdout);
    const double start = now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        close(output);
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "runstat: cannot start %s\n", argv[2]);
        _exit(127);
    }
    close(output);
    if (child < 0) {
        std::fprintf(stderr, "runstat: cannot fork\n");
        return 2;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::fprintf(stderr, "runstat: wait failed\n");
        return 2;
    }
    const double wall = now() - start;
    const double user = seconds(usage.ru_utime), sys = seconds(usage.ru_stime);
    std::printf("%.6f %.6f %.6f %.6f %ld\n", wall, user + sys, user, sys, usage.ru_maxrss);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
