// A program of a library user: includes the umbrella header, links the
// installed shared library, encodes and decodes a value.
#include <koaenc.h>

#include <cstdio>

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
    std::puts("consumer: ok");
    return 0;
}
