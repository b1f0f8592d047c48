#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace oxd {

// A gzip stream that inflated past the caller's limit.
class InflateTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A broken gzip stream; the text is zlib's own.
class InflateBroken : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool looks_gzipped(std::string_view data);

// Inflates a whole gzip member into at most `limit` bytes.
std::string gunzip(std::string_view data, std::size_t limit);

// gzip-compresses `data` (fixtures, tests, benchmarks).
std::string gzip(std::string_view data);

}  // namespace oxd
