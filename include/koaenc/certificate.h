// koaenc certificate classes.
#ifndef KOAENC_CERTIFICATE_H
#define KOAENC_CERTIFICATE_H

#include "koaenc/foundation.h"

#endif
