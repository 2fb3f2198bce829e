// koaenc name classes.
#ifndef KOAENC_NAME_H
#define KOAENC_NAME_H

#include "koaenc/foundation.h"

#endif
