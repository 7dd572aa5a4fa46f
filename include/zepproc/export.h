/* zepproc: what the shared library exports.
 *
 * libzepproc.so is built with hidden visibility: only what ZEPPROC_API marks
 * (the C interface and the documented C++ API) is in its dynamic symbol
 * table. For a C or C++ host, and for a static build, the mark asks nothing
 * of the compiler; a plugin library that defines DllGetClassObject exports it
 * through the same mark. Plain C, so that zepproc.h can include it.
 */
#ifndef ZEPPROC_EXPORT_H_
#define ZEPPROC_EXPORT_H_

#if defined(__GNUC__)
#define ZEPPROC_API __attribute__((visibility("default")))
#else
#define ZEPPROC_API
#endif

#endif /* ZEPPROC_EXPORT_H_ */
