#ifndef PELLORA_NETSTACK_ARCH_CC_H
#define PELLORA_NETSTACK_ARCH_CC_H

/* The platform part of lwIP: the C library's types and byte order are
 * lwIP's defaults. A failed lwIP assertion is a fault in our use of lwIP
 * and ends the process with a message; diagnostics (debug builds of lwIP
 * only) go to standard error, never to standard output. */

#include <stdio.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* lwip_port.cpp */
unsigned int pellora_lwip_rand(void);
void pellora_lwip_diag(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
    pellora_lwip_diag x;      \
  } while (0)

#define LWIP_PLATFORM_ASSERT(x)                                                        \
  do {                                                                                 \
    fprintf(stderr, "lwip assertion \"%s\" failed at %s:%d\n", x, __FILE__, __LINE__); \
    abort();                                                                           \
  } while (0)

#endif /* PELLORA_NETSTACK_ARCH_CC_H */
