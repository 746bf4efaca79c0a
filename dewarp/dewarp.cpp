#include "dewarp.h"
