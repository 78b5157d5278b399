#include "share/local_time.h"
