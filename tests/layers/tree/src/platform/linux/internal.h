// The Linux layer of the layer check's clean tree.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include "platform/platform.h"
