#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace oxd::test {

// A sound server of the test's own: a null sink named "oxdmic" whose monitor
// is the default source, so whatever is played into the sink is what the
// default microphone hears. Its socket, runtime and home folders lie in a
// temporary folder; this process and its children reach it through
// PULSE_SERVER. Stopped by its pid when the object goes.
class HeadlessPulse {
public:
    HeadlessPulse() {
        const auto run = dir_ / "run";
        std::filesystem::create_directories(run);
        socket_ = (dir_ / "native").string();
        const std::string log = (dir_ / "pulse.log").string();

        std::vector<std::string> env = {"HOME=" + dir_.path().string(), "XDG_RUNTIME_DIR=" + run.string(),
                                        "PULSE_RUNTIME_PATH=" + run.string(), "XDG_CONFIG_HOME=" + run.string()};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
                entry.rfind("PULSE_", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0) {
                env.push_back(entry);
            }
        }
        // As root it must be told that a per-user server is meant; no exit
        // on idle and none on a client's request, no default script (no
        // hardware, no session bus).
        std::vector<std::string> args = {
            "pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--disallow-exit",
            "--use-pid-file=false", "--log-target=file:" + log,
            "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
            "-L", "module-null-sink sink_name=oxdmic rate=48000",
            "-L", "module-always-sink"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = 0;
            throw std::runtime_error("pulseaudio did not start (is it installed? scripts/setup)");
        }
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(socket_)) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pulseaudio did not open its socket");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (run_quietly("pactl set-default-sink oxdmic && pactl set-default-source oxdmic.monitor") != 0) {
            throw std::runtime_error("pactl could not set the default source");
        }
    }
    ~HeadlessPulse() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        unsetenv("PULSE_SERVER");
    }

    const std::filesystem::path& dir() const { return dir_.path(); }

    static int run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

private:
    TempDir dir_;
    std::string socket_;
    pid_t pid_ = 0;
};

}  // namespace oxd::test
