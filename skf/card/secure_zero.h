// Clearing of secrets in stack buffers, kept by the optimiser.
#pragma once

#include "platform/os/secure_zero.h"

using os::SecureZero;
