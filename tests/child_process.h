// Programs run as child processes by the tests, with no shell between: with
// their standard streams in files, or on a pseudo-terminal that the test
// types into and reads from.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace child {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Finished {
    int status = -1; // exit status; -1 when it did not exit normally
    int signal = 0;  // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// The command line: an emulator's words first when there is one
// (`prefix`, as CMake's CMAKE_CROSSCOMPILING_EMULATOR gives it).
inline std::vector<std::string> command_line(const std::string& prefix, const std::string& program,
                                             const std::vector<std::string>& args) {
    std::vector<std::string> words;
    std::istringstream split(prefix);
    for (std::string word; split >> word;)
        words.push_back(word);
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

inline std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (auto& word : words)
        out.push_back(word.data());
    out.push_back(nullptr);
    return out;
}

inline std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

inline void record_status(int status, Finished& result) {
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

struct Spawn {
    std::string program;
    std::vector<std::string> args;
    fs::path dir;                      // where stdout and stderr are kept
    std::vector<std::string> env = {}; // added to the environment
    fs::path stdin_from = "/dev/null"; // empty: stdin closed
    std::string stdout_to = {};        // a path instead of a file in `dir`; "closed": closed
    std::string prefix = {};           // an emulator to run it under
    int stdout_flags = O_WRONLY | O_CREAT | O_TRUNC; // as the shell's > (O_RDWR: 1<>)
    std::string stderr_to = {};                      // a path instead of a file in `dir`
    // Descriptors of the test's (a pipe's ends) to put in place of stdin,
    // stdout or stderr instead; -1: as above.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// A program started in the background: the test may signal it, then waits
// for its end.
class Background {
  public:
    explicit Background(const Spawn& spawn) : spawn_(spawn) { pid_ = start(spawn); }
    ~Background() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    pid_t pid() const { return pid_; }
    void signal(int number) { kill(pid_, number); }
    // Whether it is blocked in system call `number` now (as /proc tells).
    bool in_system_call(long number) const {
        std::ifstream file("/proc/" + std::to_string(pid_) + "/syscall");
        long call = -1;
        return bool(file >> call) && call == number;
    }
    // Waits for the end as a watchdog would: false, with the program
    // killed, when it has not ended within `limit_ms` (a hang).
    bool ends_within(int limit_ms) {
        for (int waited = 0; waited < limit_ms; ++waited) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = status;
                return true;
            }
            usleep(1000);
        }
        kill(pid_, SIGKILL);
        return false;
    }
    Finished finish() {
        if (ended_ >= 0) {
            Finished result;
            record_status(ended_, result);
            pid_ = -1;
            result.err = read_file(spawn_.dir / "child.stderr");
            if (spawn_.stdout_to.empty()) result.out = read_file(spawn_.dir / "child.stdout");
            return result;
        }
        Finished result;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) record_status(status, result);
        pid_ = -1;
        if (spawn_.stdout_to.empty()) result.out = read_file(spawn_.dir / "child.stdout");
        result.err = read_file(spawn_.dir / "child.stderr");
        return result;
    }

    // Starts the program with its standard streams as `spawn` says; its id,
    // or -1.
    static pid_t start(const Spawn& spawn) {
        const fs::path out_path = spawn.dir / "child.stdout";
        const fs::path err_path = spawn.dir / "child.stderr";
        std::vector<std::string> words = command_line(spawn.prefix, spawn.program, spawn.args);
        std::vector<std::string> env = environment_with(spawn.env);
        std::vector<char*> argv = pointers(words);
        std::vector<char*> envp = pointers(env);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const int write_flags = O_WRONLY | O_CREAT | O_TRUNC;
        if (spawn.stdin_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, spawn.stdin_fd, STDIN_FILENO);
        else if (spawn.stdin_from.empty())
            posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, spawn.stdin_from.c_str(),
                                             O_RDONLY, 0);
        if (spawn.stdout_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, spawn.stdout_fd, STDOUT_FILENO);
        else if (spawn.stdout_to == "closed")
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                             spawn.stdout_to.empty() ? out_path.c_str()
                                                                     : spawn.stdout_to.c_str(),
                                             spawn.stdout_flags, 0644);
        if (spawn.stderr_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, spawn.stderr_fd, STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                             spawn.stderr_to.empty() ? err_path.c_str()
                                                                     : spawn.stderr_to.c_str(),
                                             write_flags, 0644);
        pid_t pid = 0;
        int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }

  private:
    Spawn spawn_;
    pid_t pid_ = -1;
    int ended_ = -1; // the status, once ends_within saw the end
};

// Runs the program to its end.
inline Finished run(const Spawn& spawn) {
    Background running(spawn);
    return running.finish();
}

// A program on a pseudo-terminal of its own (stdin, stdout and stderr), so
// that it sees a terminal: the test waits for what it shows, types keys and
// sends signals. Nothing here waits for a time: every wait is for output or
// for the end.
class Terminal {
  public:
    Terminal(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extra_env = {}, unsigned short columns = 200) {
        std::vector<std::string> words = command_line("", program, args);
        std::vector<std::string> env = environment_with(extra_env);
        std::vector<char*> argv = pointers(words);
        std::vector<char*> envp = pointers(env);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool started() const { return pid_ > 0; }
    // Reads until `text` has appeared after what was already seen; false if
    // the program ended first.
    bool wait_for(const std::string& text) {
        while (screen_.find(text, seen_) == std::string::npos) {
            if (!read_some()) return false;
        }
        seen_ = screen_.find(text, seen_) + text.size();
        return true;
    }
    void type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
    void signal(int number) { kill(pid_, number); }
    // Reads everything up to the program's end, then its status.
    Finished finish() {
        while (read_some()) {
        }
        Finished result;
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) record_status(status, result);
        finished_ = true;
        result.out = screen_;
        return result;
    }
    const std::string& screen() const { return screen_; }

  private:
    bool read_some() {
        char chunk[4096];
        ssize_t n = read(master_, chunk, sizeof chunk);
        if (n <= 0) return false; // EIO once the program has closed the terminal
        screen_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int master_ = -1;
    bool finished_ = false;
    std::string screen_;
    std::size_t seen_ = 0;
};

} // namespace child
