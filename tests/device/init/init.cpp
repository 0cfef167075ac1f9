// SPDX-License-Identifier: Apache-2.0
// Process 1 of the simulated recorder.
//
// It mounts the kernel file systems, marks the system as a bench device, runs the boot
// script (/usr/lib/bench/boot.sh: flash, board files, fixtures, services, the scenario and
// the collection of its results) and reaps orphans. The signals that would restart or halt
// a real board's init (SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGPWR) are recorded in
// /var/bench/reboot.log with the time and the sender and otherwise ignored: the device stays
// up. When the boot script ends, the machine is powered off.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr const char kBootScript[] = "/usr/lib/bench/boot.sh";
constexpr const char kRebootLog[] = "/var/bench/reboot.log";
constexpr const char kMarker[] = "/run/bench/device";

void Say(const char *msg) {
    (void)!write(2, msg, strlen(msg));
}

void MountOrSay(const char *src, const char *dst, const char *type, unsigned long flags,
                const char *data) {
    mkdir(dst, 0755);
    if (mount(src, dst, type, flags, data) != 0 && errno != EBUSY) {
        char buf[256];
        snprintf(buf, sizeof buf, "init: mount %s on %s: %s\n", type, dst, strerror(errno));
        Say(buf);
    }
}

void OpenConsole() {
    int fd = open("/dev/console", O_RDWR | O_NOCTTY);
    if (fd < 0) return;
    for (int i = 0; i < 3; ++i) dup2(fd, i);
    if (fd > 2) close(fd);
}

void RecordSignal(const signalfd_siginfo &si) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    char line[160];
    int n = snprintf(line, sizeof line, "%lld.%09ld %s from pid %u\n",
                     static_cast<long long>(ts.tv_sec), ts.tv_nsec, sigabbrev_np(si.ssi_signo),
                     si.ssi_pid);
    int fd = open(kRebootLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, line, n);
        close(fd);
    }
    char msg[200];
    snprintf(msg, sizeof msg, "init: recorded SIG%s instead of restarting\n",
             sigabbrev_np(si.ssi_signo));
    Say(msg);
}

void WriteMarker() {
    mkdir("/run/bench", 0755);
    int fd = open(kMarker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
    if (fd < 0) return;
    char text[64];
    int n = snprintf(text, sizeof text, "bench device, process 1 is /init\n");
    (void)!write(fd, text, n);
    close(fd);
}

}  // namespace

int main() {
    if (getpid() != 1) {
        Say("init: not process 1, refusing to run\n");
        return 1;
    }
    MountOrSay("devtmpfs", "/dev", "devtmpfs", MS_NOSUID, "mode=0755");
    OpenConsole();
    MountOrSay("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    MountOrSay("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    MountOrSay("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    MountOrSay("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    mkdir("/var", 0755);
    mkdir("/var/bench", 0755);
    mkdir("/var/log", 0755);
    WriteMarker();

    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGPWR, SIGQUIT})
        sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int sfd = signalfd(-1, &set, SFD_CLOEXEC);

    pid_t boot = fork();
    if (boot == 0) {
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        setsid();
        execl("/bin/sh", "sh", kBootScript, static_cast<char *>(nullptr));
        Say("init: cannot run the boot script\n");
        _exit(127);
    }

    bool boot_done = boot < 0;
    while (!boot_done) {
        struct pollfd p = {sfd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) continue;
        signalfd_siginfo si;
        if (read(sfd, &si, sizeof si) != sizeof si) continue;
        if (si.ssi_signo == SIGCHLD) {
            int status;
            pid_t pid;
            while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
                if (pid == boot) boot_done = true;
        } else {
            RecordSignal(si);
        }
    }
    sync();
    Say("init: boot script finished, powering off\n");
    reboot(RB_POWER_OFF);
    reboot(RB_AUTOBOOT);
    for (;;) pause();
}
