// koaenc crl classes.
#ifndef KOAENC_CRL_H
#define KOAENC_CRL_H

#include "koaenc/foundation.h"

#endif
