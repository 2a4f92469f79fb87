// Helpers of the self-update tests: a private temporary folder, whole-file
// reads and writes, running a tool by argv (never through a shell), and
// minisign key pairs and signatures made at test time with Debian's minisign.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ornave::updater::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

// Lets a reader that waits in open() on the pipe at `p` go on: a writer
// opens it and goes away, so the reader sees the end at once.
void release_fifo_reader(const std::filesystem::path& p);

// Exit status of the tool (its output is dropped), -1 when it did not start.
int run_tool(const std::vector<std::string>& argv);

// A minisign key pair in its own folder, made with `minisign -G -W`.
class MinisignKey {
 public:
  MinisignKey();
  // The base64 line of the public key (56 characters).
  const std::string& public_key() const { return public_key_; }
  // The signature file's text for `file`; legacy signs the whole file.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment = "test",
                   bool legacy = false) const;

 private:
  TempDir dir_;
  std::string public_key_;
};

std::string base64(const std::string& bytes);

}  // namespace ornave::updater::testing
