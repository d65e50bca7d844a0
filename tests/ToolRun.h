// Runs the built program in temporary folders for the end-to-end tests.
//
// Each test runs a copy of the program built beside these tests (or of the
// one that the environment variable POD_TOOL names, started through
// POD_TOOL_RUNNER when that is set: the Windows .exe under Wine) in <tmp>/bin,
// so that its "Readme.txt" is written there, with <tmp> as working folder.
// The expectations are the same for both programs but for the system's own
// error texts, the form of full paths and the console's code page.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <linux/capability.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "PodWriter.h"
#include "TempDir.h"

namespace e2e {

namespace fs = std::filesystem;
using fixture::ReadFile;
using fixture::WriteFile;

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

inline bool OnWindows();

// How the program under test ends a console line: CR LF on Windows, LF
// elsewhere.
inline std::string Eol() { return OnWindows() ? "\r\n" : "\n"; }

// Lines as the tool writes them on the console, each ended by Eol().
inline std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& line : lines) text += line + Eol();
  return text;
}

// Lines of a text file the tool writes (Readme.txt): CR LF on every
// platform.
inline std::string FileLines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

inline const std::string kBanner =
    Lines({"Korvalis POD Tool", "by Korvalis", "www.korvalis.example", ""});
inline const std::string kUsage =
    Lines({"", "Usage: [option] <File.pod> <OutputFolder>", "Options: -e = Export Files",
           "         -i = Import Files", "         -h = This Help", ""});

// The program under test and what differs with its platform.
struct Target {
  std::string program = Env("POD_TOOL").empty() ? POD_TOOL_BUILT : Env("POD_TOOL");
  std::string runner = Env("POD_TOOL_RUNNER");
  bool windows = program.ends_with(".exe");
  std::string module = fs::path(program).filename().string();
};

inline const Target& TheTarget() {
  static const Target target;
  return target;
}

inline bool OnWindows() { return TheTarget().windows; }

