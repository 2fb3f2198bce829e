// koaenc: builds and parses the data objects of a public-key infrastructure.
// Include this header for the whole library, or one header per subsystem.
#ifndef KOAENC_H
#define KOAENC_H

#include "koaenc/foundation.h"
#include "koaenc/certificate.h"
#include "koaenc/name.h"
#include "koaenc/extension.h"
#include "koaenc/crl.h"
#include "koaenc/container.h"
#include "koaenc/wtls.h"

#endif
