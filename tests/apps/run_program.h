// Runs a program of the build as a subprocess, with an optional standard
// input, and collects its standard output, standard error and exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vuk::program_test {

struct program_result {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// The first argument is the path handed to execv, which does no PATH search, so args must not be
// empty. One poll loop feeds the input and drains both outputs together; handling them one after
// another could deadlock once a pipe filled up. Status is -1 if the pipes can't be made, 126 if
// the child can't enter dir and 127 if execv fails.
inline program_result run_program(const std::vector<std::string>& args,
                                  const std::string& input = "", const std::string& dir = "") {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return {-1, "", "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must also drop its own copy of in[1]; while that stayed open, its standard input
    // would never reach end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);  // the program may exit before reading its input
  // A blocking write of a large input could stall here while the child is itself stalled on a full
  // output pipe.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  program_result r{-1, "", ""};
  size_t sent = 0;
  int write_fd = in[1];
  if (input.empty()) {
    close(write_fd);
    write_fd = -1;
  }
  int read_fd[2] = {out[0], err[0]};
  std::string* sink[2] = {&r.out, &r.err};
  while (read_fd[0] >= 0 || read_fd[1] >= 0) {
    // poll skips entries with a negative descriptor, so closed pipes keep their slots and the
    // indices below stay fixed.
    pollfd fds[3] = {{read_fd[0], POLLIN, 0}, {read_fd[1], POLLIN, 0}, {write_fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (read_fd[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(read_fd[i], buf, sizeof buf);
      if (n > 0) {
        sink[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(read_fd[i]);
        read_fd[i] = -1;
      }
    }
    if (write_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(write_fd, input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
        close(write_fd);
        write_fd = -1;
      }
    }
  }
  if (write_fd >= 0) close(write_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 11 gives 139.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace vuk::program_test
