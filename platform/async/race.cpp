#include "platform/async/race.hpp"

namespace quinlet::platform::detail {

std::size_t random_index(std::size_t count) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

}  // namespace quinlet::platform::detail