// A full path as the program prints it (Wine shows the root as drive Z:).
inline std::string Shown(std::string path) {
  if (!OnWindows()) return path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

enum class SysText { kNotFound, kIsDirectory, kBusy, kInvalidName };

// The system's text for an error, as the program prints it.
inline std::string Sys(SysText what) {
  switch (what) {
    case SysText::kNotFound:
      return OnWindows() ? "File not found" : "No such file or directory";
    case SysText::kIsDirectory:
      return OnWindows() ? "Access denied" : "Is a directory";
    case SysText::kBusy:
      return OnWindows() ? "Sharing violation" : "Device or resource busy";
    case SysText::kInvalidName:
      return OnWindows() ? "Invalid name" : "Invalid argument";
  }
  return "";
}

// Console output of the Windows program into a file is in its ANSI code page
// (Wine's is 1252 here): back to UTF-8 for the checks.
inline std::string FromConsole(const std::string& bytes) {
  if (!OnWindows()) return bytes;
  iconv_t convert = iconv_open("UTF-8", "CP1252");
  std::string out(bytes.size() * 3, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* to = out.data();
  size_t out_left = out.size();
  iconv(convert, &in, &in_left, &to, &out_left);
  iconv_close(convert);
  out.resize(out.size() - out_left);
  return out;
}

// The peak memory that wait4 reports for a run counts the pages the child
// shares with this process between fork and exec: the tests' large buffers
// go back to the system as they are freed, so that the figure is the
// program's own.
inline const bool kLargeBuffersGoBack = [] {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  return true;
}();

struct Result {
  int status = -1;
  long max_rss_kib = 0;  // the process's peak resident memory
  std::string out;       // standard output after the banner
  std::string err;
  std::string raw_out;  // standard output's bytes as they came
};

// What a run may not do, to bring about faults.
struct RunLimits {
  rlim_t file_size = 0;           // the largest file it may write; 0: any
  bool obey_permissions = false;  // even when the tests run as root
  bool ignore_hangup = false;     // started as nohup starts it
};

// Takes from the process and what it starts the capabilities that let root
// write where the permissions forbid (root regains the others at exec, but
// never one outside this bounding set).
inline bool DropPermissionOverride() {
  if (geteuid() != 0) return true;
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return false;
  }
  return true;
}

class Tool : public testing::Test {
 protected:
  void SetUp() override {
    const std::string& program = TheTarget().program;
    fs::create_directory(dir / "bin");
    program_ = dir / "bin/" + fs::path(program).filename().string();
    fs::copy_file(program, program_);
  }

  // Runs the program with arguments in the test folder, standard input empty.
  Result Run(const std::vector<std::string>& arguments, const RunLimits& limits = {}) {
    // The program prints its banner before anything else. Now and then Wine
    // fails to start a program at all (exit status 1, no output): that run
    // is made once more.
    for (int attempt = 0;; ++attempt) {
      Result result = RunOnce(arguments, limits);
      if (attempt == 1 || !OnWindows() || result.status != 1 || !result.out.empty() ||
          !result.err.empty()) {
        // Where standard output carries data (-p, --json, --sha256), on
        // standard error.
        const bool data =
            !arguments.empty() &&
            (arguments[0] == "-p" ||
             std::find(arguments.begin(), arguments.end(), "--json") != arguments.end() ||
             std::find(arguments.begin(), arguments.end(), "--sha256") !=
                 arguments.end());
        // Data goes out as its bytes, in no code page.
        if (data) result.out = result.raw_out;
        std::string& lines = data ? result.err : result.out;
        EXPECT_TRUE(lines.starts_with(kBanner)) << lines;
        if (lines.starts_with(kBanner)) lines.erase(0, kBanner.size());
        return result;
      }
      std::fprintf(stderr, "Wine did not start the program; once more\n");
    }
  }

  Result RunOnce(const std::vector<std::string>& arguments, const RunLimits& limits) {
    return Finish(Start(arguments, limits));
  }

  // The words that run program with arguments: the runner's first ("wine",
  // "valgrind -q ...").
  static std::vector<std::string> Words(const std::string& program,
                                        const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    std::istringstream runner(TheTarget().runner);
    for (std::string word; runner >> word;) words.push_back(word);
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
  }

  // Starts the program with arguments and returns at once; Finish waits for
  // it. Its output goes to bin/stdout and bin/stderr meanwhile.
  pid_t Start(const std::vector<std::string>& arguments, const RunLimits& limits = {}) {
    const std::string out_path = dir / "bin/stdout";
    const std::string err_path = dir / "bin/stderr";
    std::vector<std::string> words = Words(program_, arguments);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      unsetenv("DISPLAY");  // no launcher window from these tests
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      if (limits.file_size != 0) {
        // The program must take a write past the limit as a failed write
        // itself: SIGXFSZ keeps its default here. Wine, the host of the
        // Windows program, is no program of ours, and Windows has no such
        // signal: for it the write fails with EFBIG as the signal is ignored.
        if (OnWindows()) signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{limits.file_size, limits.file_size};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      }
      if (limits.obey_permissions && !DropPermissionOverride()) _exit(125);
      signal(SIGHUP, limits.ignore_hangup ? SIG_IGN : SIG_DFL);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  Result Finish(pid_t pid) {
    const std::string out_path = dir / "bin/stdout";
    const std::string err_path = dir / "bin/stderr";
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Result result;
    result.max_rss_kib = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.raw_out = ReadFile(out_path);
    result.out = FromConsole(result.raw_out);
    result.err = ReadFile(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return result;
  }

  // The program's expected output for a run that exported or imported the
  // named entries and ended with the given lines.
  static std::string Progress(const std::string& verb,
                              const std::vector<std::string>& names, uint32_t count) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
      text += Lines({verb + " " + std::to_string(i + 1) + "|" + std::to_string(count) +
                     " - " + names[i]});
    }
    return text;
  }

  static std::string ExportHead(const std::string& archive, const std::string& folder,
                                uint32_t count) {
    return Lines({"Exporting files from " + archive + " to " + folder + "...", "",
                  "File Count: " + std::to_string(count), ""});
  }

  static std::string ImportHead(const std::string& folder, const std::string& archive,
                                uint32_t count) {
    return Lines({"Importing files from " + folder + " to " + archive + "...", "",
                  "File Count: " + std::to_string(count), ""});
  }

  const std::string& Path() const { return dir.path(); }

  fixture::TempDir dir;
  std::string program_;
};

inline const std::string kDone = Lines({"Done.", ""});

// Holds a file as a program that has it open does: under Wine, the holder
// program (POD_HOLD_FILE) opens it sharing it with no other, or only
// reading; on Linux, it is
// locked, as a run holds the temporary it writes. Held() is false where no
// holder is given.
class HeldFile {
 public:
  // share_reading: others may read it meanwhile (Windows only).
  explicit HeldFile(const std::string& path, bool share_reading = false) {
    if (!OnWindows()) {
      fd_ = open(path.c_str(), O_RDONLY);
      held_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
      return;
    }
    const std::string holder = Env("POD_HOLD_FILE");
    int to_holder[2], from_holder[2];
    if (holder.empty() || pipe(to_holder) != 0) return;
    if (pipe(from_holder) != 0) {
      close(to_holder[0]);
      close(to_holder[1]);
      return;
    }
    const std::string shown = Shown(path);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_holder[0], 0);
      dup2(from_holder[1], 1);
      close(to_holder[1]);
      close(from_holder[0]);
      execlp(TheTarget().runner.c_str(), TheTarget().runner.c_str(), holder.c_str(),
             shown.c_str(), share_reading ? "read" : nullptr, nullptr);
      _exit(127);
    }
    close(to_holder[0]);
    close(from_holder[1]);
    to_ = to_holder[1];
    from_ = from_holder[0];
    char said[5] = {};
    held_ = pid_ > 0 && read(from_, said, 4) == 4 && std::string(said) == "held";
  }
  ~HeldFile() {
    if (fd_ >= 0) close(fd_);
    if (to_ >= 0) close(to_);  // the holder ends with its input
    if (from_ >= 0) close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  int to_ = -1;
  int from_ = -1;
  pid_t pid_ = -1;
  bool held_ = false;
};

// The report of an unhandled error: its class, the program, an address of
// eight hexadecimal digits, and the message.
inline bool IsReport(const std::string& text, const std::string& class_name,
                     const std::string& message) {
  const std::string head =
      "Exception " + class_name + " in module " + TheTarget().module + " at ";
  const std::string tail = "." + Eol() + message + Eol() + Eol();
  return text.size() == head.size() + 8 + tail.size() && text.starts_with(head) &&
         text.ends_with(tail) &&
         text.substr(head.size(), 8).find_first_not_of("0123456789ABCDEF") ==
             std::string::npos;
}

}  // namespace e2e
