// The capture state the text outputs read (data-link type of the capture in
// use) now lives with the capture code; this name is kept for their include.
#pragma once

#include "../capture.h"
