// orvex-camp: the raid-camp server and its account commands.
#include "camp/accounts.h"
#include "camp/camp_routes.h"
#include "camp/store.h"
#include "core/log.h"
#include "core/settings.h"
#include "net/http_server.h"

#include <CLI/CLI.hpp>
#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <pthread.h>

namespace {

// Creates the data folder and its parents if absent, then opens camp.sqlite inside it.
std::unique_ptr<oxd::camp::Store> open_store(const std::string& data) {
    std::filesystem::create_directories(data);
    return oxd::camp::open_sqlite_store((std::filesystem::path(data) / "camp.sqlite").string());
}

bool split_listen(const std::string& text, std::string& address, std::uint16_t& port) {
    auto colon = text.rfind(':');
    // The last colon splits the address from the port, so an IPv6 address keeps its own colons and
    // "[::1]:8080" gives ::1 and 8080. Text with no colon, or starting with one as in ":8080", is
    // refused.
    if (colon == std::string::npos || colon == 0) return false;
    address = text.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    try {
        std::size_t used = 0;
        int p = std::stoi(text.substr(colon + 1), &used);
        // used must cover every character after the colon, so "8080x" is refused. Ports 0 through
        // 65535 are accepted. A throw from stoi on non-digits or overflow also ends in false.
        if (used != text.size() - colon - 1 || p < 0 || p > 65535) return false;
        port = static_cast<std::uint16_t>(p);
    } catch (...) {
        return false;
    }
    return true;
}

int serve(const std::string& data, const std::string& listen, int header_ms, int idle_ms) {
    // Block the stop signals before any thread starts, so every thread
    // inherits the mask and only the wait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a socket the peer has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    oxd::init_logging(oxd::Settings{});
    auto store = open_store(data);
    oxd::net::ServerOptions options;
    if (!split_listen(listen, options.address, options.port)) {
        std::cerr << "orvex-camp: --listen wants ADDRESS:PORT, got " << listen << "\n";
        return 2;
    }
    // Zero or a negative value keeps the server's own default limit.
    if (header_ms > 0) options.limits.header_deadline = std::chrono::milliseconds(header_ms);
    if (idle_ms > 0) options.limits.idle_timeout = std::chrono::milliseconds(idle_ms);
    options.cors_headers = oxd::camp::camp_cors_headers();
    options.access_log = [](const std::string& line) { spdlog::info("{}", line); };
    // camp_routes gets default CampOptions: the stock account rules, push limit and system clock.
    oxd::net::HttpServer server(options, oxd::camp::camp_routes(*store, {}));
    server.start();
    // Prints the port server.port() reports after start, not the parsed one. stdout is flushed so
    // the line shows at once.
    std::printf("orvex-camp: listening on %s:%u (schema %d)\n", options.address.c_str(), server.port(),
                store->schema_version());
    std::fflush(stdout);

    int signal = 0;
    // Blocks until SIGTERM or SIGINT arrives. The mask set at the top keeps every other thread
    // from taking them.
    sigwait(&stop_signals, &signal);
    spdlog::info("stopping: finishing the requests in flight");
    // The server stops first, with 30 seconds for requests in flight. Only then is the store
    // closed, so no handler can use it after reset.
    server.stop(std::chrono::seconds(30));
    store.reset();
    spdlog::info("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"orvex-camp: the raid-camp server"};
    // Exactly one of serve or account must be given, and account in turn needs exactly one of
    // list, approve or revoke.
    app.require_subcommand(1);
    // Every subcommand binds the same data, email and device variables; only one subcommand is
    // parsed per run.
    std::string data;
    std::string listen = "0.0.0.0:8080";
    int header_ms = 0;
    int idle_ms = 0;
    auto* serve_cmd = app.add_subcommand("serve", "Serve the camp network");
    serve_cmd->add_option("--data", data, "Data folder")->required();
    serve_cmd->add_option("--listen", listen, "ADDRESS:PORT to listen on (default 0.0.0.0:8080)");
    serve_cmd->add_option("--header-deadline-ms", header_ms, "Deadline for a request's header (default 10000)");
    serve_cmd->add_option("--idle-timeout-ms", idle_ms, "Keep-alive wait for the next request (default 30000)");

    auto* account = app.add_subcommand("account", "Devices of the accounts");
    account->require_subcommand(1);
    std::string email, device;
    auto* list = account->add_subcommand("list", "List devices (of one e-mail when given)");
    list->add_option("--data", data, "Data folder")->required();
    list->add_option("email", email, "E-mail");
    auto* approve = account->add_subcommand("approve", "Let a waiting device in");
    auto* revoke = account->add_subcommand("revoke", "Remove a device and its key");
    for (auto* cmd : {approve, revoke}) {
        cmd->add_option("--data", data, "Data folder")->required();
        cmd->add_option("email", email, "E-mail")->required();
        cmd->add_option("device", device, "Device id")->required();
    }
    CLI11_PARSE(app, argc, argv);

    try {
        if (serve_cmd->parsed()) return serve(data, listen, header_ms, idle_ms);
        auto store = open_store(data);
        // A left-out email stays the empty string and is passed on as is. Any other text must
        // normalise, or the program exits with 2.
        auto normalised = email.empty() ? std::optional<std::string>("") : oxd::camp::normalise_email(email);
        if (!normalised) {
            std::cerr << "orvex-camp: not an e-mail address: " << email << "\n";
            return 2;
        }
        if (list->parsed()) {
            for (const auto& d : store->devices(*normalised))
                std::cout << d.email << "\t" << d.device_id << "\t" << d.device_type << "\t" << d.status << "\n";
            return 0;
        }
        if (approve->parsed()) {
            if (!store->approve_device(*normalised, device)) {
                std::cerr << "orvex-camp: no device waiting for approval: " << *normalised << " " << device << "\n";
                return 1;
            }
            std::cout << "approved; the device gets its key the next time it binds the e-mail\n";
            return 0;
        }
        // Only revoke is left here: account requires one subcommand, and serve, list and approve
        // have already returned.
        if (!store->revoke_device(*normalised, device)) {
            std::cerr << "orvex-camp: no such device: " << *normalised << " " << device << "\n";
            return 1;
        }
        std::cout << "revoked; the device's key no longer opens the account\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "orvex-camp: " << e.what() << "\n";
        return 1;
    }
}
