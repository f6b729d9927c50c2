#include "scope_summary.h"
