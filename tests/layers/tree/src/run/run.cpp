// The core of the layer check's clean tree.
#include <cstdio>
#include <vector>

#include "platform/platform.h"
