/*
 * Routes spdlog's default logger through a sink that formats each message with the pattern, runs
 * the whole line through Settings::redact and writes it to standard error.
 */
#include "core/log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace oxd {

namespace {

class RedactingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The sink keeps its own Settings, taken by value.
    explicit RedactingSink(Settings settings) : settings_(std::move(settings)) {}

protected:
    // base_sink<std::mutex> holds its mutex around this call, so lines from different threads do
    // not interleave.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string line = settings_.redact(fmt::to_string(formatted));
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    void flush_() override { std::fflush(stderr); }

private:
    Settings settings_;
};

}  // namespace

void init_logging(const Settings& settings) {
    auto sink = std::make_shared<RedactingSink>(settings);
    auto logger = std::make_shared<spdlog::logger>("orvex", sink);
    logger->set_pattern("[%H:%M:%S.%e] [%l] %v");
    spdlog::set_default_logger(logger);
}

}  // namespace oxd
