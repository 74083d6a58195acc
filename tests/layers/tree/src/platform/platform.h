// The seam of the layer check's clean tree.
#pragma once

#include <cstdint>
#include <string>
