// koaenc wtls classes.
#ifndef KOAENC_WTLS_H
#define KOAENC_WTLS_H

#include "koaenc/foundation.h"

#endif
