/*
 * Gives the platform layer the arguments before Main, which takes none.
 */
#include "platform/platform.h"
#include "run/agedrop_main.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

int main(int argc, char** argv) {
    InitPlatform(argc, argv);
    return Main();
}
