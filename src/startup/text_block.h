// The builder's text block.
#pragma once

#include "base/limits.h"
#include "platform/platform.h"

void read_text_block();
