// A test of the layer check's clean tree.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/platform.h"
#include "run_support.h"
