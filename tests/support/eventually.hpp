#pragma once
// Polls until a condition holds; the limit only guards against a hang, it is not a timing check.
#include <chrono>
#include <thread>

namespace quinlet::test_support {

template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds guard = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace quinlet::test_support
