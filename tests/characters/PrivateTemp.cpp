// This program's own temporary folder.
#include "support/PrivateTemp.h"
