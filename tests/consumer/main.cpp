// A program of a library user: includes the umbrella header, links the
// installed shared library, encodes and decodes a value. It prints the
// headers' version, which the check compares with the package's.
#include <koaenc.h>

#include <cstdio>

static_assert(KOAENC_VERSION_NUMBER ==
                  KOAENC_MAKE_VERSION(KOAENC_VERSION_MAJOR, KOAENC_VERSION_MINOR, KOAENC_VERSION_PATCH),
              "the version number is made of its parts");

int main() {
    unsigned char id[] = {1, 2, 3, 4};
    buffer_struct key_id = {sizeof(id), id};
    C_KOA_SubKeyID ski;
    ski.SetKeyID(&key_id);
    unsigned char der[16];
    const long n = ski.Encode(der);
    C_KOA_SubKeyID back;
    if (n != 6 || back.Decode(n, der) != 0 || back.GetKeyID()->length != 4) {
        std::puts("consumer: FAILED");
        return 1;
    }
    std::printf("consumer: ok (koaenc %s)\n", KOAENC_VERSION_STRING);
    return 0;
}
