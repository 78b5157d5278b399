#include "purge/last_call.h"
