#include "platform/platform.h"
#include "run/agedrop_main.h"

int main(int argc, char** argv) {
    InitPlatform(argc, argv);
    return Main();
}
