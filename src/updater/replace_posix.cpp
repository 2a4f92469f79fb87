/*
 * Replaces the program's file with a new one and starts it. The package goes to a temporary file
 * in the same folder, gets the old file's mode, is flushed and closed, and only then is renamed
 * over the program. The temporary file is registered while it exists and is settled on both the
 * failing and the succeeding path. Starting is a separate step that takes the same path.
 */
#include "updater/replace.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "lib/temp_files.h"
#include "updater/texts.h"

extern char** environ;

namespace ornave::updater {
namespace {

std::string sys_text(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Closes the descriptor on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Gives up ownership, so that the destructor does not close the number again after it may have
  // been reused for another file.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

Status write_package(const std::string& temp, std::string_view package, mode_t mode) {
  Fd out;
  Status made = temp_files().create(temp, [&]() -> Status {
    // O_TRUNC empties a leftover of the same name, and O_NOFOLLOW refuses a symbolic link there
    // instead of writing through it.
    out.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out.fd < 0) return fail(sys_text(temp, errno));
    return Unit{};
  });
  if (!made) return made;
  // A write may take only part of the data, so the view shrinks by what was written until nothing
  // is left.
  while (!package.empty()) {
    const ssize_t n = ::write(out.fd, package.data(), package.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_text(temp, errno));
    }
    package.remove_prefix(static_cast<std::size_t>(n));
  }
  // The mode given to open() is cut by the umask; fchmod sets the wanted one exactly.
  if (::fchmod(out.fd, mode) != 0) return fail(sys_text("chmod " + temp, errno));
  // Flushed before the rename, so that after a crash the program's name does not lead to data that
  // never reached the disk.
  if (::fsync(out.fd) != 0) return fail(sys_text("fsync " + temp, errno));
  // Closed explicitly because close can report a write error, and because Linux refuses to execute
  // a file still open for writing.
  if (::close(out.release()) != 0) return fail(sys_text("close " + temp, errno));
  return Unit{};
}

}  // namespace

// Ask for the path before the swap: once the running file has been replaced, Linux adds "
// (deleted)" to this link's target.
Result<std::filesystem::path> running_executable_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message() + ": /proc/self/exe");
  return exe;
}

std::string update_temp_name(long pid) { return "tidewren-update-" + std::to_string(pid); }

Status replace_executable(const std::filesystem::path& exe, std::string_view package) {
  const std::filesystem::path folder = exe.parent_path();
  if (folder.empty()) return fail(std::string(texts::kNoExeParent));
  struct stat st;
  if (::stat(exe.c_str(), &st) != 0) return fail(sys_text(exe.string(), errno));
  const std::string temp = (folder / update_temp_name(static_cast<long>(::getpid()))).string();

  // Known to the registry from its creation until it is renamed or removed,
  // so that no end of the process leaves it beside the program.
  if (Status written = write_package(temp, package, st.st_mode & 07777); !written) {
    ::unlink(temp.c_str());
    temp_files().settled(temp);
    return written;
  }
  const bool renamed = ::rename(temp.c_str(), exe.c_str()) == 0;
  // Saved at once, since unlink and settled may overwrite errno before the error text is built.
  const int err = errno;
  if (!renamed) ::unlink(temp.c_str());
  temp_files().settled(temp);
  if (!renamed) return fail(sys_text("rename " + temp + " -> " + exe.string(), err));
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);  // the swap is done; a failed flush only weakens durability
  return Unit{};
}

Status start_program(const std::filesystem::path& exe) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // The new program must not inherit this thread's blocked signals, ignored
  // signals or open descriptors (sockets, the old single-instance claim).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags posix_spawn ignores the mask and the default set given above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  const std::string path = exe.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  // posix_spawn returns the error number itself, so errno is not consulted.
  const int err = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return fail(sys_text("start " + path, err));
  return Unit{};
}

}  // namespace ornave::updater
