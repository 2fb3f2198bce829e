// koaenc container classes.
#ifndef KOAENC_CONTAINER_H
#define KOAENC_CONTAINER_H

#include "koaenc/foundation.h"

#endif
