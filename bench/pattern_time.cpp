// What --exclude costs a name built against it: 8 stars against names of
// 4,096 characters (a path's length) made to draw a matcher into trying
// every split between the stars. Prints the time per name in microseconds.
//   pattern_time [NAMES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sweep/name_pattern.h"

int main(int argc, char** argv) {
    const long names = argc > 1 ? std::atol(argv[1]) : 2000;
    const std::string pattern = "*-*-*-*-*-*-*-*.tmp";
    const std::string hostile[] = {std::string(4092, '-') + "1234",
                                   std::string(2046, '-') + "x" + std::string(2045, '-') + ".tm"};
    long matched = 0;
    const auto started = std::chrono::steady_clock::now();
    for (long i = 0; i < names; ++i) matched += MatchesPattern(pattern, hostile[i % 2]);
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - started;
    if (matched != 0) {
        std::fprintf(stderr, "pattern_time: %ld names matched that must not\n", matched);
        return 1;
    }
    std::printf("%.1f\n", spent.count() / names);
    return 0;
}
