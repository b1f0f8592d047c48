// libFuzzer target: the vector tile decoder must either decode or throw
// std::runtime_error on any input, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "search/vector_tile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto layers = oxd::search::decode_vector_tile({reinterpret_cast<const char*>(data), size});
        for (const auto& layer : layers) {
            for (const auto& f : layer.features) (void)layer.attribute(f, "name");
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
