/*
 * Runs a program and reports the most memory it held, for the tests that
 * bound wfhost's memory: peak_memory REPORT PROGRAM ARGS... runs PROGRAM
 * (found on PATH as a shell finds it) with this process's standard streams,
 * waits for it and writes its raw wait status and peak resident size in KiB
 * to the file REPORT.
 *
 * The tests cannot measure wfhost as their own child: a process started
 * from a large one counts the large one's memory as its own until it runs
 * another program, so the program is started from this small one instead.
 */
#define _DEFAULT_SOURCE /* wait4 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: peak_memory REPORT PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        perror("peak_memory: fork");
        return 1;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("peak_memory: wait4");
        return 1;
    }
    FILE *report = fopen(argv[1], "w");
    if (report == NULL || fprintf(report, "%d %ld\n", status, usage.ru_maxrss) < 0 ||
        fclose(report) != 0) {
        perror("peak_memory: report");
        return 1;
    }
    return 0;
}
