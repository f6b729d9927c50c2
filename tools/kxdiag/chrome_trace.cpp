#include "chrome_trace.h"
