#include "core/execution/data_chunk.h"
