#include "core/execution/expression_evaluator.h"
