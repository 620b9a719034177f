// Reaches up: the layout check must refuse this tree.
#include "api/high.h"
