// koaenc: the export macro. Only the C_KOA_ classes are visible outside the
// shared library; every internal routine stays hidden.
#ifndef KOAENC_EXPORT_H
#define KOAENC_EXPORT_H

#if defined(_WIN32)
#  if defined(KOAENC_BUILDING)
#    define KOAENC_API __declspec(dllexport)
#  else
#    define KOAENC_API __declspec(dllimport)
#  endif
#else
#  define KOAENC_API __attribute__((visibility("default")))
#endif

#endif
