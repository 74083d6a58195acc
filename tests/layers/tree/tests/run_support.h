// A helper of the layer check's clean tree.
#pragma once

#include <string>
