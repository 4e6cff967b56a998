/* What the LD_PRELOAD shims of the tests share: the real function behind a
 * wrapper, found once, and the mode argument of an open that creates. */
#ifndef KV_TESTS_PRELOAD_SHIM_H_
#define KV_TESTS_PRELOAD_SHIM_H_

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

#define REAL(name)                     \
  static __typeof__(name)* real_##name; \
  if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

/* open's third argument is there only when the call creates. */
static inline mode_t ModeOf(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

#endif /* KV_TESTS_PRELOAD_SHIM_H_ */
